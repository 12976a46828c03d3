#include "CSPDocument.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QObject>
#include <QSaveFile>
#include <QSet>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <algorithm>

#include "CBrowseTracker.h"
#include "CDocPropertiesMgr.h"
#include "CFrameSeams.h"
#include "CGetListCollectionCmd.h"
#include "CGlobalHandler.h"
#include "CMetaInfoCommands.h"
#include "CResourcesMgr.h"
#include "CURLanalyzer.h"
#include "KRHostCalls.h"
#include "KRWideText.h"
#include "KRWrappers.h"

CSPDocument::CSPDocument() : m_pStatus(new _sp_doc_status) {}

CSPDocument::~CSPDocument() {
    Clean();
}

void CSPDocument::Clean() {
    delete m_pURLanalyzer;
    m_pURLanalyzer = nullptr;
    delete m_pStatus;
    m_pStatus = nullptr;
    // The opener's destructor looks this record up by path: the pointer stays
    // until it is gone.
    delete m_pOpener;
    m_pOpener = nullptr;
    delete m_pProps;
    m_pProps = nullptr;
}

QString CSPDocument::GetDocURL() const {
    return m_pURLanalyzer ? m_pURLanalyzer->GetURL() : QString();
}

QString CSPDocument::GetLocalFilePath() const {
    return m_pOpener ? m_pOpener->GetPath() : QString();
}

_t_KR_Document* CSPDocument::GetKRDocument() const {
    return m_pOpener ? m_pOpener->GetKRDocument() : nullptr;
}

void CSPDocument::SetKRDocument(_t_KR_Document* doc) {
    if (m_pOpener)
        m_pOpener->SetKRDocument(doc);
}

void CSPDocument::SetURLanalyzer(CURLanalyzer* url) {
    if (url != m_pURLanalyzer)
        delete m_pURLanalyzer;
    m_pURLanalyzer = url;
}

bool CSPDocument::IsDocOnServerUpdated() {
    // A recorded 0 (the size could not be learnt) is asked about too: any
    // length the server reports then differs, and the question comes.
    if (!m_pURLanalyzer || !m_pStatus)
        return false;
    CGetContentLengthCmd head(*m_pURLanalyzer);
    head.LetErrorEscape();
    if (!CHttpCommand::FakeExecute(head, nullptr))
        return false;
    const qint64 length = head.GetContentLength();
    return length > 0 && quint64(length) != m_pStatus->m_nContentLength;
}

bool CSPDocument::SaveStillIfDocOnServerChangedElseWhere() {
    if (!IsDocOnServerUpdated())
        return true;
    const int answer = CResourcesMgr::GetInstance().ShowCombinedConfirmMsgBox(
        QObject::tr("Saving this document will overwrite the current version on the SharePoint "
                    "server.\nWould you like to continue?"),
        QString(), true, KRAppGetMainFrameWnd());
    return answer != KR_MB_NO;
}

CDocPropertiesMgr* CSPDocument::GetPropertiesMgr(CHttpCommand* parent, bool flag) {
    if (!m_pProps)
        m_pProps = new CDocPropertiesMgr;
    else if (m_pProps->Count() > 0)
        return m_pProps;
    if (m_pURLanalyzer && m_pProps->GetListAndListItems(*m_pURLanalyzer, parent, flag))
        return m_pProps;
    m_pProps->Clean();
    return nullptr;
}

void CSPDocument::CleanProerties() {
    if (m_pProps)
        m_pProps->Clean();
}

bool CSPDocument::CannotCheckoutDoc() {
    switch (m_pStatus ? m_pStatus->m_nCheckoutState : 0) {
        case 0:
            return false;
        case 1:
            return true;
        default:
            break;
    }
    if (!m_pURLanalyzer)
        return true;
    CGetDocsMetaInfoCmd meta(*m_pURLanalyzer, false, false);
    return !(CHttpCommand::FakeExecute(meta, nullptr) && meta.GetCheckOutUserName().isEmpty());
}

bool CSPDocument::IsCheckoutbyAnother(CHttpCommand* parent) {
    if (!m_pURLanalyzer)
        throw 0;
    CGetDocsMetaInfoCmd meta(*m_pURLanalyzer, false, false);
    if (!CHttpCommand::FakeExecute(meta, parent))
        throw 0;
    const QString holder = meta.GetCheckOutUserName();
    if (holder.isEmpty())
        return false;
    CGetWebMetaInfoCmd web(*m_pURLanalyzer);
    if (!CHttpCommand::FakeExecute(web, parent))
        throw 0;
    return holder != web.GetSiteUserName();
}

