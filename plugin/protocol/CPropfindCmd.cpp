#include "CPropfindCmd.h"

#include <QLocale>
#include <QRegularExpression>
#include <QUrl>
#include <ctime>

#include "CElementTextDropper.h"
#include "CHttpHeadHelper.h"
#include "CHttpRequestHandler.h"
#include "KRHostCalls.h"
#include "KRWrappers.h"
#include "CResourcesMgr.h"
#include "CSOAPReply.h"
#include "CURLanalyzer.h"

using soapreply::Child;
using soapreply::Text;

CPropfindCmd::CPropfindCmd(CURLanalyzer& url, unsigned depth) : CHttpCommand(url), m_nDepth(depth) {
    InitErrorHandler(tr("This operation could not be completed due to a network error.\nPlease "
                        "check your network connection or contact the server administrator.\nThe "
                        "error code is %d."),
                     tr("This operation could not be completed due to a server error.\nPlease "
                        "contact the server administrator.\nThe status code is %d."),
                     QString());
}

void CPropfindCmd::Execute() {
    CPropfindHeadHelper head(m_nDepth);
    CRPCpkgBuilder body;
    CHttpRequestHandler& engine = CHttpRequestHandler::GetInstance();
    if (!engine.ProcessHttpRequest(this, m_pURLanalyzer, &head, &body, false)) {
        m_bFailed = true;
        return;
    }
    if (m_nDepth != 0) {
        _t_KZ_XMLElement* root = ParseListing(engine);
        m_xmlReply.Reset(root);
        if (!root)
            m_bFailed = true;
    }
}

_t_KZ_XMLElement* CPropfindCmd::ParseListing(CHttpRequestHandler& engine) {
    ByteString answer;
    if (!engine.WriteServerResponseToBuffer(answer))
        return nullptr;
    QByteArray xml(KZByteStringCastToLPCSTR(answer), KZByteStringGetLength(answer));
    return ParseListing(xml);
}

_t_KZ_XMLElement* CPropfindCmd::ParseListing(QByteArray xml) {
    // Entries are keyed by their display name: " a.pdf" and "a.pdf" are two.
    // The parser keeps a text's trailing blanks with its spaces saved, and its
    // leading ones written as references; a text that is all blank is
    // layout, which it still drops.
    CElementTextDropper names("displayname", CElementTextDropper::kKeepLeadingBlanks);
    names.Append(xml.constData(), xml.size());
    xml = names.Take();
    return KZXMLElementParse(xml.constData(), unsigned(xml.size()), true, nullptr);
}

void CPropfindCmd::HandleError() {
    if (!MustHandleError())
        return;
    if (GetHttpStatusCode() == 404) {
        CResourcesMgr::GetInstance().ShowMsgBoxError(
            tr("The specified network resource could not be found on the server."), nullptr);
        return;
    }
    CHttpCommand::HandleError();
}

namespace {
QString TrimSlash(QString path) {
    while (path.endsWith('/'))
        path.chop(1);
    return path;
}

// Scheme, host and port (the scheme's default when absent) of a URL.
struct Origin {
    QString scheme, host;
    int port;
    explicit Origin(const QUrl& u)
        : scheme(u.scheme()), host(u.host()), port(u.port(scheme == "https" ? 443 : 80)) {}
    bool operator==(const Origin& o) const {
        return scheme.compare(o.scheme, Qt::CaseInsensitive) == 0 &&
               host.compare(o.host, Qt::CaseInsensitive) == 0 && port == o.port;
    }
};

// Whether a decoded path lies below the listed folder (whole segments, case
// ignored as the server ignores it) without a "." or ".." segment that would
// climb out again.
bool InsideFolder(const QString& path, const QString& folderPath) {
    const QString prefix = folderPath + "/";
    if (path.size() <= prefix.size() || !path.startsWith(prefix, Qt::CaseInsensitive))
        return false;
    for (const QStringRef& segment : path.midRef(prefix.size()).split('/'))
        if (segment == QLatin1String(".") || segment == QLatin1String(".."))
            return false;
    return true;
}

bool FitName(const QString& name) {
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') &&
           !name.contains(QChar(0));
}

_t_KZ_XMLElement* PropOf(_t_KZ_XMLElement* response) {
    return Child(Child(response, "propstat"), "prop");
}
}  // namespace

