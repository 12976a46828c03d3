// The property commands against the SharePoint stand-in: loading a document's
// columns and values, writing a batch back (read by xml.etree on the server),
// the list collection, and the readers over fixed answers.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "CDocPropertiesMgr.h"
#include "CGetListCollectionCmd.h"
#include "CGetListContentTypesCmd.h"
#include "SharePointServer.h"
#include "TestCA.h"
#include "protocol_test_util.h"

namespace {
// Percent-encoded, as a URL carries it. SetUp asks the server for the same document by its decoded
// path, so the two spellings have to change together.
const char* const kDoc = "/sites/a/Shared%20Documents/a.pdf";
// SegmentLookup hands out this ID by default, and the requests are expected to carry it in exactly
// this lower-case spelling.
const char* const kList = "{6b6a4f3e-1d2c-4c1b-9a8e-000000000002}";
const char* const kTypeID = "0x010100C5A1B2C3D4E5F60718293A4B5C6D7E8F";

// Answers the URL-to-list question from a field instead of a server, so a test can choose the list
// a command sees. The item ID is a fixed "3"; the tests compare IDs with the number the server
// holds for the document.
class SegmentLookup : public TestLookup {
public:
    bool URLSegments(const CURLanalyzer&, CHttpCommand*, QString& listID,
                     QString& itemID) override {
        ++segmentCalls;
        listID = list;
        itemID = "3";
        // An empty list counts as a failed lookup, although both outputs have been written by
        // then. UpdateShowsTheServerTextOrStops clears the list to reach this case.
        return !list.isEmpty();
    }
    QString list = kList;
};

class PropertiesTest : public ProtocolTest {
protected:
    // The order matters: the CA has to be usable before Qt trusts it and before the server takes
    // its host, and the address and item number are read only once the server has started. A
    // failed ASSERT here skips the test body, but TearDown still runs.
    void SetUp() override {
        ProtocolTest::SetUp();
        ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
        ca.trustInQt();
        server.reset(new SharePointServer(ca.host()));
        ASSERT_TRUE(server->start()) << server->error().toStdString();
        lookup.web = server->url("/sites/a").toString();
        item = QString::number(server->document("/sites/a/Shared Documents/a.pdf")["item"].toInt());
    }
    // The hook is a static member shared by the whole test program, so a test that replaced it
    // would change the ones after it. Zero means that nobody else holds the document. GoogleTest
    // calls this after a failed assertion too, so the hook is put back then as well.
    void TearDown() override {
        CUpdateListItemsCmd::s_fnCheckedOutByAnother = [](CURLanalyzer&, CHttpCommand*) {
            return 0;
        };
        server.reset();
        ProtocolTest::TearDown();
    }
    QString DocUrl() { return server->url(kDoc).toString(); }
    // One string for each request, in order: method, decoded path and SOAP operation with blanks
    // between them. A request without an operation ends in a blank, as the author.dll entry in the
    // load test does.
    QStringList Calls() {
        QStringList out;
        for (const SharePointServer::Request& r : server->requests())
            out << r.method() + " " + r.decodedPath() + " " + r.soapOperation();
        return out;
    }
    // Without any request this gives an empty object, so a test fails on its comparison instead of
    // calling last() on an empty list.
    QJsonObject Last() {
        QList<SharePointServer::Request> all = server->requests();
        return all.isEmpty() ? QJsonObject() : all.last().json;
    }
    // Moves the manager's own cursor, so it must not run inside another walk over the same
    // manager. The part before the equals sign is the name GetProperty takes: the column with the
    // internal name Alpha_x0020_Code appears as Alpha.
    QStringList Walk(CDocPropertiesMgr& m) {
        QStringList out;
        for (m.FistProperty(); !m.IsPropDone(); m.NextProperty())
            out << m.CurrentPropType() + "=" + m.CurrentProp()->GetValue();
        return out;
    }
    // Builds name and value pairs as nested arrays. An array keeps its order where a QJsonObject
    // sorts by key, so comparing with it checks the sequence of the batch fields as well as their
    // content.
    static QJsonArray Batch(std::initializer_list<std::pair<QString, QString>> fields) {
        QJsonArray a;
        for (const auto& f : fields)
            a.append(QJsonArray{f.first, f.second});
        return a;
    }

