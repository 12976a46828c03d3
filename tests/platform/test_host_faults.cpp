// What the host holds and how it takes the plug-in's mistakes: the journal
// kept only when asked for, closed documents without their bytes, dead or
// made-up widgets, objects and missing records named as faults, and the Open
// and Save As pages of places whose create gives no page, is slow or that are
// removed.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <iterator>

#include "CHostMainWindow.h"
#include "host_test_util.h"

namespace {

using HostFaults = HostTest;

// Made before any host: the host knows it alive all the same.
QTimer g_madeEarly;

// The pointer a plug-in holds after deleting its widget, and one it made up:
// neither may be looked into, also not by the journal.
struct BadWidgets {
    BadWidgets() {
        auto* w = new QWidget;
        dead = w;
        delete w;
    }
    QWidget* dead = nullptr;
    alignas(QWidget) char zeros[sizeof(QWidget)] = {};
    QWidget* madeUp() { return reinterpret_cast<QWidget*>(zeros); }
};

TEST_F(HostFaults, DeadOrMadeUpWidgetsAreNamedNotLookedInto) {
    QWidget* tab = hostcall::KRToolbarGetTab("Share");
    ASSERT_NE(tab, nullptr);
    _t_KR_ToolbarPanel* panel = hostcall::KRToolbarAddPanel(tab, "P", -1);
    ASSERT_NE(panel, nullptr);
    BadWidgets bad;
    struct Case {
        const char* name;
        std::function<bool(QWidget*)> call;  // true when the host took it
        QString fault;
    };
    const Case cases[] = {
        {"tab", [](QWidget* w) { return hostcall::KRToolbarAddPanel(w, "P2", -1) != nullptr; },
         "KRToolbarAddPanel on a tool-bar tab the host never handed out"},
        {"panel widget",
         [panel](QWidget* w) { return hostcall::KRToolbarPanelAddWidget(panel, w, -1); },
         "KRToolbarPanelAddWidget with a widget that is not alive"},
        {"start page", [](QWidget* w) { return hostcall::KRAppAddStartPageWidget(w); },
         "KRAppAddStartPageWidget with a widget that is not alive"},
        {"preference page",
         [this](QWidget* w) {
             CHostPreferenceDialog dialog(host.get(), host->MainWindow());
             return hostcall::KRAppAddPreferencePage(&dialog, w, "Page");
         },
         "KRAppAddPreferencePage with a widget that is not alive"},
        {"progress parent",
         [](QWidget* w) {
             void* progress = hostcall::KRProgressCreate(w, 0);
             if (progress)
                 hostcall::KRProgressDestroy(progress);
             return progress != nullptr;
         },
         "KRProgressCreate with a widget that is not alive"},
        {"update-handler object",
         [](QWidget* w) {
             return hostcall::KRUIRegisterUpdateHandler(w, "Object", &g_madeEarly, "1stop()");
         },
         "KRUIRegisterUpdateHandler with an object that is not alive"},
        // The box still comes, answered, without its parent.
        {"message-box parent",
         [this](QWidget* w) {
             host->ExpectMessageBox("Box", -1, KR_MB_OK);
             EXPECT_EQ(hostcall::KRSysShowMessageBox("Box", KR_MB_OK, 1, "Title", 0, w), KR_MB_OK);
             return host->MessageBoxes().last().parent != nullptr;
         },
         "KRSysShowMessageBox with a widget that is not alive"},
    };
    for (QWidget* w : {bad.dead, bad.madeUp()}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (w == bad.dead ? " dead" : " made up"));
            const int faults = host->Faults().size();
            const int entries = host->Journal().size();
            EXPECT_FALSE(c.call(w));
            ASSERT_EQ(host->Faults().size(), faults + 1);
            EXPECT_EQ(host->Faults().last(), c.fault);
            // Journalled by its address.
            ASSERT_GT(host->Journal().size(), entries);
            const QJsonArray args = host->Journal().at(entries).value("args").toArray();
            const QString address = QString("0x%1").arg(quintptr(w), 0, 16);
            EXPECT_TRUE(args.contains(address)) << QJsonDocument(args).toJson().constData();
        }
    }
    // A live widget is journalled by name, and taken.
    QWidget* button = new QWidget;
    button->setObjectName("LiveButton");
    const int entries = host->Journal().size();
    EXPECT_TRUE(hostcall::KRToolbarPanelAddWidget(panel, button, -1));
    EXPECT_EQ(host->Journal().at(entries).value("args").toArray().at(1).toString(), "LiveButton");
    EXPECT_EQ(host->Faults().size(), 2 * int(std::size(cases)));
    EXPECT_TRUE(host->UpdateHandlers().isEmpty());
    EXPECT_EQ(host->MessageBoxes().size(), 2);
}

