// The host's progress indicator while a request runs, and the wait cursor on
// the host main window.
#pragma once

#include <QCursor>
#include <QPointer>
#include <QString>

class QWidget;

// Drives the one indicator. Creating one while another is shown removes the
// old one first, so no indicator is left behind and updates reach the new one.
class CUIProgressCtrler {
public:
    static CUIProgressCtrler& Instance();
    ~CUIProgressCtrler();

    void* CreateUIProgress();
    void SetProgressText(QString text);
    void SetProgressRange(int min, int max);
    // Moves the indicator and lets Qt process pending events once, so that
    // the host repaints it during a long transfer. A caller that runs inside
    // an event loop of its own passes false: that loop repaints, and events
    // processed from one of its own events can take the wake-up of its quit().
    void SetProgressCurValue(int value, bool pumpEvents = true);
    // Adds to the running position (also without an indicator) and shows it.
    void AddProgressLength(int length);
    void DestroyUIProgress();

    void* Handle() const { return m_pHandle; }
    int Minimum() const { return m_nMin; }
    int Maximum() const { return m_nMax; }
    int Accumulated() const { return m_nAccumulated; }

private:
    CUIProgressCtrler() = default;
    CUIProgressCtrler(const CUIProgressCtrler&) = delete;
    CUIProgressCtrler& operator=(const CUIProgressCtrler&) = delete;

    void* m_pHandle = nullptr;
    int m_nMin = 0;
    int m_nMax = 0;
    int m_nAccumulated = 0;
};

// Shows the indicator for its own lifetime.
class CProgressAutoCtrler {
public:
    explicit CProgressAutoCtrler(QString text);
    ~CProgressAutoCtrler();
    CProgressAutoCtrler(const CProgressAutoCtrler&) = delete;
    CProgressAutoCtrler& operator=(const CProgressAutoCtrler&) = delete;

    void AddProgressLength(int length);
    void SetProgressRange(int min, int max);
};

// The wait cursor on the host main window for its own lifetime; the window's
// previous cursor comes back afterwards (none when it had none), so nested
// controllers keep the wait cursor until the outermost ends. No application
// override cursor: dialogs keep their own.
class CMouseStateController {
public:
    CMouseStateController();
    ~CMouseStateController();
    CMouseStateController(const CMouseStateController&) = delete;
    CMouseStateController& operator=(const CMouseStateController&) = delete;

private:
    QPointer<QWidget> m_window;
    bool m_hadCursor = false;
    QCursor m_previous;
};
