/*
 * Composes the pieces of a request: head helpers give method, path and header lines, package
 * builders give the body. A SOAP call must go through Build before BuildParam; the envelope is
 * turned into bytes when the body is asked for. The SOAP head helper reads the action type from
 * its builder to choose the endpoint, while the RPC and PROPFIND helpers go by their own type and
 * depth. Derived helpers add their header lines first and then call the base, which appends the
 * cookie.
 */
#include "CHttpHeadHelper.h"

#include <QDebug>
#include <QUrl>

#include "CAuthProvider.h"
#include "CURLanalyzer.h"
#include "CUtility.h"
#include "KRHostCalls.h"
#include "KRWideText.h"

void CHttpHeadHelper::GetFinalAdditionalHeaders(QString& headers) {
    if (!m_pURLanalyzer)
        return;
    // Cookies are looked up by host and port, so two ports of one host have separate entries.
    const QString key = m_pURLanalyzer->GetHostURLWithPort();
    CAuthProvider& auth = CAuthProvider::GetInstance();
    if (auth.ExistCookie(key))
        headers += auth.GetCookie(key);
}

QString CHttpHeadHelper::Folder() const {
    return m_pURLanalyzer ? m_pURLanalyzer->GetNonTerminalURLPath() : QString();
}

QString CHttpHeadHelper::EncodedFolder() const {
    return m_pURLanalyzer ? m_pURLanalyzer->GetEncodedNonTerminalURLPath() : QString();
}

QString CHttpHeadHelper::TargetPath(bool encoded) const {
    if (!m_pURLanalyzer)
        return QString();
    return encoded ? m_pURLanalyzer->GetEncodedURLPath() : m_pURLanalyzer->GetURLPath();
}

// The input is taken as plain text, so a "%" in it is a character and not an escape: "100% a.pdf"
// becomes "100%25%20a.pdf". A path already encoded would be encoded twice.
QString CHttpHeadHelper::EncodePath(const QString& decoded) {
    QUrl url;
    url.setPath(decoded, QUrl::DecodedMode);
    return url.path(QUrl::FullyEncoded);
}

QString CHttpHeadHelper::SitePath() const {
    return m_pURLanalyzer ? m_pURLanalyzer->GetURLPathFromWebURL(m_pOwner) : QString();
}

unsigned CHttpPkgBuilder::GetRequestDataLength() {
    // A virtual call: for a SOAP package it writes out the whole envelope just to measure it.
    _t_KZ_ByteString* body = GetHttpPkgBody();
    return body ? static_cast<unsigned>(KZByteStringGetLength(body)) : 0;
}

CSOAPpkgBuilder::~CSOAPpkgBuilder() {
    // The method element hangs in the envelope's tree and goes with it, so it must not be released
    // separately.
    if (m_pPkgInfo && m_pPkgInfo->pEnvelope)
        KZXMLElementRelease(m_pPkgInfo->pEnvelope);
    delete m_pPkgInfo;
}

