// The browse window's site tree (never shown).
#pragma once

#include <QMetaType>
#include <QString>
#include <QTreeWidget>

class CSPSiteBrowseDlg;

struct _treeItemData {
    int nKind = 0;  // 0 the root item, 2 a site item
    QString strURL;
};
typedef _treeItemData* PITEM_DATA;
Q_DECLARE_METATYPE(PITEM_DATA)

class CCustomTreeCtrl : public QTreeWidget {
    Q_OBJECT
public:
    explicit CCustomTreeCtrl(QWidget* parent = nullptr) : QTreeWidget(parent) {}
    void Init(CSPSiteBrowseDlg* dlg) { m_pDlg = dlg; }
    CSPSiteBrowseDlg* BrowseDialog() const { return m_pDlg; }

private:
    CSPSiteBrowseDlg* m_pDlg = nullptr;
};
