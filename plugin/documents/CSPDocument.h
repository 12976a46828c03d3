// The SharePoint documents the plug-in has open in the host: one record per
// document (its URL, what is known of the server copy, its local copy and its
// list-item properties), the local copy's owner, and the process-wide list.
#pragma once

#include <algorithm>

#include <QString>
#include <QtGlobal>
#include <utility>
#include <vector>

class CDocPropertiesMgr;
class CHttpCommand;
class CLocalDocOpener;
class CURLanalyzer;
struct _t_KR_Document;

struct _sp_doc_status {
    // Size of the server copy as last seen; 0 when unknown.
    quint64 m_nContentLength = 0;
    // 0 not checked out (or undetermined), 1 by the current user, 2 by another.
    quint32 m_nCheckoutState = 0;
    // 0 undetermined, 1 none, 2 major only, 3 major and minor.
    quint32 m_nVersioningType = 1;
    bool m_bChangedOnServer = false;
    bool m_bNoEditPermission = false;
    bool m_bWillReopen = false;
    bool m_bNonPDF = false;
    bool m_bPropertiesEnabled = false;
    // The last did-save upload failed: the saved edits exist only in the
    // local copy.
    bool m_bUploadPending = false;
};

class CSPDocument {
public:
    CSPDocument();
    ~CSPDocument();
    CSPDocument(const CSPDocument&) = delete;
    CSPDocument& operator=(const CSPDocument&) = delete;

    // Deletes URL model, state block, opener and properties, in this order.
    void Clean();

    QString GetDocURL() const;
    QString GetLocalFilePath() const;
    _t_KR_Document* GetKRDocument() const;
    void SetKRDocument(_t_KR_Document* doc);
    void AttachLocalDocOpener(CLocalDocOpener* opener) { m_pOpener = opener; }
    void DetachLocalDocOpener() { m_pOpener = nullptr; }
    CLocalDocOpener* GetLocalDocOpener() const { return m_pOpener; }

    // The URL model is owned; setting one deletes the previous.
    void SetURLanalyzer(CURLanalyzer* url);
    CURLanalyzer* GetURLanalyzer() const { return m_pURLanalyzer; }
    _sp_doc_status* GetStatus() const { return m_pStatus; }

    bool IsCheckoutbyMyself() const { return m_pStatus && m_pStatus->m_nCheckoutState == 1; }
    void SetIfNonPDFDocument(bool nonPDF) { m_pStatus->m_bNonPDF = nonPDF; }
    bool IsNonPDFDocument() const { return m_pStatus && m_pStatus->m_bNonPDF; }

    // True only when a HEAD succeeds with a length that is not 0 and differs
    // from the recorded one; a recorded 0 is unknown and never a change.
    bool IsDocOnServerUpdated();
    // True when saving may go on: unchanged, or the user answered Yes.
    bool SaveStillIfDocOnServerChangedElseWhere();

    // The loaded properties, loading them on first use; null when they cannot
    // be read (the parent's handler reported why).
    CDocPropertiesMgr* GetPropertiesMgr(CHttpCommand* parent, bool flag);
    CDocPropertiesMgr* PropertiesMgr() const { return m_pProps; }
    void CleanProerties();

    bool CannotCheckoutDoc();
    // Throws the integer 0 when a request fails (after its handler reported).
    bool IsCheckoutbyAnother(CHttpCommand* parent);

private:
    CURLanalyzer* m_pURLanalyzer = nullptr;
    _sp_doc_status* m_pStatus = nullptr;
    CLocalDocOpener* m_pOpener = nullptr;
    CDocPropertiesMgr* m_pProps = nullptr;
};

// The local copy the host shows. Copies live in a private directory of the
// user's cache (see PrivateDirectory); nothing outside it is ever deleted.
//
// A copy goes silently only while it holds the bytes the server has (recorded
// after its download and after each upload of it, see RecordServerCopy). A
// copy that may hold edits the server lacks is moved to the "unsent" folder
// and the user is told where it is: when the host no longer shows it, at
// unload, or when a later copy wants its name. Nothing removes an unsent copy.
// One that the unsent folder cannot take stays where it is, under its name,
// and is told there; a later copy of that name is numbered.
class CLocalDocOpener {
public:
    explicit CLocalDocOpener(QString path) : m_strPath(path) {}
    ~CLocalDocOpener();
    CLocalDocOpener(const CLocalDocOpener&) = delete;
    CLocalDocOpener& operator=(const CLocalDocOpener&) = delete;

