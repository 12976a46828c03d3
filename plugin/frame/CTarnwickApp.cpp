#include "CTarnwickApp.h"

#include <QAction>
#include <QCoreApplication>
#include <QDebug>
#include <QFont>
#include <QIcon>
#include <QToolButton>

#include "CFrameSeams.h"
#include "CGlobalHandler.h"
#include "CSharePointStartPage.h"
#include "KRHostCalls.h"

CTarnwickApp theApp;

const char CTarnwickApp::s_pszRecentFileListName[] = "SharePoint";

namespace {
struct ToolRow {
    const char* name;
    const char* title;
    const char* tipTitle;
    const char* description;
    const char* icon;
};
const ToolRow kToolRows[CTarnwickApp::kActionCount] = {
    {"Checkin", QT_TRANSLATE_NOOP("CTarnwickApp", "Check In"),
     QT_TRANSLATE_NOOP("CTarnwickApp", "Check In"),
     QT_TRANSLATE_NOOP("CTarnwickApp", "Check in a document that you currently have checked out"),
     ":/imagessp/checkin"},
    {"Checkout", QT_TRANSLATE_NOOP("CTarnwickApp", "Check Out"),
     QT_TRANSLATE_NOOP("CTarnwickApp", "Check Out"),
     QT_TRANSLATE_NOOP("CTarnwickApp",
                       "Check out this document from the library, a checked out document cannot "
                       "be edited by anyone else while it remains checked out"),
     ":/imagessp/checkout"},
    {"DiscartCheckout", QT_TRANSLATE_NOOP("CTarnwickApp", "Discard Check Out"),
     QT_TRANSLATE_NOOP("CTarnwickApp", "Discard Check Out"),
     QT_TRANSLATE_NOOP("CTarnwickApp",
                       "Check in a document that you currently have checked out, "
                       "discarding any changes you have made"),
     ":/imagessp/discardcheckout"},
    {"DocPorperty", QT_TRANSLATE_NOOP("CTarnwickApp", "Document Properties"),
     QT_TRANSLATE_NOOP("CTarnwickApp", "Document Properties "),
     QT_TRANSLATE_NOOP("CTarnwickApp", "Edit the properties of a document"),
     ":/imagessp/document_properties"},
};

struct RibbonRow {
    const char* name;
    const char* title;
    const char* tooltip;
    const char* largeIcon;
    const char* smallIcon;
};
const RibbonRow kRibbonRows[CTarnwickApp::kActionCount] = {
    {"Ribbon_Action_Checkin", QT_TRANSLATE_NOOP("RibbonTranslation", "Check In"),
     QT_TRANSLATE_NOOP("CTarnwickApp", "Check in a document that you currently have checked out"),
     ":/imagessp/checkin", ":/imagessp/smallIcon/checkin"},
    {"Ribbon_Action_Checkout", QT_TRANSLATE_NOOP("RibbonTranslation", "Check Out"),
     QT_TRANSLATE_NOOP("CTarnwickApp",
                       "Check out this document from the library, a checked out document cannot "
                       "be edited by anyone else while it remains checked out"),
     ":/imagessp/checkout", ":/imagessp/smallIcon/checkout"},
    {"Ribbon_Action_DiscartCheckout", QT_TRANSLATE_NOOP("RibbonTranslation", "Discard Check Out"),
     QT_TRANSLATE_NOOP("CTarnwickApp",
                       "Check in a document that you currently have checked out, "
                       "discarding any changes you have made"),
     ":/imagessp/discardcheckout", ":/imagessp/smallIcon/discardcheckout"},
    {"Ribbon_Action_DocPerty", QT_TRANSLATE_NOOP("RibbonTranslation", "Document Properties"),
     QT_TRANSLATE_NOOP("CTarnwickApp", "Edit the properties of a document"),
     ":/imagessp/document_properties", ":/imagessp/smallIcon/document_properties"},
};

const char kButtonStyle[] =
    "QToolButton{color:#333333;}"
    "QToolButton:checked{background-color:#D7ECFF;border-radius:0px;}"
    "QToolButton:disabled{color:rgba(102,102,102,120);border-radius:0px;}";

// Both resolutions of a resource picture, whatever the screen's ratio.
QIcon LoadIcon(const QString& name) {
    QIcon icon;
    icon.addFile(name, QSize(), QIcon::Normal, QIcon::Off);
    icon.addFile(name + "@2x", QSize(), QIcon::Normal, QIcon::Off);
    return icon;
}

// Nothing thrown below a slot may reach the host's event loop.
template <class F>
void GuardedSlot(const char* what, F body) {
    try {
        body();
    } catch (...) {
        qDebug("Tarnwick Plugin %s: an error stopped the slot", what);
    }
}
}  // namespace

bool CMsgHandlingWnd::OnCloseDoc(void*, _t_KR_Document* doc) {
    KRDocClose(doc, 0, 1, 0);
    return true;
}

CTarnwickApp::~CTarnwickApp() = default;

QToolButton* CTarnwickApp::ToolButton(int index) const {
    return index >= 0 && index < kActionCount ? m_pButtons[index].data() : nullptr;
}

QAction* CTarnwickApp::RibbonAction(int index) const {
    return index >= 0 && index < kActionCount ? m_pActions[index].data() : nullptr;
}

void CTarnwickApp::createUI() {
    if (m_pStartPage)
        return;
    auto* page = new CSharePointStartPage(nullptr);
    page->setObjectName("SharePointStartPage");
    connect(page->GetAddAnCountBtn(), SIGNAL(clicked(bool)), this,
            SLOT(SlotSharePointBtnClicked()));
    m_pStartPage = page;
    KRAppAddStartPageWidget(page);
}

