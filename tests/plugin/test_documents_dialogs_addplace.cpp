// The "Add a service" dialog and its last-entered locations in the host
// settings: what it offers, when Next is enabled, what it records and returns.
#include <QAbstractItemView>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QTest>
#include <QUrl>

#include "CAddSPPlaceDlg.h"
#include "KRHostCalls.h"
#include "ModalAnswerer.h"
#include "documents_dialogs_util.h"

namespace {

const QString kSection = "SharePoint/LastEnterLocation";

QComboBox* Combo(QWidget* dlg) {
    return dlg->findChild<QComboBox*>("CMB_URL");
}
bool NextEnabled(QWidget* dlg) {
    return dlg->findChild<QPushButton*>("PB_OK")->isEnabled();
}
// Types as a user does, replacing what the field holds.
void Type(QWidget* dlg, const QString& text) {
    QLineEdit* edit = Combo(dlg)->lineEdit();
    // The field's completer only follows typing while the field has focus, and
    // a dialog just shown may not be the active window yet on a loaded machine.
    QApplication::setActiveWindow(dlg);
    edit->setFocus(Qt::OtherFocusReason);
    if (!QTest::qWaitFor([edit] { return edit->hasFocus(); }, 5000))
        ADD_FAILURE() << "the URL field never got the focus";
    if (!edit->text().isEmpty()) {
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
    }
    TypeInto(edit, text);
}
QStringList Items(QWidget* dlg) {
    QStringList out;
    for (int i = 0; i < Combo(dlg)->count(); ++i)
        out << Combo(dlg)->itemText(i);
    return out;
}

class AddPlaceTest : public DialogTest {
protected:
    struct Run {
        int result;
        QString url;
    };
    // Runs the dialog as its launcher does, answered by `answer`.
    Run RunDialog(const std::function<void(QWidget*)>& answer) {
        CAddSPPlaceDlg dlg(KRAppGetMainFrameWnd());
        ModalAnswerer answerer;
        answerer.expect("OpenOnlineDialog", answer);
        const int result = dlg.exec();
        EXPECT_TRUE(answerer.done());
        return {result, dlg.GetURL()};
    }
    Run TypeAndNext(const QString& text) {
        return RunDialog([&](QWidget* dlg) {
            Type(dlg, text);
            ModalAnswerer::click(dlg, "PB_OK");
        });
    }
    int JournalIndex(const QString& fn, int from = 0) const {
        const QStringList names = host->JournalNames();
        return names.indexOf(fn, from);
    }
};

TEST_F(AddPlaceTest, FormAsDesigned) {
    CAddSPPlaceDlg dlg(KRAppGetMainFrameWnd());
    EXPECT_EQ(dlg.objectName(), "OpenOnlineDialog");
    EXPECT_EQ(dlg.windowTitle(), "Add a service");
    EXPECT_EQ(dlg.size(), QSize(484, 183));
    EXPECT_EQ(dlg.parentWidget(), KRAppGetMainFrameWnd());
    EXPECT_EQ(ModalAnswerer::text(&dlg, "LB_Tip"),
              "Type the URL you would like to use to sign in.");
    EXPECT_EQ(ModalAnswerer::text(&dlg, "pushButton"), "Cancel");
    EXPECT_EQ(ModalAnswerer::text(&dlg, "PB_OK"), "Next");
    EXPECT_TRUE(dlg.findChild<QPushButton*>("PB_OK")->isDefault());
    EXPECT_TRUE(Combo(&dlg)->isEditable());
    // An empty section: nothing offered, an empty field, Next disabled.
    EXPECT_EQ(Combo(&dlg)->count(), 0);
    EXPECT_EQ(Combo(&dlg)->currentText(), "");
    EXPECT_FALSE(NextEnabled(&dlg));
    EXPECT_EQ(dlg.GetURL(), "");
}

// What the user types, whether Next is then enabled, and what a click on it
// returns and records (the clock stands at 1700000000).
TEST_F(AddPlaceTest, TypedURLs) {
    struct Case {
        const char* typed;
        bool enabled;
        int result;            // after clicking Next when enabled, else Cancel
        QString url;           // the dialog's URL at the end
        QString stored;        // "": nothing recorded
        bool refused = false;  // the "Invalid URL" box after Next; the dialog stays
    } cases[] = {
        {"   ", false, 0, "", ""},
        {"x", true, 1, "https://x", "https://x"},
        {"  https://Host/Sites/S  ", true, 1, "https://host/sites/s", "https://host/sites/s"},
        {"HOST/Sites/S", true, 1, "https://host/sites/s", "https://host/sites/s"},
        {"http://h:8080/a/", true, 1, "http://h:8080/a/", "http://h:8080/a/"},
        {"HTTPS:/host/x", true, 1, "https://https:/host/x", "https://https:/host/x"},
        // A no-break space is no blank: Next is enabled, but there is nothing
        // to add.
        {"\u00a0", true, 0, "", ""},
        {"https://User:Secret@Host:8443/sites/s", true, 1, "https://host:8443/sites/s",
         "https://host:8443/sites/s"},
        {"user:secret@host/sites/s", true, 1, "https://host/sites/s", "https://host/sites/s"},
        {"frank:s@cret@host:8443/sites/a", true, 1, "https://host:8443/sites/a",
         "https://host:8443/sites/a"},
        // "://" later in a text without a scheme: still read with "https://"
        {"u8:secret@host:8443/sites/third?r=https://x", true, 1,
         "https://host:8443/sites/third?r=https://x", "https://host:8443/sites/third?r=https://x"},
        // a port Qt cannot read
        {"u8:secret@host:port/sites/third?r=https://x", true, 0,
         "u8:secret@host:port/sites/third?r=https://x", "", true},
        // an "@" left past the server: a password holding "?", "#", "/" or
        // "@" may stand there
        {"https://frank:secret?x@host/sites/a", true, 0, "https://frank:secret?x@host/sites/a", "",
         true},
        {"https://frank:secret#x@host/sites/a", true, 0, "https://frank:secret#x@host/sites/a", "",
         true},
        {"https://frank:Secret/x@Host/sites/a", true, 0, "https://frank:secret/x@host/sites/a", "",
         true},
        {"frank:s@secret/x@host/sites/a", true, 0, "frank:s@secret/x@host/sites/a", "", true},
        {"https://host/sites/mail@example.com/x", true, 0, "https://host/sites/mail@example.com/x",
         "", true},
        {"https://host/sites/mail%40example.com/x", true, 1,
         "https://host/sites/mail%40example.com/x", "https://host/sites/mail%40example.com/x"},
        // Characters that Qt folds into "@" when it reads the server part,
        // and "%40" there: the rest, password included, would stay in the
        // text; without a port the user name would be the host.
        {"https://frank:pw\uff20127.0.0.1:42533/sites/s", true, 0,
         "https://frank:pw\uff20127.0.0.1:42533/sites/s", "", true},
        {"https://frank:pw\ufe6b127.0.0.1:42533/sites/s", true, 0,
         "https://frank:pw\ufe6b127.0.0.1:42533/sites/s", "", true},
        {"https://frank:pw\uff20host/sites/s", true, 0, "https://frank:pw\uff20host/sites/s", "",
         true},
        {"https://frank\uff20host/sites/s", true, 0, "https://frank\uff20host/sites/s", "", true},
        // a whole address in full-width forms, as an input method gives it
        {"\uff48\uff54\uff54\uff50\uff53\uff1a\uff0f\uff0f\uff46\uff52\uff41\uff4e\uff4b"
         "\uff1a\uff50\uff57\uff20\uff48\uff4f\uff53\uff54\uff1a\uff14\uff12\uff15\uff13"
         "\uff13\uff0f\uff53",
         true, 0,
         "\uff48\uff54\uff54\uff50\uff53\uff1a\uff0f\uff0f\uff46\uff52\uff41\uff4e\uff4b"
         "\uff1a\uff50\uff57\uff20\uff48\uff4f\uff53\uff54\uff1a\uff14\uff12\uff15\uff13"
         "\uff13\uff0f\uff53",
         "", true},
        {"https://frank:pw%40127.0.0.1:42533/sites/s", true, 0,
         "https://frank:pw%40127.0.0.1:42533/sites/s", "", true},
        {"https://frank%40host/sites/s", true, 0, "https://frank%40host/sites/s", "", true},
        // ports Qt cannot read, and backslashes for slashes
        {"https://127.0.0.1:99999/", true, 0, "https://127.0.0.1:99999/", "", true},
        {"https://127.0.0.1:65536/", true, 0, "https://127.0.0.1:65536/", "", true},
        {"https://127.0.0.1:42533x/", true, 0, "https://127.0.0.1:42533x/", "", true},
        {"https://127.0.0.1:42533\\sites\\third", true, 0, "https://127.0.0.1:42533\\sites\\third",
         "", true},
        {"https://127.0.0.1\\sites\\third", true, 0, "https://127.0.0.1\\sites\\third", "", true},
        // a ".." segment would be resolved before it is sent
        {"https://host/sites/../x", true, 0, "https://host/sites/../x", "", true},
        {"https://host/sites/%2E%2e/x", true, 0, "https://host/sites/%2e%2e/x", "", true},
        // what Qt reads as a host with an optional port
        {"https://127.0.0.1:65535/", true, 1, "https://127.0.0.1:65535/",
         "https://127.0.0.1:65535/"},
        {"https://[::1]:8443/sites/s", true, 1, "https://[::1]:8443/sites/s",
         "https://[::1]:8443/sites/s"},
        {"https://example\u3002com/x", true, 1, "https://example\u3002com/x",
         "https://example\u3002com/x"},
        {"https://host/sites/a..b/.../x", true, 1, "https://host/sites/a..b/.../x",
         "https://host/sites/a..b/.../x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        host->Settings().RemoveSection(kSection);
        if (c.refused)
            host->ExpectMessageBox("Invalid URL. Please check the URL and try again.",
                                   KR_ICON_INFORMATION, KR_MB_OK);
        const Run run = RunDialog([&](QWidget* dlg) {
            Type(dlg, c.typed);
            EXPECT_EQ(NextEnabled(dlg), c.enabled);
            if (c.enabled)
                ModalAnswerer::click(dlg, "PB_OK");
            EXPECT_EQ(dlg->isVisible(), c.result == 0);
            if (dlg->isVisible())
                ModalAnswerer::click(dlg, "pushButton");
        });
        EXPECT_EQ(host->PendingMessageBoxes(), 0);
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(run.url, c.url);
        const Entries stored = c.stored.isEmpty() ? Entries() : Entries{{"1700000000", c.stored}};
        EXPECT_EQ(Section(kSection), stored);
    }
    QFile file(CHostSettings::FilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().toLower().contains("secret"));
}

TEST_F(AddPlaceTest, BlanksOnlyKeepNextDisabled) {
    RunDialog([](QWidget* dlg) {
        Type(dlg, "a");
        EXPECT_TRUE(NextEnabled(dlg));
        QTest::keyClick(Combo(dlg)->lineEdit(), Qt::Key_Backspace);
        EXPECT_FALSE(NextEnabled(dlg));
        Type(dlg, "  ");
        EXPECT_FALSE(NextEnabled(dlg));
        // Leading blanks are dropped as the user types.
        TypeInto(Combo(dlg)->lineEdit(), "h/ ");
        EXPECT_TRUE(NextEnabled(dlg));
        ModalAnswerer::click(dlg, "pushButton");
    });
    EXPECT_TRUE(Section(kSection).isEmpty());
}

// The user-info rule against Qt's own URL parser, and where that parser gives
// up.
TEST(AddPlaceUserInfo, RemovedFromTheAuthorityOnly) {
    const char* parsed[] = {
        "https://u:p@host/sites/s", "https://u@host:8443/", "http://a%40b:c@h/x?q=@y#@z",
        "https://host/path@x",      "https://@host/",       "https://host",
    };
    for (const char* text : parsed)
        EXPECT_EQ(CAddSPPlaceDlg::RemoveUserInfo(text),
                  QUrl(text, QUrl::StrictMode).toString(QUrl::RemoveUserInfo | QUrl::FullyEncoded))
            << text;
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"https://u:p@ho st/x", "https://ho st/x"},
        {"https://a@b@host/x", "https://host/x"},
        // no scheme: read as if "https://" stood before it
        {"no scheme@host", "host"},
        {"a@b://host/", "b://host/"},
        // the authority ends at the first "/", "?" or "#": no guess at a
        // password that holds one (the dialog refuses what is left)
        {"https://frank:hunter2?x@host/sites/a", "https://frank:hunter2?x@host/sites/a"},
        {"https://frank:pa#ss@host/sites/a?q=1#f", "https://frank:pa#ss@host/sites/a?q=1#f"},
        {"https://frank:pa/ss@host:8443/sites/a", "https://frank:pa/ss@host:8443/sites/a"},
        {"https://frank:p/a@ss@[::1]:8443/x", "https://frank:p/a@ss@[::1]:8443/x"},
        {"https://frank:pa?ss@host", "https://frank:pa?ss@host"},
        {"https://frank:pa/ss@", "https://frank:pa/ss@"},
        {"https://frank:pa/ss", "https://frank:pa/ss"},
        {"https://u4:p@pwd4/x@host/", "https://pwd4/x@host/"},
        // a host with its port, or alone: an "@" later is the path's or the query's
        {"https://host:8443/sites/a/mail@example.com/f.pdf",
         "https://host:8443/sites/a/mail@example.com/f.pdf"},
        {"https://[::1]:8443/a@b/", "https://[::1]:8443/a@b/"},
        {"https://host/sites/a@b?c@d#e@f", "https://host/sites/a@b?c@d#e@f"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CAddSPPlaceDlg::RemoveUserInfo(c.in), c.out) << c.in;
}

TEST_F(AddPlaceTest, OffersTheStoredURLsOldestFirstAndShowsTheLast) {
    Fill(kSection, {{"100", "https://a/"},
                    {"101", ""},
                    {"102", "https://unreadable/"},
                    {"103", "https://c/"}});
    // A value the host cannot read counts as an entry but is not offered.
    using ReadProc = bool (*)(const wchar_t*, const wchar_t*, _t_KZ_WideString**);
    static ReadProc s_read;
    s_read = reinterpret_cast<ReadProc>(host->Lookup(46, 7, host->PID()));
    host->Override(
        46, 7,
        reinterpret_cast<void*>(+[](const wchar_t* s, const wchar_t* k, _t_KZ_WideString** v) {
            return std::wstring(k) != L"102" && s_read(s, k, v);
        }));
    const Run run = RunDialog([&](QWidget* dlg) {
        EXPECT_EQ(Items(dlg), QStringList({"https://a/", "https://c/"}));
        EXPECT_EQ(Combo(dlg)->currentText(), "https://c/");
        EXPECT_TRUE(NextEnabled(dlg));
        CheckWindow(dlg, "add_a_service");
        s_now = 200;
        ModalAnswerer::click(dlg, "PB_OK");
    });
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.url, "https://c/");
    // Confirmed again, it moves to the newest place under a new name.
    EXPECT_EQ(Section(kSection), Entries({{"100", "https://a/"},
                                          {"101", ""},
                                          {"102", "https://unreadable/"},
                                          {"200", "https://c/"}}));
    host->Override(46, 7, nullptr);
}