    TestCA ca;
    std::unique_ptr<SharePointServer> server;
    SegmentLookup lookup;
    // The server's number for the document, kept as text because both GetID and the batch's ID
    // field hold text.
    QString item;
};

// Puts a parsed answer into the command so that its readers can run without a request. The ASSERT
// leaves only this helper: if the XML does not parse, the test is marked as failed but the caller
// goes on.
void SetReply(CHttpSOAPCommand& cmd, const QByteArray& xml) {
    unsigned error = 0;
    cmd.Reply().Reset(KZXMLElementParse(xml.constData(), unsigned(xml.size()), false, &error));
    ASSERT_NE(cmd.Reply().GetHandle(), nullptr);
}

QByteArray Envelope(const QByteArray& inner) {
    return "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>" +
           inner + "</soap:Body></soap:Envelope>";
}
}  // namespace

// A load takes four requests: the folder's meta-information names the list, the list gives its
// content types, the first of these gives the columns, and GetItem gives the values. Each step
// needs the result of an earlier one, so the order is part of what is checked.
TEST_F(PropertiesTest, LoadReadsColumnsThenValues) {
    CURLanalyzer url(DocUrl());
    CDocPropertiesMgr m;
    ASSERT_TRUE(m.GetListAndListItems(url, nullptr, true));
    // The list name comes from the folder's meta-information.
    EXPECT_EQ(Calls(), QStringList({"POST /sites/a/_vti_bin/_vti_aut/author.dll ",
                                    "POST /sites/a/_vti_bin/Lists.asmx GetListContentTypes",
                                    "POST /sites/a/_vti_bin/Lists.asmx GetListContentType",
                                    "POST /sites/a/_vti_bin/Copy.asmx GetItem"}));
    QList<SharePointServer::Request> r = server->requests();
    ASSERT_EQ(r.size(), 4);
    // Drops the author.dll request, so that indexes 0 to 2 below are the three SOAP calls.
    r.removeFirst();
    EXPECT_EQ(r[0].soapParams()[0].toObject()["text"].toString(), "None");
    EXPECT_EQ(r[0].soapParams()[1].toObject()["text"].toString(), kList);
    EXPECT_EQ(r[1].soapParams()[0].toObject()["name"].toString(), "contentTypeId");
    EXPECT_EQ(r[1].soapParams()[0].toObject()["text"].toString(), kTypeID);  // the first one
    EXPECT_EQ(r[2].soapParams()[0].toObject()["text"].toString(), url.GetURL());

    // Columns come in the order the server defines them, and blank ones are kept. Zeta shows its
    // stored value z1 and not its default, which is checked separately below.
    EXPECT_EQ(Walk(m), QStringList({"Zeta=z1", "Title=", "Alpha=", "Type="}));
    EXPECT_EQ(m.GetContentTypeID(), kTypeID);
    EXPECT_EQ(m.GetContentType(), "Document");
    EXPECT_EQ(m.GetID(), item);
    CDocProperty* zeta = m.GetProperty("Zeta");
    EXPECT_TRUE(zeta->IsRequired());
    // The cast is unchecked and holds only while the server defines Zeta as a text column.
    EXPECT_EQ(static_cast<CPropText*>(zeta)->GetMaxLength(), 10);
    EXPECT_EQ(zeta->GetDefault(), "zz-default");
    EXPECT_FALSE(m.GetProperty("Alpha")->IsRequired());
    // Zeta is required and holds z1, so nothing required is empty even though Title and Alpha are
    // blank.
    EXPECT_FALSE(m.IsRequiredPropEmpty());
    // Filling in loaded values must not count as a change, or the next update would send columns
    // nobody edited.
    EXPECT_FALSE(m.IsPropsChanged());
    EXPECT_EQ(server->errorOutput(), "");
}

