/*
 * Shows the folders and files of one SharePoint or ECM folder in a table, with a tree of the
 * registered sites, and lets a strategy object act on the files for opening or for saving. A
 * folder change runs in a fixed order: GetSpecifiedDirInfo sends the PROPFIND, fills m_mapDirInfo
 * and moves m_curURL on success; then m_vecParentChain is set, the table is rebuilt from the map,
 * and the label and the folder remembered for the site are updated. The chain must be set before
 * the table is rebuilt, since its last entry becomes the first row. Requests process events while
 * they wait, so the window puts off its own deletion until the listing has ended.
 */
#include "CSPSiteBrowseDlg.h"

#include <QComboBox>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTreeWidgetItem>
#include <QUrl>
#include <cmath>
#include <cstdio>

#include "CAddSPPlaceFilters.h"
#include "CBrowseSPSiteStrategy.h"
#include "CCustomTreeCtrl.h"
#include "CRegistryIterator.h"
#include "CResourcesMgr.h"
#include "CSPSiteInfoRegistry.h"
#include "CUIProgressCtrler.h"
#include "CUtility.h"
#include "SPSiteBrowserError.h"
#include "ui_SPSiteBrowseDlg.h"

namespace {
const char kBrowseTableStyle[] =
    "QHeaderView::section {background-color: #ffffff;border:0px solid #ffffff;border-bottom: 1px "
    "solid #bababa;padding-left: 10px;height: 40px;font-size: 15pt;color:#666666;}QHeaderView{"
    "qproperty-defaultAlignment: AlignVCenter;}QTableView::item {border-bottom: 1px solid "
    "#EAEAEA;color:#666666;padding-left: 10px;}QTableWidget::item:selected{color: "
    "#666666;}QTableView{selection-background-color: #F9F9F9;}QTableView:disabled{"
    "background-color: transparent;}";

// The constructor of the static object below registers the pointer type with Qt's meta-type system
// at load, before a tree item stores such a pointer in a QVariant.
struct RegisterTreeData {
    RegisterTreeData() { qRegisterMetaType<PITEM_DATA>("PITEM_DATA"); }
} s_registerTreeData;
}  // namespace

// An empty URL stays empty: FolderTarget would turn it into "/", and OnInitDialog tests for an
// empty URL before it derives a parent row.
CSPSiteBrowseDlg::CSPSiteBrowseDlg(QString url, bool saveAs, QWidget* parent, bool sharePointMode,
                                   bool multiSelect)
    : QWidget(parent, Qt::WindowFlags()),
      m_bSaveAs(saveAs),
      m_curURL(url.isEmpty() ? url : FolderTarget(url)),
      m_imageProvider(nullptr),
      m_sortMgr(nullptr),
      m_bSharePointMode(sharePointMode),
      m_bMultiSelect(multiSelect),
      m_pParentWidget(parent),
      m_strSiteURL(url) {
    ui = new Ui_SPSiteBrowseDlg;
    ui->setupUi(this);
    m_pDirList = ui->TW_DirectoryList;
    m_pCmbFileType = ui->CMB_Filetype;
    m_pLESaveName = ui->LE_SaveFileName;
    m_pLBSaveName = ui->LB_SaveFileName;
    m_pLBShow = ui->LB_Show;
    m_pNameContainer = ui->savenameContainer;
    m_pPBOk = ui->PB_Ok;
    m_pTree = ui->TW_TreeBrowse;
    // The table exists only after setupUi, so both helpers start with null in the initialiser list
    // and are replaced here.
    m_imageProvider = CImageProvider(m_pDirList);
    m_sortMgr = CItemSortMgr(m_pDirList);

    m_pErrorPanel = new SPSiteBrowserError(this);
    m_pErrorPanel->hide();

    m_pDirList->setStyleSheet(kBrowseTableStyle);
    m_pDirList->setColumnCount(3);
    m_pDirList->setIconSize(QSize(32, 32));
    m_pDirList->horizontalHeader()->setDefaultSectionSize(200);
    m_pDirList->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_pDirList->setColumnWidth(2, 150);
    m_pDirList->verticalHeader()->setVisible(false);
    m_pDirList->verticalHeader()->setMinimumSectionSize(19);
    m_pDirList->verticalHeader()->setDefaultSectionSize(44);
    m_pDirList->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Expanding);

    m_pLBShow->hide();
    m_pTree->hide();
    m_pCmbFileType->hide();
    m_pPBOk->hide();
    ui->PB_Cancel->hide();

    connect(m_pDirList, &QTableWidget::doubleClicked, this,
            &CSPSiteBrowseDlg::OnNMDblclkListBrowser);
    connect(m_pTree, &QTreeWidget::itemClicked, this, &CSPSiteBrowseDlg::OnNMClickTreeBrowse);
    // A QComboBox goes from index -1 to 0 when its first entry is added and emits this signal, so
    // the handler can already run while OnInitDialog fills the box. By then m_pStrategy is set.
    connect(m_pCmbFileType, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &CSPSiteBrowseDlg::OnCbnSelchangeComboFiletype);
    connect(m_pErrorPanel, &SPSiteBrowserError::ReloadClick, this,
            &CSPSiteBrowseDlg::OnReloadSPContent);

    if (saveAs)
        m_pStrategy = std::make_shared<CSaveAsStrategy>(*this);
    else
        m_pStrategy = std::make_shared<COpenStrategy>(*this);

    ui->verticalLayout_2->setContentsMargins(26, 16, 26, 0);
    ui->verticalLayout->removeItem(ui->horizontalLayout_3);
    // Out of the layout tree, it still goes with the window.
    ui->horizontalLayout_3->setParent(this);
}

