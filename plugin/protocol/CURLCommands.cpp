/*
 * Two SOAP commands ask a server about a URL, one for the web a page belongs to and one for its
 * list and item IDs, and a lookup runs them on behalf of another command. The lookup builds the
 * command on its stack, runs it through FakeExecute with the owner, and copies the answer out
 * before the command goes away. A web address is not passed on as the server wrote it: it is
 * checked against the target and rebuilt from the target's own host and path.
 */
#include "CURLCommands.h"

#include <QUrl>

#include "CHttpHeadHelper.h"
#include "CHttpRequestHandler.h"
#include "KRHostCalls.h"
#include "CResourcesMgr.h"
#include "CSOAPReply.h"

CWebURLFromPageURLCmd::CWebURLFromPageURLCmd(CURLanalyzer& url, bool quiet)
    : CHttpSOAPCommand(url), m_bQuiet(quiet) {
    m_strNetworkText =
        tr("The URL you have provided could not be reached. Please verify that\nthe URL is "
           "correct and that the network location is reachable.");
    // The server-error text stays empty because HandleError answers a nonzero HTTP status itself,
    // with the network text.
    InitErrorHandler(m_strNetworkText, QString(),
                     tr("The web URL could not be reached from the page URL due to the server "
                        "configuration.\nPlease contact the server administrator."));
}

bool CWebURLFromPageURLCmd::CreateSOAPpkg(CSOAPpkgBuilder& builder) {
    builder.Build(CSOAPpkgBuilder::kWebUrlFromPageUrl, "WebUrlFromPageUrl",
                  CSOAPpkgBuilder::DefaultNamespace());
    builder.BuildParam("pageUrl", m_pURLanalyzer->GetEncodedURL());
    return true;
}

void CWebURLFromPageURLCmd::Execute() {
    CSOAPpkgBuilder builder;
    CreateSOAPpkg(builder);
    CSOAPpkgHeadHelper head(builder);
    CHttpRequestHandler& engine = CHttpRequestHandler::GetInstance();
    // The engine may be composing another request: keep it aside meanwhile.
    m_pMemento = engine.CreateMemento();
    if (engine.ProcessHttpRequest(this, m_pURLanalyzer, &head, &builder, false)) {
        if (!GetWebURLFromPageURL(m_wsWebURL)) {
            HandleUnknownError();
            m_bFailed = true;
        }
    } else {
        m_bFailed = true;
    }
    // Success and failure both come through here; a return before this line would leave the engine
    // without the request set aside above.
    engine.SetMemento(m_pMemento);
    m_pMemento = nullptr;
}

bool CWebURLFromPageURLCmd::GetWebURLFromPageURL(_t_KZ_WideString* out) {
    _t_KZ_XMLElement* result =
        soapreply::Path(m_xmlReply, {"WebUrlFromPageUrlResponse", "WebUrlFromPageUrlResult"});
    // Only a missing element fails. An empty one gives an empty address, which AcceptWebURL then
    // turns down.
    if (!result)
        return false;
    KZWideStringCopy(out, WideString(soapreply::Text(result)));
    return true;
}

void CWebURLFromPageURLCmd::HandleError() {
    if (m_bQuiet)
        return;
    // A nonzero status means a server did answer, yet the user sees the same "could not be
    // reached" text; status 0 goes to the base handler.
    if (GetHttpStatusCode() != 0) {
        CResourcesMgr::GetInstance().ShowMsgBoxWarning(m_strNetworkText, nullptr);
        return;
    }
    CHttpSOAPCommand::HandleError();
}

CGetURLSegmentsCmd::CGetURLSegmentsCmd(CURLanalyzer& url) : CHttpSOAPCommand(url) {
    InitErrorHandler(tr("Could not get URL segments due to a network error.\nPlease check your "
                        "network connection or contact the server administrator.\nThe error "
                        "code is %d."),
                     tr("Could not get URL segments due to a server error.\nPlease contact the "
                        "server administrator. \nThe status code is %d."),
                     tr("Could not get URL segments due to an unknown error.\nPlease contact "
                        "the server administrator."));
}

