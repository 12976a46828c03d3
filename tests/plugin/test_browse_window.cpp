// The browse window against the SharePoint stand-in: first listing, rows and
// their order, navigation down and up, failures with the error panel and
// Reload, the two strategies' looks, and the directory list's helpers.
#include <QComboBox>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QTreeWidget>
#include <vector>
#include <QStyle>

#include "CAddSPPlaceFilters.h"
#include "CBrowseSPSiteStrategy.h"
#include "CCustomTreeCtrl.h"
#include "CSPSiteBrowseDlg.h"
#include "CSPSiteInfoRegistry.h"
#include "SPSiteBrowserError.h"
#include "SharePointServer.h"
#include "frame_test_util.h"

// A static data member needs exactly one definition in a program. It stands in this source file
// because a definition in a header included by several sources would give the linker duplicates.
QStringList DebugLines::s_lines;

namespace {
// hrefHost, hrefPath: the listing names the document on that host, at that path.
QJsonObject Doc(const QString& path, int size, const QString& hrefHost = QString(),
                const QString& hrefPath = QString()) {
    // The text is size times "x", so the size a listing reports follows from the argument: 1025
    // gives a cell of "2 KB". The modification value is the same for each document, and the tests
    // check only the shape of the date cell.
    QJsonObject d{{"path", path}, {"text", QString(size, 'x')}, {"modified", 1313433847}};
    // A host or path left empty writes no key at all, so the server forms that part of the href
    // itself.
    if (!hrefHost.isEmpty())
        d["href_host"] = hrefHost;
    if (!hrefPath.isEmpty())
        d["href_path"] = hrefPath;
    return d;
}

QStringList Column(QTableWidget* t, int column) {
    QStringList out;
    for (int r = 0; r < t->rowCount(); ++r)
        out << (t->item(r, column) ? t->item(r, column)->text() : QString("<none>"));
    return out;
}

// The hooks are free functions that know no fixture, so they leave their results at namespace
// scope. SetUp clears these values, otherwise a test would see what an earlier one opened or
// saved.
std::vector<QString> g_opened;
// Stands in for opening a document: it keeps the href exactly as the window hands it over, still
// encoded, and opens nothing.
void RecordOpen(COpenStrategy&, const _directory_info& entry) {
    g_opened.push_back(entry.strHref);
}
int g_saves = 0;
void RecordSave(CSaveAsStrategy&) {
    ++g_saves;
}
}  // namespace

