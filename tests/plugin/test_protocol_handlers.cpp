// The error-handler chain on commands of the test's own: which box shows, once.
#include <QNetworkAccessManager>
#include <QPointer>

#include "CTarnwickApp.h"
#include "CUIProgressCtrler.h"
#include "protocol_test_util.h"

namespace {
using HandlerTest = ProtocolTest;

// A command whose outcome is set through its public fields before it runs. Execute acts only on
// those values, so no case needs a server's reply.
class ChainCmd : public CHttpCommand {
public:
    // Only %1 is filled here; %d stays in the text for the handler to replace with the number, so
    // "server %d" ends as "server 500". The tag goes in front of each text, so a box shows which
    // command of a chain produced it.
    ChainCmd(CURLanalyzer& url, bool texts, const char* tag = "") : CHttpCommand(url) {
        if (texts)
            InitErrorHandler(QString("%1net %d").arg(tag), QString("%1server %d").arg(tag),
                             QString("%1unknown").arg(tag));
    }
    void Execute() override {
        if (refuse && Filter()) {
            // A refusal sets the stop flag but not m_bFailed, and returns before the fail branch.
            m_bStop = true;
            return;
        }
        if (fail) {
            // The numbers go in first because HandleError chooses its text by them.
            InitErrorInfo(status, code);
            HandleError();
            m_bFailed = true;
        }
    }
    bool Filter() override { return refuse; }
    bool refuse = false, fail = false;
    unsigned status = 0, code = 0;
};

const QString kGeneric = "Could not connect to the server.";

TEST_F(HandlerTest, OneTableOfCases) {
    struct Case {
        const char* name;
        // Each run builds its own commands, so no flags or error numbers carry over from one case
        // to the next.
        std::function<void(CURLanalyzer&)> run;
        QStringList boxes;  // fragments of the boxes shown, in order
    } cases[] = {
        {"no texts, no parent: the generic message for any status",
         [](CURLanalyzer& u) {
             ChainCmd c(u, false);
             c.InitErrorInfo(404, 203);
             c.HandleError();
         },
         {kGeneric}},
        {"own texts, 500 and 299: the server text with 500",
         [](CURLanalyzer& u) {
             ChainCmd c(u, true);
             // Both numbers are set; the non-zero status decides, and 299 does not appear in the
             // text.
             c.InitErrorInfo(500, 299);
             c.HandleError();
         },
         {"server 500"}},
        {"own texts, 0 and 3: the network text with 3",
         [](CURLanalyzer& u) {
             ChainCmd c(u, true);
             c.InitErrorInfo(0, 3);
             c.HandleError();
         },
         {"net 3"}},
        {"own texts, 0 and 0: the generic message",
         [](CURLanalyzer& u) {
             ChainCmd c(u, true);
             // Without an InitErrorInfo call, this rests on the numbers a new command starts with.
             c.HandleError();
         },
         {kGeneric}},
        {"final handling: a 404 shows the generic message",
         [](CURLanalyzer& u) {
             ChainCmd c(u, true);
             // Without this call the command's own server text would apply, as in the 500 case.
             c.UseFinalHandling();
             c.InitErrorInfo(404, 203);
             c.HandleError();
         },
         {kGeneric}},
        {"escape: nothing, and the parent shows nothing either",
         [](CURLanalyzer& u) {
             ChainCmd parent(u, true, "p-");
             ChainCmd c(u, true);
             c.LetErrorEscape();
             c.fail = true;
             c.status = 404;
             EXPECT_FALSE(CHttpCommand::FakeExecute(c, &parent));
             // Escaping holds back the box, not the numbers: the parent still receives the status.
             EXPECT_EQ(parent.GetHttpStatusCode(), 404u);
         },
         {}},
        {"a chain of three: the top shows its text with the deepest status, once",
         [](CURLanalyzer& u) {
             ChainCmd w(u, true, "w-");
             ChainCmd a(u, true, "a-");
             ChainCmd b(u, true, "b-");
             // FakeExecute links b to a, so the link from a to w must exist before the run for the
             // error to climb from b to w.
             a.SetErrorHandler(&w);
             b.fail = true;
             b.status = 409;
             b.code = 206;
             EXPECT_FALSE(CHttpCommand::FakeExecute(b, &a));
             for (ChainCmd* h : {&w, &a, &b}) {
                 EXPECT_EQ(h->GetHttpStatusCode(), 409u);
                 EXPECT_EQ(h->GetLocalErrorCode(), 206u);
             }
             a.HandleError();  // the top has shown its box already
             // The handled mark sits on the command that showed the box, not on the one that
             // passed the error up.
             EXPECT_FALSE(a.IsErrorHandled());
             EXPECT_TRUE(w.IsErrorHandled());
         },
         {"w-server 409"}},
        {"a second HandleError shows nothing",
         [](CURLanalyzer& u) {
             ChainCmd c(u, true);
             c.InitErrorInfo(500, 0);
             c.HandleError();
             c.HandleError();
         },
         {"server 500"}},
        {"InitErrorInfo(0, 0) changes nothing up the chain",
         [](CURLanalyzer& u) {
             ChainCmd p(u, true);
             ChainCmd c(u, true);
             c.SetErrorHandler(&p);
             c.InitErrorInfo(404, 203);
             // The zero pair must not wipe the 404 and 203 that both commands already hold.
             c.InitErrorInfo(0, 0);
             EXPECT_EQ(p.GetHttpStatusCode(), 404u);
             EXPECT_EQ(c.GetLocalErrorCode(), 203u);
         },
         {}},
        {"unknown error: empty text nothing, own text every time",
         [](CURLanalyzer& u) {
             ChainCmd none(u, false);
             none.HandleUnknownError();
             ChainCmd c(u, true);
             c.HandleUnknownError();
             // Unlike HandleError, this keeps no once-only limit, so two calls give two boxes.
             c.HandleUnknownError();
         },
         {"unknown", "unknown"}},
        {"a refused filter: FakeExecute false though not failed",
         [](CURLanalyzer& u) {
             ChainCmd c(u, true);
             c.refuse = true;
             EXPECT_FALSE(CHttpCommand::FakeExecute(c, nullptr));
             // A false result alone does not mean failure; IsStopped tells the two apart.
             EXPECT_FALSE(c.IsFailed());
             EXPECT_TRUE(c.IsStopped());
         },
         {}},
        {"known error: shown whatever the flags",
         [](CURLanalyzer& u) {
             ChainCmd c(u, true);
             c.LetErrorEscape();
             c.HandleknownError("checked out by bob");
             // An empty text adds no box, so the two calls give one.
             c.HandleknownError("");
         },
         {"checked out by bob"}},
    };
    CURLanalyzer url("https://127.0.0.1/sites/a/Docs/a.pdf");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Expected boxes are registered before the run, which is when they get shown.
        for (const QString& f : c.boxes)
            host->ExpectMessageBox(f, KR_ICON_ERROR, KR_MB_OK);
        // The list may still hold boxes of earlier cases, so only its growth is compared: a
        // surplus box shows there, a missing one also as pending.
        const int before = host->MessageBoxes().size();
        c.run(url);
        EXPECT_EQ(host->MessageBoxes().size() - before, c.boxes.size());
        EXPECT_EQ(host->PendingMessageBoxes(), 0);
    }
}