TEST_F(PropertiesTest, UpdateSendsTheBatchAndTheItemChanges) {
    CURLanalyzer url(DocUrl());
    CDocPropertiesMgr m;
    ASSERT_TRUE(m.GetListAndListItems(url, nullptr, true));
    // ResetPropValue marks the property as changed and so puts it in the batch; SetValue, used by
    // other tests here, leaves IsPropsChanged false. The ampersand and the less-than sign must be
    // escaped on the way out, or the server's XML parser would not give this text back.
    m.GetProperty("Title")->ResetPropValue("a&b<c");
    // One character of two UTF-8 bytes and one of four. The second is a surrogate pair in a
    // QString, so the code that writes the package has to keep both halves together.
    m.GetProperty("Alpha")->ResetPropValue(QString::fromUtf8("caf\xc3\xa9 \xf0\x9f\x93\x84"));
    ASSERT_TRUE(server->clearRequests());

    CUpdateListItemsCmd cmd(url, &m, false);
    EXPECT_TRUE(CHttpCommand::FakeExecute(cmd, nullptr));
    EXPECT_EQ(Calls(), QStringList({"POST /sites/a/_vti_bin/Lists.asmx UpdateListItems"}));
    QJsonObject rec = Last();
    EXPECT_EQ(rec["batch_attrs"].toObject(), QJsonObject({{"OnError", "Continue"}}));
    // This ID numbers the method within the batch. The list item is named by the separate ID field
    // among the batch fields below.
    EXPECT_EQ(rec["methods"].toArray(),
              QJsonArray({QJsonObject({{"Cmd", "Update"}, {"ID", "1"}})}));
    // Changed columns come first, under their internal names, then the four fields that are sent
    // with every update checked here. Zeta and Type were not edited and are left out.
    EXPECT_EQ(rec["batch"].toArray(),
              Batch({{"Title", "a&b<c"},
                     {"Alpha_x0020_Code", QString::fromUtf8("caf\xc3\xa9 \xf0\x9f\x93\x84")},
                     {"FileRef", url.GetURL()},
                     {"ID", item},
                     {"ContentTypeId", kTypeID},
                     {"ContentType", "Document"}}));
    EXPECT_EQ(rec["soap"].toObject()["params"].toArray()[0].toObject()["text"].toString(), kList);

    // A second manager has to ask the server, so the value it shows was really stored and is not
    // the edit still held in m.
    CDocPropertiesMgr again;
    ASSERT_TRUE(again.GetListAndListItems(url, nullptr, true));
    EXPECT_EQ(again.GetProperty("Title")->GetValue(), "a&b<c");

    // Nothing changed: still the four fixed fields, in order.
    m.UndoPropsChange();
    ASSERT_TRUE(server->clearRequests());
    CUpdateListItemsCmd plain(url, &m, false);
    EXPECT_TRUE(CHttpCommand::FakeExecute(plain, nullptr));
    EXPECT_EQ(Last()["batch"].toArray(), Batch({{"FileRef", url.GetURL()},
                                                {"ID", item},
                                                {"ContentTypeId", kTypeID},
                                                {"ContentType", "Document"}}));
}

TEST_F(PropertiesTest, UpdateShowsTheServerTextOrStops) {
    CURLanalyzer url(DocUrl());
    CDocPropertiesMgr m;
    ASSERT_TRUE(m.GetListAndListItems(url, nullptr, true));
    // Makes the batch name an item the server does not have, so the answer carries an error text,
    // which must reach the user unchanged.
    m.SetID("999");
    const QString text = "Item does not exist. It may have been deleted by another user.";
    // The expected box has to be registered before the command runs. The count of pending boxes at
    // the end of the test shows that each registered one did appear.
    host->ExpectMessageBox(text, -1, KR_MB_OK);
    CUpdateListItemsCmd wrong(url, &m, false);
    EXPECT_FALSE(CHttpCommand::FakeExecute(wrong, nullptr));
    ASSERT_FALSE(host->MessageBoxes().isEmpty());
    EXPECT_EQ(host->MessageBoxes().last().text, text);

    // Another user holds it: a warning, nothing sent; the force flag sends.
    m.SetID(item);
    // Any later command without the force flag now meets a document held by someone else, until
    // TearDown puts the hook back.
    CUpdateListItemsCmd::s_fnCheckedOutByAnother = [](CURLanalyzer&, CHttpCommand*) { return 1; };
    ASSERT_TRUE(server->clearRequests());
    host->ExpectMessageBox("checked out by another user", KR_ICON_WARNING, KR_MB_OK);
    CUpdateListItemsCmd held(url, &m, false);
    EXPECT_FALSE(CHttpCommand::FakeExecute(held, nullptr));
    // The command is marked as stopped before it sends anything, which is why the list of calls is
    // empty.
    EXPECT_TRUE(held.IsStopped());
    EXPECT_TRUE(Calls().isEmpty());
    // The hook still answers 1 here, so the force flag alone lets this update through.
    CUpdateListItemsCmd forced(url, &m, true);
    EXPECT_TRUE(CHttpCommand::FakeExecute(forced, nullptr));
    EXPECT_EQ(Calls().size(), 1);

    // No manager or no list: failed, silent, nothing sent.
    ASSERT_TRUE(server->clearRequests());
    // With the force flag set, the hook cannot be the reason for the failure; the missing manager
    // is.
    CUpdateListItemsCmd none(url, nullptr, true);
    EXPECT_FALSE(CHttpCommand::FakeExecute(none, nullptr));
    lookup.list.clear();
    // A new analyzer carries over nothing that the earlier commands may have stored in url, so the
    // emptied lookup decides the outcome.
    CURLanalyzer fresh(DocUrl());
    CUpdateListItemsCmd nolist(fresh, &m, true);
    EXPECT_FALSE(CHttpCommand::FakeExecute(nolist, nullptr));
    EXPECT_TRUE(Calls().isEmpty());
    EXPECT_EQ(host->PendingMessageBoxes(), 0);
}

