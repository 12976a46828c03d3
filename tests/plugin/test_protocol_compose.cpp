// Request composition: envelopes parsed by python3's xml.etree, RPC bodies by
// urllib.parse, the path of every type, and the header block on the wire.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "SharePointServer.h"
#include "TestCA.h"
#include "protocol_test_util.h"

namespace {
using ComposeTest = ProtocolTest;

// Checks composed requests in two stages, first as bytes and strings in memory and then as a local
// HTTPS server logged them. The builders' output goes through Body to a Python child, whose JSON
// answer is compared, so writer and reader share no code. The path test needs no server: the head
// helpers get a URL analyzer, TestLookup supplies the web address, and method and path are
// compared with tables. The wire test runs whole commands and reads the server's request log. Body
// turns a null package into an empty array, so a builder that made nothing shows up as a failed
// comparison.
QByteArray Body(_t_KZ_ByteString* bs) {
    return bs ? QByteArray(KZByteStringCastToLPCSTR(bs), KZByteStringGetLength(bs)) : QByteArray();
}

// ElementTree writes names as {namespace}name and gives None as the text of an empty element,
// hence the "or ''". A failed assertion prints nothing to standard output, so the caller then sees
// an empty JSON object. Just the first child of Body is read, as the operation.
const char* kEnvelopeReader = R"(
import json, sys, xml.etree.ElementTree as ET
data = sys.stdin.buffer.read()
decl = b'<?xml version="1.0" encoding="utf-8"?>'
assert data.startswith(decl + b'<soap:Envelope'), data[:80]
root = ET.fromstring(data)
S = '{http://schemas.xmlsoap.org/soap/envelope/}'
body = root.find(S + 'Body')
op = list(body)[0]
print(json.dumps({'root': root.tag, 'op': op.tag,
                  'params': [[p.tag, p.text or ''] for p in op]}))
)";

TEST_F(ComposeTest, EnvelopesReadByXmlEtree) {
    // The five characters XML reserves, then letters of two, three and four bytes in UTF-8. The
    // last lies outside the 16-bit range and takes two QChars, so it also shows whether surrogate
    // pairs survive.
    const QString nasty = QString::fromUtf8("<&>\"' caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x84");
    CSOAPpkgBuilder b;
    // Before Build there is no envelope to add to: the parameter is refused, and neither a package
    // nor a header may exist.
    EXPECT_FALSE(b.BuildParam("early", "x"));
    EXPECT_EQ(b.GetSOAPPkg(), nullptr);
    EXPECT_TRUE(b.GetPkgAdditionalHeader().isEmpty());
    b.Build(CSOAPpkgBuilder::kGetVersions, "GetVersions", QString());
    EXPECT_EQ(b.GetSOAPAcitonType(), 11u);
    EXPECT_TRUE(b.BuildParam("fileName", nasty));
    // U+0001 and U+FFFE are outside the characters XML 1.0 allows, and a parser would reject the
    // whole document for one of them. The builder has to drop them and keep their neighbours.
    EXPECT_TRUE(b.BuildParam("second", QString("a") + QChar(0x1) + "b" + QChar(0xFFFE)));
    // An empty value must still give an element, which is why three parameters are counted below.
    EXPECT_TRUE(b.BuildParam("third", ""));
    const QByteArray xml = Body(b.GetSOAPPkg());
    QJsonObject o = QJsonDocument::fromJson(RunPython(kEnvelopeReader, {}, xml)).object();
    const QString ns = "{http://schemas.microsoft.com/sharepoint/soap/}";
    EXPECT_EQ(o["root"].toString(), "{http://schemas.xmlsoap.org/soap/envelope/}Envelope");
    EXPECT_EQ(o["op"].toString(), ns + "GetVersions");
    QJsonArray params = o["params"].toArray();
    ASSERT_EQ(params.size(), 3);
    EXPECT_EQ(params[0].toArray()[0].toString(), ns + "fileName");
    EXPECT_EQ(params[0].toArray()[1].toString(), nasty);
    EXPECT_EQ(params[1].toArray()[1].toString(), "ab");  // not carried by XML 1.0
    EXPECT_EQ(params[2].toArray()[0].toString(), ns + "third");
    EXPECT_TRUE(b.GetPkgAdditionalHeader().endsWith("/sharepoint/soap/GetVersions\"\r\n"));
    EXPECT_TRUE(b.GetPkgAdditionalHeader().startsWith(
        "Content-Type: text/xml; charset=utf-8\r\nSOAPAction: \"http"));
    // The length counts UTF-8 bytes, not QChars. Every non-ASCII letter in the first parameter
    // would make a count of characters too small, and the body would be cut short.
    EXPECT_EQ(b.GetRequestDataLength(), unsigned(xml.size()));

    // An operation without parameters still needs its own element, otherwise the reader's
    // list(body)[0] would raise.
    CSOAPpkgBuilder empty;
    empty.Build(CSOAPpkgBuilder::kWebUrlFromPageUrl, "WebUrlFromPageUrl", QString());
    o = QJsonDocument::fromJson(RunPython(kEnvelopeReader, {}, Body(empty.GetSOAPPkg()))).object();
    EXPECT_EQ(o["op"].toString(), ns + "WebUrlFromPageUrl");
    EXPECT_TRUE(o["params"].toArray().isEmpty());
}