TEST(PropEditHandler, ThrowsZeroWithItsType) {
    CPropEditErrorHandler h;
    try {
        h.InitErrorTypeAndThrow(21);
        // Reaching this line means nothing was thrown; FAIL also leaves the test.
        FAIL() << "no throw";
    } catch (int e) {
        EXPECT_EQ(e, 0);
    }
    // The thrown value is 0 whatever the type, so a catcher has to read the type from the handler.
    EXPECT_EQ(h.GetErrorType(), 21u);
    EXPECT_FALSE(h.ErrorHandled());
}
}  // namespace

namespace {
// The unload releases the engine's network objects before the application goes.
TEST_F(HandlerTest, UnloadDropsTheNetworkManager) {
    // A QPointer turns null when its object is destroyed, so the check below never touches a
    // deleted manager.
    QPointer<QNetworkAccessManager> manager = CHttpRequestHandler::GetInstance().Manager();
    // A pointer that was null from the start would let the last check pass without proving
    // anything.
    ASSERT_FALSE(manager.isNull());
    theApp.ReleaseGlobal();
    EXPECT_TRUE(manager.isNull());
}
}  // namespace

namespace {
// Sizes past int reach the indicator scaled; an unknown total shows it busy.
TEST_F(HandlerTest, ProgressBeyondInt) {
    CUIProgressCtrler& p = CUIProgressCtrler::Instance();
    p.CreateUIProgress();
    // Both sizes exceed INT_MAX (2147483647), and their ratio is one half.
    CHttpRequestHandler::ShowProgress(3000000000LL, 6000000000LL);
    EXPECT_GT(p.Maximum(), 0);
    EXPECT_LE(p.Maximum(), INT_MAX);
    // The loop keeps the last value reported; -1 remains if there was none and fails the ratio
    // check.
    int value = -1;
    for (const CKRHost::ProgressCall& c : host->ProgressCalls())
        if (c.what == "value")
            value = c.a;
    // The scale itself is left open: only the ratio counts, with 0.01 allowed for rounding.
    EXPECT_NEAR(double(value) / p.Maximum(), 0.5, 0.01);
    CHttpRequestHandler::ShowProgress(10, -1);
    // A range of 0 to 0 is how a Qt progress bar is told to show busy.
    EXPECT_EQ(p.Minimum(), 0);
    EXPECT_EQ(p.Maximum(), 0);
    p.DestroyUIProgress();
}
}  // namespace
