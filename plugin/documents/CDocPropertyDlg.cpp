/*
 * Shows a document's properties in a table, opens an editor for a double-clicked row and, on OK,
 * sends changed values to the server or leaves them for the save. The properties manager holds the
 * values; the table is only a view, filled once at construction and refreshed cell by cell after
 * an accepted edit. The manager walks its properties with a single internal cursor, so two walks
 * over one manager must not be nested. The open document behind the dialog is looked up again at
 * each use and may be gone.
 */
#include "CDocPropertyDlg.h"

#include <QApplication>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSharedPointer>
#include <QTableWidget>
#include <algorithm>

#include "CDocPropertiesMgr.h"
#include "CEditPropertyDlg.h"
#include "CGetListCollectionCmd.h"
#include "CGlobalHandler.h"
#include "CResourcesMgr.h"
#include "CSPDocument.h"
#include "CURLanalyzer.h"
#include "ui_DocPropertyDlg.h"

// Q_INIT_RESOURCE declares an external function, so it has to be used outside any namespace; this
// is why the helper stands before the unnamed one.
static void InitDocumentResources() {
    Q_INIT_RESOURCE(imagessp);
}

namespace {
// One override cursor, restored once whatever way the edit ends.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { Restore(); }
    // Qt stacks override cursors. The flag makes a second call, such as the destructor's after an
    // early restore, do nothing instead of popping a cursor set elsewhere.
    void Restore() {
        if (m_bSet)
            QApplication::restoreOverrideCursor();
        m_bSet = false;
    }

private:
    bool m_bSet = true;
};
}  // namespace

CDocPropertyDlg::CDocPropertyDlg(CDocPropertiesMgr* manager, bool forSave, bool flag,
                                 bool itemExists, QWidget* parent)
    : CDocPropertyDlg(manager, forSave, flag, itemExists, parent, RecordOf(manager)) {}

CDocPropertyDlg::CDocPropertyDlg(CDocPropertiesMgr* manager, bool forSave, bool flag,
                                 bool itemExists, QWidget* parent, CSPDocument* record)
    : CPlgBaseDialog(parent),
      m_pProps(manager),
      m_bForSave(forSave),
      m_bFlag(flag),
      m_bItemExists(itemExists),
      m_pUi(new Ui_DocPropertyDlg),
      m_pRecord(record) {
    m_pUi->setupUi(this);
    m_pTable = m_pUi->TW_DocProperty;
    connect(m_pUi->PB_Cancel, &QPushButton::clicked, this, &CDocPropertyDlg::OnCancel);
    connect(m_pUi->PB_OK, &QPushButton::clicked, this, &CDocPropertyDlg::OnOK);
    // Every way of rejecting, Escape and closing the window included, passes through this signal,
    // so the cleanup hangs here and not on the Cancel button.
    connect(this, &QDialog::rejected, this, &CDocPropertyDlg::OnUndoChanged);
    connect(m_pTable, &QTableWidget::doubleClicked, this, &CDocPropertyDlg::OnDBClickList);
    InitDocumentResources();
    m_pUi->LB_TipIcon->setPixmap(QIcon(":/imagessp/information").pixmap(32, 32));
    // The location is the server's text.
    m_pUi->LB_LocationValue->setTextFormat(Qt::PlainText);
    // Comes last because it fills the widgets set up above. Called from a constructor, it runs
    // this class's version even if a subclass overrides it.
    OnInitDialog();
}

CDocPropertyDlg::~CDocPropertyDlg() {
    delete m_pUi;
}

CSPDocument* CDocPropertyDlg::RecordOf(const CDocPropertiesMgr* manager) {
    if (!manager)
        return nullptr;
    for (CSPDocument* doc : CSPDocsManager::GetInstance().Documents())
        if (doc->PropertiesMgr() == manager)
            return doc;
    return nullptr;
}

QString CDocPropertyDlg::FolderOf(const QString& url) {
    const int slash = url.lastIndexOf('/');
    return slash < 0 ? url : url.left(slash + 1);
}

// m_pRecord is only compared with the list before it is handed out, so callers must accept null
// and should ask again after anything that can close the document.
CSPDocument* CDocPropertyDlg::Record() const {
    return CSPDocsManager::GetInstance().IsListed(m_pRecord) ? m_pRecord : nullptr;
}

// A reject() during construction does not stop a later exec() from showing the dialog, so the flag
// is tested here.
int CDocPropertyDlg::exec() {
    if (m_bRejectedAtStart)
        return QDialog::Rejected;
    return CPlgBaseDialog::exec();
}