// A stored location with an "@" past its server, also a look-alike one (kept
// whole by an earlier version, a password may stand there), is neither
// offered nor kept, nor is one that Next would refuse. The field shows the
// newest location left.
TEST_F(AddPlaceTest, StoredLocationsWithAnAtAreDropped) {
    Fill(kSection, {{"100", "https://a/"},
                    {"101", "https://u1:1234?pwa1@host/x"},
                    {"102", "https://b/mail%40x/"},
                    {"103", "https://u2:pwb2\uff20host:42533/x"},
                    {"104", "https://host:99999/x"},
                    {"105", "https://host/sites/mail@example.com/x"}});
    const Run run = RunDialog([](QWidget* dlg) {
        EXPECT_EQ(Items(dlg), QStringList({"https://a/", "https://b/mail%40x/"}));
        EXPECT_EQ(Combo(dlg)->lineEdit()->text(), "https://b/mail%40x/");
        QTest::keyClick(dlg, Qt::Key_Escape);
    });
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.url, "https://b/mail%40x/");
    EXPECT_EQ(Section(kSection), Entries({{"100", "https://a/"}, {"102", "https://b/mail%40x/"}}));
}

// When the newest entry offers nothing, the field shows the newest offered.
TEST_F(AddPlaceTest, LastEntryEmptyShowsTheNewestOffered) {
    Fill(kSection, {{"100", "https://a/"}, {"101", "https://b/"}, {"102", ""}});
    const Run run = RunDialog([](QWidget* dlg) {
        EXPECT_EQ(Items(dlg), QStringList({"https://a/", "https://b/"}));
        EXPECT_EQ(Combo(dlg)->lineEdit()->text(), "https://b/");
        EXPECT_TRUE(NextEnabled(dlg));
        QTest::keyClick(dlg, Qt::Key_Escape);
    });
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.url, "https://b/");
}