// ---- local copy ----

CLocalDocOpener::~CLocalDocOpener() {
    DeleteTempFile();
}

bool CLocalDocOpener::InPrivateDirectory(const QString& path) {
    const QString dir = PrivateDirectory();
    if (dir.isEmpty() || path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.absolutePath() == dir && info.fileName() != "." && info.fileName() != "..";
}

namespace {
// Copies whose record went while the host showed them; true while the host
// reopens one (its file close is then no end).
QMap<QString, bool> s_shownCopies;
// Copies moved to the unsent folder (or left in place) that the user has not
// been told of, with what the server got of them.
QList<QPair<QString, CLocalDocOpener::SendOutcome>> s_keptCopies;
// Copies being uploaded, with where one was kept meanwhile ("" while not).
QMap<QString, QString> s_sending;
// Copies whose last upload ended without an answer.
QSet<QString> s_notKnown;
// What the server has of copies (by path) whose record the disk could not
// take.
QMap<QString, QByteArray> s_unwrittenSums;
// Copies that the unsent folder could not take and that were told where they
// are; a fresh copy made under the name is another.
QSet<QString> s_toldInPlace;

// The copy at path was kept at `where`: told now, or once its upload ends.
void Kept(const QString& path, const QString& where) {
    auto sending = s_sending.find(path);
    if (sending != s_sending.end()) {
        *sending = where;
        return;
    }
    s_keptCopies.append({where, s_notKnown.remove(path)
                                    ? CLocalDocOpener::SendOutcome::NotKnown
                                    : CLocalDocOpener::SendOutcome::NotUploaded});
}

// A name's extension is the text from its last dot (dot included).
void SplitName(const QString& name, QString& stem, QString& extension) {
    const int dot = name.lastIndexOf('.');
    stem = dot < 0 ? name : name.left(dot);
    extension = dot < 0 ? QString() : name.mid(dot);
}
}  // namespace

bool CLocalDocOpener::HostShowsPath(const QString& path) {
    const int count = KRAppCountDocuments();
    for (int i = 0; i < count; ++i) {
        _t_KR_Document* doc = KRAppGetDocument(i);
        if (!doc)
            continue;
        WideString shown;
        KRDocGetFilePath(doc, shown.GetAddress());
        if (shown.ToQString() == path)
            return true;
    }
    return false;
}

void CLocalDocOpener::DeleteTempFile() {
    if (m_strPath.isEmpty() || !InPrivateDirectory(m_strPath))
        return;
    // Still shown (a record dropped at a save or before the close, or all of
    // them at unload): the host may write it again.
    if (HostShowsPath(m_strPath)) {
        s_shownCopies.insert(m_strPath, false);
        return;
    }
    DisposeCopy(m_strPath);
}

void CLocalDocOpener::DisposeUnshownCopies() {
    CSPDocsManager& docs = CSPDocsManager::GetInstance();
    for (const QString& path : s_shownCopies.keys()) {
        if (s_shownCopies.value(path) || HostShowsPath(path))
            continue;
        s_shownCopies.remove(path);
        if (!docs.IsDocumentOpen(path))  // else a record has it again
            DisposeCopy(path);
    }
}

void CLocalDocOpener::ReopeningShownCopy(const QString& path) {
    if (s_shownCopies.contains(path))
        s_shownCopies.insert(path, true);
}

bool CLocalDocOpener::TakeReopenedShownCopy(const QString& path) {
    if (!s_shownCopies.value(path))
        return false;
    s_shownCopies.insert(path, false);
    return true;
}

void CLocalDocOpener::KeepShownCopiesAtUnload() {
    // Those that hold the server's bytes stay as they are: a later copy of the
    // name replaces them. A later run knows that only from the disk.
    for (const QString& path : s_shownCopies.keys()) {
        if (!QFileInfo::exists(path))
            continue;
        if (!HoldsServerCopy(path))
            KeepUnsentCopy(path);
        else if (s_unwrittenSums.contains(path))
            RecordServerCopy(path, s_unwrittenSums.value(path));
    }
    s_shownCopies.clear();
}

// ---- what the server has of a copy ----

namespace {
QString SumPath(const QString& path, bool make) {
    const QString dir = CLocalDocOpener::PrivateDirectory();
    if (dir.isEmpty())
        return QString();
    const QString sums = dir + "/.sums";
    if (make && CLocalDocOpener::OwnDirectory(sums).isEmpty())
        return QString();
    return sums + "/" + QFileInfo(path).fileName();
}

// QSaveFile::commit() answers true when the bytes still in its buffer cannot
// be written at the close (a full disk), and the target is left empty or cut:
// the flush tells first.
bool SaveWhole(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush() &&
           file.commit();
}

// "size inode mtime-in-ns sha1" of a regular file; "" when it cannot be read.
// Every write gives the file a new time, so the time tells the user's edits
// from the server's bytes where it has parts of a second; the hash ("-" when
// not taken) is needed only where times are whole seconds, as reading a large
// copy again costs about as much as its download. The directory is the
// user's own, so the sum guards against no one.
QByteArray FileSum(const QString& path, bool withHash) {
    struct stat st;
    const QByteArray native = QFile::encodeName(path);
    if (::lstat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return QByteArray();
    QByteArray sum =
        QByteArray::number(qint64(st.st_size)) + ' ' + QByteArray::number(quint64(st.st_ino)) +
        ' ' + QByteArray::number(qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
    if (!withHash)
        return sum;
    if (st.st_mtim.tv_nsec != 0)
        return sum + " -";
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha1);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    qint64 total = 0;
    for (qint64 n; (n = file.read(buffer.data(), buffer.size())) > 0; total += n)
        hash.addData(buffer.constData(), int(n));
    if (total != qint64(st.st_size))
        return QByteArray();
    return sum + ' ' + hash.result().toHex();
}
}  // namespace

QByteArray CLocalDocOpener::CopySum(const QString& path) {
    return InPrivateDirectory(path) ? FileSum(path, true) : QByteArray();
}

void CLocalDocOpener::RecordServerCopy(const QString& path) {
    RecordServerCopy(path, CopySum(path));
}

void CLocalDocOpener::RecordServerCopy(const QString& path, const QByteArray& sum) {
    if (!InPrivateDirectory(path))
        return;
    const QString sumPath = SumPath(path, true);
    const bool written = !sumPath.isEmpty() && !sum.isEmpty() && SaveWhole(sumPath, sum + '\n');
    s_unwrittenSums.remove(path);
    if (written)
        return;
    ForgetServerCopy(path);  // the disk's record is of earlier bytes
    if (sum.isEmpty()) {
        // Unknown from now on: the copy counts as holding edits.
        qDebug() << "the server's bytes of a copy could not be recorded:" << path;
        return;
    }
    // A full disk makes no edits: what is known of the copy holds for this run
    // (and is written at unload if there is room then).
    qDebug() << "the server's bytes of a copy could not be recorded on disk, kept in memory:"
             << path;
    s_unwrittenSums.insert(path, sum);
}

void CLocalDocOpener::ForgetServerCopy(const QString& path) {
    s_unwrittenSums.remove(path);
    const QString sumPath = SumPath(path, false);
    if (!sumPath.isEmpty())
        QFile::remove(sumPath);
}

bool CLocalDocOpener::HoldsServerCopy(const QString& path) {
    if (!InPrivateDirectory(path))
        return false;
    const QList<QByteArray> now = FileSum(path, false).split(' ');
    if (now.size() != 3)
        return false;
    if (now[0] == "0")
        return true;  // empty: nothing to lose
    QByteArray record = s_unwrittenSums.value(path);
    if (record.isEmpty()) {
        QFile file(SumPath(path, false));
        if (!file.open(QIODevice::ReadOnly))
            return false;
        record = file.readAll();
    }
    const QList<QByteArray> recorded = record.trimmed().split(' ');
    if (recorded.size() != 4 || recorded[0] != now[0])
        return false;
    // Not written since: the same file with the same time, where times have
    // parts of a second (a time in whole seconds may hide a save in the same
    // second). Else the bytes decide, where they were hashed.
    if (recorded[1] == now[1] && recorded[2] == now[2] && !now[2].endsWith("000000000"))
        return true;
    if (recorded[3] == "-")
        return false;
    QFile copy(path);
    if (!copy.open(QIODevice::ReadOnly))
        return false;
    QCryptographicHash hash(QCryptographicHash::Sha1);
    return hash.addData(&copy) && hash.result().toHex() == recorded[3];
}

bool CLocalDocOpener::DisposeCopy(const QString& path) {
    if (!InPrivateDirectory(path))
        return false;
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        const bool gone = errno == ENOENT;
        ForgetServerCopy(path);
        return gone;
    }
    if (!S_ISREG(st.st_mode))
        return false;  // not a copy of ours
    if (HoldsServerCopy(path)) {
        if (!QFile::remove(path))
            return false;
        ForgetServerCopy(path);
        return true;
    }
    return !KeepUnsentCopy(path).isEmpty();
}

QString CLocalDocOpener::UnsentDirectory() {
    const QString privateDir = PrivateDirectory();
    return privateDir.isEmpty() ? QString() : OwnDirectory(privateDir + "/unsent");
}

QString CLocalDocOpener::KeepUnsentCopy(const QString& path) {
    if (path.isEmpty())
        return QString();
    const QString dir = UnsentDirectory();
    if (!dir.isEmpty()) {
        // Out of the private directory's top level, where later copies of the
        // same name are made.
        QString stem, extension;
        SplitName(QFileInfo(path).fileName(), stem, extension);
        const QByteArray from = QFile::encodeName(path);
        int limit = NameLimit(dir);
        for (int n = 0; n < 1000;) {
            const QString name = FitFileName(stem, extension, n, limit);
            if (name.isEmpty())
                break;
            const QString candidate = dir + "/" + name;
            // link() never replaces an existing file.
            if (::link(from.constData(), QFile::encodeName(candidate).constData()) == 0) {
                ::unlink(from.constData());
                ForgetServerCopy(path);
                s_toldInPlace.remove(path);
                Kept(path, candidate);
                return candidate;
            }
            if (errno == ENAMETOOLONG) {
                // Less than the folder says it takes: shorter again.
                limit = QFile::encodeName(name).size() - 1;
                continue;
            }
            if (errno != EEXIST)
                break;
            ++n;
        }
    }
    // The edits stay where they are; the user learns that path, and nothing
    // replaces the copy while it holds them (DisposeCopy keeps it).
    qDebug() << "unsent copy left in place:" << path;
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
        !s_toldInPlace.contains(path)) {
        s_toldInPlace.insert(path);
        Kept(path, path);
    }
    return QString();
}

