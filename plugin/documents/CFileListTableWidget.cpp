/*
 * Sets up a read-only table with fixed row and column sizes and whole-row selection, and finds the
 * icons its rows show. GetImagePosition cuts the extension text out of a file name, answers from
 * its map when it can, and otherwise asks the MIME database and the icon theme. The sort manager
 * keeps nothing but flags, which Reset puts back to their starting values.
 */
#include "CFileListTableWidget.h"

#include <QApplication>
#include <QHeaderView>
#include <QMimeDatabase>
#include <QStyle>

namespace {
const char kTableStyle[] =
    "QHeaderView::section {background-color: #ffffff;border:0px solid #ffffff;border-bottom: 1px "
    "solid #bababa;padding-left: 10px;height: 40px;font-size: 14pt;color:#666666;}QHeaderView{"
    "qproperty-defaultAlignment: AlignVCenter;}QTableView::item {border-bottom: 1px solid "
    "#dcdcdc;padding-left: 15px;color:#666666;}QTableWidget::item:selected{color: "
    "#666666;}QTableView{selection-background-color: #e1ebf8;}";

// The static object's constructor registers the type while the library loads, so it can already be
// used by name, as queued signal arguments are.
struct RegisterDirectoryInfo {
    RegisterDirectoryInfo() { qRegisterMetaType<_directory_info>("_directory_info"); }
} s_register;
}  // namespace

CFileListTableWidget::CFileListTableWidget(QWidget* parent) : QTableWidget(parent) {
    init();
}

CFileListTableWidget::CFileListTableWidget(int rows, int columns, QWidget* parent)
    : QTableWidget(rows, columns, parent) {
    init();
}

CFileListTableWidget::~CFileListTableWidget() {}

void CFileListTableWidget::init() {
    horizontalHeader()->setSectionsClickable(false);
    // With Fixed the user cannot drag a border, so the default section sizes below decide the
    // layout: 150 wide, 48 high.
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setFrameShape(QFrame::NoFrame);
    setFrameShadow(QFrame::Sunken);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setIconSize(QSize(24, 24));
    setShowGrid(false);
    horizontalHeader()->setDefaultSectionSize(150);
    verticalHeader()->setVisible(true);
    verticalHeader()->setDefaultSectionSize(48);
    setStyleSheet(kTableStyle);
}

CImageProvider::CImageProvider(QTableWidget* table) : m_pTable(table) {}

CImageProvider::~CImageProvider() {
    m_mapCache.clear();
    m_listIcons.clear();
    m_vecSysIcons.clear();
}

// The extension runs from the first dot, dot included: "a.tar.gz" gives ".tar.gz", and a name
// without a dot never reaches the map. Case counts, so ".PDF" and ".pdf" are separate entries.
QIcon CImageProvider::GetImagePosition(const QString& name) {
    const int i = name.indexOf('.');
    if (i < 0)
        return NoExtensionIcon();
    auto it = m_mapCache.find(QStringView(name).mid(i));
    if (it != m_mapCache.end())
        return it->second;
    const QString ext = name.mid(i);
    QIcon icon = GetImageFromSys(ext);
    // A type the theme lacks keeps the style's file icon under its extension
    // too: otherwise every row of it asks the MIME database and the theme
    // again, and gets an icon of its own that the view decodes anew.
    if (icon.isNull())
        icon = FallbackIcon();
    else
        m_listIcons.append(icon);
    m_mapCache.emplace(ext, icon);
    return icon;
}

QIcon CImageProvider::FallbackIcon() {
    // A null icon marks one not made yet, so the style is asked on first need.
    if (m_fallbackIcon.isNull())
        m_fallbackIcon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    return m_fallbackIcon;
}

QIcon CImageProvider::FolderIcon() {
    if (m_folderIcon.isNull())
        m_folderIcon = QIcon(":/imagessp/foldericon");
    return m_folderIcon;
}

QIcon CImageProvider::NoExtensionIcon() {
    if (m_noExtensionIcon.isNull())
        m_noExtensionIcon = QIcon(":/imagessp/folder");
    return m_noExtensionIcon;
}

QIcon CImageProvider::GetImageFromSys(QString extension) {
    // By MIME type of a name only: nothing is created on disk for a
    // server-chosen extension.
    const QMimeType type =
        QMimeDatabase().mimeTypeForFile("file" + extension, QMimeDatabase::MatchExtension);
    // The theme is tried for the exact type's icon, then for its generic one; with neither, the
    // result is null and the caller substitutes the fallback.
    QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    // Null results are stored too, because PlatformLookups counts this vector.
    m_vecSysIcons.push_back(icon);
    return icon;
}

CItemSortMgr::CItemSortMgr(QTableWidget* table) : m_pTable(table) {}

void CItemSortMgr::Reset() {
    m_nSortColumn = 0;
    for (bool& b : m_bAscending)
        b = true;
}