// Runs a browse window against a local server whose content comes from a JSON model. SetUp writes
// the model, starts the server and installs the recording hooks; a test then calls Make for the
// window and its first listing, moves with Enter, and reads the table, the label and Log. Make
// must come before table, Label or Enter, since they dereference dlg. Log empties the server's
// request list, so each call covers just the requests since the previous one.
class BrowseTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        // A QTemporaryFile has a name only after open, and the server is given that name below.
        // The file stays on disk until the fixture is destroyed.
        ASSERT_TRUE(model.open());
        // The sizes sit around the rounding edge of the size column: 0, 1, 1024 and 1025 bytes.
        // The entry far.pdf is stored under the site, but its href names another host and a path
        // outside the folder.
        QJsonArray docs{Doc("/sites/s/a.pdf", 1025),
                        Doc("/sites/s/B.pdf", 0),
                        Doc("/sites/s/x.ppdf", 1024),
                        Doc("/sites/s/notes.txt", 1),
                        Doc("/sites/s/far.pdf", 3, "other.example:81", "/elsewhere/far.pdf"),
                        Doc("/sites/s/Docs/Q1.2024/q.pdf", 5)};
        QJsonObject m{{"sites", QJsonArray{QJsonObject{{"path", "/sites/s"}}}},
                      {"lists", QJsonArray{QJsonObject{{"path", "/sites/s/Docs"}}}},
                      {"folders", QJsonArray{QJsonObject{{"path", "/sites"}},
                                             QJsonObject{{"path", "/sites/s/Docs/Q1.2024"}},
                                             QJsonObject{{"path", "/sites/s/zeta"}},
                                             QJsonObject{{"path", "/sites/s/Forms"},
                                                         {"attributes", "00000016"}}}},
                      {"documents", docs}};
        model.write(QJsonDocument(m).toJson());
        // Closing writes out the buffered JSON, so the server reads a complete model when it
        // starts.
        model.close();
        SharePointServer::Options o = SharePointServer::plain();
        o.model = model.fileName();
        server.reset(new SharePointServer(o));
        // A fatal failure here leaves SetUp, and gtest then skips the test body but still runs
        // TearDown, which therefore has to cope with a window that was never made.
        ASSERT_TRUE(server->start()) << server->error().toStdString();
        site = server->url("/sites/s/").toString();
        pageWidget.reset(new QWidget);
        pageWidget->resize(686, 488);
        COpenStrategy::s_pfnOpenDocument = &RecordOpen;
        CSaveAsStrategy::s_pfnSave = &RecordSave;
        g_opened.clear();
        g_saves = 0;
    }
    void TearDown() override {
        // The window goes before the widget it was built on. Where that widget is its Qt parent,
        // the other order would delete the window along with it, and dlg would then delete it a
        // second time.
        dlg.reset();
        pageWidget.reset();
        // The hooks are static and outlive the fixture, so they are taken out before the next
        // test.
        COpenStrategy::s_pfnOpenDocument = nullptr;
        CSaveAsStrategy::s_pfnSave = nullptr;
        server.reset();
        FrameTest::TearDown();
    }
    // The window of an Open (or Save As) page with its first listing.
    bool Make(bool saveAs = false) {
        // The new window is constructed before reset destroys the old one, so on a second Make
        // both exist for a moment on the same page widget.
        dlg.reset(new CSPSiteBrowseDlg(site, saveAs, pageWidget.get(), true, true));
        // The listing runs before anything is shown, and its result is returned rather than
        // asserted. The window is shown after a failure too, because isVisible on the error panel
        // is true only when its ancestors are visible.
        const bool ok = dlg->GetSpecifiedDirInfo(site, false);
        pageWidget->show();
        dlg->show();
        return ok;
    }
    QStringList Log() {
        QStringList out;
        // An entry is the method, the decoded path and the Depth header, for example "PROPFIND
        // /sites/s 1". A header that was not sent would leave a trailing space.
        for (const SharePointServer::Request& r : server->requests())
            out << r.method() + " " + r.decodedPath() + " " + r.header("Depth");
        server->clearRequests();
        return out;
    }
    // Gives the first row whose name cell equals the text, or -1. Each row must have an item in
    // column 0, as the pointer is used without a check.
    int RowOf(const QString& name) {
        for (int r = 0; r < table()->rowCount(); ++r)
            if (table()->item(r, 0)->text() == name)
                return r;
        return -1;
    }
    void Enter(const QString& name) {
        const int row = RowOf(name);
        // A fatal assertion in a helper returns from the helper alone; the calling test goes on
        // after a name that was not found.
        ASSERT_GE(row, 0) << name.toStdString();
        // The double-click handler takes no row, so the row is made current first and the handler
        // works from that.
        table()->setCurrentCell(row, 0);
        dlg->OnNMDblclkListBrowser();
    }
    QTableWidget* table() { return dlg->DirectoryTable(); }
    QString Label() { return dlg->findChild<QLabel*>("LB_CurrentURL")->text(); }

    // Members are destroyed in reverse order: window, page widget, server, then the model file.
    // This matches the order in TearDown.
    QTemporaryFile model;
    std::unique_ptr<SharePointServer> server;
    QString site;
    std::unique_ptr<QWidget> pageWidget;
    std::unique_ptr<CSPSiteBrowseDlg> dlg;
};

