// The add-on catalogue: asks the add-on service which modules exist for this
// product, reads the reply into MODULEINFO records and decides what is offered
// and selected.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVector>

class CXML_Element;
class QHttpDownLoadS;
class QProgressBar;
class UpdaterApp;

// One module of the add-on reply; owned by the catalogue's available list.
struct MODULEINFO {
    QString addon;
    QString name;
    QString version;
    QString description;
    QString size;
    QString url;
    QString level;
    QString regkey;
    bool result = false;
    bool selected = false;
    QString module_type;
    QString parent;
    QString title;
    bool plugin = false;
    bool isnew = false;
    bool iscommon = false;
    int update_mode = 0;
    QString isInternalService;
    bool forcedUpgrade = false;
    bool SilentInstall = false;
};

// One installed component from "UpdaterInfo.xml".
struct _UpdaterInfo {
    QString name;
    QString version;
    QList<QString> paths;  // files that must exist for the component to count as installed
};

// Percent-encoding of the add-on type: everything but ASCII letters and digits
// becomes "%" and two lower-case hex digits of its Latin-1 code. Characters
// beyond Latin-1 go out as their UTF-8 bytes, each encoded the same way.
class CKV_URLEncode : public QObject {
public:
    explicit CKV_URLEncode(QObject* parent = nullptr);

    QString URLEncode(QString text);
    QString URLEncodeAll(QString text);
    bool IsUnsafe(QChar c);
    QString ConvertToHexString(QChar c);

    static const int m_enum_unsafe_ascii_char_range[4][2];
};

class CReaderModuleManager : public QObject {
    Q_OBJECT
public:
    CReaderModuleManager(QString type, UpdaterApp* app, QObject* parent = nullptr);
    ~CReaderModuleManager() override;

    void setLangParm(int language, int country);
    // 0 when the download of the reply has started, 1 when the reply's folder
    // cannot be made (then nothing starts and no signal follows).
    int QueryModuleInfo(QProgressBar* bar, bool sync);
    QString GetHttpURL(QString type);
    QString GetLocalLangName();

    // The service's host (with an optional port): the setting
    // serviceHostKey() when it holds a plain host[:port], else the built-in one.
    // The scheme is always https.
    static QString serviceHostKey();
    static QString defaultServiceHost();
    static QString serviceHost();
    // The whole URL of a query for the catalogue's type.
    QString GetQueryURL();

    // The reply file of the next query in this process: the working directory +
    // "/update_tmpfile-<pid>-<n>.xml", n counting the queries. Each run has its
    // own, so that runs of one user that overlap (sessions with runtime folders
    // of their own pass the single-instance check) never remove or overwrite
    // each other's reply.
    static QString nextReplyFilePath();
    // Removes the reply files in the folder that a run left behind when it
    // ended without removing its own (it was killed): those whose lock is free
    // and whose process is gone, or is this one (then they are an earlier
    // process's of the same id). Returns how many.
    static int removeStaleReplies(const QString& folder);

    // Reply and module selection.
    void OnPaserModuleInfo(QString path);
    void ParseUpdaterInfo(QVector<_UpdaterInfo*>& list);
    static void ReleaseUpdaterInfoList(QVector<_UpdaterInfo*>& list);
    MODULEINFO* AddModule(QString type);
    void ParseModuleInfo(CXML_Element* element, MODULEINFO* module);
    // Applies one reply attribute (exact name) to a record.
    static void ApplyModuleAttribute(MODULEINFO* module, const QString& name, const QString& value);
    bool CheckModuleAvailable(MODULEINFO* module, QVector<_UpdaterInfo*>& installed);
    bool CheckUpdaterAvailable(MODULEINFO* module, bool flag = false);
    static int CompareVersion(QString a, QString b);
    bool DeletePatchUpdate();
    bool DeleteKavriCloud();
    void ReleaseModuleInfo();

    int CountAvailableModule();
    MODULEINFO* GetAvailabletModule(int index);
    bool isSilentUpdate();
    void AddSelModule(QString name);
    void AddSelModule(MODULEINFO* module);
    void InitSelModuleInfo();
    int CountSelModules();
    MODULEINFO* GetSelModule(int index);
    int GetModuleSelIndex(const MODULEINFO* module);
    MODULEINFO* GetNextSelModule(const MODULEINFO* module);

    QString m_type;
    QString m_replyFile;
    QString m_readerPath;
    QHttpDownLoadS* m_downloader;
    int m_language;
    UpdaterApp* m_app;
    QVector<MODULEINFO*> m_availableModules;
    QVector<MODULEINFO*> m_selectedModules;

public slots:
    void slotQueryModuleInfoFinish(QString filePath);
    void errorfinish(QString filePath);

signals:
    void sQueryModuleInfoFinish();
    void sErrorFinish();

private:
    QString readerVersion() const;
    // Creates m_replyFile exclusively (mode 0600) and holds its lock for as
    // long as the file is this run's reply; false when it cannot.
    bool createReplyFile();
    // Removes this run's reply file and lets its lock go.
    void dropReplyFile();

    // Descriptor of the reply file holding its lock; -1 when there is none.
    int m_replyLock = -1;
    bool isExpress() const;
};