TEST_F(ComposeTest, RpcBodyReadByParseQs) {
    CRPCpkgBuilder b;
    // The text is encoded already and must go out unchanged. If %26 were decoded on the way,
    // parse_qs would split url_list at the "&" and yield "[a b"; kept as it is, it reads back as
    // "[a b&c]".
    const QString text = "method=getDocsMetaInfo:14.0&url_list=[a b%26c]&x=caf%C3%A9";
    b.Build(text);
    const QByteArray out = RunPython(
        "import sys, json, urllib.parse\n"
        "print(json.dumps(urllib.parse.parse_qs(sys.stdin.read())))",
        {}, Body(b.GetHttpPkgBody()));
    QJsonObject o = QJsonDocument::fromJson(out).object();
    EXPECT_EQ(o["method"].toArray()[0].toString(), "getDocsMetaInfo:14.0");
    EXPECT_EQ(o["url_list"].toArray()[0].toString(), "[a b&c]");
    EXPECT_EQ(o["x"].toArray()[0].toString(), QString::fromUtf8("caf\xc3\xa9"));
    EXPECT_TRUE(b.GetPkgAdditionalHeader().isEmpty());
}

TEST_F(ComposeTest, PathsOfEveryType) {
    // One document directly under the host, whose site path is empty, and one in a site below it.
    // Expected paths are written decoded, with blanks where the URL has %20, and the folder keeps
    // its final "/".
    struct Site {
        const char* url;
        const char* web;
        const char* site;    // site path
        const char* folder;  // folder of the URL
        const char* doc;
    } sites[] = {
        {"https://sp.example/Shared%20Documents/My%20Folder/a.pdf", "https://sp.example", "",
         "/Shared Documents/My Folder/", "/Shared Documents/My Folder/a.pdf"},
        {"https://sp.example/sites/a/Shared%20Documents/My%20Folder/a.pdf",
         "https://sp.example/sites/a", "/sites/a", "/sites/a/Shared Documents/My Folder/",
         "/sites/a/Shared Documents/My Folder/a.pdf"},
    };
    TestLookup lookup;
    for (const Site& s : sites) {
        SCOPED_TRACE(s.url);
        // The web address is set before this round's analyzer exists. The analyzer keeps the site
        // path it once found, so each site gets a new one.
        lookup.web = s.web;
        CURLanalyzer url(s.url);
        const QString site = s.site, folder = s.folder;
        // Each name beside its fixed number.
        using S = CSOAPpkgBuilder;
        // Some types address the service under the site, others under the document's folder. For
        // the second URL kGetList gives "/sites/a/_vti_bin/Lists.asmx" and kCheckOutFile
        // "/sites/a/Shared Documents/My Folder/_vti_bin/Lists.asmx". The folder brings its own
        // "/", the site path does not. No action and the unknown number 99 both fall back to the
        // bare site path.
        const struct {
            S::SOAPACTION_TYPE type;
            unsigned number;
            QString path;
        } soap[] = {{S::kGetListContentTypes, 1, site + "/_vti_bin/Lists.asmx"},
                    {S::kGetListContentType, 2, site + "/_vti_bin/Lists.asmx"},
                    {S::kWebUrlFromPageUrl, 3, folder + "_vti_bin/Webs.asmx"},
                    {S::kCheckOutFile, 4, folder + "_vti_bin/Lists.asmx"},
                    {S::kUndoCheckOut, 5, folder + "_vti_bin/Lists.asmx"},
                    {S::kCheckInFile, 6, folder + "_vti_bin/Lists.asmx"},
                    {S::kGetURLSegments, 7, site + "/_vti_bin/SiteData.asmx"},
                    {S::kGetList, 8, site + "/_vti_bin/Lists.asmx"},
                    {S::kGetListItems, 9, site + "/_vti_bin/Lists.asmx"},
                    {S::kUpdateListItems, 10, site + "/_vti_bin/Lists.asmx"},
                    {S::kGetVersions, 11, site + "/_vti_bin/Versions.asmx"},
                    {S::kGetListCollection, 12, site + "/_vti_bin/Lists.asmx"},
                    {S::kTaxonomyService, 13, site + "/_vti_bin/taxonomyclientservice.asmx"},
                    {S::kTaxonomyService2, 14, site + "/_vti_bin/taxonomyclientservice.asmx"},
                    {S::kPeopleService, 15, site + "/_vti_bin/People.asmx"},
                    {S::kGetItem, 16, site + "/_vti_bin/Copy.asmx"},
                    {S::kNoAction, 0, site},
                    {S::SOAPACTION_TYPE(99), 99, site}};
        for (const auto& t : soap) {
            EXPECT_EQ(unsigned(t.type), t.number);
            CSOAPpkgBuilder b;
            b.Build(t.type, "Op", QString());
            EXPECT_EQ(unsigned(b.GetSOAPAcitonType()), t.number);
            CSOAPpkgHeadHelper h(b);
            // The helper gets the analyzer's address, so the analyzer must outlive it, and it must
            // be set before a path is asked for.
            h.SetURLanalyzer(&url);
            EXPECT_EQ(h.GetHttpObjectName(), t.path) << t.number;
            EXPECT_EQ(h.GetHttpMethod(), "POST");
        }
        using R = CRPCpkgHeadHelper;
        // The number beyond the last name, 8, must behave as a POST to the folder. kPropfindBase
        // gives POST here as well; the PROPFIND verb comes from CPropfindHeadHelper below.
        const struct {
            R::RPC_TYPE type;
            unsigned number;
            const char* method;
            QString path;
        } rpc[] = {{R::kPropfindBase, 0, "POST", folder},
                   {R::kGetFile, 1, "GET", s.doc},
                   {R::kPutFile, 2, "PUT", s.doc},
                   {R::kOptions, 3, "OPTIONS", folder},
                   {R::kGetVtiInf, 4, "GET", folder + "_vti_inf.html"},
                   {R::kAuthorDll, 5, "POST", site + "/_vti_bin/_vti_aut/author.dll"},
                   {R::kPostFolder, 6, "POST", folder},
                   {R::kHeadFile, 7, "HEAD", s.doc},
                   {R::RPC_TYPE(8), 8, "POST", folder}};
        for (const auto& r : rpc) {
            EXPECT_EQ(unsigned(r.type), r.number);
            CRPCpkgHeadHelper h(r.type);
            h.SetURLanalyzer(&url);
            EXPECT_EQ(h.GetHttpMethod(), r.method) << r.number;
            EXPECT_EQ(h.GetHttpObjectName(), r.path) << r.number;
        }
        // The argument is the depth. Depth 1 addresses the folder, without its final "/", and
        // depth 0 addresses the document itself.
        CPropfindHeadHelper p1(1), p0(0);
        p1.SetURLanalyzer(&url);
        p0.SetURLanalyzer(&url);
        EXPECT_EQ(p1.GetHttpMethod(), "PROPFIND");
        EXPECT_EQ(p1.GetHttpObjectName(), folder.left(folder.size() - 1));
        EXPECT_EQ(p0.GetHttpObjectName(), s.doc);
        // The starting text must vanish: the helper replaces the string it is given and does not
        // append to it.
        QString headers = "dropped";
        p1.GetFinalAdditionalHeaders(headers);
        EXPECT_EQ(headers, "Depth: 1\r\nAccept: */*\r\nX-FORMS_BASED_AUTH_ACCEPTED: t\r\n");
    }
    // A base helper with no analyzer set must answer with empty strings.
    CHttpHeadHelper none;
    QString headers;
    none.GetFinalAdditionalHeaders(headers);
    EXPECT_TRUE(headers.isEmpty());
    EXPECT_TRUE(none.GetHttpObjectName().isEmpty());
}