// Code-unit order puts capitals before small letters and does not group folders: "B.pdf" (0x42)
// and "Docs" (0x44) come before "a.pdf" (0x61).
TEST_F(BrowseTest, FirstListingShowsTheSiteInCodeUnitOrder) {
    ASSERT_TRUE(Make());
    EXPECT_EQ(Log().join("|"), QStringList({"PROPFIND /sites/s 1"}).join("|"));
    // Forms (hidden) and the file named on another host outside the folder are
    // left out; no sorting.
    EXPECT_EQ(Column(table(), 0).join("|"), QStringList({"..parent folder", "B.pdf", "Docs",
                                                         "a.pdf", "notes.txt", "x.ppdf", "zeta"})
                                                .join("|"));
    // Sizes are rounded up to whole kilobytes: 1025 bytes read "2 KB", a single byte reads "1 KB",
    // and 0 stays "0 KB". The parent row and the folders have no size item.
    EXPECT_EQ(
        Column(table(), 2).join("|"),
        QStringList({"<none>", "0 KB", "<none>", "2 KB", "1 KB", "1 KB", "<none>"}).join("|"));
    const QRegularExpression date("^\\d{4}/\\d\\d/\\d\\d {8}\\d\\d:\\d\\d:\\d\\d$");
    EXPECT_TRUE(date.match(table()->item(RowOf("a.pdf"), 1)->text()).hasMatch())
        << table()->item(RowOf("a.pdf"), 1)->text().toStdString();
    EXPECT_EQ(Label(), site);
    // The first file in the listing's order is B.pdf, not a.pdf, because capitals sort first. The
    // folder Docs does not count.
    EXPECT_EQ(dlg->BrotherFileURL(), server->url("/sites/s/B.pdf").toString());
    EXPECT_FALSE(dlg->ErrorPanel()->isVisible());
    // The folder name, then 10, 95 and 100 of 100, one indicator.
    QStringList journal;
    // Calls of other kinds are skipped, so the journal holds only creation, text, values and
    // destruction. Ending in a single "destroy" shows that the indicator does not outlive the
    // listing.
    for (const CKRHost::ProgressCall& c : host->ProgressCalls()) {
        if (c.what == "create" || c.what == "destroy")
            journal << c.what;
        else if (c.what == "text")
            journal << c.text;
        else if (c.what == "value")
            journal << QString::number(c.a);
    }
    EXPECT_EQ(journal.join("|"), "create|Enumerating 's'|10|95|100|destroy");
    EXPECT_TRUE(host->MessageBoxes().isEmpty());
}

// The listed rows' cells reach the views: the changed ranges announced while
// the list is filled cover every one of them.
// Building the window connects its slots by name without a complaint: no
// slot names a child the form lacks.
TEST_F(BrowseTest, TheWindowConnectsItsSlotsWithoutWarnings) {
    // The collector has to exist before the windows, since Qt reports unmatched slot names while a
    // window is being constructed.
    DebugLines lines;
    for (bool saveAs : {false, true}) {
        dlg.reset(new CSPSiteBrowseDlg(site, saveAs, pageWidget.get(), true, true));
        dlg.reset();
    }
    for (const QString& line : lines.lines())
        EXPECT_FALSE(line.contains("connectSlotsByName")) << line.toStdString();
}

TEST_F(BrowseTest, TheFillAnnouncesEveryListedCell) {
    ASSERT_TRUE(Make());
    QAbstractItemModel* model = table()->model();
    // One counter per cell, sized from the listing before the refresh. The row bound in the lambda
    // guards against a range that reaches past this size.
    std::vector<std::vector<int>> seen(size_t(table()->rowCount()),
                                       std::vector<int>(size_t(table()->columnCount()), 0));
    const QMetaObject::Connection c =
        QObject::connect(model, &QAbstractItemModel::dataChanged,
                         [&seen](const QModelIndex& from, const QModelIndex& to) {
                             for (int r = from.row(); r <= to.row() && r < int(seen.size()); ++r)
                                 for (int col = from.column(); col <= to.column(); ++col)
                                     ++seen[size_t(r)][size_t(col)];
                         });
    dlg->RefreshDirectoryInfoList();
    // The lambda refers to the local counters, while the model lives on until TearDown. Without
    // disconnecting, a later change would write to a destroyed vector.
    QObject::disconnect(c);
    // The refresh must give the same number of rows, or the counters would not correspond to the
    // cells checked below.
    ASSERT_EQ(int(seen.size()), table()->rowCount());
    ASSERT_GT(table()->rowCount(), 2);
    // Row 0 is the parent row, set on its own.
    for (int r = 1; r < table()->rowCount(); ++r)
        for (int col = 0; col < table()->columnCount(); ++col)
            EXPECT_GE(seen[size_t(r)][size_t(col)], 1) << r << " " << col;
    EXPECT_EQ(table()->item(1, 0)->text(), "B.pdf");
}

