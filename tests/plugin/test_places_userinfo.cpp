// Typed addresses that hold a password. The authority is read as RFC 3986
// reads it and its user information removed; a typed text in which an "@"
// is left after that (a password holding "/", "?", "#" or "@" may stand
// there) is refused before anything is recorded, probed or looked up. The
// site registry and the host's recent files remove the user information the
// same way, and keep an "@" that a listing's name holds.
#include <QComboBox>
#include <QFile>
#include <QJsonDocument>

#include "CAddSPPlace.h"
#include "CFileOpenRecorder.h"
#include "CHostSettings.h"
#include "CSPSiteInfoRegistry.h"
#include "CURLCommands.h"
#include "ModalAnswerer.h"
#include "SharePointServer.h"
#include "TestCA.h"
#include "protocol_test_util.h"
#include "reader_host_run.h"

namespace {
const char kInvalid[] = "Invalid URL. Please check the URL and try again.";

class PlacesUserInfoTest : public ProtocolTest {
protected:
    void SetUp() override {
        ProtocolTest::SetUp();
        CSPSiteInfoRegistry::GetInstance().EnumerateSites();
        previousLookup = IURLLookup::install(&CCommandURLLookup::Instance());
        server.reset(new SharePointServer(SharePointServer::plain()));
        ASSERT_TRUE(server->start()) << server->error().toStdString();
    }
    void TearDown() override {
        IURLLookup::install(previousLookup);
        for (const CKRHost::Place& place : host->OpenPlaces())
            delete place.page.data();
        server.reset();
        ProtocolTest::TearDown();
    }
    QStringList Values(const QString& section) {
        QStringList out;
        CHostSettings& settings = host->Settings();
        for (int i = 0; i < settings.CountEntries(section); ++i) {
            QString name, value;
            settings.EntryName(section, i, &name);
            settings.ReadString(section, name, &value);
            out << value;
        }
        return out;
    }
    // Every text the host holds or saved: settings, places, recent files, and
    // what the server was sent.
    QStringList HostTexts() {
        QStringList texts;
        for (const QString& section : host->Settings().Sections())
            texts << section << Values(section);
        for (const CKRHost::Place& place : host->OpenPlaces())
            texts << place.title;
        for (const CKRHost::RecentFile& r : host->RecentFiles())
            texts << r.text << r.name;
        QFile file(CHostSettings::FilePath());
        if (file.open(QIODevice::ReadOnly))
            texts << QString::fromUtf8(file.readAll());
        for (const SharePointServer::Request& r : server->requests())
            texts << QString::fromUtf8(QJsonDocument(r.json).toJson());
        return texts;
    }
    void ExpectNone(const QStringList& secrets) {
        for (const QString& text : HostTexts())
            for (const QString& s : secrets)
                EXPECT_FALSE(text.contains(s, Qt::CaseInsensitive)) << text.toStdString();
    }

