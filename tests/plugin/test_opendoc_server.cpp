// The record's questions to the server: has the server copy changed, who holds
// the check-out, and the seams other commands reach the records through.
#include "CBrowseTracker.h"
#include "CDocPropertiesMgr.h"
#include "CGetListCollectionCmd.h"
#include "CMetaInfoCommands.h"
#include "CSPDocument.h"
#include "CURLCommands.h"
#include "CURLanalyzer.h"
#include "SharePointServer.h"
#include "protocol_test_util.h"

namespace {
// Both paths are percent-encoded, as they go into a record's URL and into the "headlength"
// command. The setFault call in ServerCopyChanged takes the decoded form of the same path instead.
const char* const kDoc = "/sites/a/Shared%20Documents/a.pdf";
const char* const kHeld = "/sites/a/Shared%20Documents/Sub%20Folder/b%20c.pdf";

// Each test gets its own server and installs the commands' URL lookup, so that code holding just a
// URL can reach the records made here. TearDown cleans the records while lookup and server are
// still in place, then puts the earlier lookup back.
class OpenDocServerTest : public ProtocolTest {
protected:
    void SetUp() override {
        ProtocolTest::SetUp();
        server.reset(new SharePointServer(SharePointServer::plain()));
        ASSERT_TRUE(server->start()) << server->error().toStdString();
        previousLookup = IURLLookup::install(&CCommandURLLookup::Instance());
    }
    void TearDown() override {
        CSPDocsManager::GetInstance().Clean();
        IURLLookup::install(previousLookup);
        server.reset();
        ProtocolTest::TearDown();
    }
    // The record comes from the documents manager, which TearDown cleans, so a test must not
    // delete it. It has a URL but no document of the host behind it.
    CSPDocument* Record(const char* path) {
        CSPDocument* doc = CSPDocsManager::GetInstance().CreateDocument();
        doc->SetURLanalyzer(new CURLanalyzer(server->url(path).toString()));
        return doc;
    }
    // Adding the comparison counts 1 for a HEAD and 0 for another method. The count runs from the
    // last clearRequests().
    int Heads() {
        int n = 0;
        for (const SharePointServer::Request& r : server->requests())
            n += r.method() == "HEAD";
        return n;
    }
    std::unique_ptr<SharePointServer> server;
    IURLLookup* previousLookup = nullptr;
};
}  // namespace

TEST_F(OpenDocServerTest, ServerCopyChanged) {
    struct Case {
        const char* name;
        // The 64 bits matter: 5000000000 - 4294967296 = 705032704, so a comparison cut to 32 bits
        // would take the row "differs beyond 32 bits" for equal.
        quint64 recorded;
        const char* announced;  // "fail": the HEAD answers 500
        bool changed;
        // One in every row: neither an unknown size nor a failed answer may skip the question or
        // repeat it.
        int heads;
    } const cases[] = {
        // An unknown size (0) no longer silences the check: the server is asked.
        {"recorded 0 is asked and differs", 0, "1234", true, 1},
        {"recorded 0, reported 0", 0, "none", false, 1},
        {"recorded 0, HEAD fails", 0, "fail", false, 1},
        {"reported 0", 1234, "none", false, 1},
        {"equal", 1234, "1234", false, 1},
        {"different", 1234, "1235", true, 1},
        {"equal beyond 32 bits", 5000000000ULL, "5000000000", false, 1},
        {"differs beyond 32 bits", 5000000000ULL, "705032704", true, 1},
        {"HEAD fails", 1234, "fail", false, 1},
    };
    CSPDocument* doc = Record(kDoc);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fault set for one row would last into the next, and the requests of earlier rows would
        // be counted by Heads().
        server->clearFaults();
        server->clearRequests();
        if (QByteArray(c.announced) == "fail")
            ASSERT_TRUE(server->setFault("/sites/a/Shared Documents/a.pdf", "500"));
        else
            ASSERT_TRUE(server->command(QString("headlength ") + kDoc + " " + c.announced));
        doc->GetStatus()->m_nContentLength = c.recorded;
        EXPECT_EQ(doc->IsDocOnServerUpdated(), c.changed);
        // Counted before the save question below, which may ask the server itself.
        EXPECT_EQ(Heads(), c.heads);
        // Unchanged: saving goes on without a question.
        if (!c.changed) {
            EXPECT_TRUE(doc->SaveStillIfDocOnServerChangedElseWhere());
        }
    }
    EXPECT_TRUE(host->MessageBoxes().isEmpty());

    // The last row left its fault and a recorded size of 1234. With the fault gone and 99
    // announced the sizes differ, so both calls below must ask the user, and the answer becomes
    // the result: No gives false, Yes gives true.
    server->clearFaults();
    ASSERT_TRUE(server->command(QString("headlength ") + kDoc + " 99"));
    host->ExpectMessageBox("will overwrite the current version", -1, KR_MB_NO);
    EXPECT_FALSE(doc->SaveStillIfDocOnServerChangedElseWhere());
    host->ExpectMessageBox("Would you like to continue?", -1, KR_MB_YES);
    EXPECT_TRUE(doc->SaveStillIfDocOnServerChangedElseWhere());
}

