// The properties dialog and the Edit dialog over hand-made properties and open
// document records: forms, tips and read-only state, editing through the text
// strategy, OK and Cancel, for-save mode with its defaults and lent values, and
// the two launchers. Nothing here reaches a server: a record's URL points at a
// closed port, so a request sent by mistake shows as an unexpected message.
#include <QApplication>
#include <QHeaderView>
#include <QLayout>
#include <QLineEdit>
#include <QTableWidget>
#include <QTimer>
#include <functional>

#include "CDocPropertiesMgr.h"
#include "CDocPropertyDlg.h"
#include "CEditPropertyDlg.h"
#include "CResourcesMgr.h"
#include "CSPDocument.h"
#include "CURLanalyzer.h"
#include "ModalAnswerer.h"
#include "documents_dialogs_util.h"
#include "propdlg_test_util.h"

namespace {

// Host message boxes are compared with this text as a whole, so the space before the line break
// counts. OKAndCancel expects it when OK is pressed while Zeta, a required property, is empty.
const char* const kMissing =
    "The document could not be checked in because some properties are missing. \nPlease fill "
    "in document properties required by the server.";
// Expected from the double-click itself, before an Edit dialog opens, when the edited record has
// checkout state 2.
const char* const kHeld =
    "Could not update the list items as the document is checked out by another user.";
const char* const kEditTip = "Tip: Double-click a property to edit it.";
const char* const kReadOnlyTip = "Tip: This is a Read-Only File. Editing is disabled.";
const char* const kSaveTip =
    "The document will be saved with the following metadata. Double-click on a property to "
    "edit it.";

// One hand-made property for Add. The attrs text is pasted unescaped into the field definition, so
// it has to be well-formed XML attributes; value goes straight to SetValue and never passes
// through the XML.
struct Field {
    const char* type;
    const char* name;
    const char* attrs;  // extra attributes of the field definition
    const char* value;
    const char* def;  // null: no Default element
};

// The fields most cases use: a required text with MaxLength 10 and a default,
// an optional text, a text without "Required", and a plain (computed) one.
const Field kFields[] = {
    {"Text", "Zeta", "Required=\"TRUE\" MaxLength=\"10\"", "z1", "zz"},
    {"Text", "Title", "Required=\"FALSE\" MaxLength=\"255\"", "", nullptr},
    {"Text", "Alpha", "", "keep", nullptr},
    {"Computed", "Type", "Required=\"TRUE\"", "pdf", nullptr},
};

// Each case builds managers with Fill, either loose ones on the stack or ones owned by a record
// from Record, and opens a dialog over them. Records live in the CSPDocsManager singleton and host
// documents in m_docs, so both outlast a loop pass: cases that need a fresh start call Clean
// themselves, and TearDown clears the rest.
class PropDlgTest : public DialogTest {
protected:
    void TearDown() override {
        QApplication::restoreOverrideCursor();
        // Override cursors form a stack and each restore pops one, so this runs until the stack is
        // empty. A cursor left behind would fail a later test such as NothingToEdit, which expects
        // none.
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
        // Records go first, then the host documents some of them are attached to. The base class
        // comes last, because closing the documents still uses the host.
        CSPDocsManager::GetInstance().Clean();
        for (_t_KR_Document* doc : m_docs)
            host->Close(doc);
        DialogTest::TearDown();
    }

    // Reads the definition through the property, as the field reader does.
    void Add(CDocPropertiesMgr& m, const Field& f) {
        CDocProperty* p = m.CreateProperty(f.type, f.name);
        // A fatal assertion in this helper leaves only Add, not the test: Fill goes on with the
        // next field and the test body still runs, so later failures may just follow from this
        // one.
        ASSERT_NE(p, nullptr);
        p->SetType(f.type);
        p->SetDisplayName(f.name);
        // CreateProperty has already added the property, so Count includes it and the first field
        // is named n1, the second n2. This name differs from the display name, which is what the
        // tests pass to GetProperty.
        QByteArray xml = "<Field Name=\"n" + QByteArray::number(m.Count()) + "\" " + f.attrs + ">";
        if (f.def)
            xml += QByteArray("<Default>") + f.def + "</Default>";
        xml += "</Field>";
        unsigned error = 0;
        XMLElement field;
        field.Reset(KZXMLElementParse(xml.constData(), unsigned(xml.size()), false, &error));
        // A typing slip in attrs ends up here as a null element, and the message prints the XML
        // that failed to parse.
        ASSERT_NE(field.GetHandle(), nullptr) << xml.constData();
        WideString scratch;
        p->GetMetadataInfoFromXML(field.GetHandle(), *scratch.GetAddress());
        // Setting a value this way does not mark the property as changed. Several tests depend on
        // it, expecting IsPropsChanged to be false straight after Fill.
        p->SetValue(QString::fromUtf8(f.value));
    }
    // An empty list stands for kFields, so it cannot be used to ask for no properties. A case that
    // wants an empty manager leaves Fill out, as LocationShown does.
    void Fill(CDocPropertiesMgr& m, std::initializer_list<Field> fields = {}) {
        if (fields.size() == 0)
            for (const Field& f : kFields)
                Add(m, f);
        for (const Field& f : fields)
            Add(m, f);
    }

