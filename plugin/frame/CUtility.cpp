/*
 * Edits URL and property text, and converts between text and percent escapes. The trimming helpers
 * build on each other: folder functions first drop a document name, then cut slashes. ReadTypedURL
 * supplies a scheme and strips user information before it judges the result. CURLEncode sorts each
 * code point into a class to pick its output form, while Decode splits the URL before it decodes
 * the parts.
 */
#include "CUtility.h"

#include <QDateTime>
#include <QUrl>
#include <cstring>

void CUtility::DeleteDocNameFromURL(QString& url) {
    const int p = url.lastIndexOf('/');
    if (p >= 8 && url.mid(p + 1).contains('.'))
        url.truncate(p + 1);
}

QString CUtility::GetTrimedFolderPathFromURL(QString url) {
    DeleteDocNameFromURL(url);
    return url;
}

QString CUtility::GetFolderNameFromURL(QString url) {
    DeleteDocNameFromURL(url);
    url = TrimRight(url, QChar('/'));
    const int p = url.lastIndexOf('/');
    return p < 0 ? url : url.mid(p + 1);
}

QString CUtility::TrimRight(QString text, QChar c) {
    int n = text.size();
    while (n > 0 && text.at(n - 1) == c)
        --n;
    text.truncate(n);
    return text;
}

QString CUtility::TrimLeft(QString text, QChar c) {
    int n = 0;
    while (n < text.size() && text.at(n) == c)
        ++n;
    return text.mid(n);
}

QString CUtility::Trim(QString text, QChar c) {
    return TrimRight(TrimLeft(text, c), c);
}

QString CUtility::TrimRight(QString text, QString suffix) {
    // Every text ends with an empty suffix and chopping it removes nothing, so the loop below
    // would not end; TrimLeft guards its prefix likewise.
    if (suffix.isEmpty())
        return text;
    while (text.endsWith(suffix))
        text.chop(suffix.size());
    return text;
}

QString CUtility::TrimLeft(QString text, QString prefix) {
    if (prefix.isEmpty())
        return text;
    while (text.startsWith(prefix))
        text.remove(0, prefix.size());
    return text;
}

namespace {
// Where the authority starts: after "http://" or "https://" (any case), else
// at the start, as if "https://" stood before the text.
int AuthorityStart(const QString& url) {
    for (QLatin1String scheme : {QLatin1String("http://"), QLatin1String("https://")})
        if (url.startsWith(scheme, Qt::CaseInsensitive))
            return scheme.size();
    return 0;
}
}  // namespace

QString CUtility::RemoveUserInfo(const QString& url) {
    const int start = AuthorityStart(url);
    int end = start;
    while (end < url.size() && url.at(end) != '/' && url.at(end) != '?' && url.at(end) != '#')
        ++end;
    // With an empty authority at the start of the text, end - 1 would be -1, which lastIndexOf
    // takes as the last character, and an '@' in the path would be found.
    if (end == start)
        return url;
    const int at = url.lastIndexOf('@', end - 1);
    if (at < start)
        return url;
    return url.left(start) + url.mid(at + 1);
}

bool CUtility::ReadTypedURL(const QString& text, QString& url) {
    url = RemoveUserInfo(AuthorityStart(text) ? text : QLatin1String("https://") + text);
    if (!url.contains('@'))
        return true;
    url.clear();
    return false;
}

// Run it once per text: a second pass would put another backslash before each character.
void CUtility::SpecialCharEscape(QString& text) {
    for (const char* c : {"=", "[", "]", ";"})
        text.replace(QString(c), QString("\\") + c);
}

// When set, supplies the seconds for GetTimeNowString in place of the system clock.
qint64 (*CUtility::s_pfnNowSecs)() = nullptr;

bool CUtility::GetTimeNowString(QString& out, bool plusOne) {
    const qint64 now = s_pfnNowSecs ? s_pfnNowSecs() : QDateTime::currentSecsSinceEpoch();
    // Appends to what out already holds instead of replacing it.
    out += QString::number(now + (plusOne ? 1 : 0));
    return !out.isEmpty();
}

const char CURLEncode::m_lpszUnsafeString[] = "\"<>#{}|\\^~[]`";
const char CURLEncode::m_lpszReservedString[] = "$&+,;=?@!*()'";
int CURLEncode::m_iUnsafeLen = 0;
int CURLEncode::m_iReservedLen = 0;

