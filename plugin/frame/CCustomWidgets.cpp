/*
 * Stores what the dialogs give the widgets and turns a left-button release on a link into its
 * click function.
 */
#include "CCustomWidgets.h"

#include <QMouseEvent>

void CCustomStatic::InitCustomStatic(QString text, QColor first, QColor second) {
    m_strText = text;
    m_clrFirst = first;
    m_clrSecond = second;
}

void CCustomLink::SetLinkExecProc(LinkExecProc proc, void* argument) {
    m_pfnExec = proc;
    m_pArgument = argument;
}

void CCustomLink::OnClicked() {
    if (m_pfnExec && m_pArgument)
        m_pfnExec(m_pArgument);
}

// Releasing outside cancels the click: on a link 100 pixels wide, x = 99 still counts and x = 100
// does not.
void CCustomLink::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->pos()))
        OnClicked();
    CCustomStatic::mouseReleaseEvent(event);
}

void CCustomPicture::InitCustomStatic(QIcon icon, QColor colour) {
    m_icon = icon;
    m_clr = colour;
}
