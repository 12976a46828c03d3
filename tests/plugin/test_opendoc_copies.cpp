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

// Names are cut to a limit in bytes of their encoding, at a character
// boundary, keeping the extension and the number.
TEST_F(OpenDocCopiesTest, NamesAreFittedToAByteLimit) {
    const QString e = QString::fromUtf8("\xc3\xa9");              // é, 2 bytes
    const QString cjk = QString::fromUtf8("\xe6\x96\x87");        // 文, 3 bytes
    const QString emoji = QString::fromUtf8("\xf0\x9f\x98\x80");  // 4 bytes, two UTF-16 units
    const QString acute = QString("e") + QChar(0x301);            // e + combining acute, 3 bytes
    const QString longExt = "." + QString(21, 'x');
    struct Case {
        QString stem, extension;
        int n, limit;
        QString fitted;
    } const cases[] = {
        {"report", ".pdf", 0, 255, "report.pdf"},
        {"report", ".pdf", 0, 10, "report.pdf"},
        {"report", ".pdf", 0, 9, "repor.pdf"},
        {"report", ".pdf", 2, 12, "repor(2).pdf"},
        {"report", ".pdf", 12, 11, "rep(12).pdf"},
        {e.repeated(3), ".pdf", 0, 9, e.repeated(2) + ".pdf"},
        {e.repeated(126), ".pdf", 0, 255, e.repeated(125) + ".pdf"},
        {e.repeated(126), ".pdf", 7, 255, e.repeated(124) + "(7).pdf"},
        {cjk.repeated(100), "", 0, 255, cjk.repeated(85)},
        {cjk.repeated(3), ".pdf", 0, 12, cjk.repeated(2) + ".pdf"},
        {emoji.repeated(2), "", 0, 7, emoji},
        {emoji.repeated(2), "", 0, 3, ""},
        {acute.repeated(2), ".pdf", 0, 9, acute + ".pdf"},
        {"a", longExt, 0, 10, "a." + QString(8, 'x')},
        {"a", longExt, 3, 10, "a." + QString(5, 'x') + "(3)"},
        {"", ".hidden", 0, 255, ".hidden"},
        {"abc", ".pdf", 0, 0, ""},
        {".", ".", 0, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.stem + "|" + c.extension + "|" + QString::number(c.n) + "|" +
                      QString::number(c.limit))
                         .toStdString());
        const QString fitted = CLocalDocOpener::FitFileName(c.stem, c.extension, c.n, c.limit);
        EXPECT_EQ(fitted, c.fitted);
        EXPECT_LE(fitted.toUtf8().size(), c.limit);
    }
}