bool CDocPropertyDlg::OnInitDialog() {
    if (!m_pProps) {
        m_bRejectedAtStart = true;
        reject();
        return false;
    }
    m_pTable->setColumnCount(2);
    m_pTable->setHorizontalHeaderItem(0, new QTableWidgetItem(tr("Column")));
    m_pTable->setHorizontalHeaderItem(1, new QTableWidgetItem(tr("Value")));
    // Runs before CopyRelatedValues so that values lent by the active document replace the
    // defaults, and before the table is filled so that the rows show the result. An existing item
    // keeps its own values.
    if (m_bForSave && !m_bItemExists)
        m_pProps->SetDefaultValueAsValue();

    CSPDocument* record = Record();
    if (m_bForSave || !record)
        m_pUi->LB_LocationValue->setText(FolderOf(m_pProps->GetServerLocation()));
    else
        m_pUi->LB_LocationValue->setText(FolderOf(record->GetDocURL()));

    if (m_bForSave) {
        if (CSPDocument* lender = CSPDocsManager::GetInstance().GetCurDocument())
            CopyRelatedValues(lender);
    }

    m_pTable->setRowCount(m_pProps->Count());
    int row = 0;
    for (m_pProps->FistProperty(); !m_pProps->IsPropDone(); m_pProps->NextProperty(), ++row) {
        CDocProperty* prop = m_pProps->CurrentProp();
        const QString key = m_pProps->CurrentPropType();
        auto* name =
            new QTableWidgetItem(prop && prop->IsRequired() ? key + tr("(Required)") : key);
        // The visible text may carry the "(Required)" suffix, so the bare key is stored with the
        // item; EditProp finds the property by it.
        name->setData(Qt::UserRole, key);
        m_pTable->setItem(row, 0, name);
        if (prop)
            prop->SetItemTextValue(m_pTable, row, 1);
    }
    ChangeOperationTip();
    return true;
}

// The values of the active document go to the new place when the two places
// are related: the same folder, or the new one inside the document's site.
void CDocPropertyDlg::CopyRelatedValues(CSPDocument* lender) {
    const QString location = m_pProps->GetServerLocation();
    if (location.isEmpty() || !lender->GetURLanalyzer())
        return;
    const QString current = FolderOf(lender->GetDocURL());
    // Only %20 is decoded, and only on this side, so that the folder can match a document URL
    // written with plain spaces.
    const QString target = FolderOf(location).replace("%20", " ");
    const QString host = lender->GetURLanalyzer()->GetHostURLWithPort();
    // Relies on the document's URL starting with the host text and one slash. With host "H" and
    // folder "H/sites/docs/", rest is "sites/docs/" and the site key becomes "H/sites"; a target
    // of "H/sites/new/" contains it and counts as related.
    const QString rest = current.mid(host.size() + 1);
    const int slash = rest.indexOf('/');
    const QString siteKey = host + "/" + (slash < 0 ? rest : rest.left(slash));
    const bool related = current.compare(target, Qt::CaseInsensitive) == 0 ||
                         target.contains(siteKey, Qt::CaseSensitive);
    if (!related)
        return;
    CDocPropertiesMgr* from = lender->GetPropertiesMgr(nullptr, true);
    // Lending to itself would make both loops below move the same cursor, and there would be
    // nothing to copy anyway.
    if (!from || from == m_pProps)
        return;
    for (from->FistProperty(); !from->IsPropDone(); from->NextProperty()) {
        const CDocProperty* source = from->CurrentProp();
        // Empty values are skipped so that they do not wipe out a default already set on the
        // target.
        if (!source || source->GetValue().isEmpty())
            continue;
        const QString name = from->CurrentPropType();
        for (m_pProps->FistProperty(); !m_pProps->IsPropDone(); m_pProps->NextProperty()) {
            if (m_pProps->CurrentPropType() == name) {
                m_pProps->CurrentProp()->SetValue(source->GetValue());
                // SetValue leaves the flag alone, so the copied value has to be marked as changed
                // explicitly.
                m_pProps->CurrentProp()->SetChanged(true);
                break;
            }
        }
    }
}

// For-save mode returns before the permission is looked at, so m_bReadOnly stays false there and
// editing remains possible. The same holds when the record or its status is absent.
void CDocPropertyDlg::ChangeOperationTip() {
    if (m_bForSave) {
        m_pUi->LB_Tip->setText(
            tr("The document will be saved with the following metadata. "
               "Double-click on a property to edit it."));
        m_pUi->PB_OK->setText(tr("Continue"));
        return;
    }
    CSPDocument* record = Record();
    if (!record || !record->GetStatus())
        return;
    m_bReadOnly = record->GetStatus()->m_bNoEditPermission;
    m_pUi->LB_Tip->setText(m_bReadOnly ? tr("Tip: This is a Read-Only File. Editing is disabled.")
                                       : tr("Tip: Double-click a property to edit it."));
}