TEST_F(BrowseTest, NavigationDownAndUp) {
    ASSERT_TRUE(Make());
    // Drops the request of the first listing, so the next Log holds just the step under test.
    Log();
    Enter("Docs");
    EXPECT_EQ(Log().join("|"), QStringList({"PROPFIND /sites/s/Docs 1"}).join("|"));
    EXPECT_EQ(Column(table(), 0).join("|"), QStringList({"..parent folder", "Q1.2024"}).join("|"));
    Enter("Q1.2024");
    // The dotted folder is requested as a folder, not as a document name.
    EXPECT_EQ(Log().join("|"), QStringList({"PROPFIND /sites/s/Docs/Q1.2024 1"}).join("|"));
    EXPECT_EQ(Column(table(), 0).join("|"), QStringList({"..parent folder", "q.pdf"}).join("|"));
    EXPECT_EQ(Label(), server->url("/sites/s/Docs/Q1.2024/").toString());
    Enter("..parent folder");
    EXPECT_EQ(Log().join("|"), QStringList({"PROPFIND /sites/s/Docs 1"}).join("|"));
    Enter("..parent folder");
    EXPECT_EQ(Label(), site);
    // Above the site: /sites, then the server root, which has no parent row.
    Enter("..parent folder");
    // Two steps up were made since the last Log, hence two requests: the return to the site and
    // the step to /sites.
    EXPECT_EQ(Log().join("|"), QStringList({"PROPFIND /sites/s 1", "PROPFIND /sites 1"}).join("|"));
    EXPECT_EQ(Column(table(), 0).join("|"), QStringList({"..parent folder", "s"}).join("|"));
    Enter("..parent folder");
    EXPECT_EQ(Log().join("|"), QStringList({"PROPFIND / 1"}).join("|"));
    EXPECT_EQ(Label(), server->url("/").toString());
    // The method value(0) gives an empty string for an empty list, so this check is about the
    // missing parent row and does not require any entries.
    EXPECT_NE(Column(table(), 0).value(0), "..parent folder");
    EXPECT_TRUE(host->MessageBoxes().isEmpty());
}

// A server that writes its configured public address into every href, reached
// here by another name: its entries inside the listed folder are listed, and
// every request follows on the server the user chose.
TEST_F(BrowseTest, EntriesOnTheServersPublicAddressAreListedOnTheChosenServer) {
    // Names under ".invalid" are reserved and never resolve, so a request that followed an href
    // unchanged could not succeed. The command must precede Make, whose listing already carries
    // these hrefs.
    ASSERT_TRUE(server->command("davorigin https://sp.public.invalid"));
    ASSERT_TRUE(Make());
    EXPECT_EQ(Column(table(), 0).join("|"), QStringList({"..parent folder", "B.pdf", "Docs",
                                                         "a.pdf", "notes.txt", "x.ppdf", "zeta"})
                                                .join("|"));
    Log();
    Enter("Docs");
    Enter("Q1.2024");
    EXPECT_EQ(
        Log().join("|"),
        QStringList({"PROPFIND /sites/s/Docs 1", "PROPFIND /sites/s/Docs/Q1.2024 1"}).join("|"));
    EXPECT_EQ(Column(table(), 0).join("|"), QStringList({"..parent folder", "q.pdf"}).join("|"));
    EXPECT_EQ(Label(), server->url("/sites/s/Docs/Q1.2024/").toString());
    Enter("q.pdf");
    // The opened address has the chosen server's host, although the listing named the public one.
    EXPECT_EQ(g_opened,
              std::vector<QString>({server->url("/sites/s/Docs/Q1.2024/q.pdf").toString()}));
    EXPECT_TRUE(host->MessageBoxes().isEmpty());
}

