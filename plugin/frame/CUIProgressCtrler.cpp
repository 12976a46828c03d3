/*
 * Wraps the host's progress indicator and the wait cursor in objects that undo their effect when
 * they end. CProgressAutoCtrler holds no state and forwards to the one CUIProgressCtrler, whose
 * handle decides whether text, range and position calls reach the host. Destroying the indicator
 * clears the handle and the running total, so a repeated destroy does nothing at the host.
 */
#include "CUIProgressCtrler.h"

#include <QCoreApplication>
#include <QWidget>

#include "KRHostCalls.h"

CUIProgressCtrler& CUIProgressCtrler::Instance() {
    static CUIProgressCtrler instance;
    return instance;
}

CUIProgressCtrler::~CUIProgressCtrler() {
    DestroyUIProgress();
}

void* CUIProgressCtrler::CreateUIProgress() {
    if (m_pHandle)
        DestroyUIProgress();
    m_pHandle = KRProgressCreate(KRAppGetMainFrameWnd(), 0);
    return m_pHandle;
}

void CUIProgressCtrler::SetProgressText(QString text) {
    if (m_pHandle)
        KRProgressSetText(m_pHandle, text);
}

void CUIProgressCtrler::SetProgressRange(int min, int max) {
    if (!m_pHandle)
        return;
    m_nMin = min;
    m_nMax = max;
    KRProgressSetRange(m_pHandle, min, max);
}

void CUIProgressCtrler::SetProgressCurValue(int value, bool pumpEvents) {
    if (!m_pHandle)
        return;
    KRProgressSetCurValue(m_pHandle, value);
    if (pumpEvents)
        QCoreApplication::processEvents();
}

void CUIProgressCtrler::AddProgressLength(int length) {
    m_nAccumulated += length;
    // Lengths of 100 and then 50 put the indicator at 100 and then 150. Events are pumped here by
    // default, so other slots can run before this returns.
    SetProgressCurValue(m_nAccumulated);
}

void CUIProgressCtrler::DestroyUIProgress() {
    if (m_pHandle)
        KRProgressDestroy(m_pHandle);
    m_pHandle = nullptr;
    m_nAccumulated = 0;
}

CProgressAutoCtrler::CProgressAutoCtrler(QString text) {
    CUIProgressCtrler::Instance().CreateUIProgress();
    CUIProgressCtrler::Instance().SetProgressText(text);
}

CProgressAutoCtrler::~CProgressAutoCtrler() {
    CUIProgressCtrler::Instance().DestroyUIProgress();
}

void CProgressAutoCtrler::AddProgressLength(int length) {
    CUIProgressCtrler::Instance().AddProgressLength(length);
}

void CProgressAutoCtrler::SetProgressRange(int min, int max) {
    CUIProgressCtrler::Instance().SetProgressRange(min, max);
}

CMouseStateController::CMouseStateController() : m_window(KRAppGetMainFrameWnd()) {
    if (!m_window)
        return;
    // Tells a cursor set on the window itself from an inherited one; the destructor needs this,
    // since setting an inherited shape back would pin it to the window.
    m_hadCursor = m_window->testAttribute(Qt::WA_SetCursor);
    m_previous = m_window->cursor();
    m_window->setCursor(Qt::WaitCursor);
}

CMouseStateController::~CMouseStateController() {
    // The guarded pointer is also null when the window was destroyed in the meantime.
    if (!m_window)
        return;
    if (m_hadCursor)
        m_window->setCursor(m_previous);
    else
        m_window->unsetCursor();
}
