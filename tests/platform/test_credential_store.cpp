// The password store: the in-memory double's contract, and the Secret Service store
// under a keyring of its own (gnome-keyring-daemon on a private session bus), read
// and written from outside with secret-tool.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QUuid>

#include "ICredentialStore.h"

namespace {

using Server = ICredentialStore::Server;

// Checks how a server key is taken from a URL and how two password stores keep one answer per
// scheme, host and port. The Secret Service cases run in two stages: UnderAPrivateKeyring starts
// this same binary again through a script, and the child runs the DISABLED_InKeyring cases. In
// there the store and the secret-tool program work on one keyring, so each side's writes are
// checked by the other's reads. Those cases share that keyring in the order they are written: the
// first counts items from an empty one and leaves two behind.
TEST(CredentialServer, FromUrl) {
    // A port the URL does not name stays -1 instead of becoming the scheme's default, so the first
    // two rows give different keys, -1 and 443. The last row shows scheme and host coming out in
    // lower case.
    struct Case {
        QString url;
        Server server;
    } cases[] = {
        {"https://sp.example.com/sites/a", {"https", "sp.example.com", -1}},
        {"https://sp.example.com:443/", {"https", "sp.example.com", 443}},
        {"http://127.0.0.1:8080", {"http", "127.0.0.1", 8080}},
        {"HTTPS://SP.Example.COM:9/", {"https", "sp.example.com", 9}},
    };
    for (const Case& c : cases) {
        const Server s = Server::fromUrl(QUrl(c.url));
        EXPECT_TRUE(s == c.server) << c.url.toStdString() << " -> " << s.scheme.toStdString() << " "
                                   << s.host.toStdString() << " " << s.port;
    }
}

TEST(MemoryCredentialStore, OneEntryPerSchemeHostAndPort) {
    CMemoryCredentialStore store;
    const Server a{"https", "sp.example.com", -1};
    const Server aPort{"https", "sp.example.com", 443};
    const Server aPlain{"http", "sp.example.com", -1};
    ASSERT_TRUE(store.save(a, "CORP\\alice", "pw1"));
    ASSERT_TRUE(store.save(aPort, "bob", "pw2"));
    // Marker values: a failed find must leave both outputs as they were, which empty strings could
    // not show.
    QString user = "untouched", password = "untouched";
    EXPECT_FALSE(store.find(aPlain, &user, &password));
    EXPECT_EQ(user, "untouched");
    EXPECT_EQ(password, "untouched");
    ASSERT_TRUE(store.find(a, &user, &password));
    EXPECT_EQ(user, "CORP\\alice");
    EXPECT_EQ(password, "pw1");
    ASSERT_TRUE(store.save(a, "carol", "pw3"));  // replaces, another user or not
    // Still two entries, a and aPort: carol's answer took the place of alice's under the same key.
    EXPECT_EQ(store.size(), 2);
    ASSERT_TRUE(store.find(a, &user, &password));
    EXPECT_EQ(user, "carol");
    EXPECT_TRUE(store.remove(a));
    EXPECT_FALSE(store.find(a, &user, &password));
    // An empty user or an empty host is refused, but the attempt still counts as a Save call
    // below.
    EXPECT_FALSE(store.save(a, "", "pw"));
    EXPECT_FALSE(store.save(Server{"https", "", -1}, "u", "pw"));
    // Refused and failed calls count too: four finds (one for aPlain, three for a) and five saves
    // (three stored, two refused).
    EXPECT_EQ(store.count(CMemoryCredentialStore::Call::Find), 4);
    EXPECT_EQ(store.count(CMemoryCredentialStore::Call::Save), 5);

    // aPort still has bob's entry, so the find that fails next does so because the store is
    // unavailable and not because the key is missing.
    store.setAvailable(false);
    EXPECT_FALSE(store.find(aPort, &user, &password));
    EXPECT_FALSE(store.save(aPort, "u", "p"));
}

TEST(MemoryCredentialStore, InstalledForAScope) {
    ICredentialStore* desktop = ICredentialStore::current();
    // Declared outside the scope so that what was saved through it can still be counted after the
    // scope has ended.
    CMemoryCredentialStore memory;
    {
        CScopedCredentialStore scope(&memory);
        EXPECT_EQ(ICredentialStore::current(), &memory);
        ICredentialStore::current()->save({"https", "h", -1}, "u", "p");
    }
    // The end of the scope must put back the store that was current before, or later tests would
    // go on using a dead object.
    EXPECT_EQ(ICredentialStore::current(), desktop);
    EXPECT_EQ(memory.size(), 1);
}

TEST(SecretCredentialStore, FailsAtOnceWithoutASessionBus) {
    // The socket path does not exist, so connecting fails. Both calls must then return false, and
    // find must leave the user alone even with no password output given.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kv-no-bus");
    CSecretCredentialStore store;
    QString user = "untouched";
    EXPECT_FALSE(store.find({"https", "h", -1}, &user, nullptr));
    EXPECT_EQ(user, "untouched");
    EXPECT_FALSE(store.save({"https", "h", -1}, "u", "p"));
    // The variable belongs to the whole process, and the next test copies this environment for its
    // child.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// Runs the DISABLED_InKeyring tests of this binary inside a private session bus with
// a keyring unlocked by a throwaway password (tests/support/with-keyring).
TEST(SecretCredentialStore, UnderAPrivateKeyring) {
    QProcess p;
    // Standard error is merged in so that the failure messages below show what the child printed
    // on either stream.
    p.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KV_IN_KEYRING", "1");
    p.setProcessEnvironment(env);
    // The link gives the path of the running binary. The extra flag is needed because gtest skips
    // names that begin with DISABLED_.
    p.start(KV_SOURCE_DIR "/tests/support/with-keyring",
            {QFile::symLinkTarget("/proc/self/exe"), "--gtest_also_run_disabled_tests",
             "--gtest_filter=DISABLED_InKeyring.*"});
    ASSERT_TRUE(p.waitForStarted(10000));
    const bool finished = p.waitForFinished(120000);
    if (!finished)
        p.kill();
    // Read before the assertion on finished, so a run killed after two minutes still shows how far
    // it got.
    const QString out = QString::fromLocal8Bit(p.readAll());
    ASSERT_TRUE(finished) << out.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << out.toStdString();
    // The exit code alone would also be 0 if the filter matched nothing. The number has to follow
    // when a keyring test is added or removed.
    EXPECT_TRUE(out.contains("[  PASSED  ] 3 tests")) << out.toStdString();
}

// -- inside the keyring --------------------------------------------------------

struct Tool {
    // Stays -1 when the program does not finish in time, which no check for 0 accepts.
    int exit = -1;
    QString out;
};

Tool secretTool(const QStringList& args, const QByteArray& input = QByteArray()) {
    QProcess p;
    p.start("secret-tool", args);
    p.waitForStarted(10000);
    if (!input.isNull())
        p.write(input);
    // Ends the program's standard input; one that reads a password from there would otherwise wait
    // until the timeout.
    p.closeWriteChannel();
    Tool t;
    if (!p.waitForFinished(30000)) {
        p.kill();
        // Waits for the killed process to go, so that the QProcess is not destroyed while it still
        // runs.
        p.waitForFinished(5000);
        return t;
    }
    t.exit = p.exitCode();
    // Output and errors are joined, so a lookup compared for equality also fails when something
    // was printed as an error.
    t.out =
        QString::fromUtf8(p.readAllStandardOutput()) + QString::fromUtf8(p.readAllStandardError());
    return t;
}

// Name and value pairs as secret-tool takes them. A server without a port gives "port", "-1".
QStringList serverArgs(const Server& s) {
    return {"xdg:schema", CSecretCredentialStore::schemaName(),
            "scheme",     s.scheme,
            "host",       s.host,
            "port",       QString::number(s.port)};
}

// The items secret-tool finds under our schema.
int itemCount() {
    const Tool t =
        secretTool({"search", "--all", "xdg:schema", CSecretCredentialStore::schemaName()});
    // Counts lines that begin with "[/", the heading secret-tool prints for each item it found.
    return t.out.count(QRegularExpression("(?m)^\\[/"));
}

class DISABLED_InKeyring : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running, so the cases do not write to a
    // user's own keyring when disabled tests are switched on by hand.
    void SetUp() override { ASSERT_EQ(qgetenv("KV_IN_KEYRING"), "1"); }
};

TEST_F(DISABLED_InKeyring, ASavedAnswerIsOneItemThatSecretToolReads) {
    CSecretCredentialStore store;
    const Server server{"https", "127.0.0.1", 8443};
    // The last two bytes are one non-ASCII letter in UTF-8, so the lookup also checks the
    // encoding.
    ASSERT_TRUE(store.save(server, "STANDIN\\alice", "kr-Pw-1 \xc3\xa4"));
    EXPECT_EQ(itemCount(), 1);
    Tool lookup = secretTool(QStringList{"lookup"} + serverArgs(server));
    EXPECT_EQ(lookup.exit, 0);
    EXPECT_EQ(lookup.out, QString::fromUtf8("kr-Pw-1 \xc3\xa4"));
    Tool search =
        secretTool({"search", "--all", "xdg:schema", CSecretCredentialStore::schemaName()});
    EXPECT_TRUE(search.out.contains("attribute.user = STANDIN\\alice")) << search.out.toStdString();
    EXPECT_TRUE(search.out.contains("attribute.port = 8443"));
    EXPECT_FALSE(search.out.contains("label = ") && search.out.contains("label = kr-Pw"));

    // The same user again: the item is replaced in place.
    ASSERT_TRUE(store.save(server, "STANDIN\\alice", "kr-Pw-1b"));
    EXPECT_EQ(itemCount(), 1);
    EXPECT_EQ(secretTool(QStringList{"lookup"} + serverArgs(server)).out, "kr-Pw-1b");
    // The same server again, another user: still one item, holding the new answer.
    ASSERT_TRUE(store.save(server, "bob", "kr-Pw-2"));
    EXPECT_EQ(itemCount(), 1);
    EXPECT_EQ(secretTool(QStringList{"lookup"} + serverArgs(server)).out, "kr-Pw-2");
    // Another port, another scheme: items of their own.
    ASSERT_TRUE(store.save({"https", "127.0.0.1", -1}, "bob", "kr-Pw-3"));
    ASSERT_TRUE(store.save({"http", "127.0.0.1", 8443}, "bob", "kr-Pw-4"));
    EXPECT_EQ(itemCount(), 3);
    QString user, password;
    ASSERT_TRUE(store.find(server, &user, &password));
    EXPECT_EQ(user, "bob");
    EXPECT_EQ(password, "kr-Pw-2");
    ASSERT_TRUE(store.find({"https", "127.0.0.1", -1}, &user, &password));
    EXPECT_EQ(password, "kr-Pw-3");

    EXPECT_TRUE(store.remove(server));
    // With no matching item secret-tool exits with a code other than 0.
    EXPECT_NE(secretTool(QStringList{"lookup"} + serverArgs(server)).exit, 0);
    EXPECT_EQ(itemCount(), 2);
    EXPECT_TRUE(store.remove(server));  // nothing left to remove is fine
}

TEST_F(DISABLED_InKeyring, ReadsWhatAnotherProcessStored) {
    CSecretCredentialStore store;
    const Server server{"https", "sp.example.com", -1};
    QString user = "untouched", password = "untouched";
    EXPECT_FALSE(store.find(server, &user, &password));
    EXPECT_EQ(user, "untouched");
    // The "--" ends the options; without it the port value "-1" would be read as one. The password
    // goes in through standard input.
    const Tool stored = secretTool(QStringList{"store", "--label", "outside", "--"} +
                                       serverArgs(server) + QStringList{"user", "CORP\\dave"},
                                   "outside-pw");
    ASSERT_EQ(stored.exit, 0) << stored.out.toStdString();
    ASSERT_TRUE(store.find(server, &user, &password));
    EXPECT_EQ(user, "CORP\\dave");
    EXPECT_EQ(password, "outside-pw");
}

// The keyring keeps its file encrypted; nothing of ours writes a password anywhere.
TEST_F(DISABLED_InKeyring, NoPasswordInAnyFile) {
    CSecretCredentialStore store;
    ASSERT_TRUE(store.save({"https", "files.example", -1}, "erin", "Needle-In-Files-77"));
    QStringList roots;
    // One root may lie inside another, so a file can be read and counted twice; the count is only
    // compared with 0.
    for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "TMPDIR"})
        if (!qgetenv(var).isEmpty())
            roots << QString::fromLocal8Bit(qgetenv(var));
    int files = 0;
    for (const QString& root : roots) {
        // Hidden entries are included because configuration and data often sit in dot directories.
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (!f.open(QIODevice::ReadOnly))
                continue;
            ++files;
            const QByteArray data = f.readAll();
            EXPECT_FALSE(data.contains("Needle-In-Files-77")) << f.fileName().toStdString();
            EXPECT_FALSE(data.contains(QString("Needle-In-Files-77").toUtf8().toBase64()));
        }
    }
    // Without a file read, the search above would pass without having looked at anything.
    EXPECT_GT(files, 0) << "the keyring wrote no file to look into";
}

}  // namespace