// Folders whose names hold "#", "?" or "%": every request, the refresh of the
// listed folder, the parent row and the opened file keep the encoding of the
// path; the label shows the decoded text.
TEST_F(BrowseTest, FolderNamesWithHashQuestionMarkAndPercentKeepTheirEncoding) {
    QTemporaryFile names;
    ASSERT_TRUE(names.open());
    QJsonArray folders, docs;
    for (const char* name : {"x#y", "q?x", "100% sure"}) {
        folders.append(QJsonObject{{"path", QString("/sites/s/%1").arg(name)}});
        folders.append(QJsonObject{{"path", QString("/sites/s/%1/deep").arg(name)}});
        docs.append(Doc(QString("/sites/s/%1/in.pdf").arg(name), 4));
    }
    names.write(QJsonDocument(QJsonObject{{"sites", QJsonArray{QJsonObject{{"path", "/sites/s"}}}},
                                          {"folders", folders},
                                          {"documents", docs}})
                    .toJson());
    names.close();
    // Replaces the fixture's model in the running server, before the window makes its first
    // request.
    ASSERT_TRUE(server->loadModel(names.fileName()));
    ASSERT_TRUE(Make());
    EXPECT_EQ(Column(table(), 0).join("|"),
              QStringList({"..parent folder", "100% sure", "q?x", "x#y"}).join("|"));
    struct Case {
        const char* name;
        const char* encoded;  // in the opened href
    } const cases[] = {{"x#y", "x%23y"}, {"q?x", "q%3Fx"}, {"100% sure", "100%25 sure"}};
    // Each pass starts and ends in the site folder: the last step goes back up, so the next name
    // is found in the table again.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QString("/sites/s/") + c.name;
        const QString listed = "PROPFIND " + path + " 1";
        Log();
        Enter(c.name);
        EXPECT_EQ(Log().join("|"), listed);
        EXPECT_EQ(Column(table(), 0).join("|"),
                  QStringList({"..parent folder", "deep", "in.pdf"}).join("|"));
        EXPECT_EQ(Label(), site + c.name + "/");
        // The listed folder again, without navigating.
        EXPECT_TRUE(dlg->GetSpecifiedDirInfo(QString(), false));
        EXPECT_EQ(Log().join("|"), listed);
        Enter("deep");
        EXPECT_EQ(Log().join("|"), "PROPFIND " + path + "/deep 1");
        Enter("..parent folder");
        EXPECT_EQ(Log().join("|"), listed);
        EXPECT_EQ(Label(), site + c.name + "/");
        Enter("in.pdf");
        ASSERT_FALSE(g_opened.empty());
        // The href keeps "%23", "%3F" and "%25", and the next line checks that decoding it once
        // gives the original path. Decoded too early, "q?x" would turn "x/in.pdf" into a query.
        EXPECT_EQ(g_opened.back(), site + c.encoded + "/in.pdf");
        EXPECT_EQ(CURLanalyzer(g_opened.back()).GetURLPath(), path + "/in.pdf");
        Enter("..parent folder");
        EXPECT_EQ(Log().join("|"), "PROPFIND /sites/s 1");
    }
    EXPECT_FALSE(dlg->ErrorPanel()->isVisible());
    EXPECT_TRUE(host->MessageBoxes().isEmpty());
}

TEST_F(BrowseTest, FailedNavigationShowsThePanelAndReloadListsTheSite) {
    ASSERT_TRUE(Make());
    Enter("Docs");
    Log();
    // The fault is set for one request and the message box is announced beforehand, because the
    // box appears while Enter is still running.
    ASSERT_TRUE(server->setFault("/sites/s/Docs/Q1.2024", "500", "Boom", 1));
    host->ExpectMessageBox("500", -1, KR_MB_OK);
    Enter("Q1.2024");
    ASSERT_EQ(host->MessageBoxes().size(), 1);
    EXPECT_TRUE(dlg->ErrorPanel()->isVisible());
    // A failed step does not move the window: the current address and the label stay on Docs, the
    // last folder that was listed.
    EXPECT_EQ(dlg->CurrentURL().GetURL(), server->url("/sites/s/Docs/").toString());
    EXPECT_EQ(Label(), server->url("/sites/s/Docs/").toString());
    EXPECT_EQ(Log().join("|"), QStringList({"PROPFIND /sites/s/Docs/Q1.2024 1"}).join("|"));
    auto* reload = dlg->ErrorPanel()->findChild<QPushButton*>();
    ASSERT_NE(reload, nullptr);
    // The button must be at least one text line high, otherwise its caption would be cut off.
    EXPECT_GE(reload->height(), reload->fontMetrics().height());
    EXPECT_FALSE(dlg->grab().isNull());
    // Reload asks for the site the window was opened with, not for Docs, where the user stood when
    // the step failed.
    QTest::mouseClick(reload, Qt::LeftButton);
    EXPECT_EQ(Log().join("|"), QStringList({"PROPFIND /sites/s 1"}).join("|"));
    EXPECT_FALSE(dlg->ErrorPanel()->isVisible());
    EXPECT_EQ(Label(), site);
    EXPECT_EQ(Column(table(), 0).value(0), "..parent folder");
    // Row 2 follows from the order of the site listing: parent row, B.pdf, Docs.
    EXPECT_EQ(RowOf("Docs"), 2);
}