TEST_F(ComposeTest, TheHeaderBlockOnTheWire) {
    TestCA ca;
    ASSERT_TRUE(ca.ok());
    ca.trustInQt();
    SharePointServer server(ca.host());
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    CURLanalyzer url(server.url("/sites/a/Shared%20Documents/a.pdf").toString());
    const QString session = server.newSession();
    // The cookie is stored under scheme, host and port as a complete header line, name included,
    // because it is put at the end of the header block as it stands.
    CAuthProvider::GetInstance().AddCookie(url.GetHostURLWithPort(), "Cookie:" + session + ";");
    CRPCpkgHeadHelper rpc(CRPCpkgHeadHelper::kAuthorDll);
    TestLookup lookup;
    lookup.web = server.url("/sites/a").toString();
    rpc.SetURLanalyzer(&url);
    QString block;
    rpc.GetFinalAdditionalHeaders(block);
    EXPECT_TRUE(block.endsWith("X-FORMS_BASED_AUTH_ACCEPTED: t\r\nCookie:" + session + ";"));

    // The type picks the path and the name picks the SOAPAction, independently: kCheckOutFile
    // sends this to Lists.asmx under the folder, while the action ends in "Echo".
    TestSOAPCmd echo(url, CSOAPpkgBuilder::kCheckOutFile, "Echo",
                     {{"pageUrl", url.GetURL()}, {"b", QString::fromUtf8("<&>\"' \xc3\xa9")}});
    echo.Execute();
    EXPECT_FALSE(echo.IsFailed());
    QList<SharePointServer::Request> reqs = server.requests();
    // Exactly one request may have left. The assertion also guards the index that follows.
    ASSERT_EQ(reqs.size(), 1);
    const SharePointServer::Request& r = reqs[0];
    EXPECT_EQ(r.decodedPath(), "/sites/a/Shared Documents/_vti_bin/Lists.asmx");
    EXPECT_EQ(r.soapOperation(), "Echo");
    EXPECT_EQ(r.soapParams().at(1).toObject().value("text").toString(),
              QString::fromUtf8("<&>\"' \xc3\xa9"));
    EXPECT_EQ(r.header("SOAPAction"), "\"http://schemas.microsoft.com/sharepoint/soap/Echo\"");
    EXPECT_EQ(r.header("Content-Type"), "text/xml; charset=utf-8");
    EXPECT_EQ(r.cookieNames(), QStringList({"StandInAuth"}));
    // the value keeps the blank after the colon of its header line
    EXPECT_TRUE(r.rawHeaders().contains(
        "SOAPAction:  \"http://schemas.microsoft.com/sharepoint/soap/Echo\""))
        << r.rawHeaders().join("|").toStdString();

    // PROPFIND: no body, the path without its trailing "/"
    CURLanalyzer folder(server.url("/sites/a/Shared%20Documents/Sub%20Folder/").toString());
    TestVerbCmd list(folder, CRPCpkgHeadHelper::kPropfindBase, 1);
    list.Execute();
    EXPECT_FALSE(list.IsFailed());
    // The log still holds the earlier SOAP request, so the PROPFIND is its last entry.
    const SharePointServer::Request pf = server.requests().last();
    EXPECT_EQ(pf.method(), "PROPFIND");
    EXPECT_EQ(pf.decodedPath(), "/sites/a/Shared Documents/Sub Folder");
    EXPECT_EQ(pf.header("Depth"), "1");
    // A request without a body may omit the length or announce zero; both are accepted.
    EXPECT_TRUE(pf.header("Content-Length").isEmpty() || pf.header("Content-Length") == "0");
}
}  // namespace