// Runs the result reader on fixed answers, without sending anything. It returns success or failure
// and hands back the server's code and text through its two arguments.
TEST_F(PropertiesTest, UpdateResultTable) {
    // The fields code and text are what the arguments must hold afterwards. Both start as "k", so
    // "k" in the first row means that an answer without results is a success that leaves them
    // untouched, while a zero code clears them.
    struct Case {
        QByteArray inner;
        bool ok;
        const char* code;
        const char* text;
    } const cases[] = {
        {"<UpdateListItemsResponse><UpdateListItemsResult/></UpdateListItemsResponse>", true, "k",
         "k"},
        {"<UpdateListItemsResponse><UpdateListItemsResult><Results><Result><ErrorCode>0x00000000"
         "</ErrorCode></Result></Results></UpdateListItemsResult></UpdateListItemsResponse>",
         true, "", ""},
        {"<UpdateListItemsResponse><UpdateListItemsResult><Results><Result><ErrorCode>0x81020015"
         "</ErrorCode><ErrorText>Save conflict &amp; more</ErrorText></Result></Results>"
         "</UpdateListItemsResult></UpdateListItemsResponse>",
         false, "0x81020015", "Save conflict & more"},
        {"<UpdateListItemsResponse><UpdateListItemsResult><Results><Result><ErrorCode>0x1"
         "</ErrorCode></Result></Results></UpdateListItemsResult></UpdateListItemsResponse>",
         false, "0x1", ""},
    };
    // Any writing of the number zero is success; anything else keeps its text.
    struct Code {
        // Hex, an upper-case X, repeated zeros and blanks around the number all count as zero.
        // "0x" has no digits, "0 0" is not one number, and an empty code is no number either, so
        // these three are failures.
        const char* code;
        bool ok;
    } const codes[] = {
        {"0", true},   {"0x0", true}, {"0X00000000", true},  {" 0 ", true},
        {"00", true},  {"1", false},  {"0x81020016", false}, {"-2130575306", false},
        {"0x", false}, {"", false},   {"zero", false},       {"0 0", false},
    };
    for (const Code& c : codes) {
        SCOPED_TRACE(c.code);
        CURLanalyzer target(DocUrl());
        // The reader looks only at the reply, so the command can do without a manager here.
        CUpdateListItemsCmd cmd(target, nullptr, true);
        SetReply(cmd, Envelope("<UpdateListItemsResponse><UpdateListItemsResult><Results><Result>"
                               "<ErrorCode>" +
                               QByteArray(c.code) +
                               "</ErrorCode><ErrorText>refused</ErrorText></Result></Results>"
                               "</UpdateListItemsResult></UpdateListItemsResponse>"));
        QString code = "k", text = "k";
        EXPECT_EQ(cmd.GetUpdateListItemsResult(code, text), c.ok);
        // A refused code comes back just as the server wrote it, so "-2130575306" is not turned
        // into hex.
        EXPECT_EQ(code, c.ok ? QString() : QString(c.code));
        EXPECT_EQ(text, c.ok ? "" : "refused");
    }
    CURLanalyzer url(DocUrl());
    for (const Case& c : cases) {
        CUpdateListItemsCmd cmd(url, nullptr, true);
        SetReply(cmd, Envelope(c.inner));
        QString code = "k", text = "k";
        EXPECT_EQ(cmd.GetUpdateListItemsResult(code, text), c.ok) << c.inner.constData();
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(text, c.text);
    }
}

// Older servers write the ErrorCode of a held update as "0": the update
// succeeds without a message.
TEST_F(PropertiesTest, UpdateWithTheOlderZeroErrorCodeSucceeds) {
    CURLanalyzer url(DocUrl());
    CDocPropertiesMgr m;
    ASSERT_TRUE(m.GetListAndListItems(url, nullptr, true));
    m.GetProperty("Title")->ResetPropValue("held");
    // Has to come before the update, as it sets the error code the server will answer with.
    ASSERT_TRUE(server->command("updatecode 0"));
    CUpdateListItemsCmd cmd(url, &m, false);
    EXPECT_TRUE(CHttpCommand::FakeExecute(cmd, nullptr));
    EXPECT_FALSE(cmd.IsFailed());
    EXPECT_TRUE(host->MessageBoxes().isEmpty());
    // Loads once more from the server, to show that the value was stored and not merely that the
    // answer was accepted.
    CDocPropertiesMgr again;
    ASSERT_TRUE(again.GetListAndListItems(url, nullptr, true));
    EXPECT_EQ(again.GetProperty("Title")->GetValue(), "held");
}