bool CGetURLSegmentsCmd::CreateSOAPpkg(CSOAPpkgBuilder& builder) {
    builder.Build(CSOAPpkgBuilder::kGetURLSegments, "GetURLSegments",
                  CSOAPpkgBuilder::DefaultNamespace());
    builder.BuildParam("strURL", m_pURLanalyzer->GetEncodedURL());
    return true;
}

void CGetURLSegmentsCmd::Execute() {
    RunSOAP([this] { return GetURLSegmentsResult(m_wsListID, m_wsItemID); });
}

bool CGetURLSegmentsCmd::GetURLSegmentsResult(_t_KZ_WideString* listID, _t_KZ_WideString* itemID) {
    _t_KZ_XMLElement* response = soapreply::Path(m_xmlReply, {"GetURLSegmentsResponse"});
    if (!response)
        return false;
    _t_KZ_XMLElement* result = soapreply::Child(response, "GetURLSegmentsResult");
    // The comparison is exact: "True" or a value with blanks around it counts as false.
    const bool ok = result && soapreply::Text(result) == QLatin1String("true");
    // A tag missing from the response leaves its output as it was. Both IDs are copied even when
    // the result is not "true", so callers go by the return value.
    auto copy = [response](const char* tag, _t_KZ_WideString* out) {
        _t_KZ_XMLElement* e = soapreply::Child(response, tag);
        if (!e || !out)
            return;
        KZWideStringCopy(out, WideString(soapreply::Text(e)));
    };
    copy("strListID", listID);
    copy("strItemID", itemID);
    return ok;
}

CCommandURLLookup& CCommandURLLookup::Instance() {
    static CCommandURLLookup lookup;
    return lookup;
}

// The answer supplies only the length of the site path. If SitePathOf yields "/Sites/A" (8
// characters) for a target path "/sites/a/doc.pdf", web ends in "/sites/a". On false, web is
// unchanged.
bool CCommandURLLookup::AcceptWebURL(const CURLanalyzer& target, const QString& answer,
                                     QString& web) {
    // Read as the listing's hrefs are: a server may write a raw blank ("/sp ace").
    const QUrl site(answer, QUrl::TolerantMode);
    const QString scheme = site.scheme().toLower();
    // A relative answer has no scheme and is refused here.
    if (!site.isValid() || (scheme != "http" && scheme != "https") || site.host().isEmpty())
        return false;
    QString sitePath;
    if (!target.SitePathOf(answer, sitePath))
        return false;
    // The target's own spelling of the path, on the host the user typed.
    web = target.GetHostURLWithPort() + target.GetURLPath().left(sitePath.size());
    return true;
}

bool CCommandURLLookup::WebURL(const CURLanalyzer& url, CHttpCommand* owner, bool quiet,
                               QString& web) {
    CURLanalyzer& target = const_cast<CURLanalyzer&>(url);
    CWebURLFromPageURLCmd cmd(target, quiet);
    if (!CHttpCommand::FakeExecute(cmd, owner))
        return false;
    // The request itself succeeded at this point, so a refused address has to be reported
    // separately.
    if (!AcceptWebURL(url, cmd.GetWebURLFromPageURL(), web)) {
        cmd.HandleUnknownError();
        return false;
    }
    return true;
}

bool CCommandURLLookup::URLSegments(const CURLanalyzer& url, CHttpCommand* owner, QString& listID,
                                    QString& itemID) {
    CGetURLSegmentsCmd cmd(const_cast<CURLanalyzer&>(url));
    cmd.ChangeErrorHandler(QString(), QString());
    // After a failure listID and itemID keep the caller's values.
    if (!CHttpCommand::FakeExecute(cmd, owner))
        return false;
    listID = cmd.GetListID();
    itemID = cmd.GetItemID();
    return true;
}
