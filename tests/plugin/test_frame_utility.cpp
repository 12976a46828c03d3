// The percent-encoder and decoder (checked against python3's urllib over a
// generated corpus) and the URL and trim helpers.
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <random>

#include "CUtility.h"
#include "frame_test_util.h"

namespace {
QString U(const char* utf8) {
    return QString::fromUtf8(utf8);
}

QString Encode(const QString& s, bool plus, bool reserved) {
    return CURLEncode::GetInstance().Encode(s, plus, reserved);
}

TEST(UrlEncode, Table) {
    struct Case {
        QString in;
        bool plus, reserved;
        const char* out;
    } cases[] = {
        {"a b/c.pdf", true, false, "a+b%2Fc%2Epdf"},
        {"a b/c.pdf", false, false, "a%20b%2Fc%2Epdf"},
        {"100%", true, false, "100%25"},
        {"%00", true, false, "%2500"},
        {"x&y", true, false, "x&y"},
        {"x&y", true, true, "x%26y"},
        {"+", true, false, "+"},
        {"+", true, true, "%2B"},
        {"$&+,;=?@!*()'", false, false, "$&+,;=?@!*()'"},
        {"$&+,;=?@!*()'", false, true, "%24%26%2B%2C%3B%3D%3F%40%21%2A%28%29%27"},
        {"\"<>#{}|\\^~[]`", false, true, "%22%3C%3E%23%7B%7D%7C%5C%5E%7E%5B%5D%60"},
        {".-_/:~", true, false, "%2E%2D%5F%2F%3A%7E"},
        {U("\u00E9"), true, false, "%C3%A9"},
        {U("\u4E2D"), true, false, "%E4%B8%AD"},
        {U("\U0001F600"), true, false, "%F0%9F%98%80"},
        {QString(QChar(0xFEFF)) + "a", true, false, "%EF%BB%BFa"},  // no byte-order mark
        {QString(QChar(0xD800)), true, false, "%EF%BF%BD"},
        {QString("a") + QChar(0xDC00) + "b" + QChar(0xD83D), true, false, "a%EF%BF%BDb%EF%BF%BD"},
        {QString("a") + QChar(0) + "b", true, false, "ab"},
        {QString(QChar(0)), false, true, ""},
        {"AZaz09", true, true, "AZaz09"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Encode(c.in, c.plus, c.reserved), c.out) << c.in.toStdString();
    for (int ch = 1; ch < 0x20; ++ch)
        EXPECT_EQ(Encode(QString(QChar(ch)), true, false), QString::asprintf("%%%02X", ch)) << ch;
    EXPECT_EQ(Encode(QString(QChar(0x7F)), true, false), "%7F");
    EXPECT_EQ(CURLEncode::m_iUnsafeLen, 13);
    EXPECT_EQ(CURLEncode::m_iReservedLen, 13);
    EXPECT_EQ(CURLEncode::toHex(0x0A), "%0A");
    QByteArray bytes;
    EXPECT_EQ(CURLEncode::toUTF8(U("\u00E9a"), bytes), 3);
}

// Random names over every kind of UTF-16 the encoder may meet.
QStringList RandomNames(int count) {
    std::mt19937 rng(20261219);
    const auto pick = [&](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    QStringList names;
    for (int n = 0; n < count; ++n) {
        QString s;
        const int length = pick(0, 12);
        for (int i = 0; i < length; ++i) {
            switch (pick(0, 6)) {
                case 0:
                    s += QChar(pick(0x00, 0x1F));
                    break;
                case 1:
                case 2:
                    s += QChar(pick(0x20, 0x7F));
                    break;
                case 3:
                    s += QChar(pick(0xA0, 0xD7FF));
                    break;
                case 4:
                    s += QChar(pick(0xE000, 0xFFFD));
                    break;
                case 5: {
                    const char32_t cp = char32_t(pick(0x10000, 0x10FFFF));
                    s += QString::fromUcs4(&cp, 1);
                    break;
                }
                default:
                    s += QChar(pick(0xD800, 0xDFFF));
                    break;  // often lone
            }
        }
        names << s;
    }
    return names;
}

// What a decoder must give back: the name without NUL, lone surrogates as U+FFFD.
QString Expected(const QString& s) {
    QString out;
    for (int i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
            out += c;
            out += s.at(++i);
        } else if (c.isSurrogate()) {
            out += QChar(0xFFFD);
        } else if (c.unicode() != 0) {
            out += c;
        }
    }
    return out;
}

TEST(UrlEncode, OracleUrllibGivesBackTheName) {
    const QStringList names = RandomNames(1500);
    const QString reserved = "$&+,;=?@!*()'";
    struct Mode {
        bool plus, reserved;
        const char* python;
    } modes[] = {{true, true, "unquote_plus"}, {false, true, "unquote"}, {false, false, "unquote"}};
    QJsonArray jobs;
    for (const Mode& m : modes) {
        for (const QString& name : names) {
            const QString out = Encode(name, m.plus, m.reserved);
            for (const QChar c : out) {
                const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '%' || (m.plus && c == '+') ||
                                (!m.reserved && reserved.contains(c));
                if (!ok) {
                    ADD_FAILURE() << "unexpected character in " << out.toStdString();
                    return;
                }
            }
            jobs.append(QJsonArray{m.python, out});
        }
    }
    const QByteArray result =
        RunProgram(KV_PYTHON3,
                   {"-c",
                    "import json,sys,urllib.parse as u\n"
                    "jobs = json.load(sys.stdin)\n"
                    "print(json.dumps([getattr(u, f)(t) for f, t in jobs]))\n"},
                   QJsonDocument(jobs).toJson(QJsonDocument::Compact));
    const QJsonArray decoded = QJsonDocument::fromJson(result).array();
    ASSERT_EQ(decoded.size(), jobs.size());
    for (int i = 0; i < decoded.size(); ++i) {
        const QString name = names.at(i % names.size());
        EXPECT_EQ(decoded.at(i).toString(), Expected(name))
            << jobs.at(i).toArray().at(1).toString().toStdString();
    }
}

QString Decode(const QString& s) {
    return CURLEncode::GetInstance().Decode(s);
}

// Each escape is decoded once: the escapes a name holds as data stay.
TEST(UrlDecode, TableDecodesEachEscapeOnce) {
    struct Case {
        QString in;
        QString out;
    } cases[] = {
        {"https://h/a%20b/%C3%A9.pdf", U("https://h/a b/\u00E9.pdf")},
        {"https://h/lib/%2541", "https://h/lib/%41"},
        {"https://h/lib/100%25%20sure.pdf", "https://h/lib/100% sure.pdf"},
        {"https://h/lib/x%23y/q%3Fx/", "https://h/lib/x#y/q?x/"},
        {"100%25%20sure.pdf", "100% sure.pdf"},  // a name alone
        {"https://h:99999/a%20b", ""},           // no URL: a bad port
        {"https://h/%F0%9F%98%80", U("https://h/\U0001F600")},
        {U("https://h/\u00E9"), U("https://h/\u00E9")},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Decode(c.in), c.out) << c.in.toStdString();
}

// Names python quotes; Decode must give them back in the URL.
void CheckDecodeOracle() {
    std::mt19937 rng(7);
    const auto pick = [&](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    const QString plain = "abcXYZ019 -_.";
    QStringList names;
    for (int n = 0; n < 400; ++n) {
        QString s = "n";
        for (int i = pick(0, 10); i > 0; --i) {
            switch (pick(0, 3)) {
                case 0:
                    s += plain.at(pick(0, plain.size() - 1));
                    break;
                case 1:
                    s += QChar(pick(0xA0, 0xD7FF));
                    break;
                case 2:
                    s += QChar(pick(0xE000, 0xFFFD));
                    break;
                default: {
                    const char32_t cp = char32_t(pick(0x10000, 0x10FFFF));
                    s += QString::fromUcs4(&cp, 1);
                }
            }
        }
        names << s;
    }
    const QByteArray quoted =
        RunProgram(KV_PYTHON3,
                   {"-c",
                    "import json,sys,urllib.parse as u\n"
                    "print(json.dumps([u.quote(n) for n in json.load(sys.stdin)]))\n"},
                   QJsonDocument(QJsonArray::fromStringList(names)).toJson());
    const QJsonArray q = QJsonDocument::fromJson(quoted).array();
    ASSERT_EQ(q.size(), names.size());
    for (int i = 0; i < names.size(); ++i) {
        const QString url = "https://h/lib/" + q.at(i).toString();
        QString expected = "https://h/lib/" + names.at(i);
        EXPECT_EQ(Decode(url), expected) << url.toStdString();
    }
}

TEST(UrlDecode, OracleUnderUtf8Locale) {
    CheckDecodeOracle();
}

// The same in a child process under LANG=C: no non-ASCII may turn into "?".
TEST(UrlDecode, OracleUnderCLocale) {
    if (qEnvironmentVariableIsSet("KV_DECODE_CHILD")) {
        EXPECT_EQ(Decode("https://h/%C3%A9"), U("https://h/\u00E9"));
        EXPECT_EQ(Decode(U("https://h/\u00E9")), U("https://h/\u00E9"));
        CheckDecodeOracle();
        return;
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KV_DECODE_CHILD", "1");
    env.insert("LANG", "C");
    env.insert("LC_ALL", "C");
    child.setProcessEnvironment(env);
    child.start("/proc/self/exe", {"--gtest_filter=UrlDecode.OracleUnderCLocale"});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray out = child.readAllStandardOutput();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}

TEST(Utility, UrlCutters) {
    struct Case {
        const char* url;
        const char* trimmed;
        const char* folder;
    } cases[] = {
        {"https://h", "https://h", "h"},
        {"http://a.b", "http://a.b", "a.b"},    // last "/" at 6
        {"https://a.b", "https://a.b", "a.b"},  // last "/" at 7
        {"https://h/lib/a.pdf", "https://h/lib/", "lib"},
        {"https://h/lib/folder", "https://h/lib/folder", "folder"},
        {"https://h/lib/sub/", "https://h/lib/sub/", "sub"},
        {"https://h/a.b.c", "https://h/", "h"},
        {"https://h/lib/sub///", "https://h/lib/sub///", "sub"},
        {"noslash", "noslash", "noslash"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        QString url = c.url;
        CUtility::DeleteDocNameFromURL(url);
        EXPECT_EQ(url, c.trimmed) << c.url;
        EXPECT_EQ(CUtility::GetTrimedFolderPathFromURL(c.url), c.trimmed) << c.url;
        EXPECT_EQ(CUtility::GetFolderNameFromURL(c.url), c.folder) << c.url;
    }
}

// Addresses read as RFC 3986 reads them: the authority ends at the first "/",
// "?" or "#" after "http://" or "https://" (or from the start, where neither
// begins the text), its user information at its last "@". A typed text with
// an "@" left after that is refused. Checked against python3's urlsplit.
TEST(Utility, AddressesReadAsRfc3986) {
    struct Case {
        const char* typed;
        const char* url;  // what ReadTypedURL gives; null: refused
    } cases[] = {
        // the password holds what ends an authority, then "@" and a host
        {"https://u1:1234?pwa1@host/sites/s", nullptr},
        {"https://u2:2024/pwb2@host/sites/s", nullptr},
        {"https://u3:99#pwc3@host/sites/s", nullptr},
        {"https://u4:p@pwd4/x@host/sites/s", nullptr},
        {"https://frank:p/w@127.0.0.1:8443/sites/mail@example.com/x", nullptr},
        {"http://frank:pa?ss@host", nullptr},
        {"https://host/sites/a@b/", nullptr},
        {"https://host/sites/a?q=@y", nullptr},
        {"https://host/sites/a#@z", nullptr},
        // no scheme: read with "https://" in front, "://" later or not
        {"u8:pwh8@host:port/sites/third?r=https://x", "https://host:port/sites/third?r=https://x"},
        {"user:secret@host/sites/s", "https://host/sites/s"},
        {"host/sites/s", "https://host/sites/s"},
        {"ftp://u:p@host/x", nullptr},
        {"a@b://host/", "https://b://host/"},
        {"HTTPS:/host/x", "https://HTTPS:/host/x"},
        // user information in the authority goes, all of it
        {"https://u:p@host/sites/s", "https://host/sites/s"},
        {"HTTP://u@Host:8080/", "HTTP://Host:8080/"},
        {"https://a@b@host/x", "https://host/x"},
        {"https://u:p@[::1]:8443/x?y#z", "https://[::1]:8443/x?y#z"},
        {"https://u:p@host", "https://host"},
        {"https://u:p@host?q", "https://host?q"},
        {"https://u:p@host#f", "https://host#f"},
        {"https://@host/", "https://host/"},
        {"https://u:p@", "https://"},
        // an encoded "@" is no "@"
        {"https://a%40b:c@h/x%40y?q=%40", "https://h/x%40y?q=%40"},
        {"https://host/sites/mail%40example.com/x", "https://host/sites/mail%40example.com/x"},
        {"https://host:8443/sites/s/", "https://host:8443/sites/s/"},
        {"https://", "https://"},
    };
    QJsonArray texts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        QString url = "unchanged";
        EXPECT_EQ(CUtility::ReadTypedURL(c.typed, url), c.url != nullptr);
        EXPECT_EQ(url, c.url ? QString(c.url) : QString());
        // RemoveUserInfo adds no scheme, and removes nothing past the authority.
        const QString removed = CUtility::RemoveUserInfo(c.typed);
        if (c.url) {
            const QString typed = c.typed;
            const bool schemed = typed.startsWith("http://", Qt::CaseInsensitive) ||
                                 typed.startsWith("https://", Qt::CaseInsensitive);
            EXPECT_EQ(schemed ? removed : "https://" + removed, c.url);
        }
        EXPECT_EQ(CUtility::RemoveUserInfo(removed), removed);
        texts.append(QString(c.typed));
    }
    const QByteArray result =
        RunProgram(KV_PYTHON3,
                   {"-c",
                    "import json,sys,urllib.parse as u\n"
                    "out = []\n"
                    "for t in json.load(sys.stdin):\n"
                    "    if not t.lower().startswith(('http://', 'https://')): t = 'https://' + t\n"
                    "    i = t.index('://') + 3\n"
                    "    n = u.urlsplit(t).netloc\n"
                    "    assert t[i:i + len(n)] == n\n"
                    "    out.append(t[:i] + n.rpartition('@')[2] + t[i + len(n):])\n"
                    "print(json.dumps(out))\n"},
                   QJsonDocument(texts).toJson(QJsonDocument::Compact));
    const QJsonArray oracle = QJsonDocument::fromJson(result).array();
    ASSERT_EQ(oracle.size(), int(sizeof(cases) / sizeof(cases[0])));
    for (int i = 0; i < oracle.size(); ++i) {
        const QString read = oracle.at(i).toString();
        const Case& c = cases[i];
        EXPECT_EQ(c.url ? QString(c.url) : QString(), read.contains('@') ? QString() : read)
            << c.typed;
    }
}

TEST(Utility, Trims) {
    EXPECT_EQ(CUtility::TrimRight("a///", QChar('/')), "a");
    EXPECT_EQ(CUtility::TrimRight("////", QChar('/')), "");
    EXPECT_EQ(CUtility::TrimLeft("//a/", QChar('/')), "a/");
    EXPECT_EQ(CUtility::Trim("--a--", QChar('-')), "a");
    EXPECT_EQ(CUtility::Trim("-", QChar('-')), "");
    EXPECT_EQ(CUtility::TrimRight(QString("abcbc"), QString("bc")), "a");
    EXPECT_EQ(CUtility::TrimRight(QString("abc"), QString()), "abc");
    EXPECT_EQ(CUtility::TrimLeft(QString("xyxyz"), QString("xy")), "z");
    EXPECT_EQ(CUtility::TrimLeft(QString("abc"), QString()), "abc");
    EXPECT_EQ(CUtility::TrimRight(QString("h:8080:"), QString(":")), "h:8080");
}

TEST(Utility, SpecialCharEscape) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"a=b;c", "a\\=b\\;c"},
                 {"[x]", "\\[x\\]"},
                 {"a\\b", "a\\b"},  // the backslash itself is left
                 {"\\=", "\\\\="},
                 {"", ""}};
    for (const Case& c : cases) {
        QString s = c.in;
        CUtility::SpecialCharEscape(s);
        EXPECT_EQ(s, c.out) << c.in;
    }
}

TEST(Utility, TimeNowAndConstants) {
    QString out = "t=";
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    EXPECT_TRUE(CUtility::GetTimeNowString(out, true));
    const qint64 value = out.mid(2).toLongLong();
    EXPECT_GE(value, before + 1);
    EXPECT_LE(value, QDateTime::currentSecsSinceEpoch() + 1);
    EXPECT_FALSE(CUtility::CUtility_IsHaveFolder("x"));
    EXPECT_TRUE(CUtility::IsRunKavriReader());
}
}  // namespace