TEST_F(PropertiesTest, ListCollectionFindsTheDocumentsList) {
    CURLanalyzer url(DocUrl());
    // GetListProperty takes no list ID and reads the list the document's URL belongs to, while
    // GetItemCount is told which list to look at. IDs are matched without regard to case, since
    // the lower-case kList finds the upper-case entry.
    CGetListCollectionCmd cmd(url);
    EXPECT_TRUE(CHttpCommand::FakeExecute(cmd, nullptr));
    EXPECT_EQ(Calls(), QStringList({"POST /sites/a/_vti_bin/Lists.asmx GetListCollection"}));
    // Third list, its ID sent in upper case.
    EXPECT_EQ(cmd.GetListProperty("EnableVersioning"), "True");
    EXPECT_EQ(cmd.GetListProperty("EnableMinorVersion"), "True");
    EXPECT_EQ(cmd.GetListProperty("NoSuchAttribute"), "");
    EXPECT_EQ(cmd.GetItemCount(kList), "2");
    // "0" is a list that exists and is empty; an unknown ID gives an empty string instead, so
    // callers can tell the two apart.
    EXPECT_EQ(cmd.GetItemCount("{0D0D0D0D-0000-4000-8000-000000000001}"), "0");
    EXPECT_EQ(cmd.GetItemCount("{nope}"), "");

    // Replaces the reply in the same command: the attribute is gone afterwards, so it is read from
    // the current reply and not from a stored copy.
    SetReply(cmd, Envelope("<GetListCollectionResponse><GetListCollectionResult>"
                           "</GetListCollectionResult></GetListCollectionResponse>"));
    EXPECT_EQ(cmd.GetListProperty("EnableVersioning"), "");
}

// Two matching rules meet here. The three fixed fields are found by internal name in any case,
// such as 'contenttypeid', while columns are found by display name with exact case, so 'alpha'
// does not fill Alpha. Of two fields called Title the first one counts.
TEST_F(PropertiesTest, ItemReaderTable) {
    const QByteArray answer = Envelope(
        "<GetItemResponse><GetItemResult>0</GetItemResult><Fields>"
        "<FieldInformation InternalName='contenttypeid' DisplayName='x' Value='0x01AB'/>"
        "<FieldInformation InternalName='CONTENTTYPE' DisplayName='y' Value='Doc'/>"
        "<FieldInformation InternalName='Id' DisplayName='z' Value='42'/>"
        "<FieldInformation InternalName='T1' DisplayName='Title' Value='first'/>"
        "<FieldInformation InternalName='T2' DisplayName='Title' Value='second'/>"
        "<FieldInformation InternalName='A' DisplayName='alpha' Value='case'/>"
        "</Fields><Stream>JVBERg==</Stream></GetItemResponse>");
    CURLanalyzer url(DocUrl());
    // The read flag governs only the column values; the item ID and both content type fields are
    // filled in either way.
    for (bool read : {true, false}) {
        CDocPropertiesMgr m;
        m.CreateProperty("Text", "Title")->SetDisplayName("Title");
        CDocProperty* alpha = m.CreateProperty("Text", "Alpha");
        alpha->SetDisplayName("Alpha");
        alpha->SetValue("kept");
        CGetListItemsCmd_PropValues cmd(url, &m, false, read);
        SetReply(cmd, answer);
        EXPECT_TRUE(cmd.GetListItemsResult());
        EXPECT_EQ(m.GetContentTypeID(), "0x01AB");
        EXPECT_EQ(m.GetContentType(), "Doc");
        EXPECT_EQ(m.GetID(), "42");
        EXPECT_EQ(m.GetProperty("Title")->GetValue(), read ? "first" : "");
        EXPECT_EQ(alpha->GetValue(), "kept");  // display names match exactly
        EXPECT_FALSE(m.IsPropsChanged());
    }
    CDocPropertiesMgr m;
    // An answer without any Fields element is still a success and leaves the manager as it was.
    CGetListItemsCmd_PropValues missing(url, &m, false, true);
    SetReply(missing, Envelope("<GetItemResponse/>"));
    EXPECT_TRUE(missing.GetListItemsResult());
    EXPECT_EQ(m.GetID(), "");
}