    std::unique_ptr<SharePointServer> server;
    IURLLookup* previousLookup = nullptr;
};

TEST_F(PlacesUserInfoTest, TypedPasswordIsNeitherStoredNorResolved) {
    const QString site =
        QString("http://127.0.0.1:%1/sites/a/shared%20documents").arg(server->port());
    struct Case {
        const char* password;
        bool refused;
    } cases[] = {
        {"hunter2?x", true}, {"pa#ss", true},    {"pa/ss", true}, {"p@ss/x", true},
        {"hunter2", false},  {"pa%2Fss", false}, {"p@ss", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        ASSERT_TRUE(server->clearRequests());
        host->Settings().RemoveSection("SharePoint/LastEnterLocation");
        const QString typed = QString("http://frank:%1@127.0.0.1:%2/sites/a/Shared%20Documents")
                                  .arg(c.password)
                                  .arg(server->port());
        if (c.refused)
            host->ExpectMessageBox(kInvalid, KR_ICON_INFORMATION, KR_MB_OK);
        const int boxes = host->MessageBoxes().size();
        ModalAnswerer answerer;
        answerer.expect("OpenOnlineDialog", [&](QWidget* dlg) {
            dlg->findChild<QComboBox*>("CMB_URL")->setCurrentText(typed);
            ModalAnswerer::click(dlg, "PB_OK");
            // Refused, the dialog stays for the text to be corrected.
            EXPECT_EQ(dlg->isVisible(), c.refused);
            if (dlg->isVisible())
                ModalAnswerer::click(dlg, "pushButton");
        });
        CAddSPPlace::OnClickedSPPlaceOpen(nullptr);
        EXPECT_TRUE(answerer.done());
        EXPECT_EQ(host->MessageBoxes().size() - boxes, c.refused ? 1 : 0);
        EXPECT_EQ(host->PendingMessageBoxes(), 0);
        if (c.refused) {
            // nothing asked of any server, nothing recorded
            EXPECT_TRUE(server->requests().isEmpty());
            EXPECT_TRUE(Values("SharePoint/LastEnterLocation").isEmpty());
            EXPECT_TRUE(CSPSiteInfoRegistry::GetInstance().Sites().empty());
        } else {
            // probed at 127.0.0.1, the user information removed
            EXPECT_FALSE(server->requests().isEmpty());
            EXPECT_EQ(Values("SharePoint/LastEnterLocation"), QStringList{site});
            ASSERT_EQ(CSPSiteInfoRegistry::GetInstance().Sites().size(), 1u);
            EXPECT_EQ(CSPSiteInfoRegistry::GetInstance().Sites().begin()->first, site + "/");
        }
        ExpectNone({"hunter2", "pa#ss", "pa/ss", "pa%2fss", "p@ss", "frank"});
    }

    // The registry and the recent files remove it themselves too, read the
    // same way; an "@" of a name in the path stays.
    CSPSiteInfoRegistry& registry = CSPSiteInfoRegistry::GetInstance();
    EXPECT_TRUE(
        registry.RegisterNewSite("https://frank:pa%23ss@h/s/", "https://frank:pa%23ss@h/s/"));
    EXPECT_EQ(registry.Sites().count("https://h/s/"), 1u);
    EXPECT_TRUE(
        registry.RegisterNewSite("https://h/s/mail@example.com/", "https://h/s/mail@example.com/"));
    EXPECT_EQ(registry.Sites().count("https://h/s/mail@example.com/"), 1u);
    CFileOpenRecorder::GetInstance().RecordOpenFile("https://frank:pa%2Fss@h/s/Docs/a.pdf",
                                                    QString());
    CFileOpenRecorder::GetInstance().RecordOpenFile("https://h:8443/s/Docs/mail@example.com.pdf",
                                                    QString());
    ASSERT_EQ(host->RecentFiles().size(), 2);
    QStringList texts, names;
    for (const CKRHost::RecentFile& r : host->RecentFiles()) {
        texts << r.text;
        names << r.name;
    }
    texts.sort();
    names.sort();
    EXPECT_EQ(texts, QStringList(
                         {"https://h/s/Docs/a.pdf", "https://h:8443/s/Docs/mail@example.com.pdf"}));
    EXPECT_EQ(names, QStringList({"a.pdf", "mail@example.com.pdf"}));
    ExpectNone({"pa%23ss", "pa%2fss", "hunter2", "frank"});
}

const char kModel[] = R"({
  "sites": [{"path": "/"}, {"path": "/sites/s", "title": "S"}],
  "lists": [{"path": "/sites/s/Docs", "title": "Docs"}],
  "documents": [{"path": "/sites/s/Docs/a.pdf", "text": "%PDF-1.4 a\n"}]
})";

QStringList SectionValues(const CHostSettings& settings, const QString& section) {
    QStringList out;
    for (int i = 0; i < settings.CountEntries(section); ++i) {
        QString name, value;
        settings.EntryName(section, i, &name);
        settings.ReadString(section, name, &value);
        out << value;
    }
    return out;
}

// Sets a variable of the environment while it lives.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedEnv() {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