// The widgets are children of the window and live until the QWidget destructor, so ClearSiteTree
// can still use m_pTree. Deleting ui frees only the structure of pointers to them.
CSPSiteBrowseDlg::~CSPSiteBrowseDlg() {
    ClearSiteTree();
    m_mapLastFolders.clear();
    delete ui;
}

// The tree items hold plain pointers to the data that m_vecTreeItemData owns. The items go first,
// so that none is left pointing at deleted data.
void CSPSiteBrowseDlg::ClearSiteTree() {
    m_pTree->clear();
    for (auto it = m_vecTreeItemData.rbegin(); it != m_vecTreeItemData.rend(); ++it)
        delete *it;
    m_vecTreeItemData.clear();
}

// Runs on each show event, so each step must bear being repeated. It does not list a folder
// itself: the table shows what m_mapDirInfo holds from an earlier GetSpecifiedDirInfo.
bool CSPSiteBrowseDlg::OnInitDialog() {
    CUtility::CloseFilePage();
    m_pStrategy->AdjustBrowseDialogLook(!m_bSharePointMode);
    // The box keeps its entries across shows; filling it again would add
    // them once more.
    if (m_pCmbFileType->count() == 0) {
        if (m_bSharePointMode)
            m_pStrategy->InitComboBoxFileType();
        else
            m_pStrategy->InitEcmComboBoxFileType();
    }
    InitBrowserTreeList();
    m_pTree->Init(this);
    m_bMultiSelect = false;
    m_pLBShow->setText(m_bSaveAs ? tr("Save As Type:") : tr("Open Type:"));
    m_pDirList->setSelectionMode(QAbstractItemView::SingleSelection);
    if (!m_curURL.GetURL().isEmpty())
        SetParentRowFrom(m_curURL.GetEncodedURL());
    // Must come before the refresh, which takes the icon of each row from this provider.
    m_imageProvider.InitImageProvider();
    RefreshDirectoryInfoList();
    RefreshCurrentURL();
    return true;
}

// Replaces the target of the "..parent folder" row. The old entry is dropped even when the URL has
// no parent, so at a server root the chain ends empty and the table has no such row.
void CSPSiteBrowseDlg::SetParentRowFrom(const QString& url) {
    if (!m_vecParentChain.empty())
        m_vecParentChain.pop_back();
    QString u = url, parent;
    if (GetParentFloder(u, parent)) {
        _directory_info entry;
        entry.strHref = parent;
        entry.bIsFolder = true;
        m_vecParentChain.push_back(entry);
    }
}