// The item reader reads each answer field once: its host calls grow with the
// fields, not with fields times properties. The rules hold at that size: the
// first field of a display name wins, a property without one keeps its value.
TEST_F(PropertiesTest, ItemReaderWorkGrowsWithTheFieldsAlone) {
    CURLanalyzer url(DocUrl());
    // Builds n properties and an answer for them, and returns how many host calls one run of the
    // reader took.
    auto calls = [&](int n) {
        CDocPropertiesMgr m;
        QByteArray fields =
            "<FieldInformation InternalName='ID' DisplayName='ID' Value='7'/>"
            "<FieldInformation InternalName='ContentTypeId' DisplayName='C' Value='0x01'/>";
        for (int i = 0; i < n; ++i) {
            const QString display = QString("Column %1").arg(i);
            CDocProperty* p = m.CreateProperty("Text", display);
            p->SetDisplayName(display);
            p->SetInternalName(QString("Column_x0020_%1").arg(i));
            p->SetValue("kept");
            // backwards, so that a property's field is never near its place
            const int j = n - 1 - i;
            // Leaves out the fields 3, 13, 23 and so on, a tenth of the columns, whose properties
            // must then keep their old value.
            if (j % 10 != 3)
                fields += QString(
                              "<FieldInformation InternalName='Column_x0020_%1' "
                              "DisplayName='Column %1' Value='v%1'/>")
                              .arg(j)
                              .toUtf8();
        }
        // Repeats the display name of column 0 at the very end, after its real field, so a reader
        // that let the last one win would give "late" instead of "v0".
        fields += "<FieldInformation InternalName='Again' DisplayName='Column 0' Value='late'/>";
        CGetListItemsCmd_PropValues cmd(url, &m, false, true);
        SetReply(cmd,
                 Envelope("<GetItemResponse><Fields>" + fields + "</Fields></GetItemResponse>"));
        // Counted only around the reader, so that creating the properties and parsing the answer
        // do not blur the result.
        const int before = host->Journal().size();
        EXPECT_TRUE(cmd.GetListItemsResult());
        const int used = host->Journal().size() - before;
        EXPECT_EQ(m.GetID(), "7");
        EXPECT_EQ(m.GetContentTypeID(), "0x01");
        EXPECT_EQ(m.GetProperty("Column 0")->GetValue(), "v0");
        EXPECT_EQ(m.GetProperty("Column 3")->GetValue(), "kept");
        EXPECT_EQ(m.GetProperty(QString("Column %1").arg(n - 1))->GetValue(),
                  QString("v%1").arg(n - 1));
        EXPECT_FALSE(m.IsPropsChanged());
        return used;
    };
    // The answers hold 93 and 363 fields: two fixed ones, 90 or 360 columns and the repeated one.
    // That is a ratio of about 3.9, so the limit of five leaves some room without depending on the
    // absolute number of calls.
    const int small = calls(100), large = calls(400);
    // four times the fields: about four times the calls (a scan per property
    // makes it sixteen)
    EXPECT_LT(large, 5 * small) << small << " calls for 100 fields, " << large << " for 400";
}

// The readers of the list-query form, against the stand-in's GetListItems
// answer (rows under "rs:data", columns as "ows_" attributes).
class ListQueryCmd : public CGetListItemsCmd_PropValues {
public:
    using CGetListItemsCmd_PropValues::CGetListItemsCmd_PropValues;
    // Sends the list query and reads its row with GetListItemsResult2. As this replaces the base
    // class's own handling, a failed send has to set m_bFailed here for the command to count as
    // failed.
    void Execute() override {
        if (!SendSOAP())
            m_bFailed = true;
        else
            EXPECT_TRUE(GetListItemsResult2());
    }
};