TEST_F(BrowseTest, FirstListingFailures) {
    struct Case {
        const char* fault;
        const char* fragment;
    } cases[] = {{"500", "Could not connect to the server"},
                 {"404", "could not be found on the server"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // The fault has to be in place before Make, which sends the first request itself.
        ASSERT_TRUE(server->setFault("/sites/s", c.fault, "Nope", 1));
        host->ExpectMessageBox(c.fragment, -1, KR_MB_OK);
        EXPECT_FALSE(Make());
        EXPECT_EQ(host->PendingMessageBoxes(), 0);
        EXPECT_TRUE(dlg->ErrorPanel()->isVisible());
        // After a failed first listing the parent row is still there, so the user can move up from
        // a site that cannot be read.
        EXPECT_EQ(Column(table(), 0).join("|"), QStringList({"..parent folder"}).join("|"));
        ASSERT_TRUE(server->clearFaults());
    }
}

TEST_F(BrowseTest, TypeFilterAndRepeatedShows) {
    ASSERT_TRUE(Make());
    QComboBox* box = dlg->FileTypeBox();
    ASSERT_EQ(box->count(), 3);
    // Expected files by index in the type box. The pattern for PDF does not take in "x.ppdf",
    // which has a type of its own; the folders stay under each type and are removed before
    // comparing.
    const QStringList files[] = {
        {"B.pdf", "a.pdf", "notes.txt", "x.ppdf"}, {"B.pdf", "a.pdf"}, {"x.ppdf"}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        box->setCurrentIndex(i);
        QStringList shown = Column(table(), 0);
        shown.removeAll("..parent folder");
        shown.removeAll("Docs");
        shown.removeAll("zeta");
        EXPECT_EQ(shown.join("|"), files[i].join("|"));
        // The first file by name, shown or not.
        EXPECT_EQ(dlg->BrotherFileURL(), server->url("/sites/s/B.pdf").toString());
    }
    // Showing the page again: no request, one tree root, three types.
    Log();
    // A second show must not repeat the work of the first one, which would add another tree root
    // or the file types again.
    dlg->hide();
    dlg->show();
    EXPECT_TRUE(Log().isEmpty());
    EXPECT_EQ(box->count(), 3);
    EXPECT_EQ(dlg->SiteTree()->topLevelItemCount(), 1);
    EXPECT_EQ(Column(table(), 0).value(0), "..parent folder");
}

TEST_F(BrowseTest, SiteTreeListsRegisteredSites) {
    CSPSiteInfoRegistry& registry = CSPSiteInfoRegistry::GetInstance();
    // The registry is shared by the whole process, so the site is registered before the window
    // fills its tree and removed again at the end.
    ASSERT_TRUE(registry.RegisterNewSite(site, site));
    ASSERT_TRUE(Make());
    QTreeWidget* tree = dlg->SiteTree();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* root = tree->topLevelItem(0);
    EXPECT_EQ(root->text(0), "SharePoint");
    ASSERT_EQ(root->childCount(), 1);
    EXPECT_EQ(root->child(0)->text(0), site);
    PITEM_DATA data = root->child(0)->data(0, Qt::UserRole).value<PITEM_DATA>();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->nKind, 2);
    // The tree is filled although it is not shown, so its content can be checked here all the
    // same.
    EXPECT_FALSE(tree->isVisible());
    registry.RemoveSite(registry.GetSiteName(site).isEmpty() ? site : registry.GetSiteName(site));
    registry.EnumerateSites();
}

