/*
 * Adapts the site browse dialog to opening or saving: its title, name field, file-type box and
 * what clicks do. The save side also works out the source path and expected extension, either from
 * the active document or from the ECM upload name and its filter. Opening a double-clicked item
 * and saving both go through static function pointers, so their work can be replaced without
 * touching the dialog.
 */
#include "CBrowseSPSiteStrategy.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include "CAddSPPlaceFilters.h"
#include "CGlobalHandler.h"
#include "CSPSiteBrowseDlg.h"
#include "CUtility.h"
#include "KRHostCalls.h"
#include "KRWrappers.h"

// Null until someone sets it, and a double click in open mode then does nothing; the save pointer
// starts with a default.
void (*COpenStrategy::s_pfnOpenDocument)(COpenStrategy&, const _directory_info&) = nullptr;
void (*CSaveAsStrategy::s_pfnSave)(CSaveAsStrategy&) = &CSaveAsStrategy::Save;

namespace {
void FillEcmBox(QComboBox* box, int index) {
    // With no filters given, the box keeps the items it already has and only the selection
    // changes.
    if (!CAddSPPlaceFilters::m_vecFilter.empty()) {
        box->clear();
        for (const QString& text : CAddSPPlaceFilters::m_vecFilter)
            box->addItem(text);
    }
    box->setCurrentIndex(index);
}
}  // namespace

void COpenStrategy::AdjustBrowseDialogLook(bool) {
    m_dlg.setWindowTitle(tr("Open"));
    m_dlg.FileNameEdit()->hide();
    m_dlg.FileNameLabel()->hide();
    m_dlg.NameContainer()->hide();
}

void COpenStrategy::OnBnClickedOpen() {
    QTableWidget* table = m_dlg.DirectoryTable();
    int selectedRows = 0;
    // The selection lists cells, not rows: two selected rows of three filled columns give six
    // items. Counting column 0 alone yields the 2 rows.
    for (QTableWidgetItem* item : table->selectedItems())
        if (item->column() == 0)
            ++selectedRows;
    if (selectedRows >= 2)
        m_dlg.OpenBrowserListItems();
    else if (table->currentRow() >= 0)
        m_dlg.OpenBrowserListItem(KZ_UINT(table->currentRow()));
}

void COpenStrategy::InitComboBoxFileType() {
    QComboBox* box = m_dlg.FileTypeBox();
    box->addItem(tr("All Files"));
    box->addItem(tr("PDF Files(*.pdf)"));
    box->addItem(tr("PPDF Files(*.ppdf)"));
    box->setCurrentIndex(0);
}

void COpenStrategy::InitEcmComboBoxFileType() {
    FillEcmBox(m_dlg.FileTypeBox(), 0);
}

void COpenStrategy::OnPDFItemDBClicked(_directory_info* entry) {
    if (entry && s_pfnOpenDocument)
        s_pfnOpenDocument(*this, *entry);
}

void CSaveAsStrategy::AdjustBrowseDialogLook(bool ecm) {
    m_dlg.setWindowTitle(tr("Save As"));
    if (ecm)
        InitEcmUploadFileName();
    else
        InitUploadFileName();
    m_dlg.OpenButton()->setText(tr("Save"));
}

void CSaveAsStrategy::InitUploadFileName() {
    _t_KR_Document* doc = KRAppGetActiveDocument();
    if (!doc)
        return;
    WideString name, path;
    KRDocGetFallbackSaveName(doc, name.GetAddress());
    KRDocGetFilePath(doc, path.GetAddress());
    // Both names go into the same string, so this call has to come after the fallback one for the
    // default name to take precedence.
    KRDocGetDefaultSaveName(doc, name.GetAddress());
    const QString n = name.ToQString();
    const QString p = path.ToQString();
    m_strSourcePath = p;
    // The default name keeps its extension: "my.report.pdf" expects ".pdf".
    QString s = n.isEmpty() ? p : n;
    s = s.mid(s.lastIndexOf('/') + 1);
    const int dot = s.lastIndexOf('.');
    if (dot >= 0) {
        m_strExpectedExt = s.mid(dot);
    } else {
        // A name without a dot is taken as PDF: "report" becomes "report.pdf". The extension is
        // kept with its dot.
        m_strExpectedExt = ".pdf";
        s += ".pdf";
    }
    QLineEdit* edit = m_dlg.FileNameEdit();
    edit->setText(s);
    edit->setFocus(Qt::OtherFocusReason);
    edit->selectAll();
}

void CSaveAsStrategy::InitEcmUploadFileName() {
    const QString p = CGlobalHandler::GetInstance().m_strUploadFileName;
    if (p.isEmpty())
        return;
    m_strSourcePath = p;
    const int index = CAddSPPlaceFilters::m_iDefaultIndex;
    // The source path is already set here, so an index outside the table leaves only the name
    // field and expected extension untouched. The negative test must come before the cast to
    // size_t.
    if (index < 0 || size_t(index) >= CAddSPPlaceFilters::m_vecFilter.size())
        return;
    const QString type = CAddSPPlaceFilters::m_vecFilter[size_t(index)];
    QString pattern;
    // Scanned instead of looked up because the map's keys are case-sensitive; the first match in
    // key order wins.
    for (const auto& e : CAddSPPlaceFilters::m_mapFilter) {
        if (e.first.compare(type, Qt::CaseInsensitive) == 0) {
            pattern = e.second;
            break;
        }
    }
    const int d = pattern.indexOf('.');
    const int s = pattern.indexOf(';');
    // Takes the first extension of the list: "*.pdf;*.ppdf" has d = 1 and s = 5, giving ".pdf".
    // Without a dot the result is empty, and the name below ends up with no extension.
    m_strExpectedExt = d < 0 ? QString() : (s < 0 ? pattern.mid(d) : pattern.mid(d, s - d));
    QString name = p.mid(p.lastIndexOf('/') + 1);
    const int dot = name.lastIndexOf('.');
    // The old extension is replaced, not added to: "a.docx" with ".pdf" becomes "a.pdf".
    if (dot >= 0)
        name = name.left(dot);
    name += m_strExpectedExt;
    QLineEdit* edit = m_dlg.FileNameEdit();
    edit->setText(name);
    edit->setFocus(Qt::OtherFocusReason);
    edit->setCursorPosition(0);
}

void CSaveAsStrategy::InitEcmComboBoxFileType() {
    FillEcmBox(m_dlg.FileTypeBox(), CAddSPPlaceFilters::m_iDefaultIndex);
}

void CSaveAsStrategy::OnPDFItemClicked(_directory_info* entry) {
    if (!entry)
        return;
    const QString& href = entry->strHref;
    // The last segment is cut off before decoding, so an encoded slash inside a name is not taken
    // for a separator.
    m_dlg.FileNameEdit()->setText(
        CURLEncode::GetInstance().Decode(href.mid(href.lastIndexOf('/') + 1)));
}

void CSaveAsStrategy::OnPDFItemDBClicked(_directory_info* entry) {
    // Comes first so that the save starts with the clicked name in the field. A null entry leaves
    // the field alone, but the save still starts.
    OnPDFItemClicked(entry);
    OnBnClickedOpen();
}

void CSaveAsStrategy::OnBnClickedOpen() {
    if (s_pfnSave)
        s_pfnSave(*this);
}