TEST_F(PropertiesTest, ListQueryReadersFillTheManagerFromTheRow) {
    CURLanalyzer url(DocUrl());
    for (bool read : {true, false}) {
        SCOPED_TRACE(read ? "values" : "no values");
        CDocPropertiesMgr m;
        ASSERT_TRUE(m.GetList(url, nullptr, true));  // Zeta, Title, Alpha, Type
        CDocPropertiesMgr loaded;
        ASSERT_TRUE(loaded.GetListAndListItems(url, nullptr, true));
        m.GetProperty("Title")->SetValue("kept");
        // Forgets the requests of both loads, so that the calls checked below are the query alone.
        ASSERT_TRUE(server->clearRequests());
        ListQueryCmd cmd(url, &m, false, read);
        EXPECT_TRUE(CHttpCommand::FakeExecute(cmd, nullptr));
        ASSERT_EQ(Calls(), QStringList({"POST /sites/a/_vti_bin/Lists.asmx GetListItems"}));
        const QJsonObject query = Last()["query"].toObject();
        EXPECT_EQ(query["leaf"].toString(), "a.pdf");
        EXPECT_EQ(m.GetID(), item);
        EXPECT_EQ(m.GetContentTypeID(), kTypeID);
        EXPECT_EQ(m.GetContentType(), "Document");
        // the same values as the GetItem answer gives, by internal name
        EXPECT_EQ(m.GetProperty("Zeta")->GetValue(), read ? "z1" : "");
        // The row carries a blank Title, and reading takes that blank over the old value. Without
        // the read flag the old value stays.
        EXPECT_EQ(m.GetProperty("Title")->GetValue(), read ? "" : "kept");
        if (read) {
            EXPECT_EQ(Walk(m), Walk(loaded));
        }
        EXPECT_FALSE(m.IsPropsChanged());
    }

    // A row of its own: only the columns it has change; "0x..." and "id;#" values
    // stay as the server wrote them.
    const QByteArray row = Envelope(
        "<GetListItemsResponse><GetListItemsResult><listitems "
        "xmlns:rs='urn:schemas-microsoft-com:rowset' xmlns:z='#RowsetSchema'><rs:data "
        "ItemCount='1'><z:row ows_ID='9' ows_ContentType='Doc' ows_Who='3;#Ann' "
        "ows_Alpha_x0020_Code='caf&#233;'/></rs:data></listitems></GetListItemsResult>"
        "</GetListItemsResponse>");
    CDocPropertiesMgr m;
    // The row has no content type ID, so this value must survive and not be cleared.
    m.SetContentTypeID("0xKEPT");
    CDocProperty* who = m.CreateProperty("Text", "Who");
    who->SetDisplayName("Who");
    who->SetInternalName("Who");
    CDocProperty* alpha = m.CreateProperty("Text", "Alpha");
    alpha->SetDisplayName("Alpha");
    // The row's attribute is "ows_" followed by the internal name, here ows_Alpha_x0020_Code. The
    // display name plays no part in this form, unlike in the GetItem answer.
    alpha->SetInternalName("Alpha_x0020_Code");
    CDocProperty* none = m.CreateProperty("Text", "None");
    none->SetDisplayName("None");
    none->SetValue("kept");
    CGetListItemsCmd_PropValues cmd(url, &m, false, true);
    SetReply(cmd, row);
    EXPECT_TRUE(cmd.GetListItemsResult2());
    EXPECT_EQ(m.GetID(), "9");
    EXPECT_EQ(m.GetContentType(), "Doc");
    EXPECT_EQ(m.GetContentTypeID(), "0xKEPT");
    EXPECT_EQ(who->GetValue(), "3;#Ann");
    EXPECT_EQ(alpha->GetValue(), QString::fromUtf8("caf\xc3\xa9"));
    EXPECT_EQ(none->GetValue(), "kept");

    // No row, or no path: success, nothing changed; the row reader itself
    // needs a row and a manager.
    for (const QByteArray& inner :
         {QByteArray("<GetListItemsResponse><GetListItemsResult><listitems><data ItemCount='0'/>"
                     "</listitems></GetListItemsResult></GetListItemsResponse>"),
          QByteArray("<GetListItemsResponse/>")}) {
        CDocPropertiesMgr empty;
        CGetListItemsCmd_PropValues none(url, &empty, false, true);
        SetReply(none, Envelope(inner));
        EXPECT_TRUE(none.GetListItemsResult2());
        EXPECT_EQ(empty.GetID(), "");
    }
    EXPECT_FALSE(cmd.GetListItemsDataXmlEle(nullptr));
    // Without a manager the outer reader still reports success, while the row reader called
    // directly reports failure.
    CGetListItemsCmd_PropValues nomanager(url, nullptr, false, true);
    SetReply(nomanager, row);
    EXPECT_TRUE(nomanager.GetListItemsResult2());
    // The path starts below the envelope and uses names without their prefixes, so "data" finds
    // rs:data and "row" finds z:row.
    _t_KZ_XMLElement* z = KRFollowPath(
        nomanager.Reply().GetHandle(),
        {"Body", "GetListItemsResponse", "GetListItemsResult", "listitems", "data", "row"});
    ASSERT_NE(z, nullptr);
    EXPECT_FALSE(nomanager.GetListItemsDataXmlEle(z));
}