// Receivers are objects of any kind, not only widgets: one that is dead or
// made up is named, one made before the host is taken.
TEST_F(HostFaults, DeadOrMadeUpReceiversAreNamed) {
    _t_KR_RibbonGroup* group =
        hostcall::KRRibbonAddGroup(hostcall::KRRibbonGetPage("Ribbon_Page_Share"), "G", "Group");
    ASSERT_NE(group, nullptr);
    QWidget* button = new QWidget(host->MainWindow());
    auto* dead = new QObject;
    delete dead;
    alignas(QObject) char zeros[sizeof(QObject)] = {};
    QObject* madeUp = reinterpret_cast<QObject*>(zeros);
    auto ribbon = [group](QObject* receiver, QObject* updateReceiver) {
        _KR_RibbonActionInfo_ info;
        info.m_strName = "Action";
        info.m_pReceiver = receiver;
        info.m_pszSlot = "1stop()";
        info.m_pUpdateReceiver = updateReceiver;
        info.m_pszUpdateSlot = "1stop()";
        return hostcall::KRRibbonAddAction(group, &info, 0, 1) != nullptr;
    };
    struct Case {
        const char* name;
        std::function<bool(QObject*)> call;  // true when the host took it
        QString fault;
    };
    const Case cases[] = {
        {"update receiver",
         [button](QObject* o) {
             return hostcall::KRUIRegisterUpdateHandler(button, "Button", o, "1stop()");
         },
         "KRUIRegisterUpdateHandler with a receiver that is not alive"},
        {"update object",
         [](QObject* o) {
             return hostcall::KRUIRegisterUpdateHandler(o, "Object", &g_madeEarly, "1stop()");
         },
         "KRUIRegisterUpdateHandler with an object that is not alive"},
        {"ribbon receiver", [&](QObject* o) { return ribbon(o, &g_madeEarly); },
         "KRRibbonAddAction with a receiver that is not alive"},
        {"ribbon update receiver", [&](QObject* o) { return ribbon(&g_madeEarly, o); },
         "KRRibbonAddAction with a receiver that is not alive"},
    };
    for (QObject* o : {dead, madeUp}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (o == dead ? " dead" : " made up"));
            const int faults = host->Faults().size();
            EXPECT_FALSE(c.call(o));
            ASSERT_EQ(host->Faults().size(), faults + 1);
            EXPECT_EQ(host->Faults().last(), c.fault);
        }
    }
    EXPECT_TRUE(host->UpdateHandlers().isEmpty());
    EXPECT_TRUE(host->RibbonActions().isEmpty());
    // Live ones, made before the host or after it, are taken.
    QTimer later;
    for (QObject* o : {&g_madeEarly, &later}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " alive");
            EXPECT_TRUE(c.call(o));
        }
    }
    EXPECT_EQ(host->Faults().size(), 2 * int(std::size(cases)));
}

// A null action record, tool-bar widget or start page: a reader would use it
// at once, so each is a fault and nothing is added.
TEST_F(HostFaults, NullRecordsAreFaults) {
    _t_KR_RibbonGroup* group =
        hostcall::KRRibbonAddGroup(hostcall::KRRibbonGetPage("Ribbon_Page_Share"), "G", "Group");
    ASSERT_NE(group, nullptr);
    _t_KR_ToolbarPanel* panel =
        hostcall::KRToolbarAddPanel(hostcall::KRToolbarGetTab("Share"), "P", -1);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(hostcall::KRRibbonAddAction(group, nullptr, 0, 1), nullptr);
    EXPECT_FALSE(hostcall::KRToolbarPanelAddWidget(panel, nullptr, -1));
    EXPECT_FALSE(hostcall::KRAppAddStartPageWidget(nullptr));
    {
        CHostPreferenceDialog dialog(host.get(), host->MainWindow());
        EXPECT_FALSE(hostcall::KRAppAddPreferencePage(&dialog, nullptr, "Page"));
    }
    EXPECT_EQ(host->Faults(), QStringList({"KRRibbonAddAction without an action record",
                                           "KRToolbarPanelAddWidget without a widget",
                                           "KRAppAddStartPageWidget without a widget",
                                           "KRAppAddPreferencePage without a widget"}));
    EXPECT_TRUE(host->RibbonActions().isEmpty());
    EXPECT_FALSE(host->CheckAtEnd());
}