    QString GetPath() const { return m_strPath; }
    _t_KR_Document* GetKRDocument() const { return m_pDoc; }
    void SetKRDocument(_t_KR_Document* doc) { m_pDoc = doc; }

    // Unless the host still shows the copy (it is then dealt with once the host
    // closes it, see DisposeUnshownCopies): deletes it, or keeps it in the
    // unsent folder when it may hold edits (see DisposeCopy).
    void DeleteTempFile();
    // Creates a record owning this opener and has the host open the copy.
    // Null when already bound; null too when the host cannot open it: the
    // record and the copy are then removed and the opener is the caller's
    // again.
    CSPDocument* OpenDocument();
    CSPDocument* AttachDocument(_t_KR_Document* doc);

    // A fresh path for a copy of that name, created empty (0600) so that no
    // one else can take it; "" when the private directory is unusable. A
    // leftover copy moved to the unsent folder on the way is told by the
    // caller (the download, once its transfer is over).
    static QString FakeCreateTempLocalFile(QString fileName);
    // The same, appended to path; tells of a leftover copy kept on the way.
    static void GenTempFilePath(QString fileName, QString& path);
    // Appends stem and extension, numbered "(n)" before the extension until
    // the file can be created exclusively; a stale copy in the private
    // directory that no record uses and the host does not show gives its
    // name back (see DisposeCopy). Each name is fitted to the directory's
    // NameLimit (see FitFileName). On failure the out text keeps only its
    // starting text.
    static void GenDestFileName(QString stem, QString extension, QString& path);
    // stem, "(n)" when n > 0, and extension, in at most limit bytes of the
    // file-name encoding: the stem is cut at a character boundary; where not
    // one character of it fits beside the extension, the whole name is cut
    // before the number instead. "" when nothing fits.
    static QString FitFileName(const QString& stem, const QString& extension, int n, int limit);
    // The longest name, in bytes, given to a file in that directory (and in
    // its ".sums" folder): the file system's limit less room for the
    // temporary file that a save writes beside it under a longer name.
    static int NameLimit(const QString& dir);
    static void GenECMTempFilePath(QString, QString&) {}

    // <XDG_CACHE_HOME or ~/.cache>/tarnwick-documents, made 0700 when missing;
    // "" when it is a symlink, not a directory, or not the user's own.
    static QString PrivateDirectory();
    // Why no copy could be made in the private directory, one sentence for the
    // user (a link, not a directory, another user's, not writable); the
    // directory's path goes to dir.
    static QString PrivateDirectoryProblem(QString* dir);
    // The directory, made 0700 when missing; "" when it is a symlink, not a
    // directory, or not the user's own.
    static QString OwnDirectory(const QString& dir);
    // The name a copy is saved under: empty, ".", "..", or a name holding
    // "/" or NUL becomes "document".
    static QString SafeFileName(const QString& fileName);

    // The copy holds what the server has now (just downloaded or uploaded):
    // its size, time and SHA-1 go beside it, under "<private>/.sums", or stay
    // in memory for the run when the disk cannot take them (full). A copy of
    // which nothing is recorded may hold edits.
    static void RecordServerCopy(const QString& path);
    // The same with the sum CopySum gave before an upload of the copy: an
    // edit saved while the upload ran is then not taken for sent.
    static void RecordServerCopy(const QString& path, const QByteArray& sum);
    static QByteArray CopySum(const QString& path);
    // A copy in the private directory whose bytes are the recorded ones, or
    // that is empty: deleting or replacing it loses nothing.
    static bool HoldsServerCopy(const QString& path);
    // A copy in the private directory that nothing uses any more: deleted while
    // it holds the server's bytes, else moved to the unsent folder. True when
    // its name is free afterwards.
    static bool DisposeCopy(const QString& path);
    // "unsent" inside the private directory, made 0700 when missing; "" when it
    // cannot be used.
    static QString UnsentDirectory();
    // Moves the copy into the unsent folder, never over another file; its new
    // path, told by the next TellKeptCopies. "" when it could not be moved:
    // the copy then stays where it is, and that path is told instead (once
    // in a run; a later attempt for the same copy tells nothing new).
    static QString KeepUnsentCopy(const QString& path);
    // What the server got of an upload of a copy.
    enum class SendOutcome { NotUploaded, Uploaded, NotKnown };
    // Around an upload of the copy at path: a copy kept meanwhile (its
    // document closed while the request waited) is told once the outcome is
    // known, in its words (Uploaded only while the kept bytes are the sent
    // ones, `sentSum` from CopySum); a copy whose outcome is not known says
    // so when it is kept later, at the unload.
    static void BeginSend(const QString& path);
    static void EndSend(const QString& path, SendOutcome outcome, const QByteArray& sentSum);
    // One box for each copy kept since the last call, naming where it is.
    // Called once no record is half-removed: after a removal, a file close, a
    // download, the unload.
    static void TellKeptCopies();

