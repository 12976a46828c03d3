/*
 * Fetches the selected updates one after another, unpacks each container and opens the files that
 * its Setup.xml names. downloadUpates prepares the package at m_index; the downloader's signals or
 * a direct call then lead to oneDownloadFinish or errorfinish, which normally go on through
 * continueDownload until the index leaves the list and endSequence closes the window. Scripts are
 * not unpacked but gathered in m_finishedScripts for copyJSPlugin. setSelectUpdates has to come
 * before startShowDownload, and its records are only borrowed, so they must outlive the sequence.
 */
#include "DlgDownload.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

#include "CKV_Kzip.h"
#include "CReaderModuleManager.h"
#include "Comm.h"
#include "DlgMessage.h"
#include "IDesktopOpener.h"
#include "QHttpDownLoadS.h"
#include "UpdaterApp.h"
#include "UpdaterWorkDir.h"
#include "kv_xml.h"
#include "ui_DlgDownload.h"

namespace {

const char kProductName[] = "Kavri Reader";

// The expected size of a package: the "size" value up to its first "B", as a
// decimal number; 0 when that is not a number.
qint64 expectedSize(const QString& size) {
    // "2048B" gives 2048, while "1.5MB" leaves "1.5M", which is no whole number, and gives 0.
    const int b = size.indexOf(QLatin1Char('B'));
    bool ok = false;
    const qint64 value = (b < 0 ? size : size.left(b)).toLongLong(&ok);
    return ok ? value : 0;
}

// Text that ends in a slash gives an empty name, which downloadUpates refuses.
QString lastSegment(const QString& text) {
    const int slash = text.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? text : text.mid(slash + 1);
}

// A fresh file in the run's own folder, written through what is created here.
int createOwnFile(const QString& path) {
    // ENOENT only means there was nothing to remove. After the unlink, O_EXCL makes open fail if
    // the name has come back, even as a link, so a valid descriptor belongs to a file made by this
    // call. The caller has to close it.
    const QByteArray native = QFile::encodeName(path);
    if (::unlink(native.constData()) != 0 && errno != ENOENT)
        return -1;
    return ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

// The test is case-sensitive and looks at the start of the file name, not at its extension.
bool isScript(const QString& fileName) {
    return fileName.startsWith(QLatin1String("JS"));
}

}  // namespace

bool processMacAppOpenfile(QString application, QString file) {
    if (!application.isEmpty()) {
        qDebug().noquote() << "cannot open a file with a named application:" << application;
        return false;
    }
    return IDesktopOpener::current()->openFile(file);
}

DlgDownload::DlgDownload(UpdaterApp* owner, QWidget* parent)
    : QMainWindow(parent),
      ui(new Ui::DlgDownload),
      m_downloader(nullptr),
      m_resumeOffset(0),
      m_updaterApp(owner),
      m_index(0),
      m_progressBase(-1),
      m_clock([] { return QDateTime::currentMSecsSinceEpoch(); }) {
    // Registers the compiled-in resources explicitly, which is needed when they are linked from a
    // static library; it comes before setupUi so that the form could already use them.
    Q_INIT_RESOURCE(updater_res);
    ui->setupUi(this);
    setWindowFlags(Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
    connect(ui->cancelButton, SIGNAL(clicked()), this, SLOT(cancel()));
    setWindowTitle(tr("Kavri Updater"));
    setFixedSize(size());
    ui->descriptionEdit->setReadOnly(true);
    hide();
}

DlgDownload::~DlgDownload() {
    delete m_downloader;
    // Retired downloaders whose deferred deletion has not run yet are deleted here. For the others
    // the QPointer has turned null, and deleting null does nothing.
    for (const QPointer<QHttpDownLoadS>& old : m_retired)
        delete old.data();
    delete ui;
}

void DlgDownload::setSelectUpdates(QVector<MODULEINFO*> updates) {
    m_updates = updates;
}

void DlgDownload::setClock(Clock clock) {
    // An empty function falls back to the system clock, so m_clock is not left without a target. A
    // replacement has to count in milliseconds too, as the divisions by 1000 expect.
    m_clock = clock ? std::move(clock) : Clock([] { return QDateTime::currentMSecsSinceEpoch(); });
}

void DlgDownload::startShowDownload() {
    if (m_updates.isEmpty())
        return;
    m_index = 0;
    downloadUpates(0);
}

void DlgDownload::setFinished() {
    // The owner may be null; then there is no flag to set.
    if (m_updaterApp)
        m_updaterApp->m_bFinished = true;
}

void DlgDownload::endSequence() {
    close();
    setFinished();
}

void DlgDownload::retireDownloader() {
    if (!m_downloader)
        return;
    // It may be the sender whose signal brought us here: cut it off now, delete
    // it once control is back in the event loop.
    disconnect(m_downloader, nullptr, this, nullptr);
    m_downloader->deleteLater();
    // Remembered until the deferred deletion has run, so that the destructor can still free it if
    // the event loop never gets there.
    m_retired.append(QPointer<QHttpDownLoadS>(m_downloader));
    m_downloader = nullptr;
    // Walks backwards, so that removing an entry does not shift those still to be visited.
    for (int i = m_retired.size() - 1; i >= 0; --i) {
        if (m_retired.at(i).isNull())
            m_retired.remove(i);
    }
}

namespace {
// Beyond this a text without blanks takes the text box minutes to lay out.
const int kDescriptionLimit = 64 * 1024;
}  // namespace

QString DlgDownload::shownDescription(const QString& description) {
    if (description.size() <= kDescriptionLimit)
        return description;
    int cut = kDescriptionLimit;
    // A cut inside a surrogate pair would leave half a character; when the last unit kept is a
    // first half, the text ends one unit earlier, at 65535 instead of 65536.
    if (description.at(cut - 1).isHighSurrogate())
        --cut;
    return description.left(cut);
}

void DlgDownload::downloadUpates(int work) {
    // An index past the end is the normal way to finish: continueDownload steps beyond the last
    // update and arrives here with work equal to the list size.
    if (work < 0 || work >= m_updates.size()) {
        endSequence();
        return;
    }

    qDebug() << "Begin to download:";
    MODULEINFO* module = m_updates.at(work);
    ui->descriptionEdit->setPlainText(shownDescription(module->description));
    ui->timeRemainLabel->clear();

    // Nothing may carry over from the previous package: the new downloader is given the address of
    // m_resumeOffset, and a base of -1 makes the next updateProgress start its timing afresh.
    m_resumeOffset = 0;
    m_progressBase = -1;
    retireDownloader();
    m_downloader =
        new QHttpDownLoadS(nullptr, ui->progressBar, ui->timeRemainLabel, &m_resumeOffset);
    connect(m_downloader, SIGNAL(signal_updateProgress(qlonglong, qlonglong)), this,
            SLOT(updateProgress(qlonglong, qlonglong)));

    const QString folder = getUpdaterWorkDir() + QLatin1Char('/');
    // Each run downloads into a folder of its own: another run of the user may
    // be fetching the same package at the same time.
    const QString runFolder =
        QDir(folder).exists() || QDir().mkpath(folder) ? currentRunFolder() : QString();
    // Without a folder no later package could be stored either, so the sequence stops here instead
    // of going on to the next one.
    if (runFolder.isEmpty()) {
        qDebug().noquote() << QStringLiteral("can not make path for store the downloads:") + folder;
        setFinished();
        return;
    }

    const QString fileName = lastSegment(module->url);
    // packagePath is where finished packages are kept and looked for; ownPath is where this run's
    // transfer writes. keepPackage later moves the file from the second to the first.
    const QString packagePath = folder + fileName;
    const QString ownPath = runFolder + QLatin1Char('/') + fileName;

    // Packages come only over verified TLS, and only into the download folder.
    const QUrl url(module->url, QUrl::TolerantMode);
    // A name of "." or ".." would stand for a folder and not a file. Since fileName is a last
    // segment, it holds no slash that could lead elsewhere.
    if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 ||
        fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String("..")) {
        qDebug().noquote() << "refusing package URL:" << module->url;
        errorfinish(packagePath);
        return;
    }

    const qint64 expected = expectedSize(module->size);
    const QFileInfo existing(packagePath);
    if (existing.exists() && existing.isFile() && existing.size() == expected) {
        // The size alone does not make a package whole: a container must pass
        // its CRC (a script has no check of its own).
        if (isScript(fileName) || CKV_Kzip::CheckPackage(packagePath)) {
            // Reports the package as fully received without a transfer. The finish signal is not
            // connected yet at this point, so the direct call below is what carries the sequence
            // on.
            m_downloader->downloadProgress(expected, expected);
            oneDownloadFinish(packagePath);
            return;
        }
        qDebug().noquote() << "the package left from before is damaged, downloading it again:"
                           << packagePath;
    }

    // Whatever still lies under the kept name has the wrong size or failed its check, so it goes
    // before the package is fetched anew.
    QFile::remove(packagePath);
    bool ready = m_downloader->setUrlAndFilePath(url, ownPath);
    if (ready) {
        const int fd = createOwnFile(ownPath);
        ready = fd >= 0;
        if (ready) {
            m_downloader->setTargetFile(fd);
            ::close(fd);
        }
    }
    // A download that runs past the size the catalogue gives is not this package.
    m_downloader->setSizeLimit(expected);
    // The end signals are connected before the start, so that a transfer which ends at once is not
    // missed.
    connect(m_downloader, SIGNAL(oneDownLoadFinish(QString)), this,
            SLOT(oneDownloadFinish(QString)));
    connect(m_downloader, SIGNAL(errorfinish(QString)), this, SLOT(errorfinish(QString)));

    if (module->SilentInstall) {
        // A download that cannot start sends no end signal: fail it here, or the
        // sequence would wait forever.
        if (!ready || !m_downloader->startDownLoads(true))
            errorfinish(packagePath);
        return;
    }
    if (!ready || !m_downloader->startDownLoads(false)) {
        // errorfinish has already moved on to the next package and may have replaced m_downloader
        // by now, so nothing more may be done for this one.
        errorfinish(packagePath);
        return;
    }
    QRect desktop;
    if (QScreen* screen = QGuiApplication::primaryScreen())
        desktop = screen->geometry();
    move((desktop.width() - width()) / 2, (desktop.height() - height()) / 2);
    show();
    // Only a window that exists can be activated (X11 ignores it before).
    activateWindow();
}

QString DlgDownload::makeUnpackDir() {
    const QString parent = getUncompressDir();
    if (!QDir(parent).exists() && !QDir().mkpath(parent))
        return QString();
    // One directory per package, made by this call alone: two packages that end
    // in the same second must not unpack over each other.
    const QString base = parent + QString::number(now() / 1000);
    for (int n = 0; n < 10000; ++n) {
        const QString candidate = n == 0 ? base : base + QLatin1Char('-') + QString::number(n);
        // mkdir, unlike mkpath, fails when the directory already exists, so success proves that
        // this call made it.
        if (QDir().mkdir(candidate))
            return candidate;
        // The failure was not caused by a taken name, so trying further numbers would not help.
        if (!QFileInfo::exists(candidate))
            return QString();
    }
    return QString();
}

void DlgDownload::oneDownloadFinish(QString filePath) {
    hide();
    if (filePath.isEmpty())
        return;

    const QString fileName = QFileInfo(filePath).fileName();
    if (isScript(fileName)) {
        if (m_index >= m_updates.size() - 1) {
            // One path must not be listed twice: copyJSPlugin removes each script after its turn,
            // and a second turn would find no file.
            if (!m_finishedScripts.contains(filePath))
                m_finishedScripts.append(filePath);
            copyJSPlugin();
            endSequence();
        } else {
            // It stays in the download folder, like any package.
            const QString kept = keepPackage(filePath);
            // The path after the move is what counts, because copyJSPlugin opens the script only
            // at the end.
            if (!m_finishedScripts.contains(kept))
                m_finishedScripts.append(kept);
            continueDownload();
        }
        return;
    }

    const QString unpackDir = makeUnpackDir();
    if (unpackDir.isEmpty()) {
        qDebug().noquote() << QStringLiteral("can not make path for uncompress the updater:") +
                                  getUncompressDir();
        setFinished();
        return;
    }
    // True means unpacked with an acceptable Setup.xml, not that the user chose to install, so a
    // declined package is kept as well. A refused one is deleted only if this run downloaded it;
    // one reused from the shared folder may be in use by another run.
    if (InstallKzip(filePath, unpackDir, true))
        keepPackage(filePath);
    else if (isOwnDownload(filePath))
        QFile::remove(filePath);  // damaged or refused: not worth keeping
    continueDownload();
}

bool DlgDownload::isOwnDownload(const QString& filePath) {
    const QString runFolder = currentRunFolder();
    // The file must lie directly in the run folder. Text is compared, so currentRunFolder has to
    // give an absolute path without a trailing slash, the form absolutePath returns.
    return !runFolder.isEmpty() && QFileInfo(filePath).absolutePath() == runFolder;
}

QString DlgDownload::keepPackage(const QString& filePath) {
    if (!isOwnDownload(filePath))
        return filePath;
    // Replaced in one step: a run that opens the kept package finds either the
    // earlier whole file or this one.
    const QString kept = getUpdaterWorkDir() + QLatin1Char('/') + QFileInfo(filePath).fileName();
    // rename works only within one file system. If it fails, the file stays where it was and its
    // old path is returned, so callers have to go on with the result and not with the path they
    // passed.
    if (::rename(QFile::encodeName(filePath).constData(), QFile::encodeName(kept).constData()) != 0)
        return filePath;
    return kept;
}

void DlgDownload::continueDownload() {
    // Advanced before the call, because a package that is reused or fails at once leads back here
    // before downloadUpates returns.
    ++m_index;
    downloadUpates(m_index);
}

void DlgDownload::errorfinish(QString filePath) {
    // What ran past the listed size is no partial file of the package: it goes.
    if (m_downloader && m_downloader->passedSizeLimit() && !filePath.isEmpty())
        QFile::remove(filePath);
    // The message box blocks until the user closes it; then the next package is tried, so one
    // failure does not end the whole sequence.
    QMessageBox::warning(
        nullptr, QCoreApplication::translate("QObject", "Kavri Reader"),
        QCoreApplication::translate(
            "QObject", "Cannot connect to the server. Please check your network connection."),
        QMessageBox::Ok);
    continueDownload();
}

void DlgDownload::cancel() {
    close();
}

void DlgDownload::updateProgress(qlonglong receiveSize, qlonglong totalSize) {
    const double received = static_cast<double>(receiveSize);
    const double total = static_cast<double>(totalSize);
    int percent = 0;
    // An unknown total stays at 0 percent and avoids dividing by zero; the bounds keep the bar
    // within range if more arrives than was announced.
    if (totalSize > 0)
        percent = static_cast<int>(qBound(0.0, received / total * 100.0, 100.0));
    ui->progressBar->setValue(percent);

    const qint64 t = now();
    // The first report for a package sets the starting moment, so its elapsed time is 0 and the
    // label shows "--" while bytes are still outstanding.
    if (m_progressBase < 0)
        m_progressBase = t;
    const double elapsed = (t - m_progressBase) / 1000.0;
    const double left = total - received;

    const QString receivedMb = QString::number(received / 1024.0 / 1024.0, 'f', 2);
    const QString totalMb = QString::number(total / 1024.0 / 1024.0, 'f', 2);

    // Without a byte or a moment measured there is no rate to divide by.
    const bool rateKnown = receiveSize > 0 && elapsed > 0.0;
    if (left > 0.0 && !rateKnown) {
        ui->timeRemainLabel->setText(tr("Time Remaining: -- ( %1/%2 MB)").arg(receivedMb, totalMb));
    } else {
        // With 5 of 20 MB received after 10 seconds, the rate is 0.5 MB per second and the
        // remaining 15 MB give 30 seconds.
        double seconds = left > 0.0 ? left / (received / elapsed) : 0.0;
        // A very slow start can give more seconds than an int holds, and converting such a double
        // would be undefined, so the value is capped first.
        seconds = std::trunc(qMin(seconds, static_cast<double>(std::numeric_limits<int>::max())));
        ui->timeRemainLabel->setText(tr("Time Remaining: %1 seconds ( %2/%3 MB)")
                                         .arg(static_cast<int>(seconds))
                                         .arg(receivedMb, totalMb));
    }
    ui->timeRemainLabel->update();
}

// Unpacks the package, reads its Setup.xml and opens the listed files, after a prompt when ask is
// set. False means that unpacking failed or a listed name was refused; declining the prompt still
// gives true.
bool DlgDownload::InstallKzip(QString packagePath, QString unpackDir, bool ask) {
    CKV_Kzip kzip;
    if (kzip.Unzip2(packagePath, unpackDir) < CKV_Kzip::kUnpacked) {
        qDebug() << "Uncompress Failed";
        return false;
    }

    QVector<_SetupInfo*> list;
    // On false the list has already been emptied, so returning early leaks no entries; otherwise
    // they belong to this method, which frees them at the end.
    if (!ParseSetupInfo(unpackDir, list)) {
        qDebug().noquote() << "Setup.xml names a file outside the package; nothing opened:"
                           << packagePath;
        return false;
    }

    bool install = true;
    if (ask) {
        DlgMessage prompt(nullptr);
        prompt.setInformation(tr("Download completed. Please close %1 when you complete your job, "
                                 "and click \"Install\".")
                                  .arg(QLatin1String(kProductName)));
        prompt.setOkButtonText(tr("Install"));
        prompt.move(centeredTopLeft(UpdaterApp::GetMainAppCenterPos(), prompt.size()));
        prompt.exec();
        install = prompt.m_ok;
    }

    if (install) {
        for (_SetupInfo* entry : list) {
            qDebug().noquote() << "excute shell:" << entry->path;
            const int result = installUpdates(entry->path, true);
            qDebug() << "excute result:" << result;
        }
    }
    qDeleteAll(list);
    list.clear();
    return true;
}

// False stands only for a name that leads out of the package. A Setup.xml that is absent, empty or
// unreadable gives true with no entries, so there is simply nothing to open. On true the caller
// owns the entries.
bool DlgDownload::ParseSetupInfo(QString dir, QVector<_SetupInfo*>& list) {
    if (dir.isEmpty())
        return true;
    qDeleteAll(list);
    list.clear();
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    if (!QDir(dir).exists())
        QDir().mkdir(dir);

    QFile file(dir + QStringLiteral("Setup.xml"));
    if (!file.open(QIODevice::ReadOnly))
        return true;
    const QByteArray data = file.readAll();
    file.close();
    if (data.isEmpty())
        return true;

    CXML_Element* root = CXML_Element::Parse(data.constData(), static_cast<size_t>(data.size()),
                                             false, nullptr, nullptr, false, false);
    if (!root)
        return true;

    // A single unsafe name rejects the whole package: the loop runs on, and afterwards the
    // acceptable entries are dropped too.
    bool safe = true;
    const unsigned count = static_cast<unsigned>(root->CountChildren());
    for (unsigned i = 0; i < count; ++i) {
        CXML_Element* child = root->GetElement(i);
        if (!child || !(child->GetTagName(false) == "file"))
            continue;
        auto* entry = new _SetupInfo;
        QString name;
        const int attrs = static_cast<int>(child->CountAttrs());
        for (int a = 0; a < attrs; ++a) {
            CKV_ByteString prefix, attrName;
            CKV_WideString value;
            child->GetAttrByIndex(a, prefix, attrName, value);
            if (attrName == "name")
                name = Comm::ws2qs(value);
            else if (attrName == "parameter")
                entry->parameter = Comm::ws2qs(value);
            else if (attrName == "iscommon")
                entry->iscommon =
                    Comm::ws2qs(value).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
        }
        // The name comes from the package: it must stay inside the package directory.
        if (!name.isEmpty() && !CKV_Kzip::IsSafeRelativeName(name))
            safe = false;
        entry->path = dir + name;
        list.append(entry);
    }
    delete root;

    if (!safe) {
        qDeleteAll(list);
        list.clear();
    }
    return safe;
}

int DlgDownload::installUpdates(QString path, bool) {
    qDebug() << "fileinfo:" << QFileInfo(path).size();
    const qint64 started = QDateTime::currentSecsSinceEpoch();
    qDebug().noquote() << "beign open: " << path;
    // The empty application name selects the desktop's default opener, the only way
    // processMacAppOpenfile accepts. The seconds logged cover this call alone.
    processMacAppOpenfile(QString(), path);
    qDebug() << "open have use seconds: " << QDateTime::currentSecsSinceEpoch() - started;
    return 0;
}

bool DlgDownload::copyJSPlugin() {
    QString target = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    target.replace(QLatin1String("\\\\"), QLatin1String("/"));
    target.replace(QLatin1Char('\\'), QLatin1Char('/'));
    target += QStringLiteral("/Kavri Software/") + QLatin1String(kProductName) +
              QStringLiteral("/SilentInstall/JavaScripts");

    bool ok = true;
    // The list is taken over and cleared first, so a later call does not meet the same scripts
    // again.
    const QStringList scripts = m_finishedScripts;
    m_finishedScripts.clear();
    for (const QString& script : scripts) {
        // A script whose target folder cannot be made stays where it is, and the loop still tries
        // the others.
        if (!QDir().mkpath(QDir(target).absolutePath())) {
            ok = false;
            continue;
        }
        const QString name = QFileInfo(script).fileName();
        // QFile::copy does not overwrite: when the target folder already holds that name, the
        // earlier file stays and the result becomes false.
        if (!QFile::copy(script, target + QLatin1Char('/') + name))
            ok = false;
        QFile::remove(script);
    }
    return ok;
}
