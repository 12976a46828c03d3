// The "Document Properties" dialog: a document's list-item properties in a
// two-column table, edited one at a time through the Edit dialog. For an open
// document OK writes the changes to the server; in for-save mode (a document
// about to be saved as a new one) OK only confirms, and the save writes them.
#pragma once

#include <QModelIndex>

#include "CPlgBaseDialog.h"

class QTableWidget;
class CDocPropertiesMgr;
class CSPDocument;
class Ui_DocPropertyDlg;

class CDocPropertyDlg : public CPlgBaseDialog {
    Q_OBJECT
public:
    // The edited record is the open document that owns the manager (RecordOf).
    CDocPropertyDlg(CDocPropertiesMgr* manager, bool forSave, bool flag, bool itemExists,
                    QWidget* parent);
    // record: the open document whose properties these are; null when no open
    // document owns them (the save-as road's own manager). It decides the tip,
    // the read-only state, the location and where OK sends the update; in
    // for-save mode the location is the manager's and the active document only
    // lends the values of a related place.
    CDocPropertyDlg(CDocPropertiesMgr* manager, bool forSave, bool flag, bool itemExists,
                    QWidget* parent, CSPDocument* record);
    ~CDocPropertyDlg() override;

    // The open document whose properties manager this is; null when none.
    static CSPDocument* RecordOf(const CDocPropertiesMgr* manager);
    // The URL up to and including its last "/"; the whole text without one.
    static QString FolderOf(const QString& url);

    bool IsReadOnly() const { return m_bReadOnly; }
    // The third constructor flag: kept, not used.
    bool GetFlag() const { return m_bFlag; }
    QTableWidget* GetTable() const { return m_pTable; }

    // A dialog that rejected itself while starting returns 0 without showing.
    int exec() override;

    void ChangeOperationTip();
    void EditProp(unsigned row);

public slots:
    virtual bool OnInitDialog();
    virtual void OnCancel();
    virtual void OnOK();
    void OnUndoChanged();
    void OnDBClickList(const QModelIndex& index);

private:
    // The edited record while it is still listed; null otherwise.
    CSPDocument* Record() const;
    void CopyRelatedValues(CSPDocument* lender);

    QTableWidget* m_pTable = nullptr;
    CDocPropertiesMgr* m_pProps;
    bool m_bReadOnly = false;
    bool m_bForSave;
    bool m_bFlag;
    bool m_bItemExists;
    Ui_DocPropertyDlg* m_pUi;
    CSPDocument* m_pRecord;
    bool m_bRejectedAtStart = false;
};
