// Saving the host's active document to a SharePoint folder, as a new document
// or over an existing one: the library's list-item properties are asked for,
// the file is uploaded, the properties are written to its item, a new
// document is checked in, and the user may open the saved document from the
// server. Saving over the very SharePoint document the host shows uploads it
// in place instead.
//
// Built on the caller's stack for one save: construct, SetEcmFlag,
// SetBrotherFileURL, Execute(). It is the parent handler of the metadata and
// content-type requests, which then fail with this command's texts.
#pragma once

#include <QCoreApplication>
#include <QString>

#include "CHttpCommand.h"
#include "CURLanalyzer.h"

class CDocPropertiesMgr;
struct _t_KR_Document;

class CSaveNewFileCmd : public CBaseCommand, public CHttpErrorHandler {
    Q_DECLARE_TR_FUNCTIONS(QObject)
public:
    // targetURL: the folder's URL, "/" and the file name. localPath: the
    // active document's file; a text without "/" is a document that has no
    // file of its own yet.
    CSaveNewFileCmd(QString targetURL, QString localPath, bool replacing);
    ~CSaveNewFileCmd() override;
    CSaveNewFileCmd(const CSaveNewFileCmd&) = delete;
    CSaveNewFileCmd& operator=(const CSaveNewFileCmd&) = delete;

    void SetBrotherFileURL(QString const& url) { m_strBrotherFileURL = url; }
    void SetEcmFlag(bool on) { m_bEcm = on; }

    void Execute() override;

    // True: the save must stop here (it has shown why, or it saved in place).
    bool Filter();
    // The properties dialog's result: 1 accepted, 0 cancelled, -1 the
    // library's fields could not be read.
    int ShowDocPropertyDlg();
    // The target folder's list and the fields of its first content type.
    bool GetSavingFolderList();
    // Writes temporary copies where needed, uploads, deletes the copies that
    // no open document is bound to. The host's saves for it pass the
    // did-save handler by; a SharePoint source stays bound to its local copy.
    bool UploadNewFile();
    void ConvertFile() {}
    bool PrepareOpenNewFile() { return true; }

    // Read after a run.
    QString GetLocalPath() const { return m_strLocalPath; }
    bool CopiedToTempFile() const { return m_bCopiedToTempFile; }
    CDocPropertiesMgr* PropertiesMgr() const { return m_pProps; }

    // The box shown when the host cannot write the document to a file.
    static QString WriteFailedMessage();

private:
    // Saves over the active document's own server copy.
    void SaveInPlace(class CSPDocument* record);
    // After the host wrote the SharePoint document doc (local copy own) to
    // written: when its Save As bound the document there, binds it back to
    // the local copy; the record when it did, else null.
    static class CSPDocument* KeepSourceBinding(_t_KR_Document* doc, const QString& own,
                                                const QString& written);

    CURLanalyzer m_URLanalyzer;
    CDocPropertiesMgr* m_pProps = nullptr;
    QString m_strLocalPath;
    bool m_bReplace;
    bool m_bCopiedToTempFile = false;
    QString m_strBrotherFileURL;
    bool m_bEcm = false;
};

// Fills the Save As page's save-new hook; done by itself at load.
void InstallSaveNewFileSeam();
