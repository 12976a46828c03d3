// Local copies: names chosen in the private cache directory and created
// there exclusively, the directory's checks, and who deletes a copy.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "CFrameSeams.h"
#include "CSPDocument.h"
#include "frame_test_util.h"

namespace {
QString Mode(const QString& path) {
    return QString::fromUtf8(RunProgram("stat", {"-c", "%a", path})).trimmed();
}

class OpenDocCopiesTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        ASSERT_TRUE(cache.isValid());
        previous = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", cache.path().toUtf8());
        dir = cache.path() + "/tarnwick-documents";
    }
    void TearDown() override {
        CSPDocsManager::GetInstance().Clean();
        qputenv("XDG_CACHE_HOME", previous);
        FrameTest::TearDown();
    }
    // A record showing a fresh copy of that name in the host.
    CSPDocument* Open(const QString& name) {
        const QString path = CLocalDocOpener::FakeCreateTempLocalFile(name);
        auto* opener = new CLocalDocOpener(path);
        CSPDocument* doc = opener->OpenDocument();
        EXPECT_NE(doc, nullptr) << path.toStdString();
        if (!doc)
            delete opener;
        return doc;
    }
    void Leftover(const QString& name) {  // a non-empty directory: QFile::remove fails
        ASSERT_TRUE(QDir().mkpath(dir + "/" + name + "/inside"));
    }

    QTemporaryDir cache;
    QByteArray previous;
    QString dir;
};
}  // namespace

TEST_F(OpenDocCopiesTest, NamesAreNumberedAndReused) {
    CSPDocsManager& docs = CSPDocsManager::GetInstance();
    CSPDocument* first = Open("a.pdf");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetLocalFilePath(), dir + "/a.pdf");
    EXPECT_EQ(Mode(dir), "700");
    EXPECT_EQ(Mode(dir + "/a.pdf"), "600");

    // While the first is open the same name is numbered; a stale copy no
    // record uses gives its name back.
    EXPECT_EQ(CLocalDocOpener::FakeCreateTempLocalFile("a.pdf"), dir + "/a(1).pdf");
    EXPECT_EQ(CLocalDocOpener::FakeCreateTempLocalFile("a.pdf"), dir + "/a(1).pdf");
    EXPECT_EQ(Mode(dir + "/a(1).pdf"), "600");

    Leftover("notes");
    Leftover("b.pdf");
    Leftover("b(1).pdf");
    struct Case {
        const char* name;
        const char* chosen;
    } const cases[] = {{"notes", "notes(1)"},    {"b.pdf", "b(2).pdf"},
                       {"x.tar.gz", "x.tar.gz"}, {".hidden", ".hidden"},
                       {"", "document"},         {".", "document"},
                       {"..", "document"},       {"../../escape.pdf", "document"},
                       {"sub/a.pdf", "document"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = CLocalDocOpener::FakeCreateTempLocalFile(c.name);
        EXPECT_EQ(path, dir + "/" + c.chosen);
        EXPECT_TRUE(QFileInfo(path).isFile());
    }
    EXPECT_EQ(CLocalDocOpener::FakeCreateTempLocalFile(QString("a") + QChar(0) + "b.pdf"),
              dir + "/document");
    EXPECT_TRUE(QFileInfo(dir + "/notes/inside").isDir());

    // Closed and removed: the copy goes and the name is free again.
    ASSERT_TRUE(host->Close(first->GetKRDocument()));
    docs.RemoveDocument(first);
    EXPECT_FALSE(QFile::exists(dir + "/a.pdf"));
    EXPECT_EQ(CLocalDocOpener::FakeCreateTempLocalFile("a.pdf"), dir + "/a.pdf");
}

// A leftover that holds bytes nothing recorded as the server's is kept, not
// replaced: GenTempFilePath (the temporary copies of saving as new) tells
// where at once; a leftover recorded as the server's is reused silently.
TEST_F(OpenDocCopiesTest, TemporaryPathsKeepALeftoverWithEdits) {
    ASSERT_EQ(CLocalDocOpener::PrivateDirectory(), dir);
    for (const char* name : {"edited.pdf", "served.pdf"}) {
        QFile f(dir + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4 leftover\n");
        f.close();
    }
    CLocalDocOpener::RecordServerCopy(dir + "/served.pdf");
    host->ExpectMessageBox("has been kept at:\n" + dir + "/unsent/edited.pdf", KR_ICON_INFORMATION,
                           KR_MB_OK);
    QString path = "";
    CLocalDocOpener::GenTempFilePath("edited.pdf", path);
    EXPECT_EQ(path, dir + "/edited.pdf");
    EXPECT_EQ(host->PendingMessageBoxes(), 0);
    QFile kept(dir + "/unsent/edited.pdf");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "%PDF-1.4 leftover\n");
    EXPECT_EQ(QFileInfo(path).size(), 0);

    const int boxes = host->MessageBoxes().size();
    path.clear();
    CLocalDocOpener::GenTempFilePath("served.pdf", path);
    EXPECT_EQ(path, dir + "/served.pdf");
    EXPECT_EQ(QFileInfo(path).size(), 0);
    EXPECT_EQ(host->MessageBoxes().size(), boxes);
    EXPECT_FALSE(QFile::exists(dir + "/unsent/served.pdf"));
}