    // An open-document record at the URL with an empty, filled-in-place
    // manager; active in the host when asked.
    CSPDocument* Record(const QString& url, bool active = false) {
        CSPDocument* r = nullptr;
        // An active record hangs on a real host document, which is remembered in m_docs for
        // closing; the other kind exists only in the documents manager. Clean between cases drops
        // the records but leaves the host documents open until TearDown.
        if (active) {
            _t_KR_Document* doc = host->NewUnsavedDocument("%PDF-1.4");
            m_docs << doc;
            r = (new CLocalDocOpener(QString()))->AttachDocument(doc);
            host->SetActiveDocument(doc);
        } else {
            r = CSPDocsManager::GetInstance().CreateDocument();
        }
        // No URL model yet: this only makes the manager.
        EXPECT_EQ(r->GetPropertiesMgr(nullptr, true), nullptr);
        // The URL is set only after the call above. With a URL model in place
        // GetPropertiesMgr(nullptr, true) would load from the server, so the cases here fetch the
        // ready manager with PropertiesMgr() instead.
        r->SetURLanalyzer(new CURLanalyzer(url));
        return r;
    }

    QList<_t_KR_Document*> m_docs;
};

const QString kDocURL = "https://127.0.0.1:1/sites/s/Docs/a.pdf";

QStringList Column(QTableWidget* t, int column) {
    QStringList out;
    for (int row = 0; row < t->rowCount(); ++row)
        out << (t->item(row, column) ? t->item(row, column)->text() : "<none>");
    return out;
}

}  // namespace