    // Copies whose record went while the host still showed them.
    // DisposeUnshownCopies deals with those the host no longer shows (closed,
    // or saved under another name), except one the host is reopening;
    // KeepShownCopiesAtUnload moves those that may hold edits to the unsent
    // folder and forgets the rest.
    static void DisposeUnshownCopies();
    static void ReopeningShownCopy(const QString& path);
    // True when the path is a shown copy whose reopen this close is part of.
    static bool TakeReopenedShownCopy(const QString& path);
    static void KeepShownCopiesAtUnload();

private:
    static void MakeTempFilePath(const QString& fileName, QString& path);
    static bool InPrivateDirectory(const QString& path);
    static bool HostShowsPath(const QString& path);
    static void ForgetServerCopy(const QString& path);

    QString m_strPath;
    _t_KR_Document* m_pDoc = nullptr;
};

class CSPDocsManager {
public:
    static CSPDocsManager& GetInstance();
    ~CSPDocsManager() { Clean(); }

    CSPDocument* CreateDocument();
    CSPDocument* GetDocument(QString url);
    CSPDocument* GetDocument(_t_KR_Document* doc);
    CSPDocument* GetDocumentByPath(QString path);
    bool IsDocumentOpen(QString path) { return GetDocumentByPath(path) != nullptr; }
    CSPDocument* GetCurDocument();
    CURLanalyzer* GetCurDocURLanalyzer();
    // Takes the record out of the list and deletes it, which disposes of its
    // copy. A held record (see CRecordHold) loses only its copy now and is
    // deleted when its last hold ends.
    void RemoveDocument(CSPDocument* doc);
    void Clean();
    const std::vector<CSPDocument*>& Documents() const { return m_docs; }
    // Whether the record is still listed: transfers pump every event, so the
    // host may close a document (and its record go) while a command waits.
    bool IsListed(const CSPDocument* doc) const {
        return doc && std::find(m_docs.begin(), m_docs.end(), doc) != m_docs.end();
    }
    // For a workflow that holds the record (see CRecordHold) across requests
    // or dialogs: false while it is listed; once the host has closed the
    // document, shows `message` (what was not done) and answers true.
    bool StopWhenClosed(const CSPDocument* doc, const QString& message) const;
    // A workflow's request cut off by the application's quit (see
    // CHttpErrorHandler::WasCutOff): one box that says so and what is not
    // known (`notKnown`).
    static void TellCutOff(const QString& notKnown);

    // While a hold lives, the record's URL model, state and properties stay
    // valid even when the host closes the document: a workflow that waits in a
    // transfer (which pumps every event) still uses them. The record itself
    // answers IsListed() false once removed.
    class CRecordHold {
    public:
        explicit CRecordHold(CSPDocument* doc);
        ~CRecordHold();
        CRecordHold(const CRecordHold&) = delete;
        CRecordHold& operator=(const CRecordHold&) = delete;

    private:
        CSPDocument* m_pDoc;
    };

private:
    CSPDocsManager() = default;
    CSPDocsManager(const CSPDocsManager&) = delete;
    CSPDocsManager& operator=(const CSPDocsManager&) = delete;

    std::vector<CSPDocument*> m_docs;
    // Holds per record, and the removed records that wait for their last hold.
    std::vector<std::pair<const CSPDocument*, int>> m_holds;
    std::vector<CSPDocument*> m_removedHeld;
};

// Fills the frame's document-list clean and the browse tracker's document URL;
// done by itself at load. The update command's other-user test is set by the
// first CreateDocument.
void InstallDocumentSeams();
