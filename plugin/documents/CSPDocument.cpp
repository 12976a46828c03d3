#include "CSPDocument.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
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
    if (!m_pURLanalyzer || !m_pStatus || m_pStatus->m_nContentLength == 0)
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

void CLocalDocOpener::DeleteTempFile() {
    if (m_strPath.isEmpty())
        return;
    CSPDocument* record = CSPDocsManager::GetInstance().GetDocumentByPath(m_strPath);
    if (record && record->GetKRDocument()) {
        const int count = KRAppCountDocuments();
        for (int i = 0; i < count; ++i)
            if (KRAppGetDocument(i) == record->GetKRDocument())
                return;
    }
    if (InPrivateDirectory(m_strPath))
        QFile::remove(m_strPath);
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

QString CLocalDocOpener::PrivateDirectory() {
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache))
        cache = QDir::homePath() + "/.cache";
    cache = QDir::cleanPath(cache);
    QDir().mkpath(cache);
    return OwnDirectory(cache + "/tarnwick-documents");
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
    GenTempFilePath(fileName, path);
    return path;
}

void CLocalDocOpener::GenTempFilePath(QString fileName, QString& path) {
    const QString dir = PrivateDirectory();
    if (dir.isEmpty())
        return;
    const QString name = SafeFileName(fileName);
    const int dot = name.lastIndexOf('.');
    const QString stem = dot < 0 ? name : name.left(dot);
    const QString extension = dot < 0 ? QString() : name.mid(dot);
    GenDestFileName(dir + "/" + stem, extension, path);
}

namespace {
// 0 created, 1 the name is taken, -1 it cannot be created at all.
int CreateExclusive(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return 0;
    }
    return errno == EEXIST ? 1 : -1;
}
}  // namespace

void CLocalDocOpener::GenDestFileName(QString stem, QString extension, QString& path) {
    const QString start = path;
    QString candidate = stem + extension;
    CSPDocsManager& docs = CSPDocsManager::GetInstance();
    for (int n = 1;; ++n) {
        int made = CreateExclusive(start + candidate);
        // A stale copy of ours that no record uses gives its name back.
        if (made == 1 && !docs.IsDocumentOpen(start + candidate) &&
            InPrivateDirectory(start + candidate) && QFile::remove(start + candidate))
            made = CreateExclusive(start + candidate);
        if (made == 0) {
            path = start + candidate;
            return;
        }
        if (made < 0) {
            path = start;
            return;
        }
        candidate = stem + QString("(%1)").arg(n) + extension;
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
    // Deleted while still listed: its opener finds it by path.
    delete doc;
    m_docs.erase(std::find(m_docs.begin(), m_docs.end(), doc));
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

void CleanDocuments() {
    CSPDocsManager::GetInstance().Clean();
}

struct Install {
    Install() { InstallDocumentSeams(); }
} s_install;
}  // namespace

void InstallDocumentSeams() {
    CFrameSeams::CleanDocuments = &CleanDocuments;
    CBrowseTracker::s_pfnSPDocumentURL = &SPDocumentURL;
}
