// What makes a browse window an Open page or a Save As page: its look, its
// file-type box, the proposed file name, and the Open or Save action. The
// actions are run through hooks filled by the commands that perform them;
// an empty hook does nothing.
#pragma once

#include <QCoreApplication>
#include <QString>

class CSPSiteBrowseDlg;
struct _directory_info;

class CBrowseSPSiteStrategy {
public:
    explicit CBrowseSPSiteStrategy(CSPSiteBrowseDlg& dlg) : m_dlg(dlg) {}
    virtual ~CBrowseSPSiteStrategy() {}
    virtual void AdjustBrowseDialogLook(bool ecm) = 0;
    virtual void OnBnClickedOpen() = 0;
    virtual void InitComboBoxFileType() = 0;
    virtual void InitEcmComboBoxFileType() = 0;
    virtual void InitEcmUploadFileName() = 0;
    virtual void OnPDFItemDBClicked(_directory_info* entry) = 0;
    virtual void InitUploadFileName() {}
    virtual void OnPDFItemClicked(_directory_info*) {}

    CSPSiteBrowseDlg& Dialog() const { return m_dlg; }

protected:
    CSPSiteBrowseDlg& m_dlg;
};

class COpenStrategy : public CBrowseSPSiteStrategy {
    Q_DECLARE_TR_FUNCTIONS(QObject)
public:
    explicit COpenStrategy(CSPSiteBrowseDlg& dlg) : CBrowseSPSiteStrategy(dlg) {}
    void AdjustBrowseDialogLook(bool ecm) override;
    void OnBnClickedOpen() override;
    void InitComboBoxFileType() override;
    void InitEcmComboBoxFileType() override;
    void InitEcmUploadFileName() override {}
    void OnPDFItemDBClicked(_directory_info* entry) override;

    // Opens the file of a double-clicked row (the open-document command).
    static void (*s_pfnOpenDocument)(COpenStrategy& strategy, const _directory_info& entry);
};

class CSaveAsStrategy : public CBrowseSPSiteStrategy {
    Q_DECLARE_TR_FUNCTIONS(QObject)
public:
    explicit CSaveAsStrategy(CSPSiteBrowseDlg& dlg) : CBrowseSPSiteStrategy(dlg) {}
    void AdjustBrowseDialogLook(bool ecm) override;
    void OnBnClickedOpen() override;
    void InitComboBoxFileType() override {}
    void InitEcmComboBoxFileType() override;
    void InitEcmUploadFileName() override;
    void OnPDFItemDBClicked(_directory_info* entry) override;
    void InitUploadFileName() override;
    void OnPDFItemClicked(_directory_info* entry) override;

    QString SourceFilePath() const { return m_strSourcePath; }
    QString ExpectedExtension() const { return m_strExpectedExt; }
    bool ReplaceFlag() const { return m_bReplace; }
    void SetReplaceFlag(bool on) { m_bReplace = on; }

    // False when the name holds one of the fifteen characters SharePoint
    // refuses in file names; an empty name passes.
    bool IsValidSharePointFileName(QString& name);
    // Whether the save may go on: the target is absent (404), or it exists and
    // the user agreed to replace it (the replace flag is then set).
    bool ReadytoSaveNewFile(QString target);

    // The Save action (name checks, replace question, upload).
    static void (*s_pfnSave)(CSaveAsStrategy& strategy);
    static void Save(CSaveAsStrategy& strategy);

    // What the save hands the command that uploads a new document.
    struct _save_new_file_args {
        QString target;  // folder URL and file name
        QString source;  // the local file of the active document
        bool replace = false;
        bool ecm = false;
        QString brother;  // the first file of the listed folder
    };
    static void (*s_pfnSaveNewFile)(const _save_new_file_args& args);

private:
    QString m_strSourcePath;
    QString m_strExpectedExt;
    bool m_bReplace = false;
};