// A closed document keeps its record, so that no later document takes its
// address and calls on it are still named, but not its bytes.
TEST_F(HostFaults, ClosedDocumentsKeepTheirAddressNotTheirBytes) {
    QTemporaryDir dir;
    const QString path = dir.filePath("big.pdf");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(QByteArray(1 << 20, 'x')), 1 << 20);
    f.close();
    QList<_t_KR_Document*> closed;
    for (int i = 0; i < 5; ++i) {
        _t_KR_Document* doc = hostcall::KRDocOpenFromFile(path.toStdWString().c_str(), L"", 1, 0);
        ASSERT_NE(doc, nullptr);
        EXPECT_FALSE(closed.contains(doc));
        EXPECT_EQ(doc->bytes.size(), 1 << 20);
        ASSERT_TRUE(hostcall::KRDocClose(doc, 0, 1, 0));
        // Still the host's record, without the bytes.
        EXPECT_TRUE(doc->bytes.isNull());
        EXPECT_EQ(doc->path, path);
        closed << doc;
    }
    EXPECT_FALSE(hostcall::KRDocIsModified(closed.first()));
    EXPECT_EQ(host->Faults(),
              QStringList{"KRDocIsModified on a document that is no longer open (" + path + ")"});
}

struct Places {
    static inline int made = 0;
    static QWidget* NoPage(QWidget*, void*) {
        ++made;
        return nullptr;
    }
    static QWidget* Page(QWidget* parent, void* client) {
        ++made;
        auto* page = new QWidget(parent);
        page->setObjectName(static_cast<const char*>(client));
        return page;
    }
    // Its place goes while the page is being made (the user removes it while
    // the create procedure waits in a loop of its own).
    static QWidget* RemovedWhileMade(QWidget* parent, void*) {
        ++made;
        CKRHost::Current()->RemoveOpenPlace("Going");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return new QWidget(parent);
    }
    static void Destroy(QWidget* page, void*) {
        if (page)
            page->deleteLater();
    }
};

// A place whose create gives no page is asked again each time it is chosen,
// in the one area it has among the Open pages.
TEST_F(HostFaults, APlaceWithoutAPageHasOneArea) {
    Places::made = 0;
    ASSERT_GE(hostcall::KRAppAddBackstageOpenPlace(nullptr, 0, QIcon(), "Empty", "k",
                                                   &Places::NoPage, &Places::Destroy, nullptr),
              0);
    QStackedWidget* pages = host->MainWindow()->OpenPlacePages();
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(host->ChooseOpenPlace("Empty"), nullptr);
    EXPECT_EQ(Places::made, 100);
    EXPECT_EQ(pages->count(), 1);
    EXPECT_EQ(host->ShownOpenPlace(), "Empty");
    EXPECT_TRUE(host->RemoveOpenPlace("Empty"));
    EXPECT_EQ(pages->count(), 0);
    EXPECT_TRUE(host->Faults().isEmpty());
}

// The same in the Save As dialog: one holder for the place, however often
// its create gives no page.
TEST_F(HostFaults, ASaveAsPlaceWithoutAPageHasOneHolder) {
    Places::made = 0;
    CHostSaveAsDialog dialog(host.get(), host->MainWindow());
    ASSERT_GE(hostcall::KRAppAddSaveAsPlace(&dialog, nullptr, 0, QIcon(), "Empty", "k",
                                            &Places::NoPage, nullptr, nullptr),
              0);
    const auto widgets = [&dialog] {
        return dialog.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size();
    };
    const int before = widgets();
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(dialog.ChoosePlace("Empty"), nullptr);
    EXPECT_EQ(Places::made, 100);
    EXPECT_EQ(widgets(), before + 1);
    EXPECT_TRUE(host->Faults().isEmpty());
}