void CTarnwickApp::LoadToolBar(void*) {
    QWidget* tab = KRToolbarGetTab("Share");
    if (!tab)
        return;
    bool allLive = true;
    for (const QPointer<QToolButton>& button : m_pButtons)
        allLive = allLive && button;
    if (m_bPanelAdded && allLive)
        return;
    for (int i = 0; i < kActionCount; ++i) {
        const ToolRow& row = kToolRows[i];
        if (!m_pButtons[i])
            m_pButtons[i] = new QToolButton(tab);
        QToolButton* button = m_pButtons[i];
        button->setObjectName(row.name);
        button->setText(tr(row.title));
        button->setToolTip(
            QString("<li><b>%1</b></li><li>%2</li>").arg(tr(row.tipTitle), tr(row.description)));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setIcon(LoadIcon(row.icon));
        // A button runs its row's ribbon action, so it is usable only when that is.
        button->setEnabled(m_pActions[i] && m_pActions[i]->isEnabled());
        button->setIconSize(QSize(24, 24));
        button->setFixedHeight(30);
        button->setStyleSheet(kButtonStyle);
        QFont font = button->font();
        font.setPixelSize(12);
        button->setFont(font);
        button->setCheckable(false);
        connect(button, SIGNAL(clicked(bool)), this, SLOT(SlotSharePointOperate()),
                Qt::UniqueConnection);
    }
    _t_KR_ToolbarPanel* panel = KRToolbarAddPanel(tab, "SharePoint", -1);
    for (const QPointer<QToolButton>& button : m_pButtons)
        KRToolbarPanelAddWidget(panel, button, -1);
    for (const QPointer<QToolButton>& button : m_pButtons)
        KRUIRegisterUpdateHandler(button, button->text(), &theApp,
                                  "1SlotSharePointOperateEnable()");
    m_bPanelAdded = true;
}

void CTarnwickApp::LoadRibbonBar() {
    _t_KR_RibbonPage* page = KRRibbonGetPage("Ribbon_Page_Share");
    if (!page)
        return;
    bool allLive = true;
    for (const QPointer<QAction>& action : m_pActions)
        allLive = allLive && action;
    if (!allLive) {
        _t_KR_RibbonGroup* group = KRRibbonGetGroup(page, "Ribbon_Group_Share_Tarnwick");
        if (!group)
            group = KRRibbonAddGroup(page, "Ribbon_Group_Share_Tarnwick", "Tarnwick");
        if (!group)
            return;
        _KR_RibbonActionInfo_ info;
        for (int i = 0; i < kActionCount; ++i) {
            const RibbonRow& row = kRibbonRows[i];
            info.m_strName = row.name;
            info.m_strTitle = QCoreApplication::translate("RibbonTranslation", row.title);
            info.m_strTooltip = tr(row.tooltip);
            info.m_largeIcon = LoadIcon(row.largeIcon);
            info.m_smallIcon = LoadIcon(row.smallIcon);
            info.m_pReceiver = &theApp;
            info.m_pUpdateReceiver = &theApp;
            info.m_pszSlot = "1SlotSharePointOperate()";
            info.m_pszUpdateSlot = "1SlotSharePointOperateEnable()";
            m_pActions[i] = KRRibbonAddAction(group, &info, 0, 1);
        }
    }
    SlotSharePointOperateEnable();
}

void CTarnwickApp::InitGlobal() {
    CreateMsgHandlingWnd();
    CGlobalHandler::GetInstance().Init();
}

void CTarnwickApp::ReleaseGlobal() {
    DestroyMsgHandlingWnd();
    CGlobalHandler::GetInstance().UnInit();
}

CMsgHandlingWnd* CTarnwickApp::CreateMsgHandlingWnd() {
    if (!m_pMsgHandlingWnd)
        m_pMsgHandlingWnd = new CMsgHandlingWnd();
    return m_pMsgHandlingWnd;
}

void CTarnwickApp::DestroyMsgHandlingWnd() {
    delete m_pMsgHandlingWnd;
    m_pMsgHandlingWnd = nullptr;
}

bool CTarnwickApp::CollectData(const wchar_t* item) {
    KRAppCollectData(KRAppGetActiveDocument(), "Share", QString::fromWCharArray(item ? item : L""),
                     0);
    return true;
}

void CTarnwickApp::SlotSharePointBtnClicked() {
    GuardedSlot("SlotSharePointBtnClicked", [] {
        if (CFrameSeams::OnClickedSPPlaceOpen)
            CFrameSeams::OnClickedSPPlaceOpen(nullptr);
        else
            qDebug("Tarnwick Plugin: adding a SharePoint place is not available");
    });
}

void CTarnwickApp::SlotSharePointOperate() {
    GuardedSlot("SlotSharePointOperate", [this] {
        QAction* action = qobject_cast<QAction*>(sender());
        if (!action) {
            // A tool button stands for the ribbon action of its row.
            QObject* from = sender();
            for (int i = 0; i < kActionCount && from; ++i)
                if (m_pButtons[i] == from)
                    action = m_pActions[i];
        }
        if (action && CFrameSeams::SPMenuExecuteProc)
            CFrameSeams::SPMenuExecuteProc(action);
        SlotSharePointOperateEnable();
    });
}

void CTarnwickApp::SlotSharePointOperateEnable() {
    GuardedSlot("SlotSharePointOperateEnable", [this] {
        for (const QPointer<QAction>& action : m_pActions)
            if (action)
                action->setEnabled(CFrameSeams::SPMenuComputeEnabledProc &&
                                   CFrameSeams::SPMenuComputeEnabledProc(action));
        for (int i = 0; i < kActionCount; ++i)
            if (m_pButtons[i])
                m_pButtons[i]->setEnabled(m_pActions[i] && m_pActions[i]->isEnabled());
    });
}
