#include "CPropfindCmd.h"

#include <QLocale>
#include <QRegularExpression>
#include <QUrl>

#include "CHttpHeadHelper.h"
#include "CHttpRequestHandler.h"
#include "KRHostCalls.h"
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
        _t_KZ_XMLElement* root = nullptr;
        const bool ok = engine.WriteServerResponseToXML(&root);
        m_xmlReply.Reset(root);
        if (!ok || !root)
            m_bFailed = true;
    }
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

bool SameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(a.scheme() == "https" ? 443 : 80) == b.port(b.scheme() == "https" ? 443 : 80);
}

bool FitName(const QString& name) {
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') &&
           !name.contains(QChar(0));
}

_t_KZ_XMLElement* PropOf(_t_KZ_XMLElement* response) {
    return Child(Child(response, "propstat"), "prop");
}
}  // namespace

void CPropfindCmd::ReadListing(_t_KZ_XMLElement* root, const QString& requestURL,
                               DirectoryListing& listing) {
    const int n = soapreply::CountChildren(root, "response");
    const QUrl base(requestURL);
    const QString folderPath = TrimSlash(base.path(QUrl::FullyDecoded));
    // The folder's own response: the one naming the folder, else the first.
    int self = -1;
    for (int i = 0; i < n && self < 0; ++i) {
        _t_KZ_XMLElement* href = Child(Child(root, "response", i), "href");
        if (href && TrimSlash(base.resolved(QUrl(Text(href).trimmed())).path(QUrl::FullyDecoded)) ==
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
        const QString name = Text(display);
        if (!FitName(name))
            continue;
        if (_t_KZ_XMLElement* attrs = Child(prop, "Win32FileAttributes")) {
            const QString a = Text(attrs);
            if (a == "00000016" || a == "00000012")
                continue;
        }
        _directory_info info;
        if (_t_KZ_XMLElement* href = Child(response, "href")) {
            const QUrl resolved = base.resolved(QUrl(Text(href).trimmed()));
            if (!SameOrigin(resolved, base))
                continue;
            info.strHref = resolved.toString();
        }
        _t_KZ_XMLElement* isFolder = Child(prop, "isFolder");
        if (isFolder && Text(isFolder).compare("t", Qt::CaseInsensitive) == 0) {
            info.bIsFolder = true;
        } else {
            if (name.endsWith(".pdf", Qt::CaseInsensitive))
                info.bPDF = true;
            else if (name.endsWith(".ppdf", Qt::CaseInsensitive))
                info.bPPDF = true;
            info.bSupported = true;
        }
        if (_t_KZ_XMLElement* modified = Child(prop, "getlastmodified"))
            GMT2SystemTime(Text(modified), info.lastModified);
        if (!info.bIsFolder) {
            if (_t_KZ_XMLElement* length = Child(prop, "getcontentlength")) {
                bool ok = false;
                const qlonglong size = Text(length).trimmed().toLongLong(&ok);
                info.dSize = ok && size > 0 ? double(size) : 0;
            }
        }
        listing[name] = info;
    }
}

bool CPropfindCmd::GetDirectoryInfo(DirectoryListing& listing) {
    ReadListing(m_xmlReply, m_pURLanalyzer ? m_pURLanalyzer->GetURL() : QString(), listing);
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
    text = text.trimmed();
    QDateTime t;
    static const QRegularExpression iso("^[0-9]{4}-[0-9]{2}-[0-9]{2}");
    if (iso.match(text).hasMatch()) {
        t = QDateTime::fromString(text, Qt::ISODate);
        if (t.isValid() && t.timeSpec() == Qt::LocalTime)
            t.setTimeSpec(Qt::UTC);  // a time without zone is taken as UTC
    } else {
        text.remove(0, 5);
        text.remove(" GMT");
        t = QLocale(QLocale::Language(1), QLocale::Country(0))
                .toDateTime(text, "dd MMM yyyy HH:mm:ss");
        t.setTimeSpec(Qt::UTC);
    }
    out = t.isValid() ? t.toTimeSpec(Qt::LocalTime) : QDateTime();
}
