/*
 * Asks the add-on service for a catalogue of modules, keeps its XML reply in a working file and
 * turns it into lists of modules to offer and to install. QueryModuleInfo builds the address and
 * starts the download, whose end arrives in slotQueryModuleInfoFinish or errorfinish; these parse
 * the reply or warn the user, then emit a signal. Parsing replaces the available modules, leaving
 * out entries by the reply's own flags, the query type and what "UpdaterInfo.xml" lists as
 * installed. The available list owns its modules and the selected list borrows them, so a module
 * must leave both before it is deleted. The language has to be set before a query, since the
 * address is built at its start.
 */
#include "CReaderModuleManager.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <QUrl>

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CRegister.h"
#include "CSetup_CommandLine.h"
#include "Comm.h"
#include "MyApplication.h"
#include "QHttpDownLoadS.h"
#include "UpdaterApp.h"
#include "UpdaterWorkDir.h"
#include "kv_string.h"
#include "kv_xml.h"

namespace {
// A catalogue is a few kilobytes; a reply far beyond that is not one, and
// holding it whole (or logging it whole) could exhaust memory. Its download
// stops once past this size, and a reply file larger than it is not read.
const qint64 kReplyLimit = 32 * 1024 * 1024;
}  // namespace

// ---------------------------------------------------------------------------
// CKV_URLEncode

const int CKV_URLEncode::m_enum_unsafe_ascii_char_range[4][2] = {
    {0, 47}, {58, 64}, {91, 96}, {123, 255}};

CKV_URLEncode::CKV_URLEncode(QObject* parent) : QObject(parent) {}

// Each byte becomes "%" and two lower-case hex digits. The loop variable is unsigned so that bytes
// from 0x80 up print as two digits instead of a sign-extended int.
static QString percentBytes(const QByteArray& bytes) {
    QString out;
    for (unsigned char b : bytes)
        out += QString::asprintf("%%%02x", b);
    return out;
}

// What stays plain is what falls between the table's ranges: 48-57, 65-90 and 97-122, the ASCII
// digits and letters. "-", "_" and "." therefore count as unsafe too, and so does everything above
// 255.
bool CKV_URLEncode::IsUnsafe(QChar c) {
    const int code = c.unicode();
    if (code > 255)
        return true;
    for (const auto& row : m_enum_unsafe_ascii_char_range)
        if (code >= row[0] && code <= row[1])
            return true;
    return false;
}

// Up to U+00FF the code itself is the single byte written, so U+00E9 gives "%e9"; above that the
// UTF-8 bytes are written, so U+4E2D gives "%e4%b8%ad".
QString CKV_URLEncode::ConvertToHexString(QChar c) {
    if (c.unicode() <= 0xff)
        return QString::asprintf("%%%02x", c.unicode());
    return percentBytes(QString(c).toUtf8());
}

QString CKV_URLEncode::URLEncode(QString text) {
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A surrogate pair has to be converted as one unit, because half of it has no UTF-8 form
        // of its own: U+1F600 becomes "%f0%9f%98%80". The extra ++i steps over the second half.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += percentBytes(text.mid(i, 2).toUtf8());
            ++i;
        } else if (IsUnsafe(c)) {
            out += ConvertToHexString(c);
        } else {
            out += c;
        }
    }
    return out;
}

