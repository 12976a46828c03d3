/*
 * Asks a server about a URL and picks facts out of the text or XML it answers with. The two
 * meta-information commands build a form body in CreateRPCpkg, Execute sends it and keeps the
 * reply in m_strReply, and their getters search that text for a key and pass the position behind
 * it to ValueAfter. The versions command goes through RunSOAP and walks a parsed reply instead.
 * The probe and the size query send a builder nothing was put into and keep just the failure flag.
 * Getters mean something after Execute or SetReplyText; the size is read from the shared engine
 * itself.
 */
#include "CMetaInfoCommands.h"

#include <QRegularExpression>

#include "CHttpHeadHelper.h"
#include "CHttpRequestHandler.h"
#include "KRHostCalls.h"
#include "CSOAPReply.h"
#include "CURLanalyzer.h"
#include "CUtility.h"

void CGetOptionsCmd::Execute() {
    CRPCpkgBuilder body;
    CRPCpkgHeadHelper head(CRPCpkgHeadHelper::kOptions);
    if (!CHttpRequestHandler::GetInstance().ProcessHttpRequest(this, m_pURLanalyzer, &head, &body,
                                                               true))
        m_bFailed = true;
}

// CreateRPCpkg is the subclass's part; when it returns false nothing is sent. Each failure leaves
// through m_bFailed, so callers check that flag before they trust the getters, which would search
// an empty or older text.
void CGetMetaInfoCmd::Execute() {
    CRPCpkgBuilder builder;
    if (!CreateRPCpkg(builder)) {
        m_bFailed = true;
        return;
    }
    CRPCpkgHeadHelper head(CRPCpkgHeadHelper::kAuthorDll);
    CHttpRequestHandler& engine = CHttpRequestHandler::GetInstance();
    if (!engine.ProcessHttpRequest(this, m_pURLanalyzer, &head, &builder, false)) {
        m_bFailed = true;
        return;
    }
    if (!engine.WriteServerResponseToBuffer(m_strReply))
        m_bFailed = true;
}

void CGetMetaInfoCmd::BuildBody(CRPCpkgBuilder& builder, const QString& text) {
    // The encoded text is plain ASCII.
    builder.Build(QString::fromLatin1(text.toLatin1()));
}

QString CGetMetaInfoCmd::DecodeReferences(QString text) {
    // The digit counts are bounded so that toUInt cannot overflow: the largest values are 0xFFFFFF
    // and 9999999. A longer reference does not match and stays in the text as written.
    static const QRegularExpression ref("&#(x[0-9A-Fa-f]{1,6}|[0-9]{1,7});");
    QString out;
    int last = 0;
    auto it = ref.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QString n = m.captured(1);
        bool ok = false;
        // Both spellings give one code: "&#x41;" captures "x41" and reads 41 in base 16, "&#65;"
        // reads 65 in base 10, and each becomes "A". Surrogate halves and codes above 0x10FFFF are
        // no characters, so the test below leaves those references as they are.
        const uint code = n.startsWith('x') ? n.mid(1).toUInt(&ok, 16) : n.toUInt(&ok, 10);
        out += text.midRef(last, m.capturedStart() - last);
        // Control characters stay written as references: no name holds one.
        if (ok && code >= 0x20 && code != 0x7F && code <= 0x10FFFF &&
            (code < 0xD800 || code > 0xDFFF))
            out += QString::fromUcs4(&code, 1);
        else
            out += m.captured(0);
        last = m.capturedEnd();
    }
    out += text.midRef(last);
    // The ampersand comes last. "&amp;lt;" thus ends as the literal text "&lt;"; replaced first,
    // it would turn into "&lt;" and then wrongly into "<".
    out.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", "\"").replace("&amp;", "&");
    return out;
}

QString CGetMetaInfoCmd::ValueAfter(const QString& text, int keyEnd, const QString& mark) {
    if (keyEnd < 0)
        return QString();
    int bar = text.indexOf(mark, keyEnd);
    if (bar < 0)
        return QString();
    // The search for the end starts behind the mark, so a caller may pass "<li>" as the mark
    // although it is also one of the stops. With the default mark, "|a&amp;b<li>" gives "a&b".
    const int from = bar + mark.size();
    int end = text.size();
    for (const char* stop : {"<li>", "</ul>", "\n", "\r"}) {
        const int p = text.indexOf(QLatin1String(stop), from);
        if (p >= 0 && p < end)
            end = p;
    }
    // Trimmed a second time because decoding can bring blanks back, for example from "&#32;".
    return DecodeReferences(text.mid(from, end - from).trimmed()).trimmed();
}

bool CGetDocsMetaInfoCmd::CreateRPCpkg(CRPCpkgBuilder& builder) {
    if (m_pURLanalyzer->GetWebURL(this, m_bQuiet).isEmpty())
        return false;
    // Both forms are the decoded text: the body's form encoding escapes it.
    QString path = m_pURLanalyzer->GetURL();
    // A folder is asked about by its full address without document name and trailing slashes, a
    // document by its path within the site.
    if (m_bFolder) {
        CUtility::DeleteDocNameFromURL(path);
        path = CUtility::TrimRight(path, QChar('/'));
    } else {
        // The site-relative path, cut by the site's path rather than its text.
        path = m_pURLanalyzer->GetURLDeleteWebURL(this);
    }
    CUtility::SpecialCharEscape(path);
    const CURLEncode& enc = CURLEncode::GetInstance();
    // The path is encoded by a call of its own, with the last argument true, so that "&", "=" and
    // brackets in a file name are not treated like those of the fixed text around it.
    BuildBody(builder, enc.Encode("method=getDocsMetaInfo:12.0.0.0&url_list=[", true, false) +
                           enc.Encode(path, true, true) +
                           enc.Encode("]&listHiddenDocs=false&listLinkInfo=false", true, false));
    return true;
}