void CDocPropertyDlg::OnDBClickList(const QModelIndex& index) {
    if (m_bReadOnly)
        return;
    // A new document has no holder yet; the open one may be held by another.
    if (!m_bForSave) {
        CSPDocument* record = Record();
        if (record && record->GetStatus() && record->GetStatus()->m_nCheckoutState == 2) {
            CResourcesMgr::GetInstance().ShowMsgBoxWarning(
                tr("Could not update the list items as the document is checked out by another "
                   "user."),
                this);
            return;
        }
    }
    // An invalid index has row -1, which must be turned away before the cast to unsigned.
    if (index.row() < 0)
        return;
    EditProp(unsigned(index.row()));
}

// Runs one edit from start to end. The editor itself stores the new value in the property; this
// method only refreshes the value cell afterwards. An exception ends the edit quietly with the
// cell as it was.
void CDocPropertyDlg::EditProp(unsigned row) {
    if (!m_pProps)
        return;
    QTableWidgetItem* item = m_pTable->item(int(row), 0);
    if (!item)
        return;
    CDocProperty* prop = m_pProps->GetProperty(item->data(Qt::UserRole).toString());
    if (!prop)
        return;
    prop->SetBrotherFileURL(m_pProps->GetBrotherFileURL());
    try {
        WaitCursor cursor;
        if (!prop->PrepareMetadataInfo(this))
            return;
        CSimplePropEditStrategy* strategy = prop->CreateEditStrategy();
        // Restored before the modal dialog opens, so the user does not edit under a wait cursor.
        // The early return above leaves it to the destructor.
        cursor.Restore();
        int result = 0;
        if (strategy) {
            // The edit dialog takes ownership of the strategy, so it must not be used or deleted
            // after this call.
            result = CResourcesMgr::GetInstance().EditPropertyDlgDoModal(*prop, strategy);
        } else {
            QSharedPointer<QDialog> dlg(prop->CreateNotsimplePropDlg());
            if (!dlg)
                return;
            result = dlg->exec();
        }
        if (result == QDialog::Accepted)
            prop->SetItemTextValue(m_pTable, int(row), 1);
    } catch (...) {
    }
}

// Required values are checked first in both modes, and a missing one keeps the dialog open.
// For-save mode then simply accepts, with the changes left in the manager for the save.
void CDocPropertyDlg::OnOK() {
    if (m_pProps && m_pProps->IsRequiredPropEmpty()) {
        CResourcesMgr::GetInstance().ShowMsgBoxWarning(
            QObject::tr("The document could not be checked in because some properties are "
                        "missing. \nPlease fill in document properties required by the server."),
            nullptr);
        return;
    }
    if (!m_bForSave && m_pProps && m_pProps->IsPropsChanged()) {
        CSPDocument* record = Record();
        if (record && record->GetURLanalyzer()) {
            CUpdateListItemsCmd update(*record->GetURLanalyzer(), m_pProps, false);
            update.InitErrorWnd(this);
            // A failed update returns without closing, so the entered values stay and OK can be
            // tried again.
            if (!CHttpCommand::FakeExecute(update, nullptr))
                return;
            accept();
            record->GetStatus()->m_bChangedOnServer = true;
            m_pProps->UndoPropsChange();
        } else {
            // With no listed record to send to, no request is made; the manager is cleaned and the
            // dialog still closes as accepted.
            m_pProps->Clean();
            accept();
        }
        return;
    }
    accept();
}

void CDocPropertyDlg::OnCancel() {
    reject();
}

// Runs on rejection only, since accept() does not emit rejected; OnOK therefore deals with the
// changes itself.
void CDocPropertyDlg::OnUndoChanged() {
    if (m_pProps && m_pProps->IsPropsChanged())
        m_pProps->Clean();
}

int CResourcesMgr::DocPropertyDlgDoModal(CDocPropertiesMgr* manager, bool forSave, bool flag,
                                         bool itemExists) {
    CDocPropertyDlg dlg(manager, forSave, flag, itemExists,
                        CGlobalHandler::GetInstance().GetTopParentWindow(),
                        CDocPropertyDlg::RecordOf(manager));
    return dlg.exec();
}
