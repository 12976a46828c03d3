/*
 * Builds the host's main window and its Save As and preference dialogs from Qt widgets, taking
 * places, recent files and callbacks from CKRHost. Tabs, panels, pages and groups are handed out
 * as pointers, and methods that get one back look it up in the window's own lists before using it.
 * User choices in the lists go back to the host or, in the Save As dialog, to the place's create
 * callback. Each dialog registers itself in a static pointer while it lives, which Current()
 * returns.
 */
#include "CHostMainWindow.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "CKRHost.h"

namespace {
// Set by the constructors and cleared by the destructors. With two dialogs of one kind alive, the
// one constructed last is current.
CHostSaveAsDialog* s_saveAs = nullptr;
CHostPreferenceDialog* s_preferences = nullptr;
}  // namespace

CHostMainWindow::CHostMainWindow(CKRHost* host, bool shareTab, bool sharePage) : m_host(host) {
    setObjectName("ReaderMainWindow");
    setWindowTitle(host->AppTitle());
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    m_toolbar = new QTabWidget(central);
    m_toolbar->setObjectName("ToolbarTabs");
    for (const QString& name : {QString("Home"), QString("Share")}) {
        // A tab left out here makes ToolbarTab("Share") return null, so callers can meet a window
        // without it.
        if (name == "Share" && !shareTab)
            continue;
        auto* tab = new QWidget(m_toolbar);
        tab->setObjectName(name);
        // AddPanel() casts the tab's layout to QHBoxLayout, so each tab must get one here.
        new QHBoxLayout(tab);
        m_toolbar->addTab(tab, name);
    }
    layout->addWidget(m_toolbar);
    m_ribbon = new QTabWidget(central);
    m_ribbon->setObjectName("Ribbon");
    for (const QString& name : {QString("Ribbon_Page_Home"), QString("Ribbon_Page_Share")}) {
        if (name == "Ribbon_Page_Share" && !sharePage)
            continue;
        // The record is a plain heap object that the destructor deletes; its widget belongs to its
        // Qt parent.
        auto* page = new _t_KR_RibbonPage{name, new QWidget(m_ribbon), {}};
        page->widget->setObjectName(name);
        new QHBoxLayout(page->widget);
        m_ribbon->addTab(page->widget, name);
        m_pages.append(page);
    }
    layout->addWidget(m_ribbon);
    auto* start = new QWidget(central);
    start->setObjectName("StartPageArea");
    m_startArea = new QVBoxLayout(start);
    layout->addWidget(start);
    auto* places = new QHBoxLayout;
    m_openList = new QListWidget(central);
    m_openList->setObjectName("OpenPlaces");
    m_openPages = new QStackedWidget(central);
    m_openPages->setObjectName("OpenPlacePages");
    places->addWidget(m_openList, 1);
    places->addWidget(m_openPages, 3);
    layout->addLayout(places);
    m_recentList = new QListWidget(central);
    m_recentList->setObjectName("RecentFiles");
    layout->addWidget(m_recentList);
    setCentralWidget(central);
    connect(m_openList, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { m_host->ChooseOpenPlace(item->text()); });
    // The row serves as the index into the host's recent files, so ShowRecentFiles() must keep the
    // list in the host's order.
    connect(m_recentList, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { m_host->OpenRecentFile(m_recentList->row(item)); });
    resize(900, 700);
}

// Deletes only the bookkeeping records, the groups before the page that lists them. The widgets
// they point to go with their Qt parents.
CHostMainWindow::~CHostMainWindow() {
    for (_t_KR_RibbonPage* page : m_pages) {
        qDeleteAll(page->groups);
        delete page;
    }
    qDeleteAll(m_panels);
}

QWidget* CHostMainWindow::ToolbarTab(const QString& name) const {
    for (int i = 0; i < m_toolbar->count(); ++i)
        if (m_toolbar->widget(i)->objectName() == name)
            return m_toolbar->widget(i);
    return nullptr;
}

// Compares addresses only and never reads through the argument, so an unknown pointer is just
// answered with false. The other Is... checks work the same way.
bool CHostMainWindow::IsToolbarTab(const QWidget* tab) const {
    for (int i = 0; i < m_toolbar->count(); ++i)
        if (tab && m_toolbar->widget(i) == tab)
            return true;
    return false;
}

_t_KR_ToolbarPanel* CHostMainWindow::AddPanel(QWidget* tab, const QString& name, int index) {
    if (!IsToolbarTab(tab))
        return nullptr;
    auto* panel = new _t_KR_ToolbarPanel{name, new QGroupBox(name, tab)};
    panel->box->setObjectName(name);
    new QHBoxLayout(panel->box);
    auto* layout = static_cast<QHBoxLayout*>(tab->layout());
    // A negative index appends: with two panels present, -1 becomes 2, while 0 puts the new panel
    // first.
    layout->insertWidget(index < 0 ? layout->count() : index, panel->box);
    m_panels.append(panel);
    return panel;
}