TEST_F(PropDlgTest, PropertiesForm) {
    // The folder name contains an HTML entity as literal characters. The location label has to
    // show it undecoded, cut after the last slash, which is also why its text format is checked
    // below.
    CSPDocument* rec = Record("https://sp.example.test:8443/sites/s/R&amp;D/a.pdf");
    CDocPropertiesMgr& m = *rec->PropertiesMgr();
    Fill(m);
    // The second argument turns on for-save mode and the fourth says whether the item already
    // exists, which ForSaveDefaults varies. The table is filled by the constructor, so it can be
    // inspected before the dialog is shown.
    CDocPropertyDlg dlg(&m, false, false, false, KRAppGetMainFrameWnd());
    EXPECT_EQ(dlg.objectName(), "DocPropertyDlg");
    EXPECT_EQ(dlg.size(), QSize(666, 621));
    EXPECT_EQ(dlg.windowTitle(), "Document Properties");
    const struct {
        const char* object;
        const char* text;
    } texts[] = {{"LB_Tip", kEditTip},
                 {"LB_Location", "Location:"},
                 {"LB_LocationValue", "https://sp.example.test:8443/sites/s/R&amp;D/"},
                 {"PB_Cancel", "Cancel"},
                 {"PB_OK", "OK"}};
    for (const auto& t : texts)
        EXPECT_EQ(ModalAnswerer::text(&dlg, t.object), t.text) << t.object;
    EXPECT_EQ(dlg.findChild<QLabel*>("LB_LocationValue")->textFormat(), Qt::PlainText);
    EXPECT_TRUE(dlg.findChild<QPushButton*>("PB_OK")->isDefault());
    for (const char* layout :
         {"verticalLayout", "horizontalLayout", "horizontalLayout_2", "horizontalLayout_3"})
        EXPECT_NE(dlg.findChild<QLayout*>(layout), nullptr) << layout;
    auto* icon = dlg.findChild<QLabel*>("LB_TipIcon");
    EXPECT_EQ(icon->minimumSize(), QSize(32, 32));
    EXPECT_EQ(icon->maximumSize(), QSize(32, 32));
    // Pixmaps have no comparison of their own, so both sides are turned into images and compared
    // by content.
    EXPECT_EQ(icon->pixmap(Qt::ReturnByValue).toImage(),
              QIcon(":/imagessp/information").pixmap(32, 32).toImage());

    QTableWidget* t = dlg.findChild<QTableWidget*>("TW_DocProperty");
    ASSERT_EQ(t, dlg.GetTable());
    EXPECT_EQ(t->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(t->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(t->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(t->horizontalHeader()->defaultSectionSize(), 150);
    EXPECT_TRUE(t->horizontalHeader()->stretchLastSection());
    EXPECT_FALSE(t->verticalHeader()->isVisible());
    ASSERT_EQ(t->columnCount(), 2);
    EXPECT_EQ(t->horizontalHeaderItem(0)->text(), "Column");
    EXPECT_EQ(t->horizontalHeaderItem(1)->text(), "Value");
    // Display order, "(Required)" right after the name, the key as user data.
    EXPECT_EQ(Column(t, 0), QStringList({"Zeta(Required)", "Title", "Alpha", "Type(Required)"}));
    EXPECT_EQ(Column(t, 1), QStringList({"z1", "", "keep", "pdf"}));
    // The key is the bare display name. The "(Required)" suffix, which even the computed Type
    // gets, stays out of it, so the key still fits GetProperty.
    EXPECT_EQ(t->item(0, 0)->data(Qt::UserRole).toString(), "Zeta");
    EXPECT_EQ(t->item(3, 0)->data(Qt::UserRole).toString(), "Type");
    EXPECT_FALSE(dlg.IsReadOnly());
    Show(&dlg);
    CheckWindow(&dlg, "document_properties");
}

TEST_F(PropDlgTest, EditForm) {
    CDocPropertiesMgr m;
    // Both the name and the value look like HTML on purpose: the title label must show the tags as
    // text, and the field must show the entity as it is stored.
    Fill(m, {{"Text", "<b>Code</b>", "MaxLength=\"10\"", "v&amp;1", nullptr}});
    CDocProperty* p = m.GetProperty("<b>Code</b>");
    // The dialog takes over the strategy and deletes it, as EditLauncher verifies by counting, so
    // the pointer must not be deleted or reused here.
    CEditPropertyDlg dlg(*p, p->CreateEditStrategy(), KRAppGetMainFrameWnd());
    EXPECT_EQ(dlg.objectName(), "EditPropertyDlg");
    EXPECT_EQ(dlg.size(), QSize(411, 125));
    EXPECT_EQ(dlg.windowTitle(), "Edit");
    for (const char* layout : {"verticalLayout_2", "verticalLayout", "horizontalLayout"})
        EXPECT_NE(dlg.findChild<QLayout*>(layout), nullptr) << layout;
    QLabel* title = dlg.findChild<QLabel*>("LB_Title");
    EXPECT_EQ(title, dlg.GetTitleLabel());
    EXPECT_EQ(title->text(), "<b>Code</b>");
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_EQ(title->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    EXPECT_EQ(title->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    QLineEdit* edit = Edit(&dlg);
    EXPECT_EQ(edit, dlg.GetTitleEdit());
    EXPECT_EQ(edit->text(), "v&amp;1");
    // The whole value starts out selected, so the first key typed replaces it.
    EXPECT_EQ(edit->selectedText(), "v&amp;1");
    EXPECT_EQ(edit->maxLength(), 10);
    EXPECT_EQ(ModalAnswerer::text(&dlg, "PB_Cancel"), "Cancel");
    EXPECT_EQ(ModalAnswerer::text(&dlg, "PB_OK"), "OK");
    EXPECT_TRUE(dlg.findChild<QPushButton*>("PB_OK")->isDefault());
    Show(&dlg);
    CheckWindow(&dlg, "edit_property");
}

// The tip, the OK button and the read-only state come from the record being
// edited, never from the host's active document (here held by another user
// and without edit permission in every case).
TEST_F(PropDlgTest, TipAndReadOnlyFollowTheEditedRecord) {
    CSPDocument* active = Record("https://127.0.0.1:1/sites/s/Docs/active.pdf", true);
    active->GetStatus()->m_bNoEditPermission = true;
    // State 2 is what makes a double-click warn in CheckedOutByAnotherUser. A dialog that looked
    // at the active document would therefore show a message box in the editable cases, and the
    // check for no boxes would fail.
    active->GetStatus()->m_nCheckoutState = 2;
    struct Case {
        const char* name;
        bool forSave;
        int record;  // 0 none, 1 editable, 2 without edit permission
        const char* tip;
        const char* ok;
        bool readOnly;
    } const cases[] = {
        {"editable", false, 1, kEditTip, "OK", false},
        {"no edit permission", false, 2, kReadOnlyTip, "OK", true},
        {"no record", false, 0, kEditTip, "OK", false},
        {"for save", true, 0, kSaveTip, "Continue", false},
        {"for save, record without permission", true, 2, kSaveTip, "Continue", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A manager on the stack belongs to no record. The dialog then finds no permission or
        // checkout state to apply and stays editable.
        CDocPropertiesMgr own;
        CDocPropertiesMgr* m = &own;
        if (c.record) {
            CSPDocument* rec = Record(kDocURL);
            rec->GetStatus()->m_bNoEditPermission = c.record == 2;
            m = rec->PropertiesMgr();
        }
        Fill(*m);
        CDocPropertyDlg dlg(m, c.forSave, false, true, KRAppGetMainFrameWnd());
        EXPECT_EQ(ModalAnswerer::text(&dlg, "LB_Tip"), c.tip);
        EXPECT_EQ(ModalAnswerer::text(&dlg, "PB_OK"), c.ok);
        // For-save mode overrides the missing permission: record 2 gives a read-only dialog with
        // "OK" when forSave is false, but an editable one with "Continue" when it is true.
        EXPECT_EQ(dlg.IsReadOnly(), c.readOnly);

        // A double-click edits unless read only; the Edit dialog is left by
        // Cancel. A read-only dialog opens nothing (an unexpected dialog fails).
        Show(&dlg);
        ModalAnswerer answerer;
        if (!c.readOnly)
            answerer.expect("EditPropertyDlg",
                            [](QWidget* d) { ModalAnswerer::click(d, "PB_Cancel"); });
        // Row 1 is Title, which has an editor. On the computed Type in row 3 nothing would open in
        // any case, and the read-only check would prove nothing.
        DoubleClick(dlg.GetTable(), 1);
        // Leaves time for a dialog or message that is opened from a queued event, so that a late
        // one is still caught.
        QTest::qWait(50);
        EXPECT_TRUE(answerer.done());
        EXPECT_TRUE(host->MessageBoxes().isEmpty());
        // Cancelling the Edit dialog keeps the manager's properties; it is cancelling the
        // properties dialog after an edit that empties them, see OKAndCancel.
        EXPECT_EQ(m->Count(), 4);
    }
}

TEST_F(PropDlgTest, LocationShown) {
    struct Case {
        const char* name;
        bool forSave;
        const char* record;    // null: no record owns the manager
        const char* location;  // the manager's server location
        const char* shown;
    } const cases[] = {
        {"record", false, "https://h:8443/sites/s/Docs/Sub/a.pdf", "https://x/y/z.pdf",
         "https://h:8443/sites/s/Docs/Sub/"},
        {"no record", false, nullptr, "https://x/lib/new.pdf", "https://x/lib/"},
        {"for save: the target's", true, "https://h:8443/sites/s/Docs/a.pdf",
         "https://x/lib/new%20one.pdf", "https://x/lib/"},
        {"for save, no record", true, nullptr, "https://x/lib/n.pdf", "https://x/lib/"},
        {"no slash at all", false, nullptr, "plain", "plain"},
        {"nothing", true, nullptr, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDocPropertiesMgr own;
        CDocPropertiesMgr* m = c.record ? Record(c.record)->PropertiesMgr() : &own;
        m->SetServerLocation(c.location);
        CDocPropertyDlg dlg(m, c.forSave, false, true, KRAppGetMainFrameWnd());
        EXPECT_EQ(ModalAnswerer::text(&dlg, "LB_LocationValue"), c.shown);
    }
}

// Held by another user: a warning over the dialog and no Edit dialog. In
// for-save mode the test is skipped: the new document has no holder.
TEST_F(PropDlgTest, CheckedOutByAnotherUser) {
    for (bool forSave : {false, true}) {
        SCOPED_TRACE(forSave ? "for save" : "open document");
        // Drops the record of the previous pass, so only the one made next holds this URL and the
        // checkout state.
        CSPDocsManager::GetInstance().Clean();
        CSPDocument* rec = Record(kDocURL, true);
        rec->GetStatus()->m_nCheckoutState = 2;
        Fill(*rec->PropertiesMgr());
        CDocPropertyDlg dlg(rec->PropertiesMgr(), forSave, false, true, KRAppGetMainFrameWnd());
        Show(&dlg);
        ModalAnswerer answerer;
        if (forSave)
            answerer.expect("EditPropertyDlg", TypeAndLeave("lent", "PB_OK"));
        else
            host->ExpectMessageBox(kHeld, KR_ICON_WARNING, KR_MB_OK);
        // The host keeps its message boxes across passes, so each pass compares with the count
        // taken just before the double-click instead of with zero.
        const int boxes = host->MessageBoxes().size();
        DoubleClick(dlg.GetTable(), RowOf(dlg.GetTable(), "Title"));
        QTest::qWait(50);
        EXPECT_TRUE(answerer.done());
        if (forSave) {
            EXPECT_EQ(host->MessageBoxes().size(), boxes);
            EXPECT_EQ(rec->PropertiesMgr()->GetProperty("Title")->GetValue(), "lent");
        } else {
            // Fatal on purpose: last() below needs at least one entry in the list.
            ASSERT_EQ(host->MessageBoxes().size(), boxes + 1);
            EXPECT_EQ(host->MessageBoxes().last().text, kHeld);
            // This warning belongs to the properties dialog, unlike the one for missing values in
            // OKAndCancel, whose parent is the main window.
            EXPECT_EQ(host->MessageBoxes().last().parent, &dlg);
            EXPECT_EQ(rec->PropertiesMgr()->GetProperty("Title")->GetValue(), "");
        }
    }
}

// A typed value is trimmed, stored as changed and shown in its cell; the wait
// cursor is gone while the Edit dialog runs, and a cursor that was set before
// the edit is still set after it.
TEST_F(PropDlgTest, EditStoresTheTrimmedValue) {
    CSPDocument* rec = Record(kDocURL);
    CDocPropertiesMgr& m = *rec->PropertiesMgr();
    Fill(m);
    QString brother = "https://127.0.0.1:1/sites/s/Docs/brother.pdf";
    m.SetBrotherFileURL(brother);
    CDocPropertyDlg dlg(&m, false, false, false, KRAppGetMainFrameWnd());
    Show(&dlg);
    // A busy shape rather than a wait shape, so that a wait cursor left on the stack by the edit
    // can be told from the cursor set here.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    const int row = RowOf(dlg.GetTable(), "Title");
    {
        ModalAnswerer answerer;
        // The extra function passed to TypeAndLeave makes its checks while the Edit dialog is
        // running, the only time when the cursor, title, length limit and parent of that dialog
        // can be seen.
        answerer.expect("EditPropertyDlg", TypeAndLeave("  new value  ", "PB_OK", [](QWidget* d) {
                            ASSERT_NE(QApplication::overrideCursor(), nullptr);
                            EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
                            EXPECT_EQ(ModalAnswerer::text(d, "LB_Title"), "Title");
                            EXPECT_EQ(Edit(d)->maxLength(), 255);
                            EXPECT_EQ(d->parentWidget(), KRAppGetMainFrameWnd());
                        }));
        DoubleClick(dlg.GetTable(), row);
        EXPECT_TRUE(answerer.done());
    }
    CDocProperty* title = m.GetProperty("Title");
    EXPECT_EQ(title->GetValue(), "new value");
    EXPECT_TRUE(title->IsChanged());
    // The brother URL was given to the manager after Fill had made the properties, so it must have
    // been handed on to this property by the time the edit is done.
    EXPECT_EQ(title->GetBrotherFileURL(), brother);
    EXPECT_EQ(dlg.GetTable()->item(row, 1)->text(), "new value");
    EXPECT_FALSE(m.GetProperty("Zeta")->IsChanged());
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
    QApplication::restoreOverrideCursor();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // The same value again: not a change.
    title->SetChanged(false);
    // The flag was cleared just above, so if it is set at the end this second edit did it. Typing
    // the stored text again must leave it alone.
    ModalAnswerer again;
    again.expect("EditPropertyDlg", TypeAndLeave("new value", "PB_OK"));
    DoubleClick(dlg.GetTable(), row);
    EXPECT_TRUE(again.done());
    EXPECT_FALSE(title->IsChanged());
}

// Emptying a required value is refused: the Edit dialog closes with 0, without
// a message, and the old value stays. Cancel keeps the old value too.
TEST_F(PropDlgTest, RefusedAndCancelledEdits) {
    CSPDocument* rec = Record(kDocURL);
    CDocPropertiesMgr& m = *rec->PropertiesMgr();
    Fill(m);
    CDocPropertyDlg dlg(&m, false, false, false, KRAppGetMainFrameWnd());
    Show(&dlg);
    struct Case {
        const char* name;
        const char* typed;
        const char* button;
    } const cases[] = {{"emptied", "", "PB_OK"},
                       {"blanks only", "   ", "PB_OK"},
                       {"cancelled", "other", "PB_Cancel"}};
    // Input is trimmed before the check for a required value, so three blanks count as empty and
    // are refused just like no text at all. All three cases must leave "z1" in the property and in
    // its cell.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at -1 so that a dialog that never finished is not mistaken for one that was
        // rejected with 0.
        int result = -1;
        ModalAnswerer answerer;
        answerer.expect("EditPropertyDlg", [&](QWidget* d) {
            auto* edit = static_cast<CEditPropertyDlg*>(d);
            QObject::connect(edit, &QDialog::finished, [&](int r) { result = r; });
            TypeAndLeave(c.typed, c.button)(d);
        });
        DoubleClick(dlg.GetTable(), RowOf(dlg.GetTable(), "Zeta"));
        EXPECT_TRUE(answerer.done());
        EXPECT_EQ(result, 0);
        EXPECT_EQ(m.GetProperty("Zeta")->GetValue(), "z1");
        EXPECT_FALSE(m.IsPropsChanged());
        EXPECT_EQ(dlg.GetTable()->item(0, 1)->text(), "z1");
    }
    EXPECT_TRUE(host->MessageBoxes().isEmpty());
    EXPECT_TRUE(dlg.isVisible());
}

// Rows without an editor (a plain property) and clicks off the rows do nothing.
TEST_F(PropDlgTest, NothingToEdit) {
    CDocPropertiesMgr m;
    Fill(m);
    CDocPropertyDlg dlg(&m, false, false, false, KRAppGetMainFrameWnd());
    Show(&dlg);
    ModalAnswerer answerer;  // any dialog fails the test
    DoubleClick(dlg.GetTable(), RowOf(dlg.GetTable(), "Type"));
    // A default-constructed index is invalid and has row -1, which stands for a click off the
    // rows; 99 in the next call lies past the last of the four rows.
    dlg.OnDBClickList(QModelIndex());
    dlg.EditProp(99);
    QTest::qWait(50);
    EXPECT_EQ(answerer.answered(), 0);
    // The paths that find nothing to edit must not leave a wait cursor set on their way out.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(m.GetProperty("Type")->GetValue(), "pdf");
    EXPECT_FALSE(m.IsPropsChanged());
}

// What the Edit field keeps of a pasted or typed text.
TEST_F(PropDlgTest, EditFieldCutsAndLimits) {
    struct Case {
        const char* attrs;
        QString pasted;
        QString kept;
    } const cases[] = {
        {"", "first|second", "first"},
        {"", "one\ntwo", "one"},
        {"", "one\r\ntwo", "one"},
        {"", "a\n\nb", "a"},
        {"", "|lead", ""},
        {"", "plain text", "plain text"},
        {"", QString(300, 'x'), QString(300, 'x')},
        {"MaxLength=\"0\"", QString(300, 'y'), QString(300, 'y')},
        {"MaxLength=\"10\"", "0123456789AB", "0123456789"},
    };
    // The field keeps what comes before the first bar or line break: "a", two breaks and "b" leave
    // "a", and a leading bar leaves nothing. A missing MaxLength and a MaxLength of 0 both mean no
    // limit, so 300 characters survive, while a limit of 10 cuts twelve characters to ten.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pasted.toStdString());
        CDocPropertiesMgr m;
        Fill(m, {{"Text", "F", c.attrs, "", nullptr}});
        CDocProperty* p = m.GetProperty("F");
        CEditPropertyDlg dlg(*p, p->CreateEditStrategy(), KRAppGetMainFrameWnd());
        Show(&dlg);
        QLineEdit* edit = Edit(&dlg);
        edit->insert(c.pasted);
        EXPECT_EQ(edit->text(), c.kept);
        // Typed by key, the limit holds as well.
        edit->clear();
        // Texts with a bar or a line break are left out here. Typed key by key, the characters
        // after the bar arrive once it has already been cut away, so the result need not equal
        // what a paste keeps.
        if (!c.pasted.contains('\n') && !c.pasted.contains('\r') && !c.pasted.contains('|')) {
            FocusAndType(edit, c.pasted);
            EXPECT_EQ(edit->text(), c.kept);
        }
    }
}

// A value from the server that holds "|" is cut as soon as it is shown.
TEST_F(PropDlgTest, ServerValueWithBarIsCutWhenShown) {
    CDocPropertiesMgr m;
    Fill(m, {{"Text", "F", "", "a|b", nullptr}});
    CDocProperty* p = m.GetProperty("F");
    CEditPropertyDlg dlg(*p, p->CreateEditStrategy(), KRAppGetMainFrameWnd());
    EXPECT_EQ(Edit(&dlg)->text(), "a");
    // Only the shown text is cut. The property keeps the full server value, since opening the
    // dialog writes nothing back.
    EXPECT_EQ(p->GetValue(), "a|b");
}

TEST_F(PropDlgTest, OKAndCancel) {
    struct Case {
        const char* name;
        bool record;
        bool forSave;
        const char* zeta;   // the required value before OK
        const char* title;  // null: not edited
        const char* leave;  // "PB_OK", "PB_Cancel", "Escape", "Close"
        bool open;          // still shown afterwards
        int result;
        int count;     // properties left in the manager
        bool changed;  // changed flags left
    } const cases[] = {
        {"required empty", true, false, "", nullptr, "PB_OK", true, -1, 4, false},
        {"required empty, for save", false, true, "", "t", "PB_OK", true, -1, 4, true},
        {"nothing changed", true, false, "z1", nullptr, "PB_OK", false, 1, 4, false},
        {"changed, no record", false, false, "z1", "t", "PB_OK", false, 1, 0, false},
        {"changed, for save", true, true, "z1", "t", "PB_OK", false, 1, 4, true},
        {"Cancel after an edit", true, false, "z1", "t", "PB_Cancel", false, 0, 0, false},
        {"Escape after an edit", true, false, "z1", "t", "Escape", false, 0, 0, false},
        {"closed after an edit", true, false, "z1", "t", "Close", false, 0, 0, false},
        {"Cancel, for save", false, true, "z1", "t", "PB_Cancel", false, 0, 0, false},
        {"Cancel without an edit", true, false, "z1", nullptr, "PB_Cancel", false, 0, 4, false},
    };
    // What is left in the manager depends on how the dialog ends. OK in for-save mode keeps the
    // four properties with their changed flags for the caller; OK on changes without a record
    // still returns 1 but empties the manager. Leaving without OK empties it only if something was
    // edited, which is why the last case still counts 4.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSPDocsManager::GetInstance().Clean();
        CDocPropertiesMgr own;
        CDocPropertiesMgr* m = c.record ? Record(kDocURL)->PropertiesMgr() : &own;
        Fill(*m);
        CDocPropertyDlg dlg(m, c.forSave, false, true, KRAppGetMainFrameWnd());
        // Set after the constructor has filled the table, so in the empty cases the cell still
        // shows "z1" and the required check has to go by the property itself.
        m->GetProperty("Zeta")->SetValue(c.zeta);
        // Stays at -1 as long as the dialog has not finished, which is the expected result when OK
        // is refused and the dialog remains open.
        int result = -1;
        QObject::connect(&dlg, &QDialog::finished, [&](int r) { result = r; });
        Show(&dlg);
        if (c.title) {
            ModalAnswerer answerer;
            answerer.expect("EditPropertyDlg", TypeAndLeave(c.title, "PB_OK"));
            DoubleClick(dlg.GetTable(), RowOf(dlg.GetTable(), "Title"));
            EXPECT_TRUE(answerer.done());
            EXPECT_TRUE(m->IsPropsChanged());
        }
        // The required check belongs to OK alone. The box has to be announced to the host before
        // the button is clicked, because it appears during the click.
        const bool missing = QByteArray(c.zeta).isEmpty() && QByteArray(c.leave) == "PB_OK";
        if (missing)
            host->ExpectMessageBox(kMissing, KR_ICON_WARNING, KR_MB_OK);
        const int boxes = host->MessageBoxes().size();
        // Escape and closing the window must end like PB_Cancel, with result 0 and the edited
        // properties dropped.
        if (QByteArray(c.leave) == "Escape")
            QTest::keyClick(&dlg, Qt::Key_Escape);
        else if (QByteArray(c.leave) == "Close")
            dlg.close();
        else
            ModalAnswerer::click(&dlg, c.leave);
        EXPECT_EQ(host->MessageBoxes().size(), boxes + (missing ? 1 : 0));
        if (missing) {
            EXPECT_EQ(host->MessageBoxes().last().text, kMissing);
            // The parent is the main window here, although the properties dialog is still open.
            EXPECT_EQ(host->MessageBoxes().last().parent, KRAppGetMainFrameWnd());
        }
        EXPECT_EQ(dlg.isVisible(), c.open);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(m->Count(), c.count);
        EXPECT_EQ(m->IsPropsChanged(), c.changed);
    }
}

// For save, a document that does not exist yet starts from the defaults.
TEST_F(PropDlgTest, ForSaveDefaults) {
    // With exists false the constructor replaces Zeta's "z1" by its default "zz"; with true it
    // keeps "z1". Alpha has no Default element and keeps its value both times.
    for (bool exists : {false, true}) {
        SCOPED_TRACE(exists ? "item exists" : "new item");
        CDocPropertiesMgr m;
        Fill(m);
        CDocPropertyDlg dlg(&m, true, false, exists, KRAppGetMainFrameWnd());
        EXPECT_EQ(m.GetProperty("Zeta")->GetValue(), exists ? "z1" : "zz");
        EXPECT_EQ(dlg.GetTable()->item(0, 1)->text(), exists ? "z1" : "zz");
        EXPECT_EQ(m.GetProperty("Alpha")->GetValue(), "keep");  // no default
        // Applying defaults is not an edit, so no property may be marked as changed by it.
        EXPECT_FALSE(m.IsPropsChanged());
    }
    // Outside for-save mode the defaults are not applied.
    CDocPropertiesMgr m;
    Fill(m);
    // Passes the same false for the existing item as the first pass above, so for-save mode is the
    // only difference.
    CDocPropertyDlg dlg(&m, false, false, false, KRAppGetMainFrameWnd());
    EXPECT_EQ(m.GetProperty("Zeta")->GetValue(), "z1");
}

// For save, the active document lends its non-empty values to the new place
// when the folders are equal (ignoring case) or the new one lies in the
// document's site; a lent value counts as changed.
TEST_F(PropDlgTest, ForSaveLendsRelatedValues) {
    struct Case {
        const char* location;
        bool active;
        bool lent;
    } const cases[] = {
        {"https://h:8443/sites/s/Docs/new.pdf", true, true},
        {"https://H:8443/SITES/s/docs/new.pdf", true, true},
        {"https://h:8443/sites/s/Other%20Lib/new.pdf", true, true},
        {"https://h:8443/sites/t/Docs/new.pdf", true, true},
        {"https://h:8443/teams/s/Docs/new.pdf", true, false},
        {"https://other:8443/sites/s/Docs/new.pdf", true, false},
        {"https://h:8443/Sites/s/Other/new.pdf", true, false},  // site key: case-sensitive
        {"", true, false},
        {"https://h:8443/sites/s/Docs/new.pdf", false, false},
    };
    // The lender's folder is /sites/s/Docs on h:8443. Without a server the site match comes out as
    // host plus first path segment: /sites/t still borrows, /teams/s does not. /SITES/s/docs
    // borrows through the equal folder, where case is ignored, but /Sites/s/Other fails both
    // tests.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.location) + (c.active ? "" : " (no active document)"));
        CSPDocsManager::GetInstance().Clean();
        // The host document of the previous case stays open until TearDown, so it has to be
        // deactivated by hand or the case without an active document would still find it.
        host->SetActiveDocument(nullptr);
        if (c.active) {
            CSPDocument* lender = Record("https://h:8443/sites/s/Docs/open.pdf", true);
            // One property for each rule: Title has a value and is lent, Alpha is empty and must
            // not wipe out "keep", and Other does not exist in the new document and must not be
            // added, so the count stays at 4.
            Fill(*lender->PropertiesMgr(), {{"Text", "Title", "", "lent title", nullptr},
                                            {"Text", "Alpha", "", "", nullptr},
                                            {"Text", "Other", "", "x", nullptr}});
        }
        CDocPropertiesMgr m;
        Fill(m);
        m.SetServerLocation(c.location);
        // The item is passed as existing, which keeps the defaults out of the way. Lending happens
        // in the constructor, before anything is shown.
        CDocPropertyDlg dlg(&m, true, false, true, KRAppGetMainFrameWnd());
        EXPECT_EQ(m.GetProperty("Title")->GetValue(), c.lent ? "lent title" : "");
        EXPECT_EQ(m.GetProperty("Title")->IsChanged(), c.lent);
        EXPECT_EQ(dlg.GetTable()->item(1, 1)->text(), c.lent ? "lent title" : "");
        EXPECT_EQ(m.GetProperty("Alpha")->GetValue(), "keep");
        EXPECT_FALSE(m.GetProperty("Alpha")->IsChanged());
        EXPECT_EQ(m.GetProperty("Other"), nullptr);
        EXPECT_EQ(m.Count(), 4);
    }
}

namespace {
// Counts its own deletion; can refuse to start.
class CountingStrategy : public CSimplePropEditStrategy {
public:
    explicit CountingStrategy(int* deleted, bool refuse = false)
        : m_deleted(deleted), m_refuse(refuse) {}
    // Writes to the test's own counter, which therefore has to outlive the strategy.
    ~CountingStrategy() override { ++*m_deleted; }
    void CustomInitDialog() override {
        // Refuses by throwing an int, the same type the text and choice strategies throw when they
        // have no dialog or property.
        if (m_refuse)
            throw 0;
        // Recorded at this point to prove that the dialog has set both pointers before it calls
        // CustomInitDialog.
        seenDialog = m_pDlg;
        seenProperty = m_pProp;
    }
    CEditPropertyDlg* seenDialog = nullptr;
    CDocProperty* seenProperty = nullptr;

private:
    int* m_deleted;
    bool m_refuse;
};
}  // namespace

TEST_F(PropDlgTest, EditLauncher) {
    CDocPropertiesMgr m;
    Fill(m);
    CDocProperty& p = *m.GetProperty("Alpha");
    CResourcesMgr& res = CResourcesMgr::GetInstance();
    struct Case {
        const char* name;
        int strategy;  // 0 none, 1 counting, 2 refusing
        const char* button;
        int result;
    } const cases[] = {
        {"OK", 1, "PB_OK", 1},
        {"Cancel", 1, "PB_Cancel", 0},
        {"no strategy", 0, nullptr, 0},
        {"strategy refuses to start", 2, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int deleted = 0;
        CountingStrategy* s =
            c.strategy ? new CountingStrategy(&deleted, c.strategy == 2) : nullptr;
        ModalAnswerer answerer;  // without a button no dialog may show
        if (c.button)
            answerer.expect("EditPropertyDlg", [&](QWidget* d) {
                EXPECT_EQ(d->parentWidget(), KRAppGetMainFrameWnd());
                // Reading the strategy is fine while its dialog runs. Once EditPropertyDlgDoModal
                // has returned, the strategy is deleted and only the counter may be looked at.
                EXPECT_EQ(s->seenDialog, d);
                EXPECT_EQ(s->seenProperty, &p);
                EXPECT_EQ(ModalAnswerer::text(d, "LB_Title"), "Alpha");
                ModalAnswerer::click(d, c.button);
            });
        // Having no strategy and having one that throws both end as 0 with no dialog shown, so the
        // caller cannot tell them from Cancel, and the exception does not get out of the launcher.
        EXPECT_EQ(res.EditPropertyDlgDoModal(p, s), c.result);
        EXPECT_TRUE(answerer.done());
        // The refusing strategy must be deleted once as well: ownership passes to the dialog even
        // when its start fails.
        EXPECT_EQ(deleted, c.strategy ? 1 : 0);  // the dialog took it over
    }
    EXPECT_EQ(p.GetValue(), "keep");
}

// The launcher hands the dialog the record that owns the manager; with no
// manager the dialog rejects itself and nothing is shown.
TEST_F(PropDlgTest, PropertiesLauncher) {
    CResourcesMgr& res = CResourcesMgr::GetInstance();
    {
        ModalAnswerer none;
        EXPECT_EQ(res.DocPropertyDlgDoModal(nullptr, false, false, false), 0);
        EXPECT_EQ(res.DocPropertyDlgDoModal(nullptr, true, true, true), 0);
        EXPECT_EQ(none.answered(), 0);
    }
    CSPDocument* active = Record("https://127.0.0.1:1/sites/s/Docs/active.pdf", true);
    active->GetStatus()->m_bNoEditPermission = true;
    CSPDocument* rec = Record(kDocURL);
    Fill(*rec->PropertiesMgr());
    // The record is found through the manager it owns, with another record being active at the
    // same time. A loose manager and a null one both give null.
    EXPECT_EQ(CDocPropertyDlg::RecordOf(rec->PropertiesMgr()), rec);
    EXPECT_EQ(CDocPropertyDlg::RecordOf(active->PropertiesMgr()), active);
    CDocPropertiesMgr loose;
    EXPECT_EQ(CDocPropertyDlg::RecordOf(&loose), nullptr);
    EXPECT_EQ(CDocPropertyDlg::RecordOf(nullptr), nullptr);

    // Nothing is edited in either round, so OK has nothing to send and Cancel does not empty the
    // manager. That lets one filled record serve both rounds.
    for (const char* button : {"PB_OK", "PB_Cancel"}) {
        SCOPED_TRACE(button);
        ModalAnswerer answerer;
        answerer.expect("DocPropertyDlg", [&](QWidget* d) {
            EXPECT_EQ(d->parentWidget(), KRAppGetMainFrameWnd());
            EXPECT_EQ(ModalAnswerer::text(d, "LB_Tip"), kEditTip);
            EXPECT_EQ(ModalAnswerer::text(d, "LB_LocationValue"),
                      "https://127.0.0.1:1/sites/s/Docs/");
            ModalAnswerer::click(d, button);
        });
        EXPECT_EQ(res.DocPropertyDlgDoModal(rec->PropertiesMgr(), false, false, false),
                  QByteArray(button) == "PB_OK" ? 1 : 0);
        EXPECT_TRUE(answerer.done());
    }
    // The active document's own properties: its read-only state.
    Fill(*active->PropertiesMgr());
    ModalAnswerer answerer;
    answerer.expect("DocPropertyDlg", [&](QWidget* d) {
        EXPECT_EQ(ModalAnswerer::text(d, "LB_Tip"), kReadOnlyTip);
        ModalAnswerer::click(d, "PB_OK");
    });
    // A read-only dialog can still be left with OK. With no changes to write the result is 1.
    EXPECT_EQ(res.DocPropertyDlgDoModal(active->PropertiesMgr(), false, false, false), 1);
    EXPECT_TRUE(answerer.done());
}

TEST_F(PropDlgTest, Strategies) {
    CDocPropertiesMgr m;
    Fill(m);
    // No dialog takes over this strategy, so the test has to own it.
    std::unique_ptr<CSimplePropEditStrategy> text(m.GetProperty("Zeta")->CreateEditStrategy());
    EXPECT_NE(dynamic_cast<CEditTextStrategy*>(text.get()), nullptr);
    // A computed property offers neither an edit strategy nor a dialog of its own, which is why
    // double-clicking its row in NothingToEdit opens nothing.
    EXPECT_EQ(m.GetProperty("Type")->CreateEditStrategy(), nullptr);
    EXPECT_EQ(m.GetProperty("Type")->CreateNotsimplePropDlg(), nullptr);
    // Without dialog and property the text and choice strategies refuse.
    EXPECT_THROW(text->CustomInitDialog(), int);
    EXPECT_THROW(text->HandleChangePropValue(), int);
    CEditChoiceOrLookupStrategy choice(true);
    EXPECT_TRUE(choice.IsLookup());
    EXPECT_THROW(choice.CustomInitDialog(), int);
    EXPECT_NO_THROW(choice.HandleChangePropValue());
    CEditNumOrCurStrategy number;
    EXPECT_NO_THROW(number.CustomInitDialog());
    QString v = "1e3";
    number.ScientificNotationToNum(v);
    EXPECT_EQ(v, "1e3");
    EXPECT_FALSE(number.IsValidDigital("12"));
    EXPECT_TRUE(number.InputStringToNumber(v));
    CEditNoteStrategy note;
    CEditBooleanStrategy boolean;
    CEditDatetimeStrategy date;
    // These strategies have no dialog attached, so both calls run with null pointers and must
    // leave them null.
    for (CSimplePropEditStrategy* s :
         std::initializer_list<CSimplePropEditStrategy*>{&note, &boolean, &date}) {
        EXPECT_NO_THROW(s->CustomInitDialog());
        EXPECT_NO_THROW(s->HandleChangePropValue());
        EXPECT_EQ(s->m_pDlg, nullptr);
        EXPECT_EQ(s->m_pProp, nullptr);
    }
}