TEST_F(BrowseTest, StrategiesLookAndFileActions) {
    ASSERT_TRUE(Make());
    EXPECT_EQ(dlg->windowTitle(), "Open");
    EXPECT_FALSE(dlg->NameContainer()->isVisible());
    Enter("a.pdf");
    EXPECT_EQ(g_opened, std::vector<QString>({server->url("/sites/s/a.pdf").toString()}));

    ASSERT_TRUE(Make(true));
    EXPECT_EQ(dlg->windowTitle(), "Save As");
    EXPECT_EQ(dlg->OpenButton()->text(), "Save");
    EXPECT_TRUE(dlg->NameContainer()->isVisible());
    EXPECT_FALSE(dlg->OpenButton()->isVisible());
    EXPECT_FALSE(dlg->FileTypeBox()->isVisible());
    // The Save As page keeps all files whatever the box says.
    EXPECT_NE(RowOf("notes.txt"), -1);
    // Entering a file on the Save As page puts its name into the edit field and saves once, where
    // the Open page would open it.
    Enter("B.pdf");
    EXPECT_EQ(dlg->FileNameEdit()->text(), "B.pdf");
    EXPECT_EQ(g_saves, 1);
    EXPECT_FALSE(dlg->grab().isNull());
    // Typing goes to the field once it has the focus.
    dlg->activateWindow();
    dlg->FileNameEdit()->setFocus(Qt::OtherFocusReason);
    // Focus arrives through the event loop, so the test waits for it before sending keys.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->FileNameEdit()->hasFocus(); }));
    // The field still holds "B.pdf" from the step above and would otherwise mix with the typed
    // text.
    dlg->FileNameEdit()->clear();
    QTest::keyClicks(dlg->FileNameEdit(), "report");
    EXPECT_EQ(dlg->FileNameEdit()->text(), "report");
}

TEST(BrowseListHelpers, SizesAndPatterns) {
    const std::pair<double, const char*> sizes[] = {
        {0, "0 KB"}, {1, "1 KB"}, {1024, "1 KB"}, {1025, "2 KB"}, {1048576, "1024 KB"}};
    for (const auto& s : sizes)
        EXPECT_EQ(CSPSiteBrowseDlg::BytesToSize(s.first), s.second) << s.first;
    // Patterns are split at ";" and give the text after the first dot. Empty pieces and pieces
    // without a dot give nothing, so ";;*.pdf" yields "pdf" and "none" yields an empty list. A
    // comma does not split: "*.pdf,*.ppdf" is one piece and becomes "pdf,*.ppdf".
    const std::pair<const char*, std::vector<QString>> patterns[] = {
        {"", {}},
        {"*.htm;*.html", {"htm", "html"}},
        {";;*.pdf", {"pdf"}},
        {"*.pdf,*.ppdf", {"pdf,*.ppdf"}},
        {"*.*", {"*"}},
        {"none", {}}};
    for (const auto& p : patterns) {
        // The old entry shows that the output list is emptied first, even when the pattern yields
        // nothing.
        std::vector<QString> out{"stale"};
        CSPSiteBrowseDlg::ParseTypes(p.first, out);
        EXPECT_EQ(out, p.second) << p.first;
    }
}

TEST_F(BrowseTest, EcmFilterPatterns) {
    // The name "All" finds its pattern under the key "all", so case does not matter. "Missing" has
    // no pattern and therefore lists folders but no files.
    CAddSPPlaceFilters::m_vecFilter = {"All", "Web", "Missing"};
    CAddSPPlaceFilters::m_mapFilter = {{"all", "*.*"}, {"Web", "*.htm;*.txt"}};
    CAddSPPlaceFilters::m_iDefaultIndex = 0;
    dlg.reset(new CSPSiteBrowseDlg(site, false, pageWidget.get(), false, false));
    ASSERT_TRUE(dlg->GetSpecifiedDirInfo(site, false));
    pageWidget->show();
    dlg->show();
    const QStringList shown[] = {
        {"..parent folder", "B.pdf", "Docs", "a.pdf", "notes.txt", "x.ppdf", "zeta"},
        {"..parent folder", "Docs", "notes.txt", "zeta"},
        {"..parent folder", "Docs", "zeta"}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        dlg->FileTypeBox()->setCurrentIndex(i);
        EXPECT_EQ(Column(table(), 0).join("|"), shown[i].join("|"));
    }
    // The choice in the box is written back to the shared default index, so these statics are
    // reset below for later tests.
    EXPECT_EQ(CAddSPPlaceFilters::m_iDefaultIndex, 2);
    CAddSPPlaceFilters::m_vecFilter.clear();
    CAddSPPlaceFilters::m_mapFilter.clear();
    CAddSPPlaceFilters::m_iDefaultIndex = 0;
}