// A document name longer than the file system takes gets a copy whose name
// fits (with room for a save's temporary file), numbered on a collision; its
// record of the server's bytes fits too, and so does its name in the unsent
// folder beside one it already holds.
TEST_F(OpenDocCopiesTest, LongNamesGetCopiesThatFit) {
    ASSERT_EQ(CLocalDocOpener::PrivateDirectory(), dir);
    const int max = RunProgram("getconf", {"NAME_MAX", dir}).trimmed().toInt();
    ASSERT_GT(max, 64);
    const int limit = max - 16;
    EXPECT_EQ(CLocalDocOpener::NameLimit(dir), limit);
    const QString e = QString::fromUtf8("\xc3\xa9");
    const QString cjk = QString::fromUtf8("\xe6\x96\x87");
    struct Case {
        QString name, first, second;
    } const cases[] = {
        {e.repeated(126) + ".pdf", e.repeated((limit - 4) / 2) + ".pdf",
         e.repeated((limit - 7) / 2) + "(1).pdf"},
        {cjk.repeated(100), cjk.repeated(limit / 3), cjk.repeated((limit - 3) / 3) + "(1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString first = CLocalDocOpener::FakeCreateTempLocalFile(c.name);
        EXPECT_EQ(first, dir + "/" + c.first);
        ASSERT_TRUE(QFileInfo(first).isFile());
        auto* opener = new CLocalDocOpener(first);
        CSPDocument* doc = opener->OpenDocument();
        ASSERT_NE(doc, nullptr);
        const QString second = CLocalDocOpener::FakeCreateTempLocalFile(c.name);
        EXPECT_EQ(second, dir + "/" + c.second);
        EXPECT_TRUE(QFileInfo(second).isFile());

        QFile f(first);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4 served\n");
        f.close();
        CLocalDocOpener::RecordServerCopy(first);
        EXPECT_TRUE(QFileInfo(dir + "/.sums/" + c.first).isFile());
        EXPECT_TRUE(CLocalDocOpener::HoldsServerCopy(first));

        // Edited, and the unsent folder holds the name already: numbered there.
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("edited\n");
        f.close();
        const QString unsent = CLocalDocOpener::UnsentDirectory();
        QFile taken(unsent + "/" + c.first);
        ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
        taken.close();
        EXPECT_EQ(CLocalDocOpener::KeepUnsentCopy(first), unsent + "/" + c.second);
        EXPECT_EQ(RunProgram("cat", {unsent + "/" + c.second}), "%PDF-1.4 served\nedited\n");
        host->ExpectMessageBox("has been kept at:\n" + unsent + "/" + c.second, KR_ICON_INFORMATION,
                               KR_MB_OK);
        CLocalDocOpener::TellKeptCopies();
        EXPECT_EQ(host->PendingMessageBoxes(), 0);
        ASSERT_TRUE(host->Close(doc->GetKRDocument()));
        CSPDocsManager::GetInstance().RemoveDocument(doc);
    }
}

// A copy with edits that the unsent folder cannot take (it is a file, or it
// holds the name and (1) to (999)) stays where it is, and the box names that
// path; a later copy of the name is numbered beside it, and the same copy is
// not told twice.
TEST_F(OpenDocCopiesTest, ACopyTheUnsentFolderCannotTakeIsToldInPlace) {
    ASSERT_EQ(CLocalDocOpener::PrivateDirectory(), dir);
    const QString unsent = dir + "/unsent";
    for (int full = 0; full < 2; ++full) {
        SCOPED_TRACE(full ? "unsent holds the name 1000 times" : "unsent is a file");
        const QString x = full ? "y" : "x";
        QDir(unsent).removeRecursively();
        QFile::remove(unsent);
        if (full) {
            ASSERT_FALSE(CLocalDocOpener::UnsentDirectory().isEmpty());
            for (int n = 0; n < 1000; ++n) {
                QFile f(unsent + "/" + x + (n ? QString("(%1)").arg(n) : QString()) + ".pdf");
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            }
        } else {
            QFile f(unsent);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        QFile edited(dir + "/" + x + ".pdf");
        ASSERT_TRUE(edited.open(QIODevice::WriteOnly));
        edited.write("%PDF-1.4 edits\n");
        edited.close();

        host->ExpectMessageBox("has been kept at:\n" + dir + "/" + x + ".pdf", -1, KR_MB_OK);
        QString path;
        CLocalDocOpener::GenTempFilePath(x + ".pdf", path);
        ASSERT_EQ(host->PendingMessageBoxes(), 0);
        EXPECT_TRUE(
            host->MessageBoxes().last().text.endsWith("kept at:\n" + dir + "/" + x + ".pdf"));
        EXPECT_EQ(path, dir + "/" + x + "(1).pdf");
        EXPECT_EQ(RunProgram("cat", {dir + "/" + x + ".pdf"}), "%PDF-1.4 edits\n");

        // Asked again (the next download of the name): numbered, no new box.
        const int boxes = host->MessageBoxes().size();
        path.clear();
        CLocalDocOpener::GenTempFilePath(x + ".pdf", path);
        EXPECT_EQ(path, dir + "/" + x + "(1).pdf");
        EXPECT_EQ(host->MessageBoxes().size(), boxes);
        EXPECT_EQ(RunProgram("cat", {dir + "/" + x + ".pdf"}), "%PDF-1.4 edits\n");
        ASSERT_TRUE(QFile::remove(dir + "/" + x + ".pdf"));
        ASSERT_TRUE(QFile::remove(dir + "/" + x + "(1).pdf"));
    }
    QDir(unsent).removeRecursively();
}