void CSPSiteBrowseDlg::showEvent(QShowEvent* event) {
    OnInitDialog();
    QWidget::showEvent(event);
}

void CSPSiteBrowseDlg::resizeEvent(QResizeEvent* event) {
    if (m_pParentWidget)
        m_pDirList->resize(m_pParentWidget->width() - 1, m_pParentWidget->height());
    // The panel is in no layout, so it is sized by hand to cover the whole window.
    m_pErrorPanel->resize(event->size());
    QWidget::resizeEvent(event);
}

bool CSPSiteBrowseDlg::GetParentFloder(QString& url, QString& parent) {
    const QString s = CUtility::Trim(url, QChar('/'));
    const int i = s.lastIndexOf('/');
    if (i < 9)
        return false;
    parent = s.left(i);
    return true;
}

QString CSPSiteBrowseDlg::FolderTarget(const QString& url) {
    // User info in a server's href ("a%2F@host") would name another server
    // once the current URL is decoded: it is dropped.
    QString text = url;
    const QUrl parsed(url, QUrl::TolerantMode);
    if (parsed.isValid() && !parsed.userInfo().isEmpty())
        text = parsed.toString(QUrl::RemoveUserInfo);
    // A folder is requested and shown with exactly one trailing "/": without
    // it the last segment ("Q1.2024") reads as a document name.
    return CUtility::TrimRight(text, QChar('/')) + "/";
}

// A deleteLater that comes due while a request waits would destroy the window under the running
// GetSpecifiedDirInfo. The event is swallowed and noted instead; the end of the outermost listing
// posts it again.
bool CSPSiteBrowseDlg::event(QEvent* event) {
    if (event->type() == QEvent::DeferredDelete && m_nListing > 0) {
        m_bDeleteWhenListed = true;
        return true;
    }
    return QWidget::event(event);
}

// With navigate true it lists url; with false it lists the current folder again and ignores url.
// It changes the data but not the rows: the caller sets the parent row and refreshes. After a
// failure the map is empty, while the table keeps its old rows until the next refresh.
bool CSPSiteBrowseDlg::GetSpecifiedDirInfo(const QString& url, bool navigate) {
    // Counts the listings in progress, since a second one can start from an event handled during
    // the first. The destructor runs on every way out, and only when the count is back at 0 does
    // it repeat a deletion that was held back.
    struct Listing {
        CSPSiteBrowseDlg* dlg;
        explicit Listing(CSPSiteBrowseDlg* d) : dlg(d) { ++dlg->m_nListing; }
        ~Listing() {
            if (--dlg->m_nListing == 0 && dlg->m_bDeleteWhenListed) {
                dlg->m_bDeleteWhenListed = false;
                dlg->deleteLater();
            }
        }
    } listing(this);
    m_mapDirInfo.clear();
    // Every URL the window makes keeps the encoding of its path: the decoded
    // text of a folder named "x#y" or "q?x" reads as another folder.
    CURLanalyzer target(navigate ? FolderTarget(url) : m_curURL.GetEncodedURL());
    CPropfindCmd cmd(target, 1);
    cmd.InitErrorWnd(this);
    if (!navigate)
        cmd.UseFinalHandling();
    bool ok;
    if (m_bSharePointMode) {
        // The translated text carries the placeholder "%ls", which is changed to "%1" so that
        // FillTemplate can put the folder's name there.
        CProgressAutoCtrler progress(
            CResourcesMgr::FillTemplate(QString(tr("Enumerating '%ls'")).replace("%ls", "%1"), "%1",
                                        CUtility::GetFolderNameFromURL(target.GetURL())));
        progress.SetProgressRange(0, 100);
        // The steps 10, 85 and 5 add up to the range of 100. After a failed request only the first
        // 10 have been added here.
        progress.AddProgressLength(10);
        ok = CHttpCommand::FakeExecute(cmd, nullptr);
        if (ok) {
            progress.AddProgressLength(85);
            cmd.GetDirectoryInfo(m_mapDirInfo);
            progress.AddProgressLength(5);
        }
    } else {
        ok = CHttpCommand::FakeExecute(cmd, nullptr);
        if (ok)
            cmd.GetDirectoryInfo(m_mapDirInfo);
    }
    // A failed navigation keeps the folder shown before as the current one,
    // so a Save does not target the folder that could not be listed.
    if (ok && navigate)
        m_curURL.Reset(target.GetEncodedURL());
    // Set after each listing, so a later success uncovers the table again. The panel is raised
    // because it shares the window with the table and must lie above it.
    m_pErrorPanel->setVisible(!ok);
    if (!ok)
        m_pErrorPanel->raise();
    return ok;
}

