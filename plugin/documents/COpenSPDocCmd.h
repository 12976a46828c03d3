// Opening one SharePoint document in the host: probe the server, check who
// holds it, download a local copy, ask whether to check it out, learn its
// size and the library's versioning, open the copy, complete its record,
// register its server and record it in the host's recent files.
//
// One process-wide instance. Transfers wait with all events allowed, so a
// double-click, a recent file or a ribbon action can reach it mid-run: while
// a run is in progress, another Execute() and the setters are refused.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <QtGlobal>

#include "CHttpCommand.h"
#include "CURLanalyzer.h"

class QWidget;
class CSPDocument;
struct _t_KR_Document;

class COpenSPDocCmd : public CBaseCommand, public CHttpErrorHandler {
    Q_DECLARE_TR_FUNCTIONS(QObject)
public:
    static COpenSPDocCmd& GetInstance();

    void SetDocumentURL(QString url);
    void SetLocalFilePath(QString path);
    void SetNeedOpen(bool on);
    bool NeedOpen() const { return m_bNeedOpen; }

    void Execute() override;
    // Every failure under this command ends in the one connection message
    // (none when quiet).
    void HandleError() override;
    bool NoErrorOpenDoc() const { return m_bFinished; }
    bool OpenSPDocument(QString url, bool quiet);
    void GetContentLengthFromServer();
    void CleanState();
    void SetKrDocument(_t_KR_Document* doc) { m_pKrDoc = doc; }
    void ExecuteII();
    void InitEmptyFrameWnd() {}
    void CloseEmptyFrameWnd() {}

    // The check-out step between download and open; always true.
    static bool KRAppEmptyFramWndCanClose(void* cmd, QWidget* parent);
    void GetCollectionVersioningType();
    bool IsBusy() const { return m_bBusy; }

    // Read after a run.
    QString GetDocumentURL() const { return m_URLanalyzer.GetURL(); }
    quint32 GetCheckoutState() const { return m_nCheckoutState; }
    quint32 GetVersioningType() const { return m_nVersioningType; }
    quint64 GetContentLength() const { return m_nContentLength; }
    bool HasEditPermission() const { return m_bEditPermission; }

    // Registers the server of an opened document as a site: the add-a-place
    // workflow's (tests may put their own in); empty: nothing is registered.
    static void (*s_pfnRegisterServerOfDocument)(const QString& docURL);

private:
    COpenSPDocCmd() = default;
    bool Filter();
    // Throws the integer 0 when a request fails (it has reported).
    bool IsDocCheckoutByAnother();
    // The open question and the check-out it may lead to; false: cancelled.
    bool AskHowToOpen();
    // http and https only: any other scheme is refused before a request.
    bool IsWebURL() const;
    // The record's URL model and state block, the site registration, the
    // browse tracker and the recent entry.
    void CompleteRecord(CSPDocument* doc, const QString& local, bool nonPDF);

    CURLanalyzer m_URLanalyzer;
    bool m_bDownloaded = false;
    bool m_bEditPermission = false;
    bool m_bOpenConfirmed = false;
    bool m_bNeedOpen = true;
    bool m_bFinished = false;
    quint32 m_nCheckoutState = 0;
    quint32 m_nVersioningType = 0;
    quint64 m_nContentLength = 0;
    bool m_bQuiet = false;
    _t_KR_Document* m_pKrDoc = nullptr;
    QString m_strLocalPath;
    // A check-out this run made, undone when the host cannot open the copy.
    bool m_bCheckedOutThisRun = false;
    bool m_bBusy = false;
};

// Fills the browse window's open action and the frame's recent-file entry;
// done by itself at load.
void InstallOpenSeams();
