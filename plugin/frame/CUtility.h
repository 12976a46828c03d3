// Text and URL helpers shared by the protocol client and the windows, the
// percent-encoder for names that go into requests, and the request log.
#pragma once

#include <QByteArray>
#include <QChar>
#include <QFile>
#include <QFont>
#include <QObject>
#include <QString>

#include "KRHostAPI.h"

class QWidget;
class CURLanalyzer;
class CHttpHeadHelper;
class CHttpPkgBuilder;

class CUtility : public QObject {
    Q_OBJECT
public:
    // Cuts the document name: when the last "/" is at index 8 or later and the
    // text after it holds a ".", everything after that "/" goes.
    static void DeleteDocNameFromURL(QString& url);
    static QString GetTrimedFolderPathFromURL(QString url);
    static QString GetFolderNameFromURL(QString url);

    static QString TrimRight(QString text, QChar c);
    static QString TrimLeft(QString text, QChar c);
    static QString Trim(QString text, QChar c);
    static QString TrimRight(QString text, QString suffix);
    static QString TrimLeft(QString text, QString prefix);

    // Addresses are read as RFC 3986 reads them, with "http" and "https" the
    // only schemes: a text that does not begin with "http://" or "https://"
    // (in any case) is read as if "https://" stood before it. The authority
    // runs from there to the first "/", "?" or "#"; its user information, if
    // any, to its last "@". Nothing is guessed: an "@" after the authority
    // belongs to the path, the query or the fragment.
    //
    // The text without the authority's user information and its "@";
    // everything else, the scheme or its absence included, as it stands.
    static QString RemoveUserInfo(const QString& url);
    // A typed address as it may be used: "https://" in front unless it begins
    // with "http://" or "https://", its user information removed. False (and
    // `url` empty) when an "@" still stands in it: a password may hold "/",
    // "?", "#" or "@", and no reading tells such a password from a path.
    // A "%40" is no "@".
    static bool ReadTypedURL(const QString& text, QString& url);
    // A backslash before every "=", "[", "]" and ";".
    static void SpecialCharEscape(QString& text);
    // Appends the seconds since the epoch (one more with the flag).
    static bool GetTimeNowString(QString& out, bool plusOne);
    // The clock of the time texts: null is the system clock; tests set their own.
    static qint64 (*s_pfnNowSecs)();

    static void CloseFilePage() {}
    static bool CUtility_IsHaveFolder(QString) { return false; }
    static bool DoExtractCookies(QString) { return false; }
    static long SetFontSize(QWidget*, long, QFont) { return 0; }
    static bool IsDanishLanguage() { return false; }
    static bool IsCzechLanguage() { return false; }
    static bool IsNorthEURLanguage() { return false; }
    static bool IsWestEURLanguage() { return false; }
    static bool IsCommaPointLanguage() { return false; }
    static bool IsRunKavriReader() { return true; }
    static bool IsCommaSpaceLanguage() { return true; }
    static void GetFormatSymbolString(QString, bool) {}

private:
    CUtility() = delete;
};

class CURLEncode {
public:
    static CURLEncode& GetInstance();

    // Percent-encodes a name for a request, code point by code point: letters,
    // digits, "%" escapes and (unless encodeReserved) the reserved set stay;
    // a space becomes "+" with spaceAsPlus (else %20); every other character
    // becomes the %XX escapes of its UTF-8 bytes, a lone surrogate those of
    // U+FFFD; NUL is dropped.
    QString Encode(QString text, bool spaceAsPlus, bool encodeReserved) const;
    // Reads the text as a tolerant URL and gives it back with every part after
    // the server percent-decoded (UTF-8) exactly once: "100%25%20sure.pdf" is
    // "100% sure.pdf" and "%2541" is "%41". A text that does not read as a URL
    // (a bad port or host) gives an empty text.
    QString Decode(QString text) const;
    static QString toHex(unsigned char c);
    static int toUTF8(QString text, QByteArray& out);
    void fromUTF8(unsigned short) {}

    static const char m_lpszUnsafeString[];
    static const char m_lpszReservedString[];
    static int m_iUnsafeLen;
    static int m_iReservedLen;

private:
    CURLEncode();
    CURLEncode(const CURLEncode&) = delete;
    CURLEncode& operator=(const CURLEncode&) = delete;
};

class CURLDecode {
public:
    static void URLDecode(_t_KZ_WideString*) {}
};

// The request log. It writes nothing: its lines would hold URLs, headers and
// cookie lines.
class CSPLog {
public:
    static CSPLog& GetInstance();
    void StartLog(bool) {}
    void ContinueLog() {}
    void CloseLog() {}
    void Log(CURLanalyzer&) {}
    void Log(CHttpHeadHelper&) {}
    void Log(CHttpPkgBuilder&) {}
    void Log(QString) {}

private:
    CSPLog() = default;
    QFile m_file;
    QString m_strPath;
    QString m_strContent;
};