void CLocalDocOpener::TellKeptCopies() {
    while (!s_keptCopies.isEmpty()) {
        const QPair<QString, SendOutcome> kept = s_keptCopies.takeFirst();
        QString text;
        switch (kept.second) {
            case SendOutcome::Uploaded:
                text = QObject::tr(
                    "Your changes have been uploaded to the SharePoint server.\nA copy of the "
                    "document with your changes has been kept at:\n%ls");
                break;
            case SendOutcome::NotKnown:
                text = QObject::tr(
                    "Your changes may not have reached the SharePoint server.\nA copy of the "
                    "document with your changes has been kept at:\n%ls");
                break;
            case SendOutcome::NotUploaded:
                text = QObject::tr(
                    "Your changes could not be uploaded to the SharePoint server.\nA copy of "
                    "the document with your changes has been kept at:\n%ls");
                break;
        }
        CResourcesMgr::GetInstance().ShowCombinedMsgBox(
            text, kept.first, KR_MB_OK, KR_ICON_INFORMATION, KRAppGetMainFrameWnd());
    }
}

void CLocalDocOpener::BeginSend(const QString& path) {
    s_sending.insert(path, QString());
}

void CLocalDocOpener::EndSend(const QString& path, SendOutcome outcome, const QByteArray& sentSum) {
    const QString where = s_sending.take(path);
    if (where.isEmpty()) {
        if (outcome == SendOutcome::NotKnown)
            s_notKnown.insert(path);
        else
            s_notKnown.remove(path);
        return;
    }
    s_notKnown.remove(path);
    // The same file, untouched since it was summed: the server took these bytes.
    if (outcome == SendOutcome::Uploaded && (sentSum.isEmpty() || FileSum(where, true) != sentSum))
        outcome = SendOutcome::NotKnown;
    s_keptCopies.append({where, outcome});
    TellKeptCopies();
}