TEST_F(OpenDocCopiesTest, DirectoryModesAndSymlink) {
    // A directory of ours with looser bits is made private again.
    ASSERT_TRUE(QDir().mkpath(dir));
    ASSERT_TRUE(QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                               QFileDevice::ExeOther));
    EXPECT_EQ(Mode(dir), "705");
    EXPECT_EQ(CLocalDocOpener::PrivateDirectory(), dir);
    EXPECT_EQ(Mode(dir), "700");
    ASSERT_TRUE(QDir(dir).removeRecursively());

    // A symlink in its place, or a file: no directory, no copy anywhere.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QFile::link(elsewhere.path(), dir));
    EXPECT_EQ(CLocalDocOpener::PrivateDirectory(), QString());
    EXPECT_EQ(CLocalDocOpener::FakeCreateTempLocalFile("a.pdf"), QString());
    EXPECT_TRUE(
        QDir(elsewhere.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    ASSERT_TRUE(QFile::remove(dir));
    QFile file(dir);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(CLocalDocOpener::PrivateDirectory(), QString());

    // A relative XDG_CACHE_HOME is ignored in favour of ~/.cache.
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", cache.path().toUtf8());
    qputenv("XDG_CACHE_HOME", "relative/cache");
    EXPECT_EQ(CLocalDocOpener::PrivateDirectory(), cache.path() + "/.cache/tarnwick-documents");
    qputenv("HOME", home);
}

TEST_F(OpenDocCopiesTest, NothingOutsideIsDeleted) {
    QTemporaryDir outside;
    const QString stale = outside.path() + "/out.pdf";
    QFile f(stale);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();

    QString path;
    CLocalDocOpener::GenDestFileName(outside.path() + "/out", ".pdf", path);
    EXPECT_EQ(path, outside.path() + "/out(1).pdf");
    EXPECT_TRUE(QFile::exists(stale));
    delete new CLocalDocOpener(stale);
    EXPECT_TRUE(QFile::exists(stale));

    // The starting text is kept; a directory that cannot hold files gives it back alone.
    path = "keep:";
    CLocalDocOpener::GenDestFileName("/nonexistent-dir/x", ".pdf", path);
    EXPECT_EQ(path, "keep:");
}

TEST_F(OpenDocCopiesTest, RecordsAndTheirCopies) {
    CSPDocsManager& docs = CSPDocsManager::GetInstance();
    CSPDocument* shown = Open("shown.pdf");
    ASSERT_NE(shown, nullptr);
    _t_KR_Document* handle = shown->GetKRDocument();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(docs.GetDocument(handle), shown);
    EXPECT_EQ(docs.GetCurDocument(), shown);
    EXPECT_EQ(docs.GetCurDocURLanalyzer(), nullptr);
    EXPECT_EQ(docs.GetDocumentByPath(dir + "/shown.pdf"), shown);
    EXPECT_EQ(shown->GetStatus()->m_nVersioningType, 1u);

    // A detached record answers no lookup by handle; a null handle finds nothing.
    CSPDocument* empty = docs.CreateDocument();
    EXPECT_EQ(docs.GetDocument(static_cast<_t_KR_Document*>(nullptr)), nullptr);
    EXPECT_EQ(docs.GetDocument(QString()), shown);  // first record with no URL
    CSPDocument other;
    docs.RemoveDocument(&other);  // not listed: nothing happens
    ASSERT_EQ(docs.Documents().size(), 2u);

    // Removed while the host still shows it: the copy stays.
    docs.RemoveDocument(shown);
    EXPECT_TRUE(QFile::exists(dir + "/shown.pdf"));
    EXPECT_EQ(docs.Documents(), std::vector<CSPDocument*>{empty});
    EXPECT_TRUE(host->Close(handle));

    // A host that cannot open the copy: no record, no copy, the opener is ours.
    host->Override(63, 0, reinterpret_cast<void*>(+[](const wchar_t*, const wchar_t*, int, int) {
                       return static_cast<_t_KR_Document*>(nullptr);
                   }));
    const QString path = CLocalDocOpener::FakeCreateTempLocalFile("fails.pdf");
    ASSERT_TRUE(QFile::exists(path));
    auto* opener = new CLocalDocOpener(path);
    EXPECT_EQ(opener->OpenDocument(), nullptr);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(docs.GetDocumentByPath(path), nullptr);
    EXPECT_EQ(docs.Documents().size(), 1u);
    delete opener;
    host->Override(63, 0, nullptr);

    // Attach binds without a host call; a bound opener refuses both.
    CLocalDocOpener* attached = new CLocalDocOpener(dir + "/never.pdf");
    EXPECT_EQ(attached->AttachDocument(nullptr), nullptr);
    _t_KR_Document* fake = reinterpret_cast<_t_KR_Document*>(&other);
    CSPDocument* bound = attached->AttachDocument(fake);
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(docs.GetDocument(fake), bound);
    EXPECT_EQ(attached->AttachDocument(fake), nullptr);
    EXPECT_EQ(attached->OpenDocument(), nullptr);

    // The frame's clean at unload empties the list.
    ASSERT_NE(CFrameSeams::CleanDocuments, nullptr);
    CFrameSeams::CleanDocuments();
    EXPECT_TRUE(docs.Documents().empty());
}