// Choosing a stored location takes its URL, also the first one, whose index
// is already current while the field shows the newest.
TEST_F(AddPlaceTest, ChoosingAStoredLocation) {
    for (int pick : {0, 1, 2}) {
        SCOPED_TRACE(pick);
        host->Settings().RemoveSection(kSection);
        Fill(kSection, {{"100", "https://a/"}, {"101", "https://b/"}, {"102", "https://c/"}});
        const QString picked = QString("https://%1/").arg(QChar('a' + pick));
        const Run run = RunDialog([&](QWidget* dlg) {
            QComboBox* combo = Combo(dlg);
            EXPECT_EQ(combo->lineEdit()->text(), "https://c/");
            combo->showPopup();
            combo->view()->setCurrentIndex(combo->model()->index(pick, 0));
            QTest::keyClick(combo->view(), Qt::Key_Return);
            EXPECT_EQ(combo->lineEdit()->text(), picked);
            s_now = 300 + pick;
            ModalAnswerer::click(dlg, "PB_OK");
        });
        EXPECT_EQ(run.result, 1);
        EXPECT_EQ(run.url, picked);
        EXPECT_EQ(Section(kSection).last(), qMakePair(QString::number(300 + pick), picked));
        EXPECT_EQ(Section(kSection).size(), 3);
    }
}

