// A certificate exception that is dropped holds on no connection: the next
// request to that server asks again.
#include "SharePointServer.h"
#include "TestCA.h"
#include "protocol_test_util.h"

namespace {
class CertExceptionTest : public ProtocolTest {
protected:
    void SetUp() override {
        ProtocolTest::SetUp();
        ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
        ca.trustInQt();
        // trusted issuer, another host's name: verification fails
        server.reset(new SharePointServer(ca.wrongHost()));
        ASSERT_TRUE(server->start()) << server->error().toStdString();
    }
    void TearDown() override {
        server.reset();
        ProtocolTest::TearDown();
    }
    bool Get() {
        CURLanalyzer url(server->url("/sites/a/Shared%20Documents/a.pdf").toString());
        TestVerbCmd cmd(url, CRPCpkgHeadHelper::kHeadFile);
        cmd.Execute();
        return !cmd.IsFailed();
    }
    TestCA ca;
    std::unique_ptr<SharePointServer> server;
};

TEST_F(CertExceptionTest, DroppedExceptionAsksAgainOnTheNextRequest) {
    const char* const prompt = "The certificate issuer for this site is untrusted or unknown.";
    const QString key = QString("https://127.0.0.1:%1").arg(server->port());
    host->ExpectMessageBox(prompt, -1, KR_MB_YES);  // Yes
    EXPECT_TRUE(Get());
    ASSERT_TRUE(CAuthProvider::GetInstance().IsIgnoreSecureFailure(key));
    EXPECT_TRUE(Get());  // accepted: not asked again
    EXPECT_EQ(host->MessageBoxes().size(), 1);

    CAuthProvider::GetInstance().DelIgnoreSecureFailure(key);
    host->ExpectMessageBox(prompt, -1, KR_MB_NO);  // No: silent
    EXPECT_FALSE(Get());
    EXPECT_EQ(host->MessageBoxes().size(), 2);
    EXPECT_EQ(host->PendingMessageBoxes(), 0);
    // the refused request reached no answer of the server
    ASSERT_FALSE(server->requests().isEmpty());
    EXPECT_EQ(server->requests().size(), 2);
}
}  // namespace