// The whole road in reader-host against the stand-in over https: Add on the
// start page, the text typed, Next. Afterwards the settings, the places, the
// recent files, the journal of every host call, the debug output and what the
// stand-in was sent hold no part of a password; a place exists only on the
// typed server; and the resolver was asked for no name at all (every server
// typed here is 127.0.0.1 or no server).
TEST(PlacesUserInfoRoad, TypedAddressesKeepNoPasswordAndMoveNoPlace) {
    TestCA ca;
    ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
    const QString model = QDir::tempPath() + "/userinfo-model.json";
    {
        QFile f(model);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kModel);
    }
    SharePointServer server(SharePointServer::Options{ca.host().cert, ca.host().key, false, model});
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const QString base = QString("https://127.0.0.1:%1").arg(server.port());

    const char* kNotFound = "The specified network resource could not be found on the server.";
    struct Case {
        const char* typed;     // %1: the stand-in's port
        const char* recorded;  // the last-entered location; null: refused, the
                               // dialog's box shown and the dialog left open
        bool registered;       // the site /sites/s/docs/ on the stand-in
        const char* box;       // the one box shown; null: none
        const char* secrets;   // of which nothing may be left anywhere, by blanks
    };
    const QList<Case> cases = {
        // digits, then "/", "?" or "#", in the password
        {"https://u1xq:1234?pwa1xq@127.0.0.1:%1/sites/s/Docs", nullptr, false, kInvalid,
         "u1xq pwa1xq"},
        {"https://u2xq:2024/pwb2xq@127.0.0.1:%1/sites/s/Docs", nullptr, false, kInvalid,
         "u2xq pwb2xq"},
        {"https://u3xq:99#pwc3xq@127.0.0.1:%1/sites/s/Docs", nullptr, false, kInvalid,
         "u3xq pwc3xq"},
        // an "@" in the password followed by "/"
        {"https://u4xq:p@pwd4xq/x@127.0.0.1:%1/sites/s/Docs", nullptr, false, kInvalid,
         "u4xq pwd4xq"},
        // no scheme, "://" later: read with "https://" before it, so the
        // server is the one after the "@" (here one that has no such site)
        {"u8xq:pwh8xq@127.0.0.1:%1/sites/third?r=https://x", "/sites/third?r=https://x", false,
         kNotFound, "u8xq pwh8xq"},
        // a password with "/" and a later "@" in the path would move the place
        {"https://frankxq:p/wxq@127.0.0.1:%1/sites/mail@example.com/x", nullptr, false, kInvalid,
         "frankxq p/wxq example.com"},
        // shapes of our own
        {"HTTPS://Frankxq:Pw#Qxq@127.0.0.1:%1/sites/s/Docs", nullptr, false, kInvalid,
         "frankxq pw#qxq"},
        {"https://frankxq:pw?@127.0.0.1:%1/sites/s/Docs", nullptr, false, kInvalid, "frankxq"},
        {"127.0.0.1:%1/sites/s/Docs/mail@example.com", nullptr, false, kInvalid, "example.com"},
        {"https://frankxq:s3cretxq@127.0.0.1:%1/sites/s/Docs", "/sites/s/docs", true, nullptr,
         "frankxq s3cretxq"},
        {"https://frankxq:p@ssxq@127.0.0.1:%1/sites/s/Docs", "/sites/s/docs", true, nullptr,
         "frankxq p@ssxq ssxq"},
        {"u9xq:pwi9xq@127.0.0.1:%1/sites/s/Docs", "/sites/s/docs", true, nullptr, "u9xq pwi9xq"},
        {"https://fr%40nkxq:pa%2Fssxq@127.0.0.1:%1/sites/s/Docs", "/sites/s/docs", true, nullptr,
         "nkxq ssxq"},
        // Characters that Qt folds into "@" in the server part: refused as
        // the server part Qt reads is no host with a port (with no port after
        // them, the user name would be the host that is looked up)
        {"https://u5xq:pwe5xq\uff20127.0.0.1:%1/sites/s/Docs", nullptr, false, kInvalid,
         "u5xq pwe5xq"},
        {"https://u6xq:pwf6xq\ufe6b127.0.0.1/sites/s/Docs", nullptr, false, kInvalid,
         "u6xq pwf6xq"},
        {"https://u7xq:pwg7xq%40127.0.0.1:%1/sites/s/Docs", nullptr, false, kInvalid,
         "u7xq pwg7xq"},
        // a port Qt cannot read would send the probe to 443
        {"https://127.0.0.1:%1\\sites\\s\\docs", nullptr, false, kInvalid, "docs"},
        // a ".." segment is no address to use (no connection is blamed)
        {"https://127.0.0.1:%1/sites/x/../s/Docs", nullptr, false, kInvalid, "sites/x"},
    };
    const QString lookups = QDir::tempPath() + "/userinfo-lookups.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        QFile::remove(CHostSettings::FilePath());
        ASSERT_TRUE(server.clearRequests());
        QString typed = c.typed;
        typed.replace("%1", QString::number(server.port()));
        QString script = "click toolButton\nwait-dialog OpenOnlineDialog\n";
        if (c.box)
            script += QString("answer \"%1\" ok\n").arg(c.box);
        // the script's quotes take a backslash as an escape
        script += "fill CMB_URL \"" + QString(typed).replace("\\", "\\\\") + "\"\nclick PB_OK\n";
        if (!c.recorded)
            script += "wait-dialog OpenOnlineDialog\nclick pushButton\n";
        script += "wait-idle\nquit\n";

        HostRun run;
        {
            ScopedEnv preload("LD_PRELOAD", KV_LOOKUP_LOG_LIB);
            ScopedEnv log("KV_LOOKUP_LOG", lookups.toUtf8());
            // The logger comes before the sanitizers' runtime.
            ScopedEnv asan("ASAN_OPTIONS", qgetenv("ASAN_OPTIONS") + ":verify_asan_link_order=0");
            run = RunHost(script, ca.caFile(), "userinfo");
        }
        QFile log(lookups);
        const QString asked = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : "";
        log.remove();
        EXPECT_EQ(asked, "") << asked.toStdString();
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        const QStringList problems = ReaderHostRun::problems(run.err);
        EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
        const QStringList boxes = run.Boxes();
        ASSERT_EQ(boxes.size(), c.box ? 1 : 0) << boxes.join('\n').toStdString();
        if (c.box) {
            EXPECT_TRUE(boxes.at(0).startsWith(c.box)) << boxes.at(0).toStdString();
        }

        QFile file(CHostSettings::FilePath());  // none when nothing was written
        const QString settings =
            file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        const CHostSettings saved(true);
        const QStringList recorded = SectionValues(saved, "SharePoint/LastEnterLocation");
        const QStringList sites = SectionValues(saved, "SharePoint/Sites");
        EXPECT_EQ(recorded, c.recorded ? QStringList{base + c.recorded} : QStringList());
        EXPECT_EQ(sites, c.registered ? QStringList{base + "/sites/s/docs/"} : QStringList());

        // Places on the typed server only.
        QStringList places;
        for (const QJsonArray& a : run.Calls("KRAppAddBackstageOpenPlace"))
            places << a.at(3).toString();
        for (const QJsonArray& a : run.Calls("KRAppShowOpenPlace"))
            places << a.at(0).toString();
        EXPECT_EQ(places, c.registered
                              ? QStringList({base + "/sites/s/docs/", base + "/sites/s/docs/"})
                              : QStringList());
        EXPECT_TRUE(run.Calls("KRAppAddRecentFile").isEmpty());
        // The stand-in (the typed server) was asked only when the text was taken.
        QStringList sent;
        for (const SharePointServer::Request& r : server.requests())
            sent << QString::fromUtf8(QJsonDocument(r.json).toJson(QJsonDocument::Compact));
        EXPECT_EQ(sent.isEmpty(), !c.recorded) << sent.join('\n').toStdString();

        QStringList journal;
        for (const QJsonObject& e : run.journal)
            if (e.value("fn").toString() != "step")  // the script's own typing
                journal << QString::fromUtf8(QJsonDocument(e).toJson(QJsonDocument::Compact));
        const QStringList where = {settings, journal.join('\n'), run.err, sent.join('\n')};
        for (const QString& secret : QString(c.secrets).split(' '))
            for (const QString& text : where)
                EXPECT_FALSE(text.contains(secret, Qt::CaseInsensitive))
                    << secret.toStdString() << " in " << text.toStdString();
    }
}
}  // namespace