// A place without a destroy procedure: nothing of the plug-in's will delete
// its page, so the page goes with its area.
TEST_F(HostFaults, ARemovedPlaceWithoutADestroyTakesItsPage) {
    static const char name[] = "PageA";
    ASSERT_GE(hostcall::KRAppAddBackstageOpenPlace(nullptr, 0, QIcon(), "A", "k", &Places::Page,
                                                   nullptr, const_cast<char*>(name)),
              0);
    QPointer<QWidget> page = host->ChooseOpenPlace("A");
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(host->RemoveOpenPlace("A"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(page.isNull());
    EXPECT_TRUE(host->MainWindow()->OpenPlacePages()->findChildren<QWidget*>().isEmpty());
    EXPECT_TRUE(host->Faults().isEmpty());
}

// A create that returns after the user chose another place (it waited in a
// loop of its own, where the choice came): the later choice stays in front.
TEST_F(HostFaults, ASlowCreateLeavesTheLaterChoiceInFront) {
    static const char other[] = "PageOther";
    struct Slow {
        static QWidget* Create(QWidget* parent, void*) {
            EXPECT_NE(CKRHost::Current()->ChooseOpenPlace("Other"), nullptr);
            auto* page = new QWidget(parent);
            page->setObjectName("PageSlow");
            return page;
        }
    };
    ASSERT_GE(hostcall::KRAppAddBackstageOpenPlace(nullptr, 0, QIcon(), "Other", "k", &Places::Page,
                                                   &Places::Destroy, const_cast<char*>(other)),
              0);
    ASSERT_GE(hostcall::KRAppAddBackstageOpenPlace(nullptr, 0, QIcon(), "Slow", "k", &Slow::Create,
                                                   &Places::Destroy, nullptr),
              0);
    QWidget* page = host->ChooseOpenPlace("Slow");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->objectName(), "PageSlow");
    QWidget* front = host->MainWindow()->OpenPlacePages()->currentWidget();
    ASSERT_NE(front, nullptr);
    EXPECT_NE(front->findChild<QWidget*>("PageOther"), nullptr);
    EXPECT_EQ(host->ShownOpenPlace(), "Other");
    // Chosen again, it comes to the front.
    EXPECT_EQ(host->ChooseOpenPlace("Slow"), page);
    EXPECT_EQ(host->MainWindow()->OpenPlacePages()->currentWidget(), page->parentWidget());
    EXPECT_EQ(host->ShownOpenPlace(), "Slow");
    EXPECT_TRUE(host->Faults().isEmpty());
}

// Removing a place takes its area away: the Open pages then show another
// place's page, or none, and the shown place says which.
TEST_F(HostFaults, ARemovedPlaceIsNoLongerShown) {
    static const char a[] = "PageA", b[] = "PageB";
    for (const char* title : {"A", "B"})
        ASSERT_GE(hostcall::KRAppAddBackstageOpenPlace(nullptr, 0, QIcon(), title, "k",
                                                       &Places::Page, &Places::Destroy,
                                                       const_cast<char*>(title[0] == 'A' ? a : b)),
                  0);
    QStackedWidget* pages = host->MainWindow()->OpenPlacePages();
    auto shown = [pages] {
        QWidget* holder = pages->currentWidget();
        QWidget* page =
            holder ? holder->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
        return page ? page->objectName() : QString();
    };
    ASSERT_NE(host->ChooseOpenPlace("B"), nullptr);
    ASSERT_NE(host->ChooseOpenPlace("A"), nullptr);
    EXPECT_EQ(shown(), "PageA");
    EXPECT_TRUE(host->RemoveOpenPlace("A"));
    EXPECT_EQ(pages->count(), 1);
    EXPECT_EQ(shown(), "PageB");
    EXPECT_EQ(host->ShownOpenPlace(), "B");
    EXPECT_TRUE(host->RemoveOpenPlace("B"));
    EXPECT_EQ(pages->count(), 0);
    EXPECT_EQ(host->ShownOpenPlace(), QString());
    EXPECT_TRUE(host->Faults().isEmpty());
}

// A place removed while its create procedure runs keeps the area that
// procedure is filling until it returns; then both go.
TEST_F(HostFaults, APlaceRemovedWhileItsPageIsMade) {
    Places::made = 0;
    ASSERT_GE(
        hostcall::KRAppAddBackstageOpenPlace(nullptr, 0, QIcon(), "Going", "k",
                                             &Places::RemovedWhileMade, &Places::Destroy, nullptr),
        0);
    QStackedWidget* pages = host->MainWindow()->OpenPlacePages();
    EXPECT_EQ(host->ChooseOpenPlace("Going"), nullptr);
    EXPECT_EQ(Places::made, 1);
    EXPECT_TRUE(host->OpenPlaces().isEmpty());
    EXPECT_EQ(pages->count(), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(pages->findChildren<QWidget*>().isEmpty());
    EXPECT_TRUE(host->Faults().isEmpty());
}

// Without keeping, the host holds no entry: the journal file (when there is
// one) gets each as it comes, and only the names of the calls are noted.
TEST(HostJournal, KeptOnlyWhenAskedFor) {
    kvTestApp();
    QTemporaryDir dir;
    struct Row {
        const char* name;
        bool keep;
        bool file;
    };
    const Row rows[] = {{"kept", true, false}, {"file only", false, true}, {"none", false, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CKRHost::Options options = FreshHostOptions();
        options.keepJournal = row.keep;
        const QString file = dir.filePath(QString("%1.jsonl").arg(row.name));
        if (row.file)
            options.journalFile = file;
        CKRHost host(options);
        host.SetPID(&HostTest::s_pid);
        for (int i = 0; i < 100; ++i)
            EXPECT_NE(hostcall::KRToolbarGetTab("Share"), nullptr);
        EXPECT_EQ(host.Journal().size(), row.keep ? 100 : 0);
        EXPECT_TRUE(host.Journaled("KRToolbarGetTab"));
        EXPECT_FALSE(host.Journaled("KRRibbonGetPage"));
        QFile written(file);
        if (!row.file) {
            EXPECT_FALSE(written.exists());
            continue;
        }
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        int calls = 0;
        for (const QByteArray& line : written.readAll().split('\n'))
            calls +=
                QJsonDocument::fromJson(line).object().value("fn").toString() == "KRToolbarGetTab";
        EXPECT_EQ(calls, 100);
    }
}

}  // namespace
