#include "UpdaterApp.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QSize>
#include <QWidget>

#include "CReaderModuleManager.h"
#include "CRegister.h"
#include "CSetup_CommandLine.h"
#include "Comm.h"
#include "DlgDownload.h"
#include "UpdateListener.h"
#include "UpdaterWorkDir.h"

UpdaterApp::UpdaterApp(QObject* parent)
    : QObject(parent),
      m_pCommandLine(new CSetup_CommandLine()),
      m_pModuleManager(nullptr),
      m_pDlgDownload(nullptr),
      m_pUpdateListener(nullptr),
      m_bFinished(false),
      m_nLanguage(0),
      m_nCountry(0) {
    m_pDlgDownload = new DlgDownload(this, nullptr);
    m_pUpdateListener = new UpdateListener();
}

UpdaterApp::~UpdaterApp() {
    delete m_pCommandLine;
    delete m_pModuleManager;
    delete m_pUpdateListener;
    // The window closes itself after its last package but stays alive until the
    // run ends, which happens just before the application goes.
    delete m_pDlgDownload;
}

void UpdaterApp::runUpdate(int language, int country) {
    m_nLanguage = language;
    m_nCountry = country;

    const QString param = Comm::getSettrings(QStringLiteral("UpdateParam")).toString();
    qDebug().noquote() << QStringLiteral("Updater Param: ") + param;
    m_pCommandLine->parserParam(param);

    m_pUpdateListener->startListener();
    runUpdateVisible(m_nLanguage, m_nCountry);
}

void UpdaterApp::runUpdateVisible(int language, int country) {
    m_nLanguage = language;
    m_nCountry = country;

    if (!prepareUncompressDir()) {
        m_bFinished = true;
        return;
    }

    // The install, update-list and component roads are not wired in yet, so
    // every run, with or without a type, ends here.
    m_bFinished = true;
}

bool UpdaterApp::prepareUncompressDir() {
    const QString dir = getUncompressDir();
    Comm::deleteDir(dir);
    if (!QDir(dir).exists() && !QDir().mkpath(dir)) {
        qDebug().noquote() << QStringLiteral("can not make path for uncompress the updater:") + dir;
        return false;
    }
    return true;
}

QPoint UpdaterApp::GetMainAppCenterPos() {
    QSettings settings(CRegister::organizationName(), CRegister::applicationName());
    const QVariant position = settings.value(QStringLiteral("Window Position"));
    const QVariant size = settings.value(QStringLiteral("Window Size"));
    qDebug() << "UpdaterApp::GetMainAppCenterPos()---position:" << position.toPoint()
             << " size:" << size.toSize();

    QPoint centre;
    // One of the two alone says nothing about the window: both count as absent.
    if (position.isValid() && size.isValid()) {
        centre = QRect(position.toPoint(), size.toSize()).center();
        qDebug() << "UpdaterApp::GetMainAppCenterPos()---centerPos:" << centre;
    }
    if (centre.isNull()) {
        if (QScreen* screen = QGuiApplication::primaryScreen())
            centre = screen->availableGeometry().center();
    }
    return centre;
}

void UpdaterApp::ResetPostion(const QRect& rect, QWidget* widget) {
    if (!widget || !rect.isValid())
        return;
    const int cx = rect.left() + rect.width() / 2;
    const int cy = rect.top() + rect.height() / 2;
    const QRect geometry = widget->geometry();
    widget->move(cx - geometry.width() / 2, cy - geometry.height() / 2);
}

QString UpdaterApp::GetProductName() {
    return QCoreApplication::translate("QObject", "Kavri Reader");
}