QString CSOAPpkgBuilder::XmlCharactersOnly(const QString& text) {
    QString out;
    out.reserve(text.size());
    // Whole code points are tested, since a character above U+FFFF is two QChars whose halves
    // would each fail the ranges. A U+0001 between "a" and "b" is dropped, leaving "ab".
    const QVector<uint> points = text.toUcs4();
    for (uint c : points) {
        const bool ok = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                        (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
        if (ok)
            out += QString::fromUcs4(&c, 1);
    }
    return out;
}

// Starts a call with an empty method element; an empty ns means the default namespace. Calling it
// again discards the previous envelope with its parameters.
void CSOAPpkgBuilder::Build(SOAPACTION_TYPE type, QString operation, QString ns) {
    if (!m_pPkgInfo)
        m_pPkgInfo = new _soap_pkg_info;
    m_pPkgInfo->nActionType = type;
    m_pPkgInfo->strNamespace = ns.isEmpty() ? DefaultNamespace() : ns;
    m_pPkgInfo->strOperation = operation;
    if (m_pPkgInfo->pEnvelope)
        KZXMLElementRelease(m_pPkgInfo->pEnvelope);
    _t_KZ_XMLElement* env = KZXMLElementNewFromQName("soap:Envelope");
    KZXMLElementSetAttrValue(env, "xmlns:xsi", L"http://www.w3.org/2001/XMLSchema-instance");
    KZXMLElementSetAttrValue(env, "xmlns:xsd", L"http://www.w3.org/2001/XMLSchema");
    KZXMLElementSetAttrValue(env, "xmlns:soap", L"http://schemas.xmlsoap.org/soap/envelope/");
    _t_KZ_XMLElement* body = KZXMLElementNew(nullptr, "soap:Body");
    KZXMLElementAddChildElement(env, body);
    const QByteArray op = operation.toUtf8();
    _t_KZ_XMLElement* method = KZXMLElementNew(nullptr, op.constData());
    // Declared as the default namespace, so the parameters added below without a prefix belong to
    // it too.
    KZXMLElementSetAttrValue(method, "xmlns", KRToWide(m_pPkgInfo->strNamespace).c_str());
    KZXMLElementAddChildElement(body, method);
    m_pPkgInfo->pEnvelope = env;
    // Borrowed from the envelope's tree: the place where BuildParam hangs each parameter, in the
    // order of the calls.
    m_pPkgInfo->pMethod = method;
}

bool CSOAPpkgBuilder::BuildParam(QString name, QString value) {
    // False before Build, as there is no method element to add to.
    if (!m_pPkgInfo || !m_pPkgInfo->pMethod)
        return false;
    const QByteArray n = name.toUtf8();
    _t_KZ_XMLElement* param = KZXMLElementNew(nullptr, n.constData());
    // Characters that XML 1.0 forbids are removed first; one of them would make the whole envelope
    // unreadable to the server.
    KZXMLElementAddChildContent(param, KRToWide(XmlCharactersOnly(value)).c_str(), false);
    KZXMLElementAddChildElement(m_pPkgInfo->pMethod, param);
    return true;
}

bool CSOAPpkgBuilder::BuildParam(QString name, _t_KZ_XMLElement* element) {
    if (!m_pPkgInfo || !m_pPkgInfo->pMethod)
        return false;
    const QByteArray n = name.toUtf8();
    _t_KZ_XMLElement* param = KZXMLElementNew(nullptr, n.constData());
    // A null element still adds the parameter, empty.
    if (element)
        KZXMLElementAddChildElement(param, element);
    KZXMLElementAddChildElement(m_pPkgInfo->pMethod, param);
    return true;
}

_t_KZ_ByteString* CSOAPpkgBuilder::GetSOAPPkg() {
    if (!m_pPkgInfo || !m_pPkgInfo->pEnvelope)
        return nullptr;
    // Begins the body afresh on each call, so asking for the length and then for the body does not
    // double it, and parameters added in between are included. The handle returned belongs to this
    // builder.
    KZByteStringFill(m_bsHttpPkgBody, "<?xml version=\"1.0\" encoding=\"utf-8\"?>");
    ByteString xml;
    KZXMLElementOutputStream(m_pPkgInfo->pEnvelope, xml.GetAddress());
    KZByteStringConcatBS(m_bsHttpPkgBody, xml);
    return m_bsHttpPkgBody.GetHandle();
}

QString CSOAPpkgBuilder::GetPkgAdditionalHeader() {
    if (!m_pPkgInfo)
        return QString();
    // Namespace and operation are joined with nothing between them, so the namespace has to bring
    // its own final "/", as the default one does.
    return "Content-Type: text/xml; charset=utf-8\r\nSOAPAction: \"" + m_pPkgInfo->strNamespace +
           m_pPkgInfo->strOperation + "\"\r\n";
}

void CRPCpkgBuilder::Build(QString content) {
    KZByteStringFill(m_bsHttpPkgBody, "");
    const QByteArray utf8 = content.toUtf8();
    // The size is that of the UTF-8 bytes, which exceeds the character count for non-ASCII text.
    KZByteStringConcat(m_bsHttpPkgBody, utf8.constData(), utf8.size());
    qDebug() << "RPC body of" << utf8.size() << "bytes";
}

// The first four actions go to the target's own folder and return early, keeping the target's
// encoding. The rest are addressed to the site, whose lookup may throw.
QString CSOAPpkgHeadHelper::ObjectPath(bool encoded) {
    if (!m_pURLanalyzer)
        return QString();
    const QString folder = encoded ? EncodedFolder() : Folder();
    QString endpoint;
    switch (m_builder.GetSOAPAcitonType()) {
        case CSOAPpkgBuilder::kWebUrlFromPageUrl:
            // No leading slash, because the folder ends in one: "/a/Docs/" gives
            // "/a/Docs/_vti_bin/Webs.asmx". The site endpoints below bring their own.
            return folder + "_vti_bin/Webs.asmx";
        case CSOAPpkgBuilder::kCheckOutFile:
        case CSOAPpkgBuilder::kUndoCheckOut:
        case CSOAPpkgBuilder::kCheckInFile:
            return folder + "_vti_bin/Lists.asmx";
        case CSOAPpkgBuilder::kGetListContentTypes:
        case CSOAPpkgBuilder::kGetListContentType:
        case CSOAPpkgBuilder::kGetList:
        case CSOAPpkgBuilder::kGetListItems:
        case CSOAPpkgBuilder::kUpdateListItems:
        case CSOAPpkgBuilder::kGetListCollection:
            endpoint = "/_vti_bin/Lists.asmx";
            break;
        case CSOAPpkgBuilder::kGetURLSegments:
            endpoint = "/_vti_bin/SiteData.asmx";
            break;
        case CSOAPpkgBuilder::kGetVersions:
            endpoint = "/_vti_bin/Versions.asmx";
            break;
        case CSOAPpkgBuilder::kTaxonomyService:
        case CSOAPpkgBuilder::kTaxonomyService2:
            endpoint = "/_vti_bin/taxonomyclientservice.asmx";
            break;
        case CSOAPpkgBuilder::kPeopleService:
            endpoint = "/_vti_bin/People.asmx";
            break;
        case CSOAPpkgBuilder::kGetItem:
            endpoint = "/_vti_bin/Copy.asmx";
            break;
        // An action without an endpoint, such as kNoAction, yields the site's bare path.
        default:
            break;
    }
    // The site's path comes decoded from the server's answer: encoded whole.
    const QString path = SitePath() + endpoint;
    return encoded ? EncodePath(path) : path;
}

void CSOAPpkgHeadHelper::GetFinalAdditionalHeaders(QString& headers) {
    headers += m_builder.GetPkgAdditionalHeader();
    CHttpHeadHelper::GetFinalAdditionalHeaders(headers);
}

QString CRPCpkgHeadHelper::GetHttpMethod() {
    switch (m_nRPCType) {
        case kGetFile:
        case kGetVtiInf:
            return "GET";
        case kPutFile:
            return "PUT";
        case kOptions:
            return "OPTIONS";
        case kHeadFile:
            return "HEAD";
        // Covers author.dll, the plain folder post and the PROPFIND base type, whose helper
        // overrides this method.
        default:
            return "POST";
    }
}

// File requests address the target itself, author.dll the site, and the remaining types the
// target's folder. The target's and folder's paths keep their own encoding; the site's is encoded
// here.
QString CRPCpkgHeadHelper::ObjectPath(bool encoded) {
    if (!m_pURLanalyzer)
        return QString();
    switch (m_nRPCType) {
        case kGetFile:
        case kPutFile:
        case kHeadFile:
            return TargetPath(encoded);
        case kGetVtiInf:
            return (encoded ? EncodedFolder() : Folder()) + "_vti_inf.html";
        case kAuthorDll: {
            const QString path = SitePath() + "/_vti_bin/_vti_aut/author.dll";
            return encoded ? EncodePath(path) : path;
        }
        default:
            return encoded ? EncodedFolder() : Folder();
    }
}

void CRPCpkgHeadHelper::GetFinalAdditionalHeaders(QString& headers) {
    if (m_nRPCType == kAuthorDll)
        headers +=
            "Content-Type: application/x-www-form-urlencoded\r\nX-Vermeer-Content-Type: "
            "application/x-www-form-urlencoded\r\nX-FORMS_BASED_AUTH_ACCEPTED: t\r\n";
    CHttpHeadHelper::GetFinalAdditionalHeaders(headers);
}

QString CPropfindHeadHelper::ObjectPath(bool encoded) {
    if (!m_pURLanalyzer)
        return QString();
    // Depth 0 asks about the target itself. Any other depth asks about its folder, named without
    // the final slash: "/a/Docs/" becomes "/a/Docs".
    if (m_nDepth == 0)
        return TargetPath(encoded);
    return CUtility::TrimRight(encoded ? EncodedFolder() : Folder(), QChar('/'));
}

void CPropfindHeadHelper::GetFinalAdditionalHeaders(QString& headers) {
    // Assigned, not appended: the header text starts over with this line.
    headers = "Depth: " + QString::number(m_nDepth) + "\r\n";
    headers += "Accept: */*\r\nX-FORMS_BASED_AUTH_ACCEPTED: t\r\n";
    // The type here is kPropfindBase, so the author.dll lines are left out and only a held cookie
    // is added.
    CRPCpkgHeadHelper::GetFinalAdditionalHeaders(headers);
}
