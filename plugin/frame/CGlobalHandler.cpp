#include "CGlobalHandler.h"

#include <QDebug>

CGlobalHandler::QorUrlProc CGlobalHandler::m_pFunGetQorAllowSta = nullptr;
CGlobalHandler::QorUrlProc CGlobalHandler::m_spFunGetQorSta = nullptr;
CGlobalHandler::QorProtectProc CGlobalHandler::m_spFuncProtectFile = nullptr;

CGlobalHandler& CGlobalHandler::GetInstance() {
    static CGlobalHandler instance;
    return instance;
}

qint64 CGlobalHandler::LogPluginInitTime(const QDateTime& start, const QDateTime& end, bool ok) {
    const qint64 ms = end.toMSecsSinceEpoch() - start.toMSecsSinceEpoch();
    qDebug().noquote() << QString("Tarnwick Plugin PIInit %1, pluginInitTime: %2 ms")
                              .arg(ok ? "true" : "false")
                              .arg(ms);
    return ms;
}