void CSPSiteBrowseDlg::RefreshDialogView() {
    RefreshDirectoryInfoList();
    RefreshCurrentURL();
}

void CSPSiteBrowseDlg::RefreshCurrentURL() {
    // The label shows the decoded text; the folder is remembered as a URL.
    const QString text = CUtility::TrimRight(m_curURL.GetURL(), QChar('/')) + "/";
    const QString folder = CUtility::TrimRight(m_curURL.GetEncodedURL(), QChar('/')) + "/";
    bool found = false;
    // Sites are matched without regard to case, hence the scan instead of a key lookup. A match
    // keeps the key as first spelled and replaces only its folder.
    for (auto& e : m_mapLastFolders) {
        if (e.first.compare(m_strCurSiteKey, Qt::CaseInsensitive) == 0) {
            e.second = folder;
            found = true;
            break;
        }
    }
    if (!found)
        m_mapLastFolders[m_strCurSiteKey] = folder;
    ui->LB_CurrentURL->setText(text);
}

void CSPSiteBrowseDlg::InitBrowserTreeList() {
    // Refilled on every show rather than adding another root each time.
    ClearSiteTree();
    // Kind 0 marks the root, which has no URL and which a click does not navigate to. The sites
    // below get kind 2 and their URL.
    auto* rootData = new _treeItemData{0, QString()};
    m_vecTreeItemData.push_back(rootData);
    auto* root = new QTreeWidgetItem(QStringList(tr("SharePoint")));
    root->setData(0, Qt::UserRole, QVariant::fromValue<PITEM_DATA>(rootData));
    m_pTree->addTopLevelItem(root);
    CSPSiteInfoRegistry& registry = CSPSiteInfoRegistry::GetInstance();
    // Without an iterator there are no sites to walk, and the tree keeps the root alone.
    if (!registry.m_pIterator)
        return;
    CRegistryIterator& it = registry.Iterator();
    for (it.FisrtSite(); !it.IsSiteDone(); it.NextSite()) {
        const QString site = it.CurrentSiteURL();
        auto* data = new _treeItemData{2, site};
        m_vecTreeItemData.push_back(data);
        auto* item = new QTreeWidgetItem(root, QStringList(site));
        item->setData(0, Qt::UserRole, QVariant::fromValue<PITEM_DATA>(data));
    }
    m_pTree->expandAll();
}

// Goes to the folder remembered for the clicked site, or to the site's own URL when none is
// remembered.
void CSPSiteBrowseDlg::OnNMClickTreeBrowse(QTreeWidgetItem* item, int) {
    if (!item)
        return;
    PITEM_DATA data = item->data(0, Qt::UserRole).value<PITEM_DATA>();
    if (!data)
        return;
    if (data->nKind == 0) {
        update();
        return;
    }
    const QString cur = CUtility::TrimRight(m_curURL.GetEncodedURL(), QChar('/')) + "/";
    const QString site = CUtility::TrimRight(data->strURL, QChar('/')) + "/";
    if (cur.compare(site, Qt::CaseInsensitive) == 0)
        return;
    m_strCurSiteKey = site;
    QString remembered;
    for (const auto& e : m_mapLastFolders) {
        if (e.first.compare(site, Qt::CaseInsensitive) == 0) {
            remembered = e.second;
            break;
        }
    }
    // On failure m_curURL has not moved, so the parent row, the table and the label are left as
    // they were.
    if (!GetSpecifiedDirInfo(remembered.isEmpty() ? data->strURL : remembered, true))
        return;
    if (!m_curURL.GetURL().isEmpty())
        SetParentRowFrom(m_curURL.GetEncodedURL());
    m_pPBOk->setEnabled(true);
    RefreshDirectoryInfoList();
    RefreshCurrentURL();
}