// The GetItem answer's "Fields" read on their own, as GetListItemsResult reads them.
TEST_F(PropertiesTest, ItemFieldsReaderOnItsOwn) {
    const QByteArray answer = Envelope(
        "<GetItemResponse><Fields>"
        "<FieldInformation InternalName='ContentType' DisplayName='y' Value='Doc'/>"
        "<FieldInformation InternalName='ID' DisplayName='z' Value='5'/>"
        "<FieldInformation InternalName='T' DisplayName='Title' Value='t'/>"
        "</Fields></GetItemResponse>");
    CURLanalyzer url(DocUrl());
    CDocPropertiesMgr m;
    m.CreateProperty("Text", "Title")->SetDisplayName("Title");
    CGetListItemsCmd_PropValues cmd(url, &m, false, true);
    SetReply(cmd, answer);
    // This element lies inside cmd's reply, so cmd has to keep that reply for as long as the
    // element is used, including by the second command below.
    _t_KZ_XMLElement* fields =
        KRFollowPath(cmd.Reply().GetHandle(), {"Body", "GetItemResponse", "Fields"});
    ASSERT_NE(fields, nullptr);
    EXPECT_TRUE(cmd.GetListItemsDataXmlEle2(fields));
    EXPECT_EQ(m.GetContentType(), "Doc");
    EXPECT_EQ(m.GetID(), "5");
    EXPECT_EQ(m.GetProperty("Title")->GetValue(), "t");
    EXPECT_FALSE(cmd.GetListItemsDataXmlEle2(nullptr));
    CGetListItemsCmd_PropValues nomanager(url, nullptr, false, true);
    EXPECT_FALSE(nomanager.GetListItemsDataXmlEle2(fields));
}

TEST_F(PropertiesTest, QuietItemFailureAndListForms) {
    CURLanalyzer url(DocUrl());
    // Only the last step of the load fails: the columns come from Lists.asmx and are already in
    // the manager when Copy.asmx refuses. The false passed to the load keeps the failure free of
    // message boxes.
    ASSERT_TRUE(server->setFault("/sites/a/_vti_bin/Copy.asmx", "500", "Boom"));
    CDocPropertiesMgr m;
    EXPECT_FALSE(m.GetListAndListItems(url, nullptr, false));
    EXPECT_TRUE(host->MessageBoxes().isEmpty());
    EXPECT_EQ(m.Count(), 4);  // kept for its owner to clean
    ASSERT_TRUE(server->clearFaults());

    // GetList: the list's own definition gives the same columns.
    CDocPropertiesMgr viaList;
    CGetListCmd list(url, &viaList, true);
    EXPECT_TRUE(CHttpCommand::FakeExecute(list, nullptr));
    // A list definition has columns but no item values, so Zeta is blank here and not z1.
    EXPECT_EQ(Walk(viaList), QStringList({"Zeta=", "Title=", "Alpha=", "Type="}));
    EXPECT_EQ(Last()["soap"].toObject()["operation"].toString(), "GetList");

    // The GetListItems form, read by xml.etree.
    CSOAPpkgBuilder b;
    CGetListItemsCmd_PropValues items(url, &viaList, false, true);
    // Builds the package without sending it. The manager supplies the columns to ask for, so
    // viaList has to be filled before this.
    ASSERT_TRUE(items.CreateSOAPpkg(b));
    _t_KZ_ByteString* body = b.GetSOAPPkg();
    // Copies the bytes by their stated length, so the text does not depend on a terminating zero.
    const QByteArray xml(KZByteStringCastToLPCSTR(body), KZByteStringGetLength(body));
    // The script takes the first child of the envelope as the body and its first child as the
    // operation, so a header ahead of the body would break it. It walks the query in document
    // order, which puts the field name before the value it is compared with.
    const QByteArray out = RunPython(R"(
import json, sys, xml.etree.ElementTree as ET
root = ET.fromstring(sys.stdin.buffer.read())
N = '{http://schemas.microsoft.com/sharepoint/soap/}'
op = root[0][0]
q = op.find(N + 'query')
print(json.dumps({'op': op.tag[len(N):], 'list': op.find(N + 'listName').text,
  'eq': [[e.tag.split('}')[-1], e.get('Name') or e.text] for e in q.iter() if e.tag.split('}')[-1] in ('FieldRef', 'Value')],
  'view': [f.get('Name') for f in op.find(N + 'viewFields').iter() if f.get('Name')],
  'opts': [[e.tag.split('}')[-1], e.text] for e in op.find(N + 'queryOptions')[0]]}))
)",
                                     {}, xml);
    const QJsonObject o = QJsonDocument::fromJson(out).object();
    EXPECT_EQ(o["op"].toString(), "GetListItems");
    EXPECT_EQ(o["list"].toString(), kList);
    EXPECT_EQ(o["eq"].toArray(),
              QJsonArray({QJsonArray{"FieldRef", "FileLeafRef"}, QJsonArray{"Value", "a.pdf"}}));
    // Five fixed fields come first, then the manager's columns by internal name in their own
    // order; Type is asked for as DocIcon.
    EXPECT_EQ(o["view"].toArray(),
              QJsonArray({"IsCheckedoutToLocal", "CheckoutUser", "ContentType", "ContentTypeId",
                          "ID", "Zeta", "Title", "Alpha_x0020_Code", "DocIcon"}));
}