CSPDocument* CLocalDocOpener::OpenDocument() {
    if (m_pDoc)
        return nullptr;
    CSPDocsManager& docs = CSPDocsManager::GetInstance();
    CSPDocument* record = docs.CreateDocument();
    record->AttachLocalDocOpener(this);
    CGlobalHandler& global = CGlobalHandler::GetInstance();
    global.EndMFCMaintainState();
    const std::wstring path = KRToWide(m_strPath);
    _t_KR_Document* doc = KRDocOpenFromFile(path.c_str(), L"", 1, 0);
    global.ReStartMFCMaintainState();
    if (!doc) {
        // An incomplete record would answer lookups by path for a copy no one
        // shows: drop both, the opener stays with the caller.
        record->DetachLocalDocOpener();
        docs.RemoveDocument(record);
        m_pDoc = nullptr;
        DeleteTempFile();
        return nullptr;
    }
    m_pDoc = doc;
    return record;
}

CSPDocument* CLocalDocOpener::AttachDocument(_t_KR_Document* doc) {
    if (m_pDoc || !doc)
        return nullptr;
    CSPDocument* record = CSPDocsManager::GetInstance().CreateDocument();
    record->AttachLocalDocOpener(this);
    m_pDoc = doc;
    return record;
}

namespace {
QString CacheDirectory() {
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache))
        cache = QDir::homePath() + "/.cache";
    return QDir::cleanPath(cache);
}
}  // namespace