void CSPSiteBrowseDlg::OnNMDblclkListBrowser() {
    const int row = m_pDirList->currentRow();
    // currentRow is -1 when there is no current cell; the test keeps that from becoming a huge
    // unsigned row.
    if (row >= 0)
        OpenBrowserListItem(KZ_UINT(row));
}

// Opens a folder in place or hands a file to the strategy. The item's user data, not its text,
// says which it is and where it leads.
void CSPSiteBrowseDlg::OpenBrowserListItem(KZ_UINT row) {
    QTableWidgetItem* item = m_pDirList->item(int(row), 0);
    if (!item)
        return;
    const QVariant v = item->data(Qt::UserRole);
    if (!v.canConvert<_directory_info>())
        return;
    // A copy, because the refresh below deletes the table item that holds the original.
    _directory_info entry = v.value<_directory_info>();
    if (entry.bIsFolder) {
        // Taken before the request, which moves m_curURL when it succeeds. The copy already has
        // bIsFolder set, so replacing the address is enough to make it an entry for the folder
        // being left.
        _directory_info previous = entry;
        previous.strHref = m_curURL.GetEncodedURL();
        if (!GetSpecifiedDirInfo(entry.strHref, true))
            return;
        if (row != 0) {
            if (!m_vecParentChain.empty())
                m_vecParentChain.pop_back();
            m_vecParentChain.push_back(previous);
        } else if (m_vecParentChain.empty()) {
            m_vecParentChain.push_back(previous);
        } else {
            SetParentRowFrom(entry.strHref);
        }
        RefreshDirectoryInfoList();
        RefreshCurrentURL();
        return;
    }
    // The strategy gets the address of a local copy, which is valid only until the call returns.
    if (entry.bSupported) {
        m_pStrategy->OnPDFItemDBClicked(&entry);
        return;
    }
    PromptForNotSupportedFileType(item->text());
    m_pDirList->setFocus(Qt::OtherFocusReason);
}

// Answers 0 for folders only, 1 for files only or an empty selection, 2 for a mix. Only column 0
// carries an entry, so the other cells of a selected row are skipped. The parent row counts as a
// folder.
int CSPSiteBrowseDlg::SelectedItemsType() {
    bool folders = false, files = false;
    for (QTableWidgetItem* item : m_pDirList->selectedItems()) {
        if (item->column() != 0)
            continue;
        const QVariant v = item->data(Qt::UserRole);
        if (!v.canConvert<_directory_info>())
            continue;
        if (v.value<_directory_info>().bIsFolder)
            folders = true;
        else
            files = true;
    }
    if (folders && files)
        return 2;
    return folders ? 0 : 1;
}

void CSPSiteBrowseDlg::OpenBrowserListItems() {
    const int kind = SelectedItemsType();
    // Row numbers are collected before anything is opened, since opening a folder rebuilds the
    // table and deletes the selected items. For the same reason only the first of several folders
    // is opened. A mixed selection opens nothing.
    QList<int> rows;
    for (QTableWidgetItem* item : m_pDirList->selectedItems())
        if (item->column() == 0)
            rows << item->row();
    if (kind == 0) {
        if (!rows.isEmpty())
            OpenBrowserListItem(KZ_UINT(rows.first()));
    } else if (kind == 1) {
        for (int row : rows) {
            if (row < 0)
                break;
            OpenBrowserListItem(KZ_UINT(row));
        }
    } else {
        m_pDirList->setFocus(Qt::OtherFocusReason);
    }
}