namespace {
// The general reader: what the hand readers below do not take goes through
// Qt's parsers (a time without zone counts as UTC).
QDateTime ReadDateGeneral(QString text) {
    QDateTime t;
    static const QRegularExpression iso("^[0-9]{4}-[0-9]{2}-[0-9]{2}");
    if (iso.match(text).hasMatch()) {
        t = QDateTime::fromString(text, Qt::ISODate);
        if (t.isValid() && t.timeSpec() == Qt::LocalTime)
            t.setTimeSpec(Qt::UTC);
    } else {
        text.remove(0, 5);
        text.remove(" GMT");
        // Date and time apart: read as one they would be a local time, and a
        // UTC reading that falls into the local hour skipped in spring would
        // not read at all.
        const QLocale english(QLocale::Language(1), QLocale::Country(0));
        const int blank = text.lastIndexOf(' ');
        const QDate date = english.toDate(text.left(blank), "dd MMM yyyy");
        const QTime time = english.toTime(text.mid(blank + 1), "HH:mm:ss");
        if (blank > 0 && date.isValid() && time.isValid())
            t = QDateTime(date, time, Qt::UTC);
    }
    return t;
}

// Decimal digits at p; -1 when any is not one.
int Number(const QChar* p, int count) {
    int v = 0;
    for (int i = 0; i < count; ++i) {
        const ushort c = p[i].unicode();
        if (c < '0' || c > '9')
            return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

bool Is(const QChar* p, const char* text) {
    for (int i = 0; text[i]; ++i)
        if (p[i].unicode() != uchar(text[i]))
            return false;
    return true;
}

int Find(const QChar* p, const char* const* names, int count) {
    for (int i = 0; i < count; ++i)
        if (Is(p, names[i]))
            return i;
    return -1;
}

bool Leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Days from 1970-01-01 to a proleptic Gregorian date.
qint64 DaysFromEpoch(int y, int m, int d) {
    y -= m <= 2;
    const qint64 era = y / 400;
    const int yoe = int(y - era * 400);
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Seconds since the epoch of a date and time whose fields are all in range;
// false otherwise (the general reader then decides).
bool Seconds(int y, int mo, int d, int h, int mi, int s, qint64& out) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1000 || mo < 1 || mo > 12 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 ||
        s > 59)
        return false;
    if (d > kDays[mo - 1] + (mo == 2 && Leap(y)))
        return false;
    out = DaysFromEpoch(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
    return true;
}

// "Mon, 15 Aug 2011 18:44:07 GMT", exactly.
bool ReadRfc1123(const QString& text, qint64& seconds) {
    static const char* const kWeekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (text.size() != 29)
        return false;
    const QChar* p = text.constData();
    if (Find(p, kWeekdays, 7) < 0 || !Is(p + 3, ", ") || p[7] != ' ' || p[11] != ' ' ||
        p[16] != ' ' || p[19] != ':' || p[22] != ':' || !Is(p + 25, " GMT"))
        return false;
    const int month = Find(p + 8, kMonths, 12);
    return month >= 0 && Seconds(Number(p + 12, 4), month + 1, Number(p + 5, 2), Number(p + 17, 2),
                                 Number(p + 20, 2), Number(p + 23, 2), seconds);
}

// "2011-08-15T18:44:07", then nothing (UTC), "Z" or an offset "+02:00".
bool ReadIso(const QString& text, qint64& seconds) {
    const int n = text.size();
    if (n != 19 && n != 20 && n != 25)
        return false;
    const QChar* p = text.constData();
    if (p[4] != '-' || p[7] != '-' || p[10] != 'T' || p[13] != ':' || p[16] != ':')
        return false;
    if (!Seconds(Number(p, 4), Number(p + 5, 2), Number(p + 8, 2), Number(p + 11, 2),
                 Number(p + 14, 2), Number(p + 17, 2), seconds))
        return false;
    if (n == 20)
        return p[19] == 'Z';
    if (n == 25) {
        const int h = Number(p + 20, 2), m = Number(p + 23, 2);
        if ((p[19] != '+' && p[19] != '-') || p[22] != ':' || h < 0 || h > 14 || m < 0 || m > 59)
            return false;
        const int offset = h * 3600 + m * 60;
        seconds -= p[19] == '+' ? offset : -offset;
    }
    return true;
}

// A fixed offset over a day on each side: the wall time occurs once.
bool SteadyOffset(time_t t, long offset) {
    for (time_t probe : {t - 86400, t + 86400}) {
        tm around;
        if (!localtime_r(&probe, &around) || around.tm_gmtoff != offset)
            return false;
    }
    return true;
}

// Local time of an instant. Qt's own conversion consults the zone (a stat of
// /etc/localtime when TZ is unset) three times per value; here the wall time
// comes from the zone state loaded last (the caller refreshes it), and Qt
// checks the zone once while making the value. Near a change of offset, and
// outside the years that Qt maps through the C library, Qt converts itself.
QDateTime ToLocal(qint64 seconds) {
    const qint64 kFirst = 3 * 86400, kLast = 2145916799 - 3 * 86400;
    if (seconds >= kFirst && seconds <= kLast) {
        const time_t t = time_t(seconds);
        tm local;
        if (localtime_r(&t, &local) && SteadyOffset(t, local.tm_gmtoff))
            return QDateTime(QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
                             QTime(local.tm_hour, local.tm_min, local.tm_sec), Qt::LocalTime);
    }
    return QDateTime::fromMSecsSinceEpoch(seconds * 1000, Qt::LocalTime);
}

// GMT2SystemTime once the zone state is fresh.
void ReadDate(QString text, QDateTime& out) {
    text = text.trimmed();
    // The two forms servers write are read by hand: a listing has one date per
    // entry, and Qt's format parser costs far more than the rest of an entry.
    qint64 seconds = 0;
    if (ReadRfc1123(text, seconds) || ReadIso(text, seconds)) {
        out = ToLocal(seconds);
        return;
    }
    CPropfindCmd::GMT2SystemTimeGeneral(text, out);
}
}  // namespace

void CPropfindCmd::ReadListing(_t_KZ_XMLElement* root, const QString& requestURL,
                               DirectoryListing& listing) {
    tzset();            // once for the whole listing
    WideString buffer;  // one host string for every text
    auto text = [&buffer](_t_KZ_XMLElement* e) { return soapreply::Text(e, buffer); };
    const int n = soapreply::CountChildren(root, "response");
    const QUrl base(requestURL);
    const Origin baseOrigin(base);
    const QString folderPath = TrimSlash(base.path(QUrl::FullyDecoded));
    // The folder's own response: the one naming the folder, else the first.
    int self = -1;
    for (int i = 0; i < n && self < 0; ++i) {
        _t_KZ_XMLElement* href = Child(Child(root, "response", i), "href");
        if (href && TrimSlash(base.resolved(QUrl(text(href).trimmed())).path(QUrl::FullyDecoded)) ==
                        folderPath)
            self = i;
    }
    if (self < 0)
        self = 0;
    for (int i = 0; i < n; ++i) {
        if (i == self)
            continue;
        _t_KZ_XMLElement* response = Child(root, "response", i);
        _t_KZ_XMLElement* prop = PropOf(response);
        _t_KZ_XMLElement* display = Child(prop, "displayname");
        if (!display)
            continue;
        const QString name = text(display);
        if (!FitName(name))
            continue;
        // Only the name keeps its blanks (the tree is parsed with its spaces
        // saved); every other value is read trimmed.
        if (_t_KZ_XMLElement* attrs = Child(prop, "Win32FileAttributes")) {
            const QString a = text(attrs).trimmed();
            if (a == "00000016" || a == "00000012")
                continue;
        }
        _directory_info info;
        if (_t_KZ_XMLElement* href = Child(response, "href")) {
            QUrl resolved = base.resolved(QUrl(text(href).trimmed()));
            if (!(Origin(resolved) == baseOrigin)) {
                // A server writes its configured public address into every
                // href, whatever name it was reached by. An entry inside the
                // listed folder is addressed on the folder's own scheme, host
                // and port; any other stays out, so that no request goes to a
                // server the user did not choose.
                if (!base.isValid() || base.host().isEmpty() ||
                    !InsideFolder(resolved.path(QUrl::FullyDecoded), folderPath))
                    continue;
                resolved.setScheme(base.scheme());
                resolved.setUserInfo(QString());
                resolved.setHost(base.host());
                resolved.setPort(base.port());
            }
            info.strHref = resolved.toString();
        }
        _t_KZ_XMLElement* isFolder = Child(prop, "isFolder");
        if (isFolder && text(isFolder).trimmed().compare("t", Qt::CaseInsensitive) == 0) {
            info.bIsFolder = true;
        } else {
            if (name.endsWith(".pdf", Qt::CaseInsensitive))
                info.bPDF = true;
            else if (name.endsWith(".ppdf", Qt::CaseInsensitive))
                info.bPPDF = true;
            info.bSupported = true;
        }
        if (_t_KZ_XMLElement* modified = Child(prop, "getlastmodified"))
            ReadDate(text(modified), info.lastModified);
        if (!info.bIsFolder) {
            if (_t_KZ_XMLElement* length = Child(prop, "getcontentlength")) {
                bool ok = false;
                const qlonglong size = text(length).trimmed().toLongLong(&ok);
                info.dSize = ok && size > 0 ? double(size) : 0;
            }
        }
        listing[name] = std::move(info);
    }
}

bool CPropfindCmd::GetDirectoryInfo(DirectoryListing& listing) {
    ReadListing(m_xmlReply, m_pURLanalyzer ? m_pURLanalyzer->GetEncodedURL() : QString(), listing);
    return true;
}

bool CPropfindCmd::ReadIsFolder(_t_KZ_XMLElement* root) {
    _t_KZ_XMLElement* isFolder = Child(PropOf(Child(root, "response")), "isFolder");
    return isFolder && Text(isFolder).compare("t", Qt::CaseInsensitive) == 0;
}

bool CPropfindCmd::IsFolder() {
    _t_KZ_XMLElement* root = nullptr;
    const bool ok = CHttpRequestHandler::GetInstance().WriteServerResponseToXML(&root);
    m_xmlReply.Reset(root);
    return ok && ReadIsFolder(root);
}

void CPropfindCmd::GMT2SystemTime(QString text, QDateTime& out) {
    tzset();
    ReadDate(text, out);
}

void CPropfindCmd::GMT2SystemTimeGeneral(QString text, QDateTime& out) {
    const QDateTime t = ReadDateGeneral(text.trimmed());
    out = t.isValid() ? t.toTimeSpec(Qt::LocalTime) : QDateTime();
}
