/*
 * Writes the credential values for Basic, Digest and NTLM sign-in and reads the server's
 * challenges. Parse splits header values into schemes with parameters or a token; CanAnswerDigest
 * then vets a Digest challenge before Digest computes the reply. NTLM takes two calls:
 * NtlmNegotiate opens the exchange, and NtlmAuthenticate turns the server's base64 token into the
 * final message. Basic and Digest return the value with its scheme word, the NTLM methods bare
 * base64. The only state kept between calls is the fixed client challenge and time stamp, which
 * NtlmAuthenticate reads.
 */
#include "CHttpAuthAnswer.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QtEndian>

namespace {
QByteArray s_fixedClientChallenge;
quint64 s_fixedTimestamp = 0;

bool IsSpace(char c) {
    return c == ' ' || c == '\t';
}

// Accepts base64-like text whose "=" signs all stand at the end: "TlRM==" passes, "realm=abc"
// fails at the "a" after its "=".
bool IsToken68(const QByteArray& t) {
    if (t.isEmpty())
        return false;
    int i = 0;
    for (; i < t.size(); ++i) {
        const char c = t[i];
        if (!(isalnum(uchar(c)) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' ||
              c == '/'))
            break;
    }
    // Text made of "=" alone has no token characters and is refused.
    if (i == 0)
        return false;
    for (; i < t.size(); ++i)
        if (t[i] != '=')
            return false;
    return true;
}

// Walks the value once, appending a challenge for each scheme word and attaching the name=value
// pairs that follow to the latest one. Commas separate both challenges and parameters, so what
// tells them apart is whether "=" follows the word.
void ParseValue(const QByteArray& v, QList<CHttpAuthAnswer::Challenge>& out) {
    const int n = v.size();
    int pos = 0;
    CHttpAuthAnswer::Challenge* current = nullptr;
    while (pos < n) {
        while (pos < n && (IsSpace(v[pos]) || v[pos] == ','))
            ++pos;
        if (pos >= n)
            break;
        const int start = pos;
        while (pos < n && !IsSpace(v[pos]) && v[pos] != ',' && v[pos] != '=')
            ++pos;
        const QByteArray word = v.mid(start, pos - start);
        // Looks past blanks without moving pos, so that "realm = x" still counts as a pair.
        int after = pos;
        while (after < n && IsSpace(v[after]))
            ++after;
        if (current && after < n && v[after] == '=' && !word.isEmpty()) {
            // name=value of the current challenge
            pos = after + 1;
            while (pos < n && IsSpace(v[pos]))
                ++pos;
            QByteArray value;
            if (pos < n && v[pos] == '"') {
                ++pos;
                while (pos < n && v[pos] != '"') {
                    // A backslash makes the next character literal, so an escaped quote does not
                    // end the value.
                    if (v[pos] == '\\' && pos + 1 < n)
                        ++pos;
                    value += v[pos++];
                }
                // With no closing quote this leaves pos at n + 1; every later test is pos < n, so
                // the walk simply ends.
                ++pos;  // the closing quote
                while (pos < n && v[pos] != ',')
                    ++pos;
            } else {
                // An unquoted value runs to the comma, inner blanks included.
                const int vs = pos;
                while (pos < n && v[pos] != ',')
                    ++pos;
                value = v.mid(vs, pos - vs).trimmed();
            }
            // A repeated name replaces the earlier value.
            current->params.insert(word.toLower(), value);
            continue;
        }
        if (word.isEmpty()) {
            ++pos;  // a stray "="
            continue;
        }
        out.append(CHttpAuthAnswer::Challenge{word.toLower(), {}, {}});
        // Appending may move the list's items, so the pointer is taken anew after each append.
        current = &out.last();
        pos = after;
        // a token68 (NTLM's base64) right after the scheme
        int end = pos;
        while (end < n && !IsSpace(v[end]) && v[end] != ',')
            ++end;
        const QByteArray candidate = v.mid(pos, end - pos);
        int next = end;
        while (next < n && IsSpace(v[next]))
            ++next;
        // The text must also end the challenge. In "Basic realm = x" the candidate "realm" looks
        // like a token, but "=" follows, so pos stays put and the next round reads it as a
        // parameter.
        if (IsToken68(candidate) && (next >= n || v[next] == ',')) {
            current->token = candidate;
            pos = end;
        }
    }
}

QByteArray Md5Hex(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

// Escapes quotes and backslashes, the reverse of what ParseValue undoes; a realm containing them
// thus goes back in its quoted form.
QByteArray Quoted(const QByteArray& s) {
    QByteArray out = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

// Low byte first whatever the machine's byte order: "A" becomes 41 00.
QByteArray Utf16Le(const QString& s) {
    QByteArray out;
    out.reserve(s.size() * 2);
    for (const QChar c : s) {
        out += char(c.unicode() & 0xff);
        out += char(c.unicode() >> 8);
    }
    return out;
}

// An odd last byte is ignored.
QString FromUtf16Le(const QByteArray& b) {
    QString s;
    for (int i = 0; i + 1 < b.size(); i += 2)
        s += QChar(ushort(uchar(b[i]) | (uchar(b[i + 1]) << 8)));
    return s;
}

// Neither reader checks bounds: the caller must know that the 2 or 4 bytes at this position exist.
quint16 U16(const QByteArray& m, int at) {
    return qFromLittleEndian<quint16>(reinterpret_cast<const uchar*>(m.constData() + at));
}
quint32 U32(const QByteArray& m, int at) {
    return qFromLittleEndian<quint32>(reinterpret_cast<const uchar*>(m.constData() + at));
}

// Reads an 8-byte descriptor: a 16-bit length at its start and a 32-bit offset at +4, counted from
// the start of the message. The sum is made in 64 bits, so an offset near the 32-bit limit cannot
// wrap round and pass the check.
bool Field(const QByteArray& m, int at, QByteArray& out) {
    if (m.size() < at + 8)
        return false;
    const quint32 length = U16(m, at), offset = U32(m, at + 4);
    if (quint64(offset) + length > quint64(m.size()))
        return false;
    out = m.mid(int(offset), int(length));
    return true;
}

void PutU16(QByteArray& m, int at, quint16 v) {
    qToLittleEndian<quint16>(v, reinterpret_cast<uchar*>(m.data() + at));
}
void PutU32(QByteArray& m, int at, quint32 v) {
    qToLittleEndian<quint32>(v, reinterpret_cast<uchar*>(m.data() + at));
}

QByteArray HmacMd5(const QByteArray& key, const QByteArray& data) {
    // Qt takes the message first and the key second, the opposite of this helper's order.
    return QMessageAuthenticationCode::hash(data, key, QCryptographicHash::Md5);
}

const char kSignature[] = "NTLMSSP";  // with its terminating zero: 8 bytes
const quint32 kUnicode = 0x1, kOem = 0x2, kRequestTarget = 0x4, kNtlm = 0x200, kAlwaysSign = 0x8000,
              kExtended = 0x80000;
}  // namespace

QList<CHttpAuthAnswer::Challenge> CHttpAuthAnswer::Parse(const QList<QByteArray>& values) {
    QList<Challenge> out;
    for (const QByteArray& v : values)
        ParseValue(v, out);
    return out;
}

QByteArray CHttpAuthAnswer::Basic(const QString& user, const QString& password) {
    return "Basic " + (user + ':' + password).toUtf8().toBase64();
}

bool CHttpAuthAnswer::CanAnswerDigest(const Challenge& c) {
    if (c.scheme != "digest" || c.params.value("nonce").isEmpty())
        return false;
    const QByteArray algorithm = c.params.value("algorithm").toLower();
    if (!algorithm.isEmpty() && algorithm != "md5" && algorithm != "md5-sess")
        return false;
    // Without qop the older response formula applies. A qop list must offer "auth": "auth-int,
    // auth" passes, "auth-int" alone does not.
    if (!c.params.contains("qop"))
        return true;
    for (const QByteArray& q : c.params.value("qop").split(','))
        if (q.trimmed().toLower() == "auth")
            return true;
    return false;
}

// Expects a challenge that CanAnswerDigest accepted; it does not check again. The method and uri
// must be those of the request line, since the server hashes the same text.
QByteArray CHttpAuthAnswer::Digest(const Challenge& c, const QString& user, const QString& password,
                                   const QByteArray& method, const QByteArray& uri, int nc,
                                   QByteArray cnonce) {
    const QByteArray realm = c.params.value("realm");
    const QByteArray nonce = c.params.value("nonce");
    const QByteArray algorithm = c.params.value("algorithm");
    const bool qop = c.params.contains("qop");
    // Four random words give 16 bytes, hence 32 hex digits.
    if (cnonce.isEmpty()) {
        quint32 words[4];
        QRandomGenerator::system()->fillRange(words);
        cnonce = QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex();
    }
    // Eight hex digits, padded with zeros: 1 gives "00000001", 10 gives "0000000a". The same text
    // must go into the hash and the header.
    const QByteArray ncText = QByteArray::number(nc, 16).rightJustified(8, '0');
    QByteArray ha1 = Md5Hex(user.toUtf8() + ':' + realm + ':' + password.toUtf8());
    if (algorithm.toLower() == "md5-sess")
        ha1 = Md5Hex(ha1 + ':' + nonce + ':' + cnonce);
    const QByteArray ha2 = Md5Hex(method + ':' + uri);
    const QByteArray response =
        qop ? Md5Hex(ha1 + ':' + nonce + ':' + ncText + ':' + cnonce + ":auth:" + ha2)
            : Md5Hex(ha1 + ':' + nonce + ':' + ha2);
    QByteArray out = "Digest username=" + Quoted(user.toUtf8()) + ", realm=" + Quoted(realm) +
                     ", nonce=" + Quoted(nonce) + ", uri=" + Quoted(uri) +
                     ", response=" + Quoted(response);
    // Echoed in the server's own spelling and only if it sent one; algorithm, qop and nc go
    // unquoted.
    if (!algorithm.isEmpty())
        out += ", algorithm=" + algorithm;
    if (c.params.contains("opaque"))
        out += ", opaque=" + Quoted(c.params.value("opaque"));
    if (qop)
        out += ", qop=auth, nc=" + ncText + ", cnonce=" + Quoted(cnonce);
    return out;
}

QByteArray CHttpAuthAnswer::NtlmNegotiate() {
    // The bytes from 16 on stay zero: no domain or workstation is named.
    QByteArray m(32, '\0');
    memcpy(m.data(), kSignature, 8);
    PutU32(m, 8, 1);
    PutU32(m, 12, kUnicode | kOem | kRequestTarget | kNtlm | kAlwaysSign | kExtended);
    return m.toBase64();
}

void CHttpAuthAnswer::SetNtlmFixedNonce(const QByteArray& clientChallenge, quint64 timestamp) {
    s_fixedClientChallenge = clientChallenge;
    s_fixedTimestamp = timestamp;
}

QByteArray CHttpAuthAnswer::NtlmAuthenticate(const QByteArray& challengeToken, const QString& user,
                                             const QString& password) {
    const QByteArray m = QByteArray::fromBase64(challengeToken);
    // 32 bytes reach just past the 8-byte server challenge at 24; the message type at 8 must be 2.
    if (m.size() < 32 || memcmp(m.constData(), kSignature, 8) != 0 || U32(m, 8) != 2)
        return QByteArray();
    const quint32 flags = U32(m, 20);
    const QByteArray serverChallenge = m.mid(24, 8);
    QByteArray targetName, targetInfo;
    if (!Field(m, 12, targetName))
        return QByteArray();
    // The target info descriptor occupies bytes 40 to 47, so a shorter message has none and
    // targetInfo stays empty.
    if (m.size() >= 48 && !Field(m, 40, targetInfo))
        return QByteArray();
    // UTF-16 is also the choice when the server sets neither flag.
    const bool unicode = (flags & kUnicode) || !(flags & kOem);

    QString name = user, domain;
    const int slash = user.indexOf('\\');
    if (slash >= 0) {
        domain = user.left(slash);
        name = user.mid(slash + 1);
    } else if (!user.contains('@')) {
        domain = unicode ? FromUtf16Le(targetName) : QString::fromLatin1(targetName);
    }

    quint64 timestamp = 0;
    // Each entry is a 16-bit id, a 16-bit length and the data. Id 7 with 8 bytes is the server's
    // time: at 0 it fills 12 bytes and the next entry starts at 12. Id 0, or an entry reaching
    // past the end, stops the walk.
    for (int at = 0; at + 4 <= targetInfo.size();) {
        const quint16 id = U16(targetInfo, at), len = U16(targetInfo, at + 2);
        if (id == 0 || at + 4 + len > targetInfo.size())
            break;
        if (id == 7 && len == 8)
            timestamp = qFromLittleEndian<quint64>(
                reinterpret_cast<const uchar*>(targetInfo.constData() + at + 4));
        at += 4 + len;
    }
    // The server's time wins even over the fixed one. Otherwise the clock's milliseconds are moved
    // to 1601 and multiplied by 10000: the start of 1970 gives 116444736000000000.
    if (!timestamp) {
        // tenths of a microsecond since 1601
        timestamp =
            s_fixedTimestamp
                ? s_fixedTimestamp
                : (quint64(QDateTime::currentMSecsSinceEpoch()) + 11644473600000ULL) * 10000ULL;
    }
    QByteArray clientChallenge = s_fixedClientChallenge;
    // A fixed challenge of any length but 8 is passed over for a random one.
    if (clientChallenge.size() != 8) {
        quint32 words[2];
        QRandomGenerator::system()->fillRange(words);
        clientChallenge = QByteArray(reinterpret_cast<const char*>(words), 8);
    }

    const QByteArray ntHash = QCryptographicHash::hash(Utf16Le(password), QCryptographicHash::Md4);
    // Only the user name is upper-cased; the domain enters as it will be sent, because the server
    // repeats this hash. The text is UTF-16 here even when the message itself uses the OEM form.
    const QByteArray ntowf2 = HmacMd5(ntHash, Utf16Le(name.toUpper() + domain));
    QByteArray blob("\x01\x01\x00\x00\x00\x00\x00\x00", 8);
    QByteArray stamp(8, '\0');
    qToLittleEndian<quint64>(timestamp, reinterpret_cast<uchar*>(stamp.data()));
    blob += stamp + clientChallenge + QByteArray(4, '\0') + targetInfo + QByteArray(4, '\0');
    // The blob follows its 16-byte hash in clear, as the server needs it to compute the same hash.
    const QByteArray nt = HmacMd5(ntowf2, serverChallenge + blob) + blob;
    const QByteArray lm = HmacMd5(ntowf2, serverChallenge + clientChallenge) + clientChallenge;

    auto text = [unicode](const QString& s) { return unicode ? Utf16Le(s) : s.toLatin1(); };
    const QByteArray domainBytes = text(domain), userBytes = text(name);
    QByteArray out(64, '\0');
    memcpy(out.data(), kSignature, 8);
    PutU32(out, 8, 3);
    // Fills the descriptor at a fixed place and appends the data, so the offset must be taken
    // before out grows. With UTF-16, "DOM" lands at 64 and "user" at 70; the 24-byte lm then
    // starts at 78 and nt at 102.
    auto add = [&out](int at, const QByteArray& data) {
        PutU16(out, at, quint16(data.size()));
        PutU16(out, at + 2, quint16(data.size()));
        PutU32(out, at + 4, quint32(out.size()));
        out += data;
    };
    add(28, domainBytes);
    add(36, userBytes);
    add(44, QByteArray());
    add(12, lm);
    add(20, nt);
    add(52, QByteArray());
    PutU32(
        out, 60,
        (unicode ? kUnicode : kOem) | kRequestTarget | kNtlm | kAlwaysSign | (flags & kExtended));
    return out.toBase64();
}