void CSPSiteBrowseDlg::OnBnClickedOpen() {
    m_pStrategy->OnBnClickedOpen();
}

void CSPSiteBrowseDlg::OnCbnSelchangeComboFiletype() {
    const int i = m_pCmbFileType->currentIndex();
    // When saving in SharePoint mode the chosen type does not filter the table, so there is
    // nothing to redraw.
    if (m_bSaveAs && m_bSharePointMode)
        return;
    if (!m_bSaveAs)
        m_nTypeFilter = i;
    RefreshDirectoryInfoList();
    if (!m_bSharePointMode) {
        // The index is kept in a static member, so it outlives this window.
        CAddSPPlaceFilters::m_iDefaultIndex = i;
        m_pStrategy->InitEcmUploadFileName();
    }
}

void CSPSiteBrowseDlg::OnReloadSPContent() {
    // Lists the site the window was made for, as a navigation, so the parent
    // row follows it (the server-root key never names a registered site).
    if (GetSpecifiedDirInfo(m_strSiteURL, true))
        SetParentRowFrom(m_curURL.GetEncodedURL());
    // Runs after a failure too: the map is then empty, so at most the parent row remains, and the
    // label still names the unchanged current folder.
    RefreshDirectoryInfoList();
    RefreshCurrentURL();
}

// Renews m_mapDirInfo only; the rows change at the next refresh.
void CSPSiteBrowseDlg::OnRereadCurrentFolder() {
    GetSpecifiedDirInfo(m_curURL.GetEncodedURL(), true);
}

void CSPSiteBrowseDlg::PromptForNotSupportedFileType(const QString&) {
    CResourcesMgr::GetInstance().ShowMsgBoxInfo(
        tr("This file could not be opened as it is not a pdf file."), this);
}