TEST_F(OpenDocServerTest, CheckOutQuestions) {
    CSPDocument* free = Record(kDoc);
    CSPDocument* held = Record(kHeld);  // checked out by STANDIN\bob
    EXPECT_FALSE(free->IsCheckoutbyAnother(nullptr));
    EXPECT_TRUE(held->IsCheckoutbyAnother(nullptr));
    // Asking the server does not write the recorded state, so the table below sets it by hand.
    EXPECT_EQ(held->GetStatus()->m_nCheckoutState, 0u);

    struct Case {
        CSPDocument* doc;
        quint32 state;
        bool cannot;
    } const cases[] = {{free, 0, false}, {free, 1, true}, {free, 2, false}, {held, 2, true}};
    // State 1 counts as the user's own check-out and rules out another one. State 2 does not
    // settle it: with the same 2 the free document can be checked out and the held one cannot.
    for (const Case& c : cases) {
        c.doc->GetStatus()->m_nCheckoutState = c.state;
        EXPECT_EQ(c.doc->CannotCheckoutDoc(), c.cannot) << c.state;
        EXPECT_EQ(c.doc->IsCheckoutbyMyself(), c.state == 1);
    }

    // The update command's test goes through the record of its target.
    CURLanalyzer heldTarget(server->url(kHeld).toString());
    CURLanalyzer freeTarget(server->url(kDoc).toString());
    CURLanalyzer unknown(server->url("/sites/a/Shared%20Documents/none.pdf").toString());
    EXPECT_EQ(CUpdateListItemsCmd::s_fnCheckedOutByAnother(heldTarget, nullptr), 1);
    EXPECT_EQ(CUpdateListItemsCmd::s_fnCheckedOutByAnother(freeTarget, nullptr), 0);
    // No record has the third URL. Its 0 has to come without a request, so the requests of the two
    // calls above are cleared first.
    server->clearRequests();
    EXPECT_EQ(CUpdateListItemsCmd::s_fnCheckedOutByAnother(unknown, nullptr), 0);
    EXPECT_TRUE(server->requests().isEmpty());

    // A failed request throws 0 after its handler reported; the seam says -1.
    ASSERT_TRUE(server->setFault("/sites/a/_vti_bin/_vti_aut", "500"));
    host->ExpectMessageBox("", -1, KR_MB_OK);
    EXPECT_THROW(held->IsCheckoutbyAnother(nullptr), int);
    host->ExpectMessageBox("", -1, KR_MB_OK);
    EXPECT_EQ(CUpdateListItemsCmd::s_fnCheckedOutByAnother(heldTarget, nullptr), -1);
}

// The document passes through three stages: no record, a record without a URL, a record with one.
// The tracker says yes at the last stage alone.
TEST_F(OpenDocServerTest, BrowseTrackerSeesTheActiveRecord) {
    CBrowseTracker& tracker = CBrowseTracker::GetInstance();
    _t_KR_Document* plain = host->NewUnsavedDocument("%PDF-1.4");
    EXPECT_FALSE(tracker.IsOpeningDocInSPFolder());

    auto* opener = new CLocalDocOpener(QString());
    CSPDocument* doc = opener->AttachDocument(plain);
    ASSERT_NE(doc, nullptr);
    EXPECT_FALSE(tracker.IsOpeningDocInSPFolder());  // no URL yet: incomplete
    doc->SetURLanalyzer(new CURLanalyzer(server->url(kDoc).toString()));
    EXPECT_EQ(CSPDocsManager::GetInstance().GetDocument(server->url(kDoc).toString()), doc);
    EXPECT_TRUE(tracker.IsOpeningDocInSPFolder());
    EXPECT_EQ(tracker.CurrentFolder(), doc->GetDocURL());
    EXPECT_TRUE(host->Close(plain));
}

TEST_F(OpenDocServerTest, PropertiesLoadedOnceUntilCleaned) {
    CSPDocument* doc = Record(kDoc);
    // Matches the end of the path, so a call counts whichever site it goes to.
    auto soapCalls = [this] {
        int n = 0;
        for (const SharePointServer::Request& r : server->requests())
            n += r.decodedPath().endsWith("Lists.asmx") || r.decodedPath().endsWith("Copy.asmx");
        return n;
    };
    CDocPropertiesMgr* props = doc->GetPropertiesMgr(nullptr, true);
    ASSERT_NE(props, nullptr);
    EXPECT_GT(props->Count(), 0);
    EXPECT_EQ(soapCalls(), 3);
    server->clearRequests();
    // The same object and no request: what was loaded stays with the record.
    EXPECT_EQ(doc->GetPropertiesMgr(nullptr, true), props);
    EXPECT_TRUE(server->requests().isEmpty());

    // Emptied, it loads again; a load that fails leaves it empty and answers null.
    doc->CleanProerties();
    // PropertiesMgr() returns the object without loading it, which is why the count is still 0
    // afterwards. The object outlives the emptying, so a pointer taken earlier stays good.
    EXPECT_EQ(doc->PropertiesMgr(), props);
    EXPECT_EQ(props->Count(), 0);
    ASSERT_TRUE(server->setFault("/sites/a/_vti_bin/Lists.asmx", "500"));
    host->ExpectMessageBox("", -1, KR_MB_OK);
    EXPECT_EQ(doc->GetPropertiesMgr(nullptr, true), nullptr);
    EXPECT_EQ(props->Count(), 0);
    server->clearFaults();
    EXPECT_EQ(doc->GetPropertiesMgr(nullptr, true), props);
    EXPECT_GT(props->Count(), 0);
}