bool CHostMainWindow::IsPanel(const _t_KR_ToolbarPanel* panel) const {
    for (const _t_KR_ToolbarPanel* p : m_panels)
        if (p == panel)
            return true;
    return false;
}

// Inserting the widget makes the panel's box its Qt parent, so the box deletes it from then on.
bool CHostMainWindow::AddToPanel(_t_KR_ToolbarPanel* panel, QWidget* widget, int index) {
    if (!IsPanel(panel) || !widget)
        return false;
    auto* layout = static_cast<QHBoxLayout*>(panel->box->layout());
    layout->insertWidget(index < 0 ? layout->count() : index, widget);
    return true;
}

_t_KR_RibbonPage* CHostMainWindow::RibbonPage(const QString& name) const {
    for (_t_KR_RibbonPage* page : m_pages)
        if (page->name == name)
            return page;
    return nullptr;
}

bool CHostMainWindow::IsRibbonPage(const _t_KR_RibbonPage* page) const {
    // The cast is needed only because the list holds non-const pointers; nothing is changed
    // through it.
    return m_pages.contains(const_cast<_t_KR_RibbonPage*>(page));
}

bool CHostMainWindow::IsRibbonGroup(const _t_KR_RibbonGroup* group) const {
    for (const _t_KR_RibbonPage* page : m_pages)
        if (page->groups.contains(const_cast<_t_KR_RibbonGroup*>(group)))
            return true;
    return false;
}

// Looks only within the given page, so two pages can each have a group of the same name.
_t_KR_RibbonGroup* CHostMainWindow::RibbonGroup(_t_KR_RibbonPage* page, const QString& name) const {
    if (!IsRibbonPage(page))
        return nullptr;
    for (_t_KR_RibbonGroup* group : page->groups)
        if (group->name == name)
            return group;
    return nullptr;
}

// Does not look for a group of that name first. A second call with the same name adds another
// group, and RibbonGroup() keeps returning the earlier one.
_t_KR_RibbonGroup* CHostMainWindow::AddRibbonGroup(_t_KR_RibbonPage* page, const QString& name,
                                                   const QString& title) {
    if (!IsRibbonPage(page))
        return nullptr;
    auto* group = new _t_KR_RibbonGroup{name, new QGroupBox(title, page->widget)};
    group->box->setObjectName(name);
    new QHBoxLayout(group->box);
    page->widget->layout()->addWidget(group->box);
    page->groups.append(group);
    return group;
}

QAction* CHostMainWindow::AddRibbonAction(_t_KR_RibbonGroup* group,
                                          const _KR_RibbonActionInfo_& info) {
    if (!IsRibbonGroup(group))
        return nullptr;
    auto* action = new QAction(info.m_largeIcon, info.m_strTitle, group->box);
    action->setObjectName(info.m_strName);
    action->setToolTip(info.m_strTooltip);
    action->setShortcut(info.m_shortcut);
    if (info.m_pReceiver && info.m_pszSlot) {
        // The slot arrives as a string, so a wrong name shows up only at run time. It is reported
        // as a fault, and the action is still added to the ribbon.
        if (!QObject::connect(action, SIGNAL(triggered()), info.m_pReceiver, info.m_pszSlot))
            m_host->Fault(QString("KRRibbonAddAction: cannot connect %1 to \"%2\"")
                              .arg(info.m_strName, info.m_pszSlot));
    }
    auto* button = new QToolButton(group->box);
    // The suffix keeps the button apart from its action, which has the plain name, when objects
    // are looked up by name.
    button->setObjectName(info.m_strName + "_Button");
    // The default action gives the button its icon, text and tool tip, and a click triggers the
    // action.
    button->setDefaultAction(action);
    group->box->layout()->addWidget(button);
    // An update handler is recorded only when both receiver and slot are given. The QByteArray
    // copies the slot string, so the caller's buffer need not outlive this call.
    if (info.m_pUpdateReceiver && info.m_pszUpdateSlot)
        m_host->UpdateHandlers().append(
            {action, info.m_strName, info.m_pUpdateReceiver, QByteArray(info.m_pszUpdateSlot)});
    m_host->RibbonActions().append(action);
    return action;
}

bool CHostMainWindow::AddStartPage(QWidget* page) {
    if (!page)
        return false;
    // The start area becomes the parent, so the page is deleted with the window unless it is
    // deleted earlier.
    page->setParent(m_startArea->parentWidget());
    m_startArea->addWidget(page);
    m_startPages.append(page);
    return true;
}

QList<QWidget*> CHostMainWindow::StartPages() const {
    return m_startPages;
}

void CHostMainWindow::AddPlaceItem(const QIcon& icon, const QString& title) {
    m_openList->addItem(new QListWidgetItem(icon, title));
}

// Rebuilds the list from the host's places, so an entry added with AddPlaceItem() stays only if
// the host's list has it too.
void CHostMainWindow::ShowPlaces() {
    m_openList->clear();
    for (const CKRHost::Place& place : m_host->OpenPlaces())
        m_openList->addItem(new QListWidgetItem(place.icon, place.title));
}