// Rebuilds the table from m_vecParentChain, m_mapDirInfo and the file type chosen, without a
// request. Folders are listed whatever the type; only files are filtered.
void CSPSiteBrowseDlg::RefreshDirectoryInfoList() {
    m_pDirList->clearContents();
    m_pDirList->setRowCount(0);
    int row = 0;
    if (!m_vecParentChain.empty()) {
        m_pDirList->insertRow(0);
        auto* item = new QTableWidgetItem(tr("..parent folder"));
        item->setData(Qt::UserRole, QVariant::fromValue(m_vecParentChain.back()));
        m_pDirList->setItem(0, 0, item);
        row = 1;
    }
    m_strBrotherFileURL.clear();

    bool noType = false, allTypes = false;
    std::vector<QString> extensions;
    if (!m_bSharePointMode) {
        const QString sel = m_pCmbFileType->currentText();
        QString pattern;
        for (const auto& e : CAddSPPlaceFilters::m_mapFilter) {
            if (e.first.compare(sel, Qt::CaseInsensitive) == 0) {
                pattern = e.second;
                break;
            }
        }
        // A choice with no pattern hides all files, "*.*" shows all, and anything else is split
        // into extensions.
        if (pattern.isEmpty())
            noType = true;
        else if (pattern == "*.*")
            allTypes = true;
        else
            ParseTypes(pattern, extensions);
    }

    // The rows shown, in listing order; the table grows once for all of them
    // (a row inserted at a time makes the view's headers follow each one).
    std::vector<DirectoryListing::const_iterator> shown;
    shown.reserve(m_mapDirInfo.size());
    for (auto it = m_mapDirInfo.cbegin(); it != m_mapDirInfo.cend(); ++it) {
        const _directory_info& info = it->second;
        if (info.bIsFolder) {
            shown.push_back(it);
            continue;
        }
        // The address of the first file in the folder, taken before the filter so that it is known
        // even when no file is shown. It stays empty when the folder holds no files.
        if (m_strBrotherFileURL.isEmpty())
            m_strBrotherFileURL = info.strHref;
        bool pass = false;
        // In SharePoint mode the filter is an index: 0 lets every file pass, 1 those marked bPDF,
        // 2 those marked bPPDF. Another value lets none pass.
        if (m_bSharePointMode) {
            pass = m_nTypeFilter == 0 || (m_nTypeFilter == 1 && info.bPDF) ||
                   (m_nTypeFilter == 2 && info.bPPDF);
        } else if (allTypes) {
            pass = true;
        } else if (!noType) {
            // "report.PDF" gives "PDF", which matches "pdf". Without a dot lastIndexOf is -1, so
            // the whole name is compared as the extension.
            const QString ext = it->first.mid(it->first.lastIndexOf('.') + 1);
            for (const QString& e : extensions)
                if (ext.compare(e, Qt::CaseInsensitive) == 0)
                    pass = true;
        }
        if (pass)
            shown.push_back(it);
    }
    m_pDirList->setRowCount(row + int(shown.size()));
    // The listed rows' cells are announced once, as one changed range: a
    // notice per cell costs the table's views more than the items themselves.
    QAbstractItemModel* model = m_pDirList->model();
    const int firstListed = row;
    {
        const QSignalBlocker quiet(model);
        for (const DirectoryListing::const_iterator& it : shown) {
            const QIcon icon = it->second.bIsFolder ? m_imageProvider.FolderIcon()
                                                    : m_imageProvider.GetImagePosition(it->first);
            // The entry goes in with the item, before the table shows it.
            auto* item = new QTableWidgetItem(icon, it->first);
            item->setData(Qt::UserRole, QVariant::fromValue(it->second));
            m_pDirList->setItem(row, 0, item);
            SetColumnTexts(row, it->second);
            ++row;
        }
    }
    // Must stand after the block above, since the blocker would swallow this signal too. The test
    // is needed because with no listed rows the range would end before it starts.
    if (row > firstListed)
        emit model->dataChanged(model->index(firstListed, 0),
                                model->index(row - 1, model->columnCount() - 1));
    // Sorting comes after all cells are set. Each row carries its entry in column 0, so a row that
    // moves still opens the right folder or file.
    m_sortMgr.Reset();
    m_sortMgr.SortItems(0, SORT_ASCENDING);
    m_pDirList->setFocus(Qt::OtherFocusReason);
    m_pDirList->selectRow(0);
}

// Renews one existing row in place from a map entry; a row without an item in column 0 is ignored.
void CSPSiteBrowseDlg::SetItemDataCustom(unsigned int row, DirectoryListing::const_iterator entry) {
    QTableWidgetItem* item = m_pDirList->item(int(row), 0);
    if (!item)
        return;
    item->setData(Qt::UserRole, QVariant::fromValue(entry->second));
    SetColumnTexts(int(row), entry->second);
}

namespace {
// Writes v (0 <= v < 10^width) as width decimal digits with leading zeros.
QChar* PutDigits(QChar* p, int v, int width) {
    // Fills from the right, so 7 in width 2 gives '7', then '0' before it: "07". The returned
    // pointer is just past the digits, where the caller writes the separator.
    for (int i = width - 1; i >= 0; --i, v /= 10)
        p[i] = QChar(ushort('0' + v % 10));
    return p + width;
}
}  // namespace

