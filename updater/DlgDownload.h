// The download and install window: downloads the chosen packages one after the
// other, unpacks each into a directory of its own and opens the files its
// Setup.xml lists.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

struct MODULEINFO;
class QHttpDownLoadS;
class UpdaterApp;
namespace Ui {
class DlgDownload;
}

// One file entry of a package's Setup.xml.
struct _SetupInfo {
    QString path;  // package directory + the entry's "name"
    QString parameter;
    bool iscommon = false;
};

// Opens a file through the desktop; with a non-empty application name the file
// would be opened with that application, which the desktop here cannot do.
bool processMacAppOpenfile(QString application, QString file);

class DlgDownload : public QMainWindow {
    Q_OBJECT
public:
    // Milliseconds since the epoch; replaceable so that the time-remaining figures
    // and the unpack directory names can be checked without waiting.
    using Clock = std::function<qint64()>;

    DlgDownload(UpdaterApp* owner, QWidget* parent = nullptr);
    ~DlgDownload() override;

    void setSelectUpdates(QVector<MODULEINFO*> updates);
    void startShowDownload();

    // Unpacks one package into unpackDir, reads its install list and, after the
    // user's "Install" when ask is set, opens every listed file in order. False
    // when the package could not be unpacked or its install list was refused.
    bool InstallKzip(QString packagePath, QString unpackDir, bool ask);
    // A module's description as the window shows it: the text itself, cut to
    // 64 Ki characters.
    static QString shownDescription(const QString& description);
    // Fills the list from dir + "Setup.xml". Returns false, with the list left
    // empty, when an entry names a file outside dir.
    bool ParseSetupInfo(QString dir, QVector<_SetupInfo*>& list);
    int installUpdates(QString path, bool);
    // Copies the script packages finished in this run into the reader's script
    // folder; true when every one was copied.
    bool copyJSPlugin();

    void setClock(Clock clock);
    int currentIndex() const { return m_index; }
    // Makes a fresh directory for one package under the unpack folder; empty when
    // it cannot be made.
    QString makeUnpackDir();

public slots:
    void downloadUpates(int work);
    void oneDownloadFinish(QString filePath);
    void errorfinish(QString filePath);
    void cancel();
    void continueDownload();
    void updateProgress(qlonglong receiveSize, qlonglong totalSize);

private:
    void endSequence();
    void setFinished();
    void retireDownloader();
    // A download of this run (in the run's own folder), not a package kept from before.
    static bool isOwnDownload(const QString& filePath);
    // Moves a download of this run to the download folder, where packages are
    // kept; returns where the file is now.
    static QString keepPackage(const QString& filePath);
    qint64 now() const { return m_clock(); }

    Ui::DlgDownload* ui;
    QVector<MODULEINFO*> m_updates;
    QHttpDownLoadS* m_downloader;
    qint64 m_resumeOffset;
    UpdaterApp* m_updaterApp;
    int m_index;

    // Downloaders of earlier packages, deleted once they have returned from the
    // call that delivered their end signal.
    QVector<QPointer<QHttpDownLoadS>> m_retired;
    // Start of the current package's progress reports, -1 before the first.
    qint64 m_progressBase;
    // Script packages that arrived whole in this run, in order.
    QStringList m_finishedScripts;
    Clock m_clock;
};
