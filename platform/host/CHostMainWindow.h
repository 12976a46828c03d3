// The reader's main window as the plug-in sees it: a start-page area, tool-bar
// tabs with panels, ribbon pages with groups, the Open places and the
// recent-file list.
#pragma once

#include <QDialog>
#include <QList>
#include <QMainWindow>
#include <QString>

#include "KRHostAPI.h"

class QAction;
class QGroupBox;
class QListWidget;
class QStackedWidget;
class QTabWidget;
class QVBoxLayout;
class CKRHost;

struct _t_KR_RibbonGroup {
    QString name;
    QGroupBox* box;
};
struct _t_KR_RibbonPage {
    QString name;
    QWidget* widget;
    QList<_t_KR_RibbonGroup*> groups;
};
struct _t_KR_ToolbarPanel {
    QString name;
    QGroupBox* box;
};

class CHostMainWindow : public QMainWindow {
    Q_OBJECT
public:
    CHostMainWindow(CKRHost* host, bool shareTab, bool sharePage);
    ~CHostMainWindow() override;

    QWidget* ToolbarTab(const QString& name) const;
    bool IsToolbarTab(const QWidget* tab) const;
    _t_KR_ToolbarPanel* AddPanel(QWidget* tab, const QString& name, int index);
    bool AddToPanel(_t_KR_ToolbarPanel* panel, QWidget* widget, int index);
    bool IsPanel(const _t_KR_ToolbarPanel* panel) const;

    _t_KR_RibbonPage* RibbonPage(const QString& name) const;
    bool IsRibbonPage(const _t_KR_RibbonPage* page) const;
    bool IsRibbonGroup(const _t_KR_RibbonGroup* group) const;
    _t_KR_RibbonGroup* RibbonGroup(_t_KR_RibbonPage* page, const QString& name) const;
    _t_KR_RibbonGroup* AddRibbonGroup(_t_KR_RibbonPage* page, const QString& name,
                                      const QString& title);
    QAction* AddRibbonAction(_t_KR_RibbonGroup* group, const _KR_RibbonActionInfo_& info);

    bool AddStartPage(QWidget* page);
    QList<QWidget*> StartPages() const;

    QStackedWidget* OpenPlacePages() const { return m_openPages; }
    void ShowPlaces();
    // One place appended at the end of the list (ShowPlaces fills it anew).
    void AddPlaceItem(const QIcon& icon, const QString& title);
    void ShowRecentFiles();

private:
    CKRHost* m_host;
    QTabWidget* m_toolbar;
    QTabWidget* m_ribbon;
    QVBoxLayout* m_startArea;
    QListWidget* m_openList;
    QStackedWidget* m_openPages;
    QListWidget* m_recentList;
    QList<_t_KR_RibbonPage*> m_pages;
    QList<_t_KR_ToolbarPanel*> m_panels;
    QList<QWidget*> m_startPages;
};

// The reader's Save As dialog: one entry per Save As place; choosing one asks
// the place for its page, Save hands the page to every do-save callback.
class CHostSaveAsDialog : public QDialog {
    Q_OBJECT
public:
    explicit CHostSaveAsDialog(CKRHost* host, QWidget* parent);
    ~CHostSaveAsDialog() override;
    int AddPlace(const QIcon& icon, const QString& title, KR_PlaceCreateProc create,
                 KR_PlaceDestroyProc destroy, void* client);
    QWidget* ChoosePlace(const QString& title);
    QWidget* CurrentPage() const;
    static CHostSaveAsDialog* Current();

private:
    void OnSave();
    struct Place {
        QString title;
        KR_PlaceCreateProc create;
        void* client;
        QWidget* page;
        QWidget* holder;  // made at the first choice; a create with no page is asked again in it
    };
    CKRHost* m_host;
    QListWidget* m_list;
    QStackedWidget* m_pages;
    QList<Place> m_places;
    QWidget* m_current = nullptr;  // the page shown
};

// The reader's preference dialog: the plug-in's page comes from its
// preference record; OK saves, closing destroys.
class CHostPreferenceDialog : public QDialog {
    Q_OBJECT
public:
    explicit CHostPreferenceDialog(CKRHost* host, QWidget* parent);
    ~CHostPreferenceDialog() override;
    bool AddPage(QWidget* page, const QString& title);
    static CHostPreferenceDialog* Current();

private:
    CKRHost* m_host;
    QTabWidget* m_tabs;
};
