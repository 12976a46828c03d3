// The plug-in's application object: the start-page panel, the "Share" tool-bar
// panel and the ribbon group it adds to the host, the routing of their clicks
// to the ribbon dispatcher, and the start and stop of the global handler.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class QAction;
class QToolButton;
#include "CSharePointStartPage.h"
struct _t_KR_Document;

// A hidden window the application object owns; never shown.
class CMsgHandlingWnd : public QWidget {
    Q_OBJECT
public:
    CMsgHandlingWnd() : QWidget(nullptr) {}
    bool OnCloseDoc(void*, _t_KR_Document* doc);
};

class CTarnwickApp : public QObject {
    Q_OBJECT
public:
    enum { kCheckin, kCheckout, kDiscardCheckout, kDocProperty, kActionCount };

    CTarnwickApp() = default;
    ~CTarnwickApp() override;
    virtual bool InitInstance() { return true; }

    void createUI();
    void LoadToolBar(void*);
    void LoadRibbonBar();
    void InitGlobal();
    void ReleaseGlobal();
    CMsgHandlingWnd* CreateMsgHandlingWnd();
    void DestroyMsgHandlingWnd();

    static bool CollectData(const wchar_t* item);
    QString GetFileVersion(const QString&) { return "0.0.0.0"; }
    bool CheckIfSPDocFromCreator(const QString&, QString&, QString&) { return true; }

    CSharePointStartPage* StartPage() const { return m_pStartPage; }
    QToolButton* ToolButton(int index) const;
    QAction* RibbonAction(int index) const;
    CMsgHandlingWnd* MsgHandlingWnd() const { return m_pMsgHandlingWnd; }

    static const char s_pszRecentFileListName[];

public slots:
    void SlotSharePointBtnClicked();
    void SlotSharePointOperate();
    void SlotSharePointOperateEnable();

private:
    CMsgHandlingWnd* m_pMsgHandlingWnd = nullptr;
    QPointer<CSharePointStartPage> m_pStartPage;
    QPointer<QToolButton> m_pButtons[kActionCount];
    QPointer<QAction> m_pActions[kActionCount];
    // The panel the buttons went into; a second load adds none while they live.
    bool m_bPanelAdded = false;
};

extern CTarnwickApp theApp;
