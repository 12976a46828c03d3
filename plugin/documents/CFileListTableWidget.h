// The browse window's file table, its file-type icons and its (inert) sort
// state.
#pragma once

#include <QIcon>
#include <QList>
#include <QMetaType>
#include <QStringView>
#include <QTableWidget>
#include <map>
#include <vector>

#include "CPropfindCmd.h"

Q_DECLARE_METATYPE(_directory_info)

class CFileListTableWidget : public QTableWidget {
    Q_OBJECT
public:
    explicit CFileListTableWidget(QWidget* parent = nullptr);
    CFileListTableWidget(int rows, int columns, QWidget* parent = nullptr);
    ~CFileListTableWidget() override;

private:
    void init();
};

// Icons per extension text, from the icon theme by MIME type: no file is
// written to find them. Each extension text is looked up once per provider,
// also when the theme has no icon for it.
class CImageProvider {
public:
    explicit CImageProvider(QTableWidget* table);
    ~CImageProvider();

    void InitImageProvider() {}
    QIcon GetImagePosition(const QString& name);
    QIcon GetImageFromSys(QString extension);
    // The icons of a folder's row and of a name without extension, each read
    // from the resources once per provider.
    QIcon FolderIcon();
    QIcon NoExtensionIcon();
    // The style's file icon, for a type without a platform icon; made once
    // per provider.
    QIcon FallbackIcon();

    // Look-ups asked of the platform so far (one per distinct extension text).
    int PlatformLookups() const { return int(m_vecSysIcons.size()); }

private:
    QList<QIcon> m_listIcons;
    QTableWidget* m_pTable;
    int m_nReserved1 = 0;
    int m_nReserved2 = 0;
    // Ordered as QString's own operator<; a row's extension is looked up
    // without copying it out of the name.
    struct ExtensionLess {
        using is_transparent = void;
        bool operator()(QStringView a, QStringView b) const { return a.compare(b) < 0; }
    };
    std::map<QString, QIcon, ExtensionLess> m_mapCache;
    std::vector<QIcon> m_vecSysIcons;
    QIcon m_folderIcon, m_noExtensionIcon, m_fallbackIcon;
};

enum SORT_TYPE { SORT_DESCENDING = 0, SORT_ASCENDING = 1 };

// Keeps the rows in insertion order: sorting does nothing.
class CItemSortMgr {
public:
    explicit CItemSortMgr(QTableWidget* table);
    ~CItemSortMgr() {}
    void Reset();
    void SortItems(int, SORT_TYPE) {}

private:
    QTableWidget* m_pTable;
    int m_nReserved = 0;
    int m_nSortColumn = 0;
    bool m_bAscending[3] = {true, true, true};
};