// Differs from URLEncode in that letters and digits are escaped as well: "A1" becomes "%41%31".
QString CKV_URLEncode::URLEncodeAll(QString text) {
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += percentBytes(text.mid(i, 2).toUtf8());
            ++i;
        } else {
            out += ConvertToHexString(c);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// The query

namespace {

// Any other value as a query component (UTF-8; letters, digits and -._~ unchanged),
// so that "&", "#" or "=" in a setting cannot add keys or cut the query.
QString queryValue(const QString& value) {
    // The percent-encoded bytes are pure ASCII, so reading them as Latin-1 loses nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

const QString kAgentPath =
    QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Kavri Software\\Kavri Reader\\Kavri Information");
const QString kPackagePath =
    QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Kavri Software\\Kavri Reader");

}  // namespace

CReaderModuleManager::CReaderModuleManager(QString type, UpdaterApp* app, QObject* parent)
    : QObject(parent), m_type(type), m_downloader(nullptr), m_language(0), m_app(app) {
    // Without an application or command line the reader path stays empty, and ParseUpdaterInfo
    // then looks for its file relative to the working directory.
    if (m_app && m_app->m_pCommandLine)
        m_readerPath = m_app->m_pCommandLine->getReaderPathFromcmd();
}

CReaderModuleManager::~CReaderModuleManager() {
    if (m_downloader) {
        // Cut off first, so that nothing the downloader emits while being deleted reaches this
        // half-destroyed object.
        disconnect(m_downloader, nullptr, this, nullptr);
        delete m_downloader;
        m_downloader = nullptr;
    }
    ReleaseModuleInfo();
    // The reply is a working file of this run only.
    dropReplyFile();
}

void CReaderModuleManager::setLangParm(int language, int country) {
    Q_UNUSED(country);
    m_language = language;
}

QString CReaderModuleManager::GetLocalLangName() {
    return getLanguageCode(m_language);
}

QString CReaderModuleManager::serviceHostKey() {
    return QStringLiteral("Lorvex_AddonServiceHost");
}

QString CReaderModuleManager::defaultServiceHost() {
    return QStringLiteral("addons.kavrisoftware.com");
}

QString CReaderModuleManager::serviceHost() {
    const QString value = Comm::getSettrings(serviceHostKey()).toString().trimmed();
    if (value.isEmpty())
        return defaultServiceHost();
    // A host name or IPv4 address, or a bracketed IPv6 address, with an optional
    // port: anything else (a scheme, a path, user information) is not taken.
    static const QRegularExpression hostPort(QStringLiteral(
        "^(?:[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?|\\[[0-9A-Fa-f:.]+\\])(?::(\\d{1,5}))?$"));
    const QRegularExpressionMatch m = hostPort.match(value);
    // The pattern limits the port to five digits, so toInt cannot overflow; the range still needs
    // its own test. "host:8443" is taken, while "host:70000" gives the default host.
    if (!m.hasMatch() || (!m.captured(1).isEmpty() && m.captured(1).toInt() > 65535)) {
        qDebug() << "ignoring unusable" << serviceHostKey() << "setting:" << value;
        return defaultServiceHost();
    }
    return value;
}

QString CReaderModuleManager::GetQueryURL() {
    return QStringLiteral("https://") + serviceHost() + QStringLiteral("/addons/get_addons.php?") +
           GetHttpURL(m_type);
}

// Builds the query part of the address. Product and PackageType are sent even when empty, whereas
// version with build, language and AgentID are left out when there is no value for them.
QString CReaderModuleManager::GetHttpURL(QString type) {
    CKV_URLEncode encoder(nullptr);
    CSetup_CommandLine* cmd = m_app ? m_app->m_pCommandLine : nullptr;
    const QString product = cmd ? cmd->getProduct() : QString();
    const QString version = cmd ? cmd->getVersion() : QString();

    // The type goes through the stricter encoder, so "Auto Updater" is sent as "Auto%20Updater"
    // and "PDF/A" as "PDF%2fA".
    QString query = QStringLiteral("addon=") + encoder.URLEncode(type);
    query += QStringLiteral("&product=") + queryValue(product);
    if (!version.isEmpty()) {
        // 11.2.3.4 -> version 11.2, build 3.4; without a second dot both are the whole.
        const int first = version.indexOf('.');
        const int second = first >= 0 ? version.indexOf('.', first + 1) : -1;
        const QString major = second >= 0 ? version.left(second) : version;
        const QString build = second >= 0 ? version.mid(second + 1) : version;
        query += QStringLiteral("&version=") + queryValue(major);
        query += QStringLiteral("&build=") + queryValue(build);
    }
    query += QStringLiteral("&platform=x64");
    const QString language = GetLocalLangName();
    if (!language.isEmpty())
        query += QStringLiteral("&EmbededLanguage=") + queryValue(language);
    const QString agent = CRegister::regGetString(kAgentPath, QStringLiteral("AgentID"));
    if (!agent.isEmpty())
        query += QStringLiteral("&AgentID=") + queryValue(agent);
    const QString package = CRegister::regGetString(kPackagePath, QStringLiteral("packagelang"));
    query += QStringLiteral("&PackageType=") + queryValue(package);
    return query;
}

namespace {
// removeStaleReplies spells this name format out again in its wildcard and its pattern; a change
// here must be made there too, or the replies of ended runs stay behind.
const char kReplyPrefix[] = "update_tmpfile-";
const char kReplySuffix[] = ".xml";

// Shared by every manager in the process, so that two of them do not ask for the same file name.
// It is a plain int without locking, so queries must not be started from several threads at once.
int s_queries = 0;

QString replyFilePath(int query) {
    return getUpdaterWorkDir() + QLatin1Char('/') + QLatin1String(kReplyPrefix) +
           QString::number(::getpid()) + QLatin1Char('-') + QString::number(query) +
           QLatin1String(kReplySuffix);
}

}  // namespace

// Tells the path that the next QueryModuleInfo will use, without advancing the counter; a query
// started in between makes the answer outdated.
QString CReaderModuleManager::nextReplyFilePath() {
    return replyFilePath(s_queries + 1);
}

// Removes reply files whose run has ended and returns how many went. The wildcard gives a rough
// list, the pattern then demands a pid without leading zeros and a numeric query:
// "update_tmpfile-123-4.xml" passes, "update_tmpfile-0123-4.xml" is left alone.
int CReaderModuleManager::removeStaleReplies(const QString& folder) {
    static const QRegularExpression name(
        QStringLiteral("^update_tmpfile-([1-9][0-9]{0,9})-[0-9]{1,10}\\.xml$"));
    const QStringList entries = QDir(folder).entryList({QStringLiteral("update_tmpfile-*.xml")},
                                                       QDir::Files | QDir::System | QDir::Hidden);
    int removed = 0;
    for (const QString& entry : entries) {
        const QRegularExpressionMatch m = name.match(entry);
        if (!m.hasMatch())
            continue;
        const qlonglong pid = m.captured(1).toLongLong();
        // A live run in this process space: its pid answers. The lock covers a
        // live run whose pid this process cannot see (another pid namespace).
        const bool samePid = pid == ::getpid();
        if (!samePid && runMayBeLive(pid))
            continue;
        const QString path = folder + QLatin1Char('/') + entry;
        struct stat st;
        // lstat does not follow links, so a symbolic link, folder or device that bears such a name
        // is skipped.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // A reply of this very pid may be a live one of this process: only a lock
        // obtained here proves it is not.
        if (removeEndedRunEntry(path, samePid)) {
            qDebug().noquote() << "removing the reply of an ended run:" << path;
            ++removed;
        }
    }
    return removed;
}

// Makes the reply file and keeps its descriptor in m_replyLock, for the lock, for the download to
// write through and as the sign that this object owns the file. dropReplyFile ends all three.
bool CReaderModuleManager::createReplyFile() {
    const QByteArray native = QFile::encodeName(m_replyFile);
    // O_EXCL makes the call fail if anything has the name already, a dangling link included, so an
    // existing file is never truncated or written to. Mode 0600 keeps the reply to the current
    // user.
    const int fd =
        ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool refused = false;
    if (!lockWorkFile(fd, &refused)) {
        ::unlink(native.constData());
        ::close(fd);
        return false;
    }
    // A refused lock is not an error: the descriptor is kept and the query continues, but other
    // runs then have just the pid to tell that this file is in use.
    if (refused)
        qDebug().noquote() << "the reply file cannot be locked here; going on without:"
                           << m_replyFile;
    m_replyLock = fd;
    return true;
}

// Does nothing unless createReplyFile succeeded, so a file found at the path but not made here is
// never removed. Resetting the descriptor to -1 makes a second call harmless.
void CReaderModuleManager::dropReplyFile() {
    if (m_replyLock >= 0) {
        // Removed while still locked: no other run can take it for a stale one
        // and remove a file of the same name made after it.
        if (!m_replyFile.isEmpty())
            QFile::remove(m_replyFile);
        ::close(m_replyLock);
        m_replyLock = -1;
    }
}

// Returns 1 when the working folder cannot be made, and in that case no signal follows. Otherwise
// it returns 0 even if the query has failed; the outcome is then told through
// sQueryModuleInfoFinish or sErrorFinish.
int CReaderModuleManager::QueryModuleInfo(QProgressBar* bar, bool sync) {
    const QString url = GetQueryURL();
    qDebug().noquote() << QStringLiteral("QueryModuleInfo url: ") + url;

    if (m_downloader) {
        // Its pending end (if any) must not reach this catalogue any more.
        disconnect(m_downloader, nullptr, this, nullptr);
        // Deleted later, not at once, because a listener of the finish signal may start the next
        // query while the old downloader is still in the call that emitted it.
        m_downloader->deleteLater();
        m_downloader = nullptr;
    }
    // The previous query's reply goes before the next one is asked for.
    dropReplyFile();
    // The number is used up even if a later step fails, so a repeated query gets a fresh name.
    m_replyFile = replyFilePath(++s_queries);
    m_downloader = new QHttpDownLoadS(nullptr, bar, nullptr, nullptr);

    const QString folder = m_replyFile.left(m_replyFile.lastIndexOf('/'));
    if (!QDir().mkpath(folder)) {
        qDebug().noquote() << QStringLiteral("can not make path:") + folder;
        return 1;
    }
    // Has to come before the test of the path below: an ended run may have had the same pid, and
    // its leftover file would otherwise make this query fail.
    removeStaleReplies(folder);
    connect(m_downloader, &QHttpDownLoadS::oneDownLoadFinish, this,
            &CReaderModuleManager::slotQueryModuleInfoFinish);
    connect(m_downloader, &QHttpDownLoadS::errorfinish, this, &CReaderModuleManager::errorfinish);

    // What is still at the path now is no reply of this run (a folder, or the
    // live reply of a run whose pid this process cannot see): it is left alone,
    // and the query fails as for a reply file that cannot be written.
    QFileInfo existing(m_replyFile);
    // exists() follows links and answers false for a dangling one, hence the separate question
    // about a symbolic link.
    const bool vacant = !existing.exists() && !existing.isSymLink();
    if (vacant)
        m_downloader->setUrlAndFilePath(QUrl(url, QUrl::TolerantMode), m_replyFile);
    m_downloader->setSizeLimit(kReplyLimit);
    const bool created = vacant && createReplyFile();
    // Written through the file made above: the name is not opened again.
    if (created)
        m_downloader->setTargetFile(m_replyLock);
    if (!created)
        qDebug().noquote() << "Error:Cannot create the reply file: " << m_replyFile;
    if (!created || !m_downloader->startDownLoads(sync)) {
        // The reply file cannot be written: a failed query like any other, so that
        // the waiting window or loop ends. Queued, so that it reaches a window that
        // is only about to run.
        const QString file = m_replyFile;
        // A synchronous caller has no loop waiting yet, so it gets the failure before this method
        // returns. The queued call below is tied to this object and is discarded if the object is
        // destroyed first.
        if (sync)
            errorfinish(file);
        else
            QMetaObject::invokeMethod(
                this,
                [this, file, failed = m_downloader]() {
                    // Dropped when a later query has replaced this download.
                    if (m_downloader == failed)
                        errorfinish(file);
                },
                Qt::QueuedConnection);
    }
    return 0;
}

// Parses the path this object chose, not the one reported. The signal is emitted even when the
// reply was unreadable or held nothing, so listeners must be ready for an empty list.
void CReaderModuleManager::slotQueryModuleInfoFinish(QString filePath) {
    qDebug() << "xml path:" << filePath;
    if (!m_replyFile.isEmpty())
        OnPaserModuleInfo(m_replyFile);
    emit sQueryModuleInfoFinish();
}

// The message box blocks until it is closed, and sErrorFinish follows after that. The module lists
// are not touched on this path, so they still hold the result of an earlier query.
void CReaderModuleManager::errorfinish(QString filePath) {
    // A reply stopped past the size limit is no failed connection: it ends as
    // a reply, which its parse then finds too large to read.
    if (m_downloader && m_downloader->passedSizeLimit()) {
        slotQueryModuleInfoFinish(filePath);
        return;
    }
    QMessageBox box(QMessageBox::Warning, tr("Kavri Reader"),
                    tr("Cannot connect to the server. Please check your network connection."),
                    QMessageBox::Ok);
    box.exec();
    emit sErrorFinish();
}

// ---------------------------------------------------------------------------
// Reply and module selection

QString CReaderModuleManager::readerVersion() const {
    return m_app && m_app->m_pCommandLine ? m_app->m_pCommandLine->getVersion() : QString();
}

bool CReaderModuleManager::isExpress() const {
    return m_app && m_app->m_pCommandLine && m_app->m_pCommandLine->isExpress();
}

// The new module is in no list yet: the caller owns it until it is appended to m_availableModules,
// and must delete it if it is turned down.
MODULEINFO* CReaderModuleManager::AddModule(QString type) {
    MODULEINFO* module = new MODULEINFO;
    module->addon = type;
    return module;
}

// Attribute names are matched with case and unknown ones are ignored, while the value "true" is
// accepted in any case. Text values are stored as they come, so code that tests them must mind the
// spelling.
void CReaderModuleManager::ApplyModuleAttribute(MODULEINFO* module, const QString& name,
                                                const QString& value) {
    if (!module)
        return;
    auto isTrue = [&]() { return value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0; };
    if (name == QLatin1String("name"))
        module->name = value;
    else if (name == QLatin1String("title"))
        module->title = value;
    else if (name == QLatin1String("version"))
        module->version = value;
    else if (name == QLatin1String("size"))
        module->size = value;
    else if (name == QLatin1String("description"))
        module->description = value;
    else if (name == QLatin1String("url"))
        module->url = value;
    else if (name == QLatin1String("regkey"))
        module->regkey = value;
    else if (name == QLatin1String("level"))
        module->level = value;
    else if (name == QLatin1String("module_type"))
        module->module_type = value;
    else if (name == QLatin1String("parent"))
        module->parent = value;
    else if (name == QLatin1String("isInternalService"))
        module->isInternalService = value;
    else if (name == QLatin1String("result"))
        module->result = isTrue();
    else if (name == QLatin1String("plugin"))
        module->plugin = isTrue();
    else if (name == QLatin1String("isnew"))
        module->isnew = isTrue();
    else if (name == QLatin1String("iscommon"))
        module->iscommon = isTrue();
    else if (name == QLatin1String("update_mode")) {
        // A value that is no number becomes 0, which DeleteKavriCloud does not act on since it
        // looks for 2.
        bool ok = false;
        const int mode = value.toInt(&ok, 10);
        module->update_mode = ok ? mode : 0;
    } else if (name == QLatin1String("forcedUpgrade")) {
        // This flag and SilentInstall can be switched on here but not off: a value other than
        // "true" leaves them as they were. ParseModuleInfo therefore clears SilentInstall before
        // it applies the attributes.
        if (isTrue())
            module->forcedUpgrade = true;
    } else if (name == QLatin1String("SilentInstall")) {
        if (isTrue())
            module->SilentInstall = true;
    }
}

// Empty text, letters and numbers too large for an int all count as 0.
static int versionPart(const QString& text) {
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    return ok ? v : 0;
}

// Four integers; a version with fewer parts repeats its last one, and everything
// after the third dot counts as one part.
static void readVersion(const QString& text, int out[4]) {
    // For example "11.2" becomes 11, 2, 2, 2 and "11" becomes 11 four times. In "1.2.3.4.5" the
    // last part is "4.5", which is no integer, so the result is 1, 2, 3, 0.
    QString rest = text;
    for (int i = 0; i < 3; ++i) {
        const int dot = rest.indexOf('.');
        out[i] = versionPart(dot < 0 ? rest : rest.left(dot));
        if (dot >= 0)
            rest = rest.mid(dot + 1);
    }
    out[3] = versionPart(rest);
}

int CReaderModuleManager::CompareVersion(QString a, QString b) {
    int va[4], vb[4];
    readVersion(a, va);
    readVersion(b, vb);
    for (int i = 0; i < 4; ++i) {
        if (va[i] > vb[i])
            return 1;
        if (va[i] < vb[i])
            return -1;
    }
    return 0;
}

bool CReaderModuleManager::CheckUpdaterAvailable(MODULEINFO* module, bool flag) {
    Q_UNUSED(flag);
    if (module && module->module_type == QLatin1String("updater"))
        return !(CompareVersion(module->version, readerVersion()) > 0);
    return true;
}

// True means the module need not be offered, which is how an "Update List" query uses it to skip
// entries. The early answers come first; an ordinary module must be found by name among the
// installed ones, be at least as new as the offer and have its files in place.
bool CReaderModuleManager::CheckModuleAvailable(MODULEINFO* module,
                                                QVector<_UpdaterInfo*>& installed) {
    if (!module)
        return true;
    if (m_type == QLatin1String("Auto Updater"))
        return true;
    if (module->module_type == QLatin1String("updater"))
        return CheckUpdaterAvailable(module);
    if (module->iscommon)
        return true;
    // No installed list, for instance because "UpdaterInfo.xml" is missing, makes every module
    // that gets this far count as not installed.
    if (installed.isEmpty())
        return false;
    _UpdaterInfo* found = nullptr;
    for (_UpdaterInfo* info : installed)
        if (info && info->name == module->name) {
            found = info;
            break;
        }
    if (!found)
        return false;
    // Spaces are taken out because a part such as "2 0" would not convert and would count as 0.
    QString have = found->version, offered = module->version;
    have.remove(' ');
    offered.remove(' ');
    if (CompareVersion(have, offered) < 0)
        return false;
    // One missing file is enough to have the module offered again, even when its recorded version
    // is current. An entry without paths passes on its version alone.
    for (const QString& path : found->paths)
        if (!QFileInfo::exists(path))
            return false;
    return true;
}

// When the list holds both an updater and a patch, the patch is dropped. Each index ends on the
// last match, so of several patches the last one goes.
bool CReaderModuleManager::DeletePatchUpdate() {
    int updater = -1, patch = -1;
    for (int i = 0; i < m_availableModules.size(); ++i) {
        if (m_availableModules[i]->name.contains(QLatin1String("Updater")))
            updater = i;
        if (m_availableModules[i]->name.contains(QLatin1String("Patch")))
            patch = i;
    }
    if (updater >= 0 && patch >= 0) {
        MODULEINFO* module = m_availableModules.takeAt(patch);
        // The selected list holds the same pointer, so it is cleared there before the delete;
        // otherwise it would be left dangling.
        m_selectedModules.removeAll(module);
        delete module;
    }
    return true;
}

bool CReaderModuleManager::DeleteKavriCloud() {
    // Runs from the end because removeAt shifts the later entries down; a forward loop would pass
    // over the one after each removal.
    for (int i = m_availableModules.size() - 1; i >= 0; --i) {
        MODULEINFO* module = m_availableModules[i];
        // Unlike the flags read as booleans, isInternalService is kept as text and compared with
        // case: "TRUE" matches, "true" does not.
        if (module->update_mode == 2 &&
            module->isInternalService.startsWith(QLatin1String("TRUE"))) {
            m_availableModules.removeAt(i);
            m_selectedModules.removeAll(module);
            delete module;
        }
    }
    return true;
}

// Deletes through the available list alone, as the selected list holds the same pointers. Pointers
// handed out earlier by the Get methods are invalid from here on.
void CReaderModuleManager::ReleaseModuleInfo() {
    qDeleteAll(m_availableModules);
    m_availableModules.clear();
    m_selectedModules.clear();
}

void CReaderModuleManager::ReleaseUpdaterInfoList(QVector<_UpdaterInfo*>& list) {
    while (!list.isEmpty())
        delete list.takeLast();
}

int CReaderModuleManager::CountAvailableModule() {
    return m_availableModules.size();
}

// The module still belongs to this object, and the pointer lasts until the next reply is parsed or
// the module is removed. An index out of range gives null.
MODULEINFO* CReaderModuleManager::GetAvailabletModule(int index) {
    return index >= 0 && index < m_availableModules.size() ? m_availableModules[index] : nullptr;
}

// One module without SilentInstall makes the whole update a visible one, and an empty list is not
// silent either.
bool CReaderModuleManager::isSilentUpdate() {
    if (m_availableModules.isEmpty())
        return false;
    for (MODULEINFO* module : m_availableModules)
        if (!module->SilentInstall)
            return false;
    return true;
}

// Takes the first module whose name contains the text, with case. A blank name is contained in any
// name and so picks the first module; no match leaves the selection unchanged.
void CReaderModuleManager::AddSelModule(QString name) {
    const QString wanted = name.trimmed();
    for (MODULEINFO* module : m_availableModules)
        if (module->name.contains(wanted)) {
            m_selectedModules.append(module);
            return;
        }
}

// The pointer is borrowed and goes in without a check for null or duplicates. It should come from
// the available list, whose release also clears this one.
void CReaderModuleManager::AddSelModule(MODULEINFO* module) {
    m_selectedModules.append(module);
}

// Adds to the selection without emptying it first, so a second call would list the same modules
// twice.
void CReaderModuleManager::InitSelModuleInfo() {
    for (MODULEINFO* module : m_availableModules)
        if (module->result && module->selected)
            m_selectedModules.append(module);
}

int CReaderModuleManager::CountSelModules() {
    return m_selectedModules.size();
}

MODULEINFO* CReaderModuleManager::GetSelModule(int index) {
    return index >= 0 && index < m_selectedModules.size() ? m_selectedModules[index] : nullptr;
}

int CReaderModuleManager::GetModuleSelIndex(const MODULEINFO* module) {
    if (!module)
        return -1;
    for (int i = 0; i < m_selectedModules.size(); ++i)
        if (m_selectedModules[i] == module)
            return i;
    return -1;
}

// Made for stepping through the selection: null, or a module not in it, gives the first entry, and
// the last entry gives null. The position is looked up by pointer and the first hit counts, so a
// walk moves on only if no module is listed twice.
MODULEINFO* CReaderModuleManager::GetNextSelModule(const MODULEINFO* module) {
    const int index = GetModuleSelIndex(module);
    if (index < 0)
        return GetSelModule(0);
    return GetSelModule(index + 1);
}

// ---------------------------------------------------------------------------
// Reading the reply and "UpdaterInfo.xml"

namespace {

// Attribute i of an element as (local name, value); the prefix is dropped.
void attribute(CXML_Element* element, int index, QString* name, QString* value) {
    CKV_ByteString space, local;
    CKV_WideString text;
    element->GetAttrByIndex(index, space, local, text);
    *name = QString::fromUtf8(local.GetCStr(), local.GetLength());
    *value = Comm::ws2qs(text);
}

// The caller owns the returned tree and has to delete it; null means the data could not be parsed.
CXML_Element* parseXml(const QByteArray& data) {
    return CXML_Element::Parse(data.constData(), size_t(data.size()), false, nullptr, nullptr,
                               false, false);
}

}  // namespace

void CReaderModuleManager::ParseModuleInfo(CXML_Element* element, MODULEINFO* module) {
    if (!element || !module)
        return;
    module->SilentInstall = false;
    QString name, value;
    for (int i = 0; i < element->CountAttrs(); ++i) {
        attribute(element, i, &name, &value);
        ApplyModuleAttribute(module, name, value);
    }
}

// Fills the list with what is recorded as installed. It is cleared without deleting what it held,
// so pass an empty one, and free the entries with ReleaseUpdaterInfoList. When the file is
// missing, empty or unusable the list stays empty.
void CReaderModuleManager::ParseUpdaterInfo(QVector<_UpdaterInfo*>& list) {
    list.clear();
    // The name is appended directly, so the reader path must end with a separator.
    QFile file(m_readerPath + QStringLiteral("UpdaterInfo.xml"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    if (file.size() == 0)
        return;
    const QByteArray data = file.readAll();
    if (data.isEmpty())
        return;
    // The search for the marker stops at the first NUL byte, or at the end of the data if there is
    // none. Files without the marker are not parsed at all.
    const int textLength = int(qstrnlen(data.constData(), uint(data.size())));
    if (!QString::fromUtf8(data.constData(), textLength).contains(QLatin1String("updater_info")))
        return;
    CXML_Element* root = parseXml(data);
    if (!root)
        return;
    QString name, value;
    // Each child element is one installed module, and its files are the "path" attributes of the
    // elements one level below it.
    for (uint32 i = 0; i < root->CountChildren(); ++i) {
        if (root->GetChildType(i) != CXML_Element::Element)
            continue;
        CXML_Element* element = root->GetElement(i);
        if (!element)
            continue;
        _UpdaterInfo* info = new _UpdaterInfo;
        for (int a = 0; a < element->CountAttrs(); ++a) {
            attribute(element, a, &name, &value);
            if (name == QLatin1String("name"))
                info->name = value;
            else if (name == QLatin1String("version"))
                info->version = value;
        }
        for (uint32 c = 0; c < element->CountChildren(); ++c) {
            if (element->GetChildType(c) != CXML_Element::Element)
                continue;
            CXML_Element* child = element->GetElement(c);
            if (!child)
                continue;
            for (int a = 0; a < child->CountAttrs(); ++a) {
                attribute(child, a, &name, &value);
                if (name == QLatin1String("path"))
                    info->paths.append(value);
            }
        }
        list.append(info);
    }
    delete root;
}

void CReaderModuleManager::OnPaserModuleInfo(QString path) {
    // Released before the file is opened, so any failure below leaves an empty list and not the
    // modules of an earlier query.
    ReleaseModuleInfo();
    const bool updateList = m_type == QLatin1String("Update List");

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qDebug() << "Open Reply Xml File failed.";
        return;
    }
    const int kLoggedBytes = 4096;
    const bool oversized = file.size() > kReplyLimit;
    // An oversized reply is read just far enough for the log line; a reply of exactly the limit is
    // still read whole.
    const QByteArray data = oversized ? file.read(kLoggedBytes) : file.readAll();
    file.close();
    qDebug().noquote() << QStringLiteral("inerfile: ") + QString::fromUtf8(data.left(kLoggedBytes));
    if (oversized) {
        qDebug() << "reply larger than" << kReplyLimit << "bytes, not read:" << path;
        return;
    }
    if (data.isEmpty())
        return;

    if (CXML_Element* root = parseXml(data)) {
        QVector<_UpdaterInfo*> installed;
        ParseUpdaterInfo(installed);
        for (uint32 i = 0; i < root->CountChildren(); ++i) {
            if (root->GetChildType(i) != CXML_Element::Element)
                continue;
            CXML_Element* element = root->GetElement(i);
            if (!element)
                continue;
            MODULEINFO* module = AddModule(m_type);
            ParseModuleInfo(element, module);
            // The installed check decides about leaving an entry out for an "Update List" query
            // alone; for other types it stays in and may be preselected below.
            bool skip = updateList && CheckModuleAvailable(module, installed);
            if (isExpress() && (module->name.contains(QLatin1String("OCR_")) ||
                                module->name == QLatin1String("PDF/A")))
                skip = true;
            // A refused module has not been appended, so it is deleted here.
            if (!module->result || skip) {
                delete module;
                continue;
            }
            m_availableModules.append(module);
            if (!updateList) {
                // A query for a single module preselects the entry of that name: type "PDF/A"
                // marks the module named "PDF/A". InitSelModuleInfo later moves marked modules
                // into the selection.
                if (module->name == m_type)
                    module->selected = true;
                else if (m_type == QLatin1String("Auto Updater") &&
                         !CheckModuleAvailable(module, installed))
                    module->selected = true;
            }
        }
        ReleaseUpdaterInfoList(installed);
        delete root;
    }
    // Both need the complete list, so they run after the loop. The order matters: an updater that
    // DeleteKavriCloud is about to remove still causes the patch to be dropped.
    DeletePatchUpdate();
    DeleteKavriCloud();
}