// Return in the field is Next.
TEST_F(AddPlaceTest, ReturnInTheFieldIsNext) {
    const Run run = RunDialog([](QWidget* dlg) {
        Type(dlg, " Https://H/s ");
        QTest::keyClick(Combo(dlg)->lineEdit(), Qt::Key_Return);
    });
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.url, "https://h/s");
    EXPECT_EQ(Section(kSection), Entries({{"1700000000", "https://h/s"}}));
}

// The field completes a typed URL from the stored ones; Next takes what the
// field shows, and what is left after the completion is deleted.
TEST_F(AddPlaceTest, CompletedURLIsTheOneTaken) {
    Fill(kSection, {{"100", "https://abc/"}, {"101", "https://x/"}});
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        const Run run = RunDialog([&](QWidget* dlg) {
            Type(dlg, "https://ab");
            QLineEdit* edit = Combo(dlg)->lineEdit();
            EXPECT_EQ(edit->text(), "https://abc/");
            EXPECT_EQ(edit->selectedText(), "c/");
            if (!keep)
                QTest::keyClick(edit, Qt::Key_Delete);
            s_now = keep ? 200 : 201;
            ModalAnswerer::click(dlg, "PB_OK");
        });
        EXPECT_EQ(run.url, keep ? "https://abc/" : "https://ab");
        EXPECT_EQ(Section(kSection).last().second, run.url);
    }
}