QString CSPSiteBrowseDlg::DateText(const QDateTime& time) {
    static const QString kDateFormat = "yyyy/MM/dd        hh:mm:ss";
    // Qt formats through the system locale, whose digits may not be ASCII;
    // with ASCII digits and a four-digit year the text is written directly.
    static const bool asciiDigits = QLocale::system().zeroDigit() == QLatin1Char('0');
    // An invalid time also goes to Qt, which gives an empty text for it.
    if (!asciiDigits || !time.isValid())
        return time.toString(kDateFormat);
    int year = 0, month = 0, day = 0;
    time.date().getDate(&year, &month, &day);
    // The direct path has room for exactly four year digits, so other years are left to Qt.
    if (year < 1000 || year > 9999)
        return time.toString(kDateFormat);
    const QTime t = time.time();
    // 10 characters of date, 8 spaces and 8 of time make 26. The text starts uninitialised, so
    // each place must be written below; a change of the format must change this number and the
    // loop of spaces with it.
    QString text(26, Qt::Uninitialized);
    QChar* p = text.data();
    p = PutDigits(p, year, 4);
    *p++ = QLatin1Char('/');
    p = PutDigits(p, month, 2);
    *p++ = QLatin1Char('/');
    p = PutDigits(p, day, 2);
    for (int i = 0; i < 8; ++i)
        *p++ = QLatin1Char(' ');
    // In Qt "hh" without an AM/PM marker is the 24-hour clock, so the hour goes in unchanged, the
    // same as on the toString path.
    p = PutDigits(p, t.hour(), 2);
    *p++ = QLatin1Char(':');
    p = PutDigits(p, t.minute(), 2);
    *p++ = QLatin1Char(':');
    PutDigits(p, t.second(), 2);
    return text;
}

// The table owns the items and deletes the one a new item replaces. A folder gets no size cell.
void CSPSiteBrowseDlg::SetColumnTexts(int row, const _directory_info& info) {
    m_pDirList->setItem(row, 1, new QTableWidgetItem(DateText(info.lastModified)));
    if (!info.bIsFolder)
        m_pDirList->setItem(row, 2, new QTableWidgetItem(BytesToSize(info.dSize)));
}

QString CSPSiteBrowseDlg::BytesToSize(double bytes) {
    // Rounds up to whole KB: 1 byte gives 1, 1024 give 1, 1025 give 2, and 0 stays 0. A slightly
    // negative size such as -500 rounds to negative zero, which "%.0lf" prints as "-0"; the
    // signbit test below sends it to that path, and NaN fails the range test and goes there too.
    const double kb = std::ceil(bytes * (1.0 / 1024));
    // A whole number below 10^15 is exact in a double, and "%.0lf" prints
    // exactly its digits: those are written directly.
    if (!(kb >= 0 && kb < 1e15) || std::signbit(kb))
        return QString::asprintf("%.0lf", kb) + " KB";
    // A value below 10^15 has at most 15 digits, so 16 places are enough. Digits come out lowest
    // first: 1500 is stored as 0, 0, 5, 1 and read back in reverse. The test for n == 0 makes the
    // value 0 yield one digit.
    ushort digits[16];
    int n = 0;
    for (qint64 v = qint64(kb); n == 0 || v > 0; v /= 10)
        digits[n++] = ushort('0' + v % 10);
    // The 3 extra places are for " KB".
    QString text(n + 3, Qt::Uninitialized);
    QChar* p = text.data();
    while (n > 0)
        *p++ = QChar(digits[--n]);
    *p++ = QLatin1Char(' ');
    *p++ = QLatin1Char('K');
    *p = QLatin1Char('B');
    return text;
}

// Splits a pattern list into bare extensions, in order. For "*.pdf;*.ppdf" the first "*." is at 0
// and the ";" at 5, so 5 - 0 - 2 = 3 characters give "pdf". The rest, "*.ppdf", has no ";" and
// gives "ppdf".
void CSPSiteBrowseDlg::ParseTypes(QString types, std::vector<QString>& out) {
    out.clear();
    if (types.isEmpty())
        return;
    types = CUtility::TrimLeft(types, QChar(';'));
    int p = types.indexOf("*.");
    int s = types.indexOf(';');
    for (;;) {
        // Ends the loop for a list that closes with ";": after "*.pdf;" the rest is empty and adds
        // no empty extension, which would otherwise match names ending in a dot.
        if (p == -1)
            return;
        if (s == -1) {
            out.push_back(types.mid(p + 2));
            return;
        }
        const int len = s - p - 2;
        out.push_back(len < 0 ? types.mid(p + 2) : types.mid(p + 2, len));
        types = types.mid(s + 1);
        p = types.indexOf("*.");
        s = types.indexOf(';');
    }
}