QString CLocalDocOpener::PrivateDirectory() {
    const QString cache = CacheDirectory();
    QDir().mkpath(cache);
    return OwnDirectory(cache + "/tarnwick-documents");
}

QString CLocalDocOpener::PrivateDirectoryProblem(QString* dir) {
    const QString path = CacheDirectory() + "/tarnwick-documents";
    if (dir)
        *dir = path;
    if (!PrivateDirectory().isEmpty())
        return QObject::tr("No file can be written in it.");
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QObject::tr("It cannot be created.");
    if (S_ISLNK(st.st_mode))
        return QObject::tr("It is a link to another place, not a folder of its own.");
    if (!S_ISDIR(st.st_mode))
        return QObject::tr("It is not a folder.");
    if (st.st_uid != ::getuid())
        return QObject::tr("It belongs to another user.");
    return QObject::tr("Its permissions cannot be limited to you.");
}

QString CLocalDocOpener::OwnDirectory(const QString& dir) {
    const QByteArray native = QFile::encodeName(dir);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return QString();
    struct stat st;
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return QString();
    if ((st.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        return QString();
    return dir;
}

QString CLocalDocOpener::SafeFileName(const QString& fileName) {
    if (fileName.isEmpty() || fileName == "." || fileName == ".." || fileName.contains('/') ||
        fileName.contains(QChar(0)))
        return "document";
    return fileName;
}

QString CLocalDocOpener::FakeCreateTempLocalFile(QString fileName) {
    QString path;
    MakeTempFilePath(fileName, path);
    return path;
}

void CLocalDocOpener::GenTempFilePath(QString fileName, QString& path) {
    MakeTempFilePath(fileName, path);
    TellKeptCopies();
}

void CLocalDocOpener::MakeTempFilePath(const QString& fileName, QString& path) {
    const QString dir = PrivateDirectory();
    if (dir.isEmpty())
        return;
    QString stem, extension;
    SplitName(SafeFileName(fileName), stem, extension);
    GenDestFileName(dir + "/" + stem, extension, path);
}

namespace {
enum Made { kCreated, kTaken, kTooLong, kRefused };
Made CreateExclusive(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return kCreated;
    }
    return errno == EEXIST ? kTaken : errno == ENAMETOOLONG ? kTooLong : kRefused;
}

// Room kept below a file system's name limit, see NameLimit.
constexpr long kSaveRoom = 16;

int EncodedSize(const QString& text) {
    return QFile::encodeName(text).size();
}

// The longest start of text that ends at a character boundary and takes at
// most room bytes.
QString CutToBytes(const QString& text, int room) {
    if (room <= 0)
        return QString();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int kept = 0;
    int used = 0;
    for (int at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary()) {
        used += EncodedSize(text.mid(kept, at - kept));
        if (used > room)
            break;
        kept = at;
    }
    return text.left(kept);
}
}  // namespace

QString CLocalDocOpener::FitFileName(const QString& stem, const QString& extension, int n,
                                     int limit) {
    const QString number = n > 0 ? QString("(%1)").arg(n) : QString();
    QString name = stem + number + extension;
    if (EncodedSize(name) > limit) {
        const QString cut = CutToBytes(stem, limit - EncodedSize(number + extension));
        if (!cut.isEmpty()) {
            name = cut + number + extension;
        } else {
            // An "extension" that leaves no room for the stem is no extension.
            const QString whole = CutToBytes(stem + extension, limit - EncodedSize(number));
            name = whole.isEmpty() ? QString() : whole + number;
        }
    }
    if (name == "." || name == "..")
        return QString();
    return name;
}

int CLocalDocOpener::NameLimit(const QString& dir) {
    long max = ::pathconf(QFile::encodeName(dir).constData(), _PC_NAME_MAX);
    if (max <= 0)
        max = NAME_MAX;
    // The records of the private directory's copies carry the copies' names.
    const long sums = ::pathconf(QFile::encodeName(dir + "/.sums").constData(), _PC_NAME_MAX);
    if (sums > 0)
        max = std::min(max, sums);
    max = std::min(max, long(1) << 16);
    // A host saves a copy through a temporary file named after it with a
    // suffix (".XXXXXX" and the like), which must fit too.
    return int(max > 4 * kSaveRoom ? max - kSaveRoom : max);
}

void CLocalDocOpener::GenDestFileName(QString stem, QString extension, QString& path) {
    const QString start = path;
    // The name alone is fitted: the directory is what precedes the last "/".
    const QString whole = start + stem;
    const int slash = whole.lastIndexOf('/');
    const QString prefix = whole.left(slash + 1);
    const QString base = whole.mid(slash + 1);
    int limit = NameLimit(slash < 0 ? QString(".") : slash == 0 ? QString("/") : whole.left(slash));
    CSPDocsManager& docs = CSPDocsManager::GetInstance();
    for (int n = 0;;) {
        const QString name = FitFileName(base, extension, n, limit);
        if (name.isEmpty()) {
            path = start;
            return;
        }
        const QString full = prefix + name;
        Made made = CreateExclusive(full);
        // A stale copy of ours that no record uses and the host does not show
        // gives its name back: deleted while it holds the server's bytes, else
        // kept in the unsent folder.
        if (made == kTaken && !docs.IsDocumentOpen(full) && InPrivateDirectory(full) &&
            !HostShowsPath(full) && DisposeCopy(full))
            made = CreateExclusive(full);
        if (made == kCreated) {
            ForgetServerCopy(full);  // a fresh copy: nothing known of it yet
            s_toldInPlace.remove(full);
            path = full;
            return;
        }
        if (made == kTooLong) {
            // A file system that takes less than it says: shorter again.
            limit = EncodedSize(name) - 1;
            continue;
        }
        if (made == kRefused) {
            path = start;
            return;
        }
        ++n;
    }
}

// ---- the list ----

CSPDocsManager& CSPDocsManager::GetInstance() {
    static CSPDocsManager instance;
    return instance;
}

namespace {
int CheckedOutByAnother(CURLanalyzer& target, CHttpCommand* owner);
}

CSPDocument* CSPDocsManager::CreateDocument() {
    // The update command's test is a std::function of another file, not safe
    // to set while libraries load; without a record its default is right.
    CUpdateListItemsCmd::s_fnCheckedOutByAnother = &CheckedOutByAnother;
    m_docs.push_back(new CSPDocument);
    return m_docs.back();
}

CSPDocument* CSPDocsManager::GetDocument(QString url) {
    for (CSPDocument* doc : m_docs)
        if (doc->GetDocURL() == url)
            return doc;
    return nullptr;
}

CSPDocument* CSPDocsManager::GetDocument(_t_KR_Document* handle) {
    if (!handle)
        return nullptr;
    for (CSPDocument* doc : m_docs)
        if (doc->GetKRDocument() == handle)
            return doc;
    return nullptr;
}

CSPDocument* CSPDocsManager::GetDocumentByPath(QString path) {
    for (CSPDocument* doc : m_docs)
        if (doc->GetLocalFilePath() == path)
            return doc;
    return nullptr;
}

CSPDocument* CSPDocsManager::GetCurDocument() {
    return GetDocument(KRAppGetActiveDocument());
}

CURLanalyzer* CSPDocsManager::GetCurDocURLanalyzer() {
    CSPDocument* doc = GetCurDocument();
    return doc ? doc->GetURLanalyzer() : nullptr;
}

void CSPDocsManager::RemoveDocument(CSPDocument* doc) {
    auto it = std::find(m_docs.begin(), m_docs.end(), doc);
    if (it == m_docs.end())
        return;
    const bool held =
        std::any_of(m_holds.begin(), m_holds.end(),
                    [doc](const std::pair<const CSPDocument*, int>& h) { return h.first == doc; });
    if (held) {
        // The copy goes now, as for any removal (its opener finds the listed
        // record by path); the rest stays for the workflow that holds it.
        CLocalDocOpener* opener = doc->GetLocalDocOpener();
        delete opener;
        doc->DetachLocalDocOpener();
        m_removedHeld.push_back(doc);
    } else {
        // Deleted while still listed: its opener finds it by path.
        delete doc;
    }
    m_docs.erase(std::find(m_docs.begin(), m_docs.end(), doc));
    CLocalDocOpener::TellKeptCopies();
}

bool CSPDocsManager::StopWhenClosed(const CSPDocument* doc, const QString& message) const {
    if (IsListed(doc))
        return false;
    CResourcesMgr::GetInstance().ShowMsgBoxInfo(message, KRAppGetMainFrameWnd());
    return true;
}

void CSPDocsManager::TellCutOff(const QString& notKnown) {
    CResourcesMgr::GetInstance().ShowMsgBoxWarning(
        QObject::tr("The application quit before the SharePoint server answered.") + "\n" +
            notKnown,
        KRAppGetMainFrameWnd());
}

CSPDocsManager::CRecordHold::CRecordHold(CSPDocument* doc) : m_pDoc(doc) {
    CSPDocsManager& docs = CSPDocsManager::GetInstance();
    if (!docs.IsListed(doc)) {
        m_pDoc = nullptr;
        return;
    }
    for (std::pair<const CSPDocument*, int>& h : docs.m_holds)
        if (h.first == doc) {
            ++h.second;
            return;
        }
    docs.m_holds.emplace_back(doc, 1);
}

CSPDocsManager::CRecordHold::~CRecordHold() {
    if (!m_pDoc)
        return;
    CSPDocsManager& docs = CSPDocsManager::GetInstance();
    auto h = std::find_if(
        docs.m_holds.begin(), docs.m_holds.end(),
        [this](const std::pair<const CSPDocument*, int>& e) { return e.first == m_pDoc; });
    if (h == docs.m_holds.end() || --h->second > 0)
        return;
    docs.m_holds.erase(h);
    auto removed = std::find(docs.m_removedHeld.begin(), docs.m_removedHeld.end(), m_pDoc);
    if (removed != docs.m_removedHeld.end()) {
        docs.m_removedHeld.erase(removed);
        delete m_pDoc;
    }
}

void CSPDocsManager::Clean() {
    while (!m_docs.empty()) {
        delete m_docs.back();
        m_docs.pop_back();
    }
}

// ---- seams ----

namespace {
bool SPDocumentURL(_t_KR_Document* handle, QString* url) {
    CSPDocument* doc = CSPDocsManager::GetInstance().GetDocument(handle);
    if (!doc || !doc->GetURLanalyzer())
        return false;
    if (url)
        *url = doc->GetDocURL();
    return true;
}

int CheckedOutByAnother(CURLanalyzer& target, CHttpCommand* owner) {
    CSPDocument* doc = CSPDocsManager::GetInstance().GetDocument(target.GetURL());
    if (!doc)
        return 0;
    try {
        return doc->IsCheckoutbyAnother(owner) ? 1 : 0;
    } catch (int) {
        return -1;
    }
}

// At unload: the copies the host still shows outlive the plug-in; those that
// may hold edits go where no later copy of their name replaces them.
void CleanDocuments() {
    CSPDocsManager::GetInstance().Clean();
    CLocalDocOpener::KeepShownCopiesAtUnload();
    CLocalDocOpener::TellKeptCopies();
}

struct Install {
    Install() { InstallDocumentSeams(); }
} s_install;
}  // namespace

void InstallDocumentSeams() {
    CFrameSeams::CleanDocuments = &CleanDocuments;
    CBrowseTracker::s_pfnSPDocumentURL = &SPDocumentURL;
}
