// The "Add a service" dialog: asks for the URL of a SharePoint site and offers
// the locations entered before. It talks to no server; its launcher reads the
// URL after exec() returned 1.
#pragma once

#include <QString>
#include <QStringList>

#include "CPlgBaseDialog.h"

class Ui_OpenOnlineDialog;

class CAddSPPlaceDlg : public CPlgBaseDialog {
    Q_OBJECT
public:
    // The last entered locations, kept in the host settings: one entry per
    // URL, named by the second it was added in (decimal seconds since 1970).
    // The list holds the entry names in the host's order, then those added
    // since; the first is taken as the oldest.
    class CLastEnterLocaManager {
    public:
        // False when the section has no entries.
        bool EnumerateLastLoactionEntries();
        // The stored URL, or "" when the entry cannot be read.
        QString GetLastLocationURL(const QString& entry) const;
        // Records a URL as the newest location (none that
        // CUtility::ReadTypedURL refuses, nor one that CURLanalyzer::InvalidURL
        // finds unusable). It is written before anything is
        // removed, so a refused write loses nothing: then an older entry with
        // the same URL goes, and at exactly ten entries the oldest.
        void AddNewLoaction(const QString& url);
        // Removes the first entry (other than `keep`) holding exactly this URL.
        bool RemoveExistLocationURL(const QString& url, const QString& keep = QString());
        // Removes the entry from the settings and the list.
        void RemoveEntry(const QString& entry);
        int RegistryWriteFavoriteLocation(const QString& entry, const QString& url);
        bool RegistryRemoveFavoriteLoca(const QString& entry);

        const QStringList& Entries() const { return m_entries; }

        static const QString s_wszLastEnterLocationSection;
        static const int s_nMaxLocations = 10;

    private:
        QStringList m_entries;
    };

    explicit CAddSPPlaceDlg(QWidget* parent);
    ~CAddSPPlaceDlg() override;

    // The URL as last edited or chosen; after Next the normalised URL that was
    // recorded.
    QString GetURL() const { return m_strURL; }

    bool EnumerateLastEnterLoactions();
    void ChangeDlgStyle() {}
    void InitRibbonAdd() {}
    void InitMenuModeAdd() {}
    void InitCustomCtrls() {}

    // Lower-cased and trimmed, then read by CUtility::ReadTypedURL: "https://"
    // in front unless it begins with "http://" or "https://", without user
    // info; "" when an "@" still stands in it, or when the result is no usable
    // address (CURLanalyzer::InvalidURL: a server part that Qt cannot read as
    // a host with an optional port, a ".." segment).
    static QString NormaliseURL(const QString& text);
    // CUtility::RemoveUserInfo.
    static QString RemoveUserInfo(const QString& url);

public slots:
    virtual bool OnInitDialog();
    void OnCbnEditchangeComboUrl();
    void OnCbnSelchangeComboUrl();
    void OnBnClickedOk();
    void OnCbnSetfocusComboUrl();
    void OnDestroy() {}

private:
    QString m_strURL;
    CLastEnterLocaManager m_lastEnterLocaMgr;
    Ui_OpenOnlineDialog* m_pUi;
};