// Recording: a repeated URL moves, the eleventh evicts the oldest after the
// new entry is written, more than ten foreign entries are left alone.
TEST_F(AddPlaceTest, RecordingKeepsTenDistinctURLs) {
    Entries ten;
    for (int i = 0; i < 10; ++i)
        ten.append({QString::number(100 + i), QString("https://s%1/").arg(i)});
    struct Case {
        const char* name;
        Entries before;
        QString typed;
        Entries after;
    } cases[] = {
        {"repeated, other case",
         {{"100", "https://a/"}, {"101", "https://b/"}},
         "HTTPS://A/",
         {{"101", "https://b/"}, {"500", "https://a/"}}},
        {"eleventh", ten, "https://new/", ten.mid(1) + Entries{{"500", "https://new/"}}},
        {"repeated among ten", ten, "https://s5/",
         ten.mid(0, 5) + ten.mid(6) + Entries{{"500", "https://s5/"}}},
        {"twelve foreign", ten + Entries{{"110", "https://x/"}, {"111", "https://y/"}},
         "https://new/",
         ten + Entries{{"110", "https://x/"}, {"111", "https://y/"}, {"500", "https://new/"}}},
        {"no scheme repeated", {{"100", "https://h/s"}}, "h/s", {{"500", "https://h/s"}}},
        {"user info repeated",
         {{"100", "https://h/s"}},
         "https://me:pw@h/s",
         {{"500", "https://h/s"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host->Settings().RemoveSection(kSection);
        Fill(kSection, c.before);
        s_now = 500;
        const int from = host->JournalNames().size();
        const Run run = TypeAndNext(c.typed);
        EXPECT_EQ(run.result, 1);
        EXPECT_EQ(Section(kSection), c.after);
        // Written first, removed after.
        const int write = JournalIndex("KRRegistryWriteString", from);
        const int remove = JournalIndex("KRRegistryRemoveEntry", from);
        EXPECT_GE(write, 0);
        if (remove >= 0) {
            EXPECT_LT(write, remove);
        }
    }
}

// A refused write loses nothing: the older entry of the same URL stays and
// nothing is evicted; the dialog still hands the URL on.
TEST_F(AddPlaceTest, RefusedWriteLosesNothing) {
    Entries ten;
    for (int i = 0; i < 10; ++i)
        ten.append({QString::number(100 + i), QString("https://s%1/").arg(i)});
    for (const QString& typed : {QString("https://s3/"), QString("https://new/")}) {
        SCOPED_TRACE(typed.toStdString());
        host->Settings().RemoveSection(kSection);
        Fill(kSection, ten);
        host->Settings().FailWrites(-1);
        const Run run = TypeAndNext(typed);
        host->Settings().FailWrites(0);
        EXPECT_EQ(run.result, 1);
        EXPECT_EQ(run.url, typed);
        EXPECT_EQ(Section(kSection), ten);
        EXPECT_EQ(JournalIndex("KRRegistryRemoveEntry"), -1);
    }
}

// Two runs within one second share the entry name: the later URL replaces
// the earlier one, and the section does not grow.
TEST_F(AddPlaceTest, SameSecondSharesTheEntryName) {
    s_now = 600;
    EXPECT_EQ(TypeAndNext("https://a/").result, 1);
    EXPECT_EQ(TypeAndNext("https://b/").result, 1);
    EXPECT_EQ(Section(kSection), Entries({{"600", "https://b/"}}));
    EXPECT_EQ(TypeAndNext("https://b/").result, 1);
    EXPECT_EQ(Section(kSection), Entries({{"600", "https://b/"}}));
    s_now = 601;
    EXPECT_EQ(TypeAndNext("https://c/").result, 1);
    EXPECT_EQ(Section(kSection), Entries({{"600", "https://b/"}, {"601", "https://c/"}}));
}

TEST_F(AddPlaceTest, EntryNamedByTheSystemClock) {
    CUtility::s_pfnNowSecs = nullptr;
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    EXPECT_EQ(TypeAndNext("https://h/").result, 1);
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    const Entries stored = Section(kSection);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().first, QString::number(stored.first().first.toLongLong()));
    EXPECT_GE(stored.first().first.toLongLong(), before);
    EXPECT_LE(stored.first().first.toLongLong(), after);
}

// Cancel, Escape and the close button write nothing and return 0.
TEST_F(AddPlaceTest, CancelledWritesNothing) {
    Fill(kSection, {{"100", "https://a/"}});
    const std::function<void(QWidget*)> ways[] = {
        [](QWidget* dlg) { ModalAnswerer::click(dlg, "pushButton"); },
        [](QWidget* dlg) { QTest::keyClick(dlg, Qt::Key_Escape); },
        [](QWidget* dlg) { dlg->close(); },
    };
    for (const auto& way : ways) {
        const int from = host->JournalNames().size();
        const Run run = RunDialog([&](QWidget* dlg) {
            Type(dlg, "https://typed/");
            way(dlg);
        });
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(Section(kSection), Entries({{"100", "https://a/"}}));
        const QStringList calls = host->JournalNames().mid(from);
        EXPECT_FALSE(calls.contains("KRRegistryWriteString")) << calls.join(",").toStdString();
        EXPECT_FALSE(calls.contains("KRRegistryRemoveEntry"));
    }
}

// The locations outlive the process: a host started on the saved settings
// offers them.
TEST_F(AddPlaceTest, LocationsSurviveARestart) {
    s_now = 700;
    EXPECT_EQ(TypeAndNext("https://first/").result, 1);
    s_now = 701;
    EXPECT_EQ(TypeAndNext("https://second/").result, 1);
    Restart();
    RunDialog([](QWidget* dlg) {
        EXPECT_EQ(Items(dlg), QStringList({"https://first/", "https://second/"}));
        EXPECT_EQ(Combo(dlg)->currentText(), "https://second/");
        ModalAnswerer::click(dlg, "pushButton");
    });
}

}  // namespace
