/*
 * Runs the catalogue query against a time limit, and whichever ends first closes the dialog.
 * setModuleManager() has to come before startUpdateCheck(), which arms the timer, connects the
 * manager's signals and then sends the query. m_result stays -1 until the finish or cancel slot
 * changes it.
 */
#include "DlgUpdateChecking.h"

#include <QDebug>
#include <QTimer>

#include "CReaderModuleManager.h"
#include "ui_DlgUpdateChecking.h"

int DlgUpdateChecking::s_checkTimeLimitMs = 60000;

void DlgUpdateChecking::setCheckTimeLimit(int milliseconds) {
    // Zero or a negative value restores the default of 60000. The limit is shared by every dialog
    // and read when a check starts.
    s_checkTimeLimitMs = milliseconds > 0 ? milliseconds : 60000;
}

DlgUpdateChecking::DlgUpdateChecking(QString type, QWidget* parent)
    : QDialog(parent),
      ui(new Ui_DlgUpdateChecking),
      m_timer(nullptr),
      m_moduleManager(nullptr),
      m_result(-1) {
    Q_UNUSED(type);
    Q_INIT_RESOURCE(updater_res);
    ui->setupUi(this);
    setWindowFlags(windowFlags() | Qt::CustomizeWindowHint);
}

DlgUpdateChecking::~DlgUpdateChecking() {
    delete ui;
    // The timer is also a child of this dialog; deleting it here takes it off the child list, so
    // it is not deleted twice.
    delete m_timer;
}

void DlgUpdateChecking::setModuleManager(CReaderModuleManager* manager) {
    m_moduleManager = manager;
}

void DlgUpdateChecking::startUpdateCheck() {
    if (!m_moduleManager)
        return;
    // The timer and both connections come before the query, so a signal sent while
    // QueryModuleInfo() is still running is not missed.
    startTimer(s_checkTimeLimitMs);
    connect(m_moduleManager, &CReaderModuleManager::sQueryModuleInfoFinish, this,
            &DlgUpdateChecking::checkFinsh, Qt::UniqueConnection);
    connect(m_moduleManager, &CReaderModuleManager::sErrorFinish, this, &QDialog::reject,
            Qt::UniqueConnection);
    m_moduleManager->QueryModuleInfo(ui->progressBar, false);
}

void DlgUpdateChecking::startTimer(int milliseconds) {
    if (!m_timer) {
        m_timer = new QTimer(this);
        connect(m_timer, &QTimer::timeout, this, &DlgUpdateChecking::timeOut);
    }
    m_timer->start(milliseconds);
}

void DlgUpdateChecking::checkFinsh() {
    // Set before reject(), so that whoever reacts to the dialog closing already reads the final
    // result.
    m_result = 1;
    reject();
    if (m_timer) {
        m_timer->stop();
        delete m_timer;
        m_timer = nullptr;
    }
}

void DlgUpdateChecking::on_cancelButton_clicked() {
    m_result = 0;
    delete m_timer;
    m_timer = nullptr;
    reject();
}

void DlgUpdateChecking::timeOut() {
    qDebug() << "Update Time out";
    if (m_result != -1)
        return;
    if (m_timer) {
        // This runs inside the timer's own signal.
        m_timer->stop();
        m_timer->deleteLater();
        m_timer = nullptr;
    }
    reject();
}