void CHostMainWindow::ShowRecentFiles() {
    m_recentList->clear();
    for (const CKRHost::RecentFile& file : m_host->RecentFiles())
        m_recentList->addItem(file.text);
}

CHostSaveAsDialog::CHostSaveAsDialog(CKRHost* host, QWidget* parent)
    : QDialog(parent), m_host(host) {
    setObjectName("HostSaveAsDialog");
    setWindowTitle("Save As");
    auto* layout = new QHBoxLayout(this);
    m_list = new QListWidget(this);
    m_list->setObjectName("SaveAsPlaces");
    m_pages = new QStackedWidget(this);
    m_pages->setObjectName("SaveAsPages");
    auto* save = new QPushButton("Save", this);
    save->setObjectName("SaveButton");
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("CancelButton");
    layout->addWidget(m_list, 1);
    layout->addWidget(m_pages, 3);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(save, &QPushButton::clicked, this, &CHostSaveAsDialog::OnSave);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The list passes on the title alone, so of two places with the same title ChoosePlace()
    // reaches only the first.
    connect(m_list, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { ChoosePlace(item->text()); });
    s_saveAs = this;
}

CHostSaveAsDialog::~CHostSaveAsDialog() {
    // An older dialog destroyed after a newer one was made must not clear the newer one's
    // registration.
    if (s_saveAs == this)
        s_saveAs = nullptr;
}

CHostSaveAsDialog* CHostSaveAsDialog::Current() {
    return s_saveAs;
}

// Only records the place; its page is made at the first choice. The result is the zero-based
// position, 0 for the first place added.
int CHostSaveAsDialog::AddPlace(const QIcon& icon, const QString& title, KR_PlaceCreateProc create,
                                KR_PlaceDestroyProc, void* client) {
    m_places.append({title, create, client, nullptr, nullptr});
    m_list->addItem(new QListWidgetItem(icon, title));
    return m_places.size() - 1;
}

QWidget* CHostSaveAsDialog::ChoosePlace(const QString& title) {
    for (Place& place : m_places) {
        if (place.title != title)
            continue;
        // A page is made once and shown again on later choices. If create returned null, the next
        // choice calls it again in the same holder.
        if (!place.page && place.create) {
            // The holder sits in the dialog itself, as the reader's does: the
            // parent of the widget a page is made in is the dialog.
            if (!place.holder) {
                place.holder = new QWidget(this);
                new QVBoxLayout(place.holder);
                // The list is item 0 and the page stack item 1, so 2 lands just before the
                // buttons. A later holder also goes in at 2 and pushes earlier ones right, which
                // does not show because only one holder is visible at a time.
                static_cast<QBoxLayout*>(layout())->insertWidget(2, place.holder, 3);
            }
            place.page = place.create(place.holder, place.client);
            if (place.page)
                place.holder->layout()->addWidget(place.page);
        }
        // The holder takes the space of the empty page stack, with the same stretch of 3.
        m_pages->hide();
        // Shows the chosen holder and hides the rest. A place with no create callback has no
        // holder, so all of them are hidden.
        for (const Place& other : m_places)
            if (other.holder)
                other.holder->setVisible(other.holder == place.holder);
        // Becomes null when the place gave no page, and CurrentPage() then returns null.
        m_current = place.page;
        return place.page;
    }
    return nullptr;
}

QWidget* CHostSaveAsDialog::CurrentPage() const {
    for (const Place& place : m_places)
        if (place.page && place.page == m_current)
            return place.page;
    return nullptr;
}

// Calls the do-save callback of each record that has one, with that record's own client pointer.
// The page is null when no place was chosen or the place gave none, so callbacks must cope with
// that. The dialog then closes as accepted, whatever the callbacks did.
void CHostSaveAsDialog::OnSave() {
    QWidget* page = CurrentPage();
    for (const KR_SaveAsCallbacks& record : m_host->SaveAsRecords())
        if (record.DoSave)
            record.DoSave(record.client, page);
    accept();
}

CHostPreferenceDialog::CHostPreferenceDialog(CKRHost* host, QWidget* parent)
    : QDialog(parent), m_host(host) {
    setObjectName("HostPreferenceDialog");
    setWindowTitle("Preferences");
    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName("PreferencePages");
    layout->addWidget(m_tabs);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("OkButton");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("CancelButton");
    layout->addWidget(buttons);
    // Both buttons only end the dialog with its accepted or rejected result; no page is saved in
    // these connections.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    s_preferences = this;
    (void)m_host;
}

CHostPreferenceDialog::~CHostPreferenceDialog() {
    if (s_preferences == this)
        s_preferences = nullptr;
}

CHostPreferenceDialog* CHostPreferenceDialog::Current() {
    return s_preferences;
}

// Pages appear in the order of the calls. The tab widget becomes the page's parent and deletes it
// with the dialog.
bool CHostPreferenceDialog::AddPage(QWidget* page, const QString& title) {
    if (!page)
        return false;
    m_tabs->addTab(page, title);
    return true;
}