// A type the theme lacks is asked once too: its rows share the style's file
// icon, one icon made once, which the view decodes once.
TEST(BrowseIcons, OneLookupPerExtensionTextAlsoWithoutAThemeIconAndNoFile) {
    kvTestApp();
    // A theme of two icons, so that found and missing types both occur.
    QTemporaryDir themes;
    ASSERT_TRUE(themes.isValid());
    QDir(themes.path()).mkpath("t/16");
    QFile index(themes.path() + "/t/index.theme");
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write("[Icon Theme]\nName=t\nDirectories=16\n[16]\nSize=16\n");
    index.close();
    QImage dot(16, 16, QImage::Format_ARGB32);
    dot.fill(Qt::red);
    ASSERT_TRUE(dot.save(themes.path() + "/t/16/application-pdf.png"));
    ASSERT_TRUE(dot.save(themes.path() + "/t/16/package-x-generic.png"));
    // The icon theme is a setting of the whole application, so the old paths and name are kept and
    // put back at the end.
    const QStringList paths = QIcon::themeSearchPaths();
    const QString theme = QIcon::themeName();
    QIcon::setThemeSearchPaths({themes.path()});
    QIcon::setThemeName("t");

    const QDir tmp(QDir::tempPath());
    // Taken after the theme directory was made, so that directory is in both lists and a
    // difference can only come from what happened in between.
    const QStringList before = tmp.entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
    CImageProvider icons(nullptr);
    EXPECT_EQ(icons.GetImagePosition("README").pixmap(16).toImage(),
              QIcon(":/imagessp/folder").pixmap(16).toImage());
    EXPECT_EQ(icons.PlatformLookups(), 0);
    // The lookup key is the text after the first dot, with its case. So "x.tar.gz" and "y.tar.gz"
    // share one lookup, "y.gz" needs a second for "gz", and "b.PDF" needs one apart from "b.pdf".
    // A missing type such as "zzqq" is remembered as well: "d.zzqq" adds none.
    const struct {
        const char* name;
        int lookups;  // after this name
    } rows[] = {{"x.tar.gz", 1}, {"y.tar.gz", 1}, {"y.gz", 2},   {"a.pdf", 3},  {"b.pdf", 3},
                {"b.PDF", 4},    {"c.zzqq", 5},   {"d.zzqq", 5}, {"e.qqzz", 6}, {"f.qqzz", 6}};
    for (const auto& r : rows) {
        EXPECT_FALSE(icons.GetImagePosition(r.name).isNull()) << r.name;
        EXPECT_EQ(icons.PlatformLookups(), r.lookups) << r.name;
    }
    // A type without a theme icon gets the style's file icon.
    const QIcon fallback = icons.GetImagePosition("e.zzqq");
    EXPECT_EQ(fallback.pixmap(16).toImage(),
              QApplication::style()->standardIcon(QStyle::SP_FileIcon).pixmap(16).toImage());
    // Equal cache keys mean the same icon data, not just equal pixels: two different missing types
    // share one icon object.
    EXPECT_EQ(icons.GetImagePosition("g.qqzz").cacheKey(), fallback.cacheKey());
    EXPECT_NE(icons.GetImagePosition("h.pdf").cacheKey(), fallback.cacheKey());
    EXPECT_EQ(icons.PlatformLookups(), 6);
    EXPECT_EQ(tmp.entryList(QDir::NoDotAndDotDot | QDir::AllEntries), before);
    QIcon::setThemeSearchPaths(paths);
    QIcon::setThemeName(theme);
}

TEST(BrowseParentRule, ByTheIndexOfTheLastSlash) {
    kvTestApp();
    CSPSiteBrowseDlg dlg(QString(), false, nullptr, true, false);
    const std::pair<const char*, const char*> rows[] = {
        {"http://h/a", nullptr},  // last "/" at 8
        {"https://h/a", "https://h"},
        {"https://h/sites/team/", "https://h/sites"},
        {"https://h/sites//", "https://h"},
        {"https://h", nullptr},
        {"", nullptr}};
    for (const auto& r : rows) {
        // The preset text shows that the output is left alone when there is no parent. The address
        // is passed as a variable and must come back unchanged.
        QString url = r.first, parent = "unchanged";
        EXPECT_EQ(dlg.GetParentFloder(url, parent), r.second != nullptr) << r.first;
        EXPECT_EQ(parent, r.second ? r.second : "unchanged") << r.first;
        EXPECT_EQ(url, r.first);
    }
    // Nothing selected counts as files, and opening it opens nothing.
    EXPECT_EQ(dlg.SelectedItemsType(), 1);
    // There is nothing to compare afterwards; the call passes by returning with an empty
    // selection.
    dlg.OpenBrowserListItems();
}
