// The page the host shows for a registered site in its Open page or its Save
// As dialog: one folder of the site at a time, entered by double-click, left
// by the "..parent folder" row; the chosen file goes to the strategy.
#pragma once

#include <QString>
#include <QWidget>
#include <map>
#include <memory>
#include <vector>

#include "CFileListTableWidget.h"
#include "CPropfindCmd.h"
#include "CURLanalyzer.h"

class CBrowseSPSiteStrategy;
class CCustomTreeCtrl;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidgetItem;
class SPSiteBrowserError;
class Ui_SPSiteBrowseDlg;
struct _treeItemData;

typedef unsigned int KZ_UINT;

class CSPSiteBrowseDlg : public QWidget {
    Q_OBJECT
public:
    CSPSiteBrowseDlg(QString url, bool saveAs, QWidget* parent, bool sharePointMode,
                     bool multiSelect);
    ~CSPSiteBrowseDlg() override;

    virtual bool OnInitDialog();

    // Lists a folder; true on success. A navigation moves the current URL to
    // it, only when the listing succeeded.
    bool GetSpecifiedDirInfo(const QString& url, bool navigate);
    void RefreshDirectoryInfoList();
    void RefreshCurrentURL();
    void RefreshDialogView();
    // The parent rule: the text before the last "/" of the URL without its
    // leading and trailing "/", when that "/" is at index 9 or later.
    static bool GetParentFloder(QString& url, QString& parent);
    // The folder a navigation to `url` (an href, a parent URL) requests and
    // then stands on: no user info, exactly one trailing "/".
    static QString FolderTarget(const QString& url);
    void ShowOnlyPDFDoc() { m_nTypeFilter = 1; }
    void ShowOnlyPPDFDoc() { m_nTypeFilter = 2; }
    int SelectedItemsType();
    void OnBnClickedOpen();
    void PromptForNotSupportedFileType(const QString& name);
    // Runs the site-browse launcher without its register flag, which opens
    // nothing: always false (also when the other plug-in keeps a save out).
    static bool OpenSiteBrowser(QString url, bool forSave, bool a, bool b);
    void AdjustWidth(QComboBox*) {}
    void InitDirectoryList() {}
    void ReSizeListCtrl() {}
    void SetItemDataCustom(unsigned int row, DirectoryListing::const_iterator entry);
    static QString BytesToSize(double bytes);
    // A row's time text: "yyyy/MM/dd        hh:mm:ss" in the time's own Qt::TimeSpec.
    static QString DateText(const QDateTime& time);
    static void ParseTypes(QString types, std::vector<QString>& out);

    // For the strategies.
    bool IsSaveAs() const { return m_bSaveAs; }
    CURLanalyzer& CurrentURL() { return m_curURL; }
    CFileListTableWidget* DirectoryTable() const { return m_pDirList; }
    QComboBox* FileTypeBox() const { return m_pCmbFileType; }
    QLineEdit* FileNameEdit() const { return m_pLESaveName; }
    QLabel* FileNameLabel() const { return m_pLBSaveName; }
    QWidget* NameContainer() const { return m_pNameContainer; }
    QPushButton* OpenButton() const { return m_pPBOk; }
    QString BrotherFileURL() const { return m_strBrotherFileURL; }
    bool IsSharePointMode() const { return m_bSharePointMode; }
    QWidget* ParentWidget() const { return m_pParentWidget; }
    CBrowseSPSiteStrategy* Strategy() const { return m_pStrategy.get(); }
    SPSiteBrowserError* ErrorPanel() const { return m_pErrorPanel; }
    CCustomTreeCtrl* SiteTree() const { return m_pTree; }
    const DirectoryListing& Listing() const { return m_mapDirInfo; }
    const std::vector<_directory_info>& ParentChain() const { return m_vecParentChain; }
    int TypeFilter() const { return m_nTypeFilter; }

public slots:
    void OnNMclkListBrowser() {}
    void OnNMDblclkListBrowser();
    void OnCbnSelchangeComboFiletype();
    void OnHdnItemclickListBrowser() {}
    void InitBrowserTreeList();
    void OnNMClickTreeBrowse(QTreeWidgetItem* item, int column);
    void OpenBrowserListItem(KZ_UINT row);
    void OpenBrowserListItems();
    void OnReloadSPContent();
    // Reads the current folder again, without refilling the table. Not named
    // after a child of the form, which has none it could connect to.
    void OnRereadCurrentFolder();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // A deletion asked for while a listing waits (the host destroys the
    // place's page) takes effect once the listing has returned.
    bool event(QEvent* event) override;

private:
    void ClearSiteTree();
    void SetParentRowFrom(const QString& url);
    // Columns 1 and 2 of a row: the modification time, a file's size.
    void SetColumnTexts(int row, const _directory_info& info);

    bool m_bSaveAs;
    CURLanalyzer m_curURL;
    CFileListTableWidget* m_pDirList = nullptr;
    QComboBox* m_pCmbFileType = nullptr;
    QLineEdit* m_pLESaveName = nullptr;
    QLabel* m_pLBSaveName = nullptr;
    QLabel* m_pLBShow = nullptr;
    QWidget* m_pNameContainer = nullptr;
    QPushButton* m_pPBOk = nullptr;
    DirectoryListing m_mapDirInfo;
    std::vector<_directory_info> m_vecParentChain;
    CImageProvider m_imageProvider;
    CItemSortMgr m_sortMgr;
    std::shared_ptr<CBrowseSPSiteStrategy> m_pStrategy;
    int m_nTypeFilter = 0;
    SPSiteBrowserError* m_pErrorPanel = nullptr;
    Ui_SPSiteBrowseDlg* ui = nullptr;
    QString m_strBrotherFileURL;
    QString m_strCurSiteKey;
    std::map<QString, QString> m_mapLastFolders;
    CCustomTreeCtrl* m_pTree = nullptr;
    std::vector<_treeItemData*> m_vecTreeItemData;
    bool m_bSharePointMode;
    bool m_bMultiSelect;
    QWidget* m_pParentWidget;
    QString m_strSiteURL;  // the site the window was made for; Reload lists it
    int m_nListing = 0;    // listings under way (they process events)
    bool m_bDeleteWhenListed = false;
};