// The static lengths are 0 until an object exists; Encode needs one, so they are set before its
// first lookup.
CURLEncode::CURLEncode() {
    m_iUnsafeLen = int(strlen(m_lpszUnsafeString));
    m_iReservedLen = int(strlen(m_lpszReservedString));
}

CURLEncode& CURLEncode::GetInstance() {
    static CURLEncode urlEncoder;
    return urlEncoder;
}

QString CURLEncode::toHex(unsigned char c) {
    return QString::asprintf("%%%02X", c);
}

int CURLEncode::toUTF8(QString text, QByteArray& out) {
    out = text.toUtf8();
    return out.size();
}

QString CURLEncode::Encode(QString text, bool spaceAsPlus, bool encodeReserved) const {
    const auto inSet = [](const char* set, int length, uint c) {
        // memchr compares a single byte, so without the range check U+0123 would match '#' (0x23).
        return c < 0x80 && memchr(set, int(c), size_t(length)) != nullptr;
    };
    QString out;
    out.reserve(text.size() * 3);
    const int n = text.size();
    for (int i = 0; i < n; ++i) {
        uint c = text.at(i).unicode();
        // A valid pair is joined into one code point and uses up two units; a lone half becomes
        // U+FFFD.
        if (QChar::isHighSurrogate(c) && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(ushort(c), text.at(i + 1).unicode());
            ++i;
        } else if (QChar::isSurrogate(c)) {
            c = 0xFFFD;
        }
        if (c == 0)
            continue;  // "%00" is dropped
        // Escaped whatever the flags are, so text that is already encoded gets encoded again:
        // "%20" becomes "%2520".
        if (c == '%') {
            out += "%25";
        } else if (inSet(m_lpszReservedString, m_iReservedLen, c)) {
            if (encodeReserved)
                out += toHex(uchar(c));
            else
                out += QChar(ushort(c));
        } else if (inSet(m_lpszUnsafeString, m_iUnsafeLen, c) || c < 0x20 || c == 0x7F) {
            out += toHex(uchar(c));
        } else if (c == ' ' && spaceAsPlus) {
            out += '+';
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out += QChar(ushort(c));
        } else {
            // By hand: Qt's UTF-32 decoding would take a U+FEFF for a byte-order mark.
            if (c < 0x80) {
                // The rest of ASCII is escaped too, including '/', ':', '.', '-' and a space
                // without spaceAsPlus: "a/b" gives "a%2Fb". Encode parts of a URL, not a whole
                // one.
                out += toHex(uchar(c));
                continue;
            }
            // Lead byte first, then six bits per byte, the last one shared by all lengths: U+00E9
            // gives "%C3%A9", U+1F600 gives "%F0%9F%98%80".
            if (c < 0x800) {
                out += toHex(uchar(0xC0 | (c >> 6)));
            } else if (c < 0x10000) {
                out += toHex(uchar(0xE0 | (c >> 12)));
                out += toHex(uchar(0x80 | ((c >> 6) & 0x3F)));
            } else {
                out += toHex(uchar(0xF0 | (c >> 18)));
                out += toHex(uchar(0x80 | ((c >> 12) & 0x3F)));
                out += toHex(uchar(0x80 | ((c >> 6) & 0x3F)));
            }
            out += toHex(uchar(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

QString CURLEncode::Decode(QString text) const {
    // Decoding before the URL is read would let an escape that the text
    // holds as data ("%25" then "41") be read, and decoded, once more.
    const QUrl url(text, QUrl::TolerantMode);
    // Text that does not parse as a URL gives a null string, not the input.
    if (!url.isValid())
        return QString();
    // Each part as UTF-8 escapes, decoded here: Qt's own decoded form of a
    // part gives U+FFFD for the noncharacters U+FDD0 to U+FDEF.
    const auto decoded = [](const QString& encoded) {
        return QUrl::fromPercentEncoding(encoded.toUtf8());
    };
    QString out = url.toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    // One decoding only: "%2541" in the path comes out as "%41", not "A".
    out += decoded(url.path(QUrl::FullyEncoded));
    // hasQuery is also true for an empty query, so a trailing '?' survives; the same goes for '#'.
    if (url.hasQuery())
        out += '?' + decoded(url.query(QUrl::FullyEncoded));
    if (url.hasFragment())
        out += '#' + decoded(url.fragment(QUrl::FullyEncoded));
    return out;
}

CSPLog& CSPLog::GetInstance() {
    static CSPLog log;
    return log;
}