QString CGetDocsMetaInfoCmd::GetCheckOutUserName() const {
    const QString key = "vti_sourcecontrolcheckedoutby";
    const int p = m_strReply.indexOf(key);
    return p < 0 ? QString() : ValueAfter(m_strReply, p + key.size());
}

// A reply without the key counts as editable. The whole item after the key is examined, including
// what stands before its bar, hence contains() and not a comparison; a key with no item behind it
// gives false.
bool CGetDocsMetaInfoCmd::GetDocCanbeEdit() const {
    const QString key = "vti_canmaybeedit";
    const int p = m_strReply.indexOf(key);
    if (p < 0)
        return true;
    return ValueAfter(m_strReply, p + key.size(), "<li>").contains("true");
}

QString CGetDocsMetaInfoCmd::GetListName() const {
    const QString key = "vti_listname";
    const int p = m_strReply.indexOf(key);
    return p < 0 ? QString() : ValueAfter(m_strReply, p + key.size(), "SR|");
}

bool CGetWebMetaInfoCmd::CreateRPCpkg(CRPCpkgBuilder& builder) {
    BuildBody(builder,
              CURLEncode::GetInstance().Encode("method=open service:12.0.0.0", true, false));
    return true;
}

QString CGetWebMetaInfoCmd::GetSiteUserName() const {
    const QString key = "vti_username";
    int p = m_strReply.indexOf(key);
    if (p < 0)
        return QString();
    // "vti_usernames" and the like begin with the key: look further.
    if (p + key.size() < m_strReply.size() && m_strReply.at(p + key.size()) == 's') {
        // Searches on from behind the first hit, which would otherwise be found again.
        p = m_strReply.indexOf(key, p + key.size());
        if (p < 0)
            return QString();
    }
    return ValueAfter(m_strReply, p + key.size());
}

CGetDocVersionsCmd::CGetDocVersionsCmd(CURLanalyzer& url) : CHttpSOAPCommand(url) {
    // The first two texts carry a %d for the code. A translation has to keep it, or the number has
    // no place to go.
    InitErrorHandler(tr("Could not get the file versions from the server due to a network "
                        "error.\nPlease check your network connection or contact the server "
                        "administrator.\nThe error code is %d."),
                     tr("Could not get the file versions from the server due to a server "
                        "error.\nPlease contact the server administrator. \nThe status code is "
                        "%d."),
                     tr("Could not get the file versions from the server due to an unknown "
                        "error.\nPlease contact the server administrator."));
}

bool CGetDocVersionsCmd::CreateSOAPpkg(CSOAPpkgBuilder& builder) {
    builder.Build(CSOAPpkgBuilder::kGetVersions, "GetVersions",
                  CSOAPpkgBuilder::DefaultNamespace());
    // The file name sent below is relative to the site, so without a site address there is nothing
    // to ask for.
    if (m_pURLanalyzer->GetWebURL(this, false).isEmpty())
        return false;
    builder.BuildParam("fileName", m_pURLanalyzer->GetURLDeleteWebURL(this));
    return true;
}

void CGetDocVersionsCmd::Execute() {
    RunSOAP([this] { return GetVersionsResult(m_wsMajor, m_wsMinor); });
}

// False means the reply lacks the expected elements. Versioning that is off, or a list without a
// usable current version, still returns true and leaves both outputs untouched, so an empty
// version is a valid result.
bool CGetDocVersionsCmd::GetVersionsResult(_t_KZ_WideString* major, _t_KZ_WideString* minor) {
    _t_KZ_XMLElement* results =
        soapreply::Path(m_xmlReply, {"GetVersionsResponse", "GetVersionsResult", "results"});
    if (!results)
        return false;
    _t_KZ_XMLElement* versioning = soapreply::Child(results, "versioning");
    if (!versioning)
        return false;
    QString enabled;
    if (!soapreply::Attribute(versioning, "enabled", enabled) || enabled != "1")
        return true;
    static const QRegularExpression digits("^[0-9]+$");
    const int n = soapreply::CountChildren(results, "result");
    for (int i = 0; i < n; ++i) {
        QString version;
        if (!soapreply::Attribute(soapreply::Child(results, "result", i), "version", version) ||
            !version.contains('@'))
            continue;
        // The entry with "@" is the current version: "@3.1" becomes "3.1" and gives major "3",
        // minor "1". Text such as "3." or "3.1.2" fails the digit test and the next entry is
        // tried.
        version.remove('@');
        const int dot = version.indexOf('.');
        if (dot < 0)
            continue;
        const QString ma = version.left(dot), mi = version.mid(dot + 1);
        if (!digits.match(ma).hasMatch() || !digits.match(mi).hasMatch())
            continue;
        if (major)
            KZWideStringCopy(major, WideString(ma));
        if (minor)
            KZWideStringCopy(minor, WideString(mi));
        break;
    }
    return true;
}

void CGetContentLengthCmd::Execute() {
    CRPCpkgBuilder body;
    CRPCpkgHeadHelper head(CRPCpkgHeadHelper::kHeadFile);
    if (!CHttpRequestHandler::GetInstance().ProcessHttpRequest(this, m_pURLanalyzer, &head, &body,
                                                               false))
        m_bFailed = true;
}

qint64 CGetContentLengthCmd::GetContentLength() const {
    return CHttpRequestHandler::GetInstance().GetContentLength();
}
