/*
 * Asks the server where its login page is and takes the answer from two response headers. Execute
 * borrows the shared request engine, holds the engine's earlier state in a memento and puts it
 * back at the end; RetrieveData checks both URLs, and failures end in m_bFailed.
 */
#include "CGetFBALoginURLCmd.h"

#include <QStringList>
#include <QUrl>

#include "CHttpRequestHandler.h"
#include "CURLanalyzer.h"
#include "OCUtility.h"

namespace {
QString HeaderValue(const QString& head, const QString& name) {
    for (const QString& line : head.split("\r\n")) {
        const int colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        // Cutting at the first ":" leaves those inside a URL value alone.
        if (line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return QString();
}
}  // namespace

void CGetFBALoginURLCmd::Execute() {
    CGetFBALoginURLpkgHeadHelper head;
    CRPCpkgBuilder body;
    CHttpRequestHandler& engine = CHttpRequestHandler::GetInstance();
    head.SetURLanalyzer(m_pURLanalyzer);
    head.SetOwner(this);
    m_pMemento = engine.CreateMemento();
    try {
        engine.PrepareRequest();
        engine.SetURLanalyzer(m_pURLanalyzer);
        engine.OpenRequest(head);
        // the answer's status does not matter, only its headers; a send may
        // ask to open again (an accepted certificate)
        int tries = 0;
        while (!engine.SendRequest(body, head)) {
            // The first three failed sends lead to a reopening and the fourth throws, so the loop
            // cannot run forever.
            if (++tries > 3)
                throw 0;
            engine.OpenRequest(head);
        }
        QString dump;
        engine.WriteResponseHeadToBuffer(dump);
        if (dump.isEmpty())
            m_bFailed = true;
        else
            RetrieveData(dump, m_pURLanalyzer->GetHostURLWithPort());
    } catch (...) {
        m_bFailed = true;
    }
    // Reached after success and after a catch alike, so the outer request gets its engine state
    // back.
    engine.SetMemento(m_pMemento);
    m_pMemento = nullptr;
}

void CGetFBALoginURLCmd::RetrieveData(const QString& head, QString serverURL) {
    m_strLoginURL = HeaderValue(head, LoginHeader());
    m_strReturnURL = HeaderValue(head, ReturnHeader());
    const QUrl server(serverURL);
    const QUrl ret(m_strReturnURL, QUrl::StrictMode);
    if (m_strReturnURL.isEmpty() || !ret.isValid() || ret.isRelative() ||
        !OCUtility::SameOrigin(ret, server)) {
        m_bFailed = true;
        return;
    }
    // The added "/" gives a relative login URL the server's root as its base.
    const QUrl login = QUrl(serverURL + "/").resolved(QUrl(m_strLoginURL, QUrl::StrictMode));
    const QString scheme = login.scheme().toLower();
    // The empty test is needed because an empty reference would resolve to the server's own URL
    // and pass the rest.
    if (m_strLoginURL.isEmpty() || !login.isValid() || login.host().isEmpty() ||
        (scheme != "http" && scheme != "https")) {
        m_bFailed = true;
        return;
    }
    m_strLoginURL = login.toString(QUrl::FullyEncoded);
}
