// The Save action of the Save As page: the typed name is checked and given
// the expected extension, an existing file is replaced only when the user
// says so, and the active document goes to the upload command.
#include <QLineEdit>
#include <QWidget>

#include "CBrowseSPSiteStrategy.h"
#include "CDocProperty.h"
#include "CErrorHandler.h"
#include "CHttpRequestHandler.h"
#include "CPropfindCmd.h"
#include "CResourcesMgr.h"
#include "CSPSiteBrowseDlg.h"
#include "CURLanalyzer.h"

void (*CSaveAsStrategy::s_pfnSaveNewFile)(const _save_new_file_args&) = nullptr;

bool CSaveAsStrategy::IsValidSharePointFileName(QString& name) {
    static const QChar kRefused[] = {'&', '"', '?', '<',  '>', '#', '{', '}',
                                     '%', '~', '/', '\\', ':', '*', '|'};
    for (QChar c : kRefused)
        if (name.contains(c))
            return false;
    return true;
}

bool CSaveAsStrategy::ReadytoSaveNewFile(QString target) {
    CURLanalyzer url(target);
    CPropfindCmd probe(url, 0);
    probe.LetErrorEscape();
    if (!CHttpCommand::FakeExecute(probe, nullptr)) {
        // Only a 404 says the file is absent; after any other failure nothing
        // is known, so nothing is overwritten unasked.
        if (probe.GetHttpStatusCode() == 404)
            return true;
        const _http_request_info* record = CHttpRequestHandler::GetInstance().GetRecord();
        if (!(record && record->bCancelled))
            CResourcesMgr::GetInstance().ShowMsgBoxError(
                CHttpErrorHandler::GenericConnectionMessage(), &m_dlg);
        return false;
    }
    const int answer = CResourcesMgr::GetInstance().ShowCombinedConfirmMsgBox(
        tr("The file \u2018%ls\u2019 already exists.\nDo you want to replace existing file?"),
        url.GetPDFFileNmae(), false, &m_dlg);
    if (answer != KR_MB_YES)
        return false;
    m_bReplace = true;
    return true;
}

void CSaveAsStrategy::Save(CSaveAsStrategy& strategy) {
    CSPSiteBrowseDlg& dlg = strategy.Dialog();
    QString name = dlg.FileNameEdit()->text().trimmed();
    if (name.isEmpty())
        return;
    if (!strategy.IsValidSharePointFileName(name) || name == "." || name == "..") {
        CResourcesMgr::GetInstance().ShowMsgBoxInfo(
            tr("File names can't contain the following characters: && \" ? < > # { }  % ~ / \\ : "
               "* |."),
            &dlg);
        return;
    }
    const int dot = name.lastIndexOf('.');
    const QString ext = dot < 0 ? QString() : name.mid(dot);
    if (ext.compare(strategy.m_strExpectedExt, Qt::CaseInsensitive) != 0)
        name += strategy.m_strExpectedExt;
    // The folder as a URL: its decoded text would read "x#y" as "x".
    QString folder = dlg.CurrentURL().GetEncodedURL();
    CPropTaxonomy::m_sCsURL = folder;
    if (!folder.endsWith('/'))
        folder += '/';
    const QString target = folder + name;
    // Each save asks afresh whether to replace.
    strategy.m_bReplace = false;
    if (!strategy.ReadytoSaveNewFile(target))
        return;
    if (QWidget* page = dlg.ParentWidget())
        if (QWidget* hostDialog = page->parentWidget())
            hostDialog->hide();
    _save_new_file_args args;
    args.target = target;
    args.source = strategy.m_strSourcePath;
    args.replace = strategy.m_bReplace;
    args.ecm = !dlg.IsSharePointMode();
    args.brother = dlg.BrotherFileURL();
    if (s_pfnSaveNewFile)
        s_pfnSaveNewFile(args);
}
