#include "UpdaterApp.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QSize>
#include <QWidget>

#include "CReaderModuleManager.h"
#include "CRegister.h"
#include "CSetup_CommandLine.h"
#include "Comm.h"
#include "CDlgComponentFound.h"
#include "DlgDownload.h"
#include "DlgMessage.h"
#include "DlgUpdateChecking.h"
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
    removeRunFolder();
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
    const QString uncompressDir = getUncompressDir();

    // Install-only road: the package is already on disk; no query, no question.
    if (m_pCommandLine->isInstall()) {
        // A directory of its own, as for downloaded packages: the unpack folder
        // itself holds the unpacker's working files, which an entry of the same
        // name would clobber.
        const QString target = m_pDlgDownload->makeUnpackDir();
        if (target.isEmpty())
            qDebug().noquote() << QStringLiteral("can not make path for uncompress the updater:") +
                                      uncompressDir;
        else
            m_pDlgDownload->InstallKzip(m_pCommandLine->getInstallPath(), target, false);
        m_bFinished = true;
        return;
    }

    const QString type = m_pCommandLine->getUpdaterType();
    delete m_pModuleManager;
    m_pModuleManager = new CReaderModuleManager(type, this);
    m_pModuleManager->setLangParm(language, country);

    if (type == QLatin1String("Update List")) {
        runUpdateListRoad();
        return;
    }
    if (type.isEmpty()) {
        m_bFinished = true;
        return;
    }
    runComponentRoad(type);
}

void UpdaterApp::runUpdateListRoad() {
    DlgUpdateChecking checking(QStringLiteral("Update List"));
    checking.setModuleManager(m_pModuleManager);
    checking.startUpdateCheck();
    moveCentreTo(&checking, GetMainAppCenterPos());
    checking.exec();
    if (checking.m_result != 1) {
        m_bFinished = true;
        return;
    }

    const bool manual = m_pCommandLine->getUpdater() == QLatin1String("Manual");
    if ((m_pModuleManager->m_availableModules.isEmpty() && manual) ||
        m_pModuleManager->isSilentUpdate()) {
        showLatestVersion(true);
        m_bFinished = true;
        return;
    }

    if (manual) {
        MODULEINFO* updater = nullptr;
        for (MODULEINFO* module : m_pModuleManager->m_availableModules) {
            if (module && module->module_type == QLatin1String("updater")) {
                updater = module;
                break;
            }
        }
        if (!updater) {
            showLatestVersion(false);
            m_bFinished = true;
            return;
        }
        m_pModuleManager->AddSelModule(updater);

        DlgMessage question;
        question.setInformation(
            tr("A new version (%1) of %2 is available. Do you want to download it?")
                .arg(updater->version, GetProductName()));
        moveCentreTo(&question, GetMainAppCenterPos());
        question.exec();
        if (!question.m_ok) {
            m_bFinished = true;
            return;
        }
    }
    startDownloads();
}

void UpdaterApp::runComponentRoad(const QString& type) {
    ComponentInfo info;
    info.productName = GetProductName();
    info.version = m_pCommandLine->getVersion();
    info.type = type;
    info.languageCode = m_pModuleManager->GetLocalLangName();
    info.edition = QStringLiteral("Business");

    {
        CDlgComponentFound dialog(info);
        ResetPostion(m_pCommandLine->getMainFrameRect(), &dialog);
        if (dialog.exec() != QDialog::Accepted) {
            m_bFinished = true;
            return;
        }
    }

    qDebug() << "need to download now...";
    QEventLoop loop;
    // The query may also end before it returns; then the loop must not wait.
    bool ended = false;
    auto end = [&loop, &ended]() {
        ended = true;
        loop.quit();
    };
    connect(m_pModuleManager, &CReaderModuleManager::sQueryModuleInfoFinish, &loop, end);
    connect(m_pModuleManager, &CReaderModuleManager::sErrorFinish, &loop, end);
    if (m_pModuleManager->QueryModuleInfo(nullptr, false) != 0)
        ended = true;  // it could not even start
    if (!ended)
        loop.exec();

    if (m_pModuleManager->m_availableModules.isEmpty()) {
        m_bFinished = true;
        return;
    }
    if (type.contains(QLatin1Char(','))) {
        const QStringList names = type.split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (const QString& name : names)
            m_pModuleManager->AddSelModule(name);
    } else {
        m_pModuleManager->AddSelModule(type);
    }
    startDownloads();
}

void UpdaterApp::startDownloads() {
    const QVector<MODULEINFO*> selection = m_pModuleManager->m_selectedModules;
    m_pDlgDownload->setSelectUpdates(selection);
    if (selection.isEmpty()) {
        m_bFinished = true;
        return;
    }
    // The window sets the finished flag itself when its sequence ends before the
    // event loop starts; otherwise the event loop keeps the program alive.
    m_pDlgDownload->startShowDownload();
}

void UpdaterApp::showLatestVersion(bool centred) {
    DlgMessage message;
    message.setInformation(
        QCoreApplication::translate("QObject", "%1 is already the latest version.")
            .arg(GetProductName()));
    message.setStandardButtonsOk();
    if (centred)
        moveCentreTo(&message, GetMainAppCenterPos());
    message.exec();
}

void UpdaterApp::moveCentreTo(QWidget* widget, const QPoint& centre) {
    widget->move(centre.x() - widget->width() / 2, centre.y() - widget->height() / 2);
}

bool UpdaterApp::prepareUncompressDir() {
    const QString dir = getUncompressDir();
    // This run's folder first, so that a run starting now sees this one.
    currentRunFolder();
    // Another run of the user (another session) may be unpacking or installing
    // from the folder: it is emptied only by a run that has it to itself.
    if (!emptyUncompressDir(&sweepEndedRuns))
        qDebug().noquote() << "another run of this user is under way, keeping:" << dir;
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
