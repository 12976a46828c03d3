// Which registered site the last opened or saved SharePoint document belongs
// to, and the folder of the active SharePoint document.
#pragma once

#include <QString>

#include "KRHostAPI.h"

class CBrowseTracker {
public:
    static CBrowseTracker& GetInstance();

    void SetCurSiteAndRecordFolderInfo(QString url);
    // The site registered at the root of the URL's server, or "".
    void SetCurrentSite(QString url);
    void RecordFolderInfo(QString) {}
    bool IsCurrentSite(QString name) const { return m_strCurSite == name; }
    // True when the host's active document is an open SharePoint document;
    // its URL then becomes the current folder.
    bool IsOpeningDocInSPFolder();
    QString GetCurFolderURL() const;
    QString GetCurSPFolderName() const;
    QString GetCurSPTrimedFolderPath() const;

    QString CurrentSite() const { return m_strCurSite; }
    QString CurrentFolder() const { return m_strCurFolder; }

    // The open-document list's answer for a host document: its SharePoint
    // URL, or false when it holds no record for it. Null: no list yet, so
    // no document is a SharePoint one.
    typedef bool (*SPDocumentURLProc)(_t_KR_Document* doc, QString* url);
    static SPDocumentURLProc s_pfnSPDocumentURL;

private:
    CBrowseTracker() = default;
    CBrowseTracker(const CBrowseTracker&) = delete;
    CBrowseTracker& operator=(const CBrowseTracker&) = delete;

    QString m_strCurSite;
    QString m_strCurFolder;
};
