#include "CAddSPPlaceDlg.h"

#include <QComboBox>
#include <QLineEdit>
#include <string>

#include "CResourcesMgr.h"
#include "CURLanalyzer.h"
#include "CUtility.h"
#include "KRHostCalls.h"
#include "KRWideText.h"
#include "KRWrappers.h"
#include "ui_OpenOnlineDialog.h"

const QString CAddSPPlaceDlg::CLastEnterLocaManager::s_wszLastEnterLocationSection =
    QStringLiteral("SharePoint/LastEnterLocation");

namespace {
std::wstring Section() {
    return KRToWide(CAddSPPlaceDlg::CLastEnterLocaManager::s_wszLastEnterLocationSection);
}

// The typed address as it may be used and kept: without user information, and
// one whose server part Qt reads as the host and port typed (a look-alike "@"
// or a port Qt cannot read would leave the rest, password included, in it).
bool UsableURL(const QString& text, QString& url) {
    if (CUtility::ReadTypedURL(text, url) && !CURLanalyzer(url).InvalidURL())
        return true;
    url.clear();
    return false;
}
}  // namespace

bool CAddSPPlaceDlg::CLastEnterLocaManager::EnumerateLastLoactionEntries() {
    const std::wstring section = Section();
    const int n = KRRegistryCountEntries(section.c_str());
    if (n < 1)
        return false;
    for (int i = 0; i < n; ++i) {
        WideString name;
        if (KRRegistryGetEntryName(section.c_str(), i, name.GetAddress()))
            m_entries.append(name.ToQString());
    }
    return true;
}

QString CAddSPPlaceDlg::CLastEnterLocaManager::GetLastLocationURL(const QString& entry) const {
    WideString value;
    if (!KRRegistryReadString(Section().c_str(), KRToWide(entry).c_str(), value.GetAddress()))
        return QString();
    return value.ToQString();
}

void CAddSPPlaceDlg::CLastEnterLocaManager::AddNewLoaction(const QString& url) {
    // The section is kept in the clear: no password goes into it.
    QString value;
    if (!UsableURL(url, value))
        return;
    QString name;
    CUtility::GetTimeNowString(name, false);
    if (!RegistryWriteFavoriteLocation(name, value))
        return;
    RemoveExistLocationURL(value, name);
    // Within the same second the entry was written over in place: the section
    // did not grow.
    if (m_entries.contains(name))
        return;
    if (m_entries.size() == s_nMaxLocations) {
        RegistryRemoveFavoriteLoca(m_entries.first());
        m_entries.removeFirst();
    }
    m_entries.append(name);
}

bool CAddSPPlaceDlg::CLastEnterLocaManager::RemoveExistLocationURL(const QString& url,
                                                                   const QString& keep) {
    for (int i = 0; i < m_entries.size(); ++i) {
        const QString entry = m_entries.at(i);
        if (entry == keep || GetLastLocationURL(entry) != url)
            continue;
        RegistryRemoveFavoriteLoca(entry);
        m_entries.removeAt(i);
        return true;
    }
    return false;
}

int CAddSPPlaceDlg::CLastEnterLocaManager::RegistryWriteFavoriteLocation(const QString& entry,
                                                                         const QString& url) {
    return KRRegistryWriteString(Section().c_str(), KRToWide(entry).c_str(), KRToWide(url).c_str())
               ? 1
               : 0;
}

void CAddSPPlaceDlg::CLastEnterLocaManager::RemoveEntry(const QString& entry) {
    RegistryRemoveFavoriteLoca(entry);
    m_entries.removeAll(entry);
}

bool CAddSPPlaceDlg::CLastEnterLocaManager::RegistryRemoveFavoriteLoca(const QString& entry) {
    KRRegistryRemoveEntry(Section().c_str(), KRToWide(entry).c_str());
    return true;
}

CAddSPPlaceDlg::CAddSPPlaceDlg(QWidget* parent)
    : CPlgBaseDialog(parent), m_pUi(new Ui_OpenOnlineDialog) {
    m_pUi->setupUi(this);
    connect(m_pUi->PB_OK, &QPushButton::clicked, this, &CAddSPPlaceDlg::OnBnClickedOk);
    connect(m_pUi->pushButton, &QPushButton::clicked, this, &CAddSPPlaceDlg::reject);
    // Every change of the field, not only keystrokes: the combo box completes
    // a typed URL from its items, and Next must take the URL the field shows.
    connect(m_pUi->CMB_URL->lineEdit(), &QLineEdit::textChanged, this,
            &CAddSPPlaceDlg::OnCbnEditchangeComboUrl);
    connect(m_pUi->CMB_URL, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &CAddSPPlaceDlg::OnCbnSelchangeComboUrl);
    OnInitDialog();
}

CAddSPPlaceDlg::~CAddSPPlaceDlg() {
    delete m_pUi;
}

bool CAddSPPlaceDlg::OnInitDialog() {
    EnumerateLastEnterLoactions();
    m_pUi->CMB_URL->setCurrentText(m_strURL);
    OnCbnEditchangeComboUrl();
    return true;
}

bool CAddSPPlaceDlg::EnumerateLastEnterLoactions() {
    if (!m_lastEnterLocaMgr.EnumerateLastLoactionEntries())
        return false;
    const QStringList entries = m_lastEnterLocaMgr.Entries();
    for (int i = 0; i < entries.size(); ++i) {
        const QString url = m_lastEnterLocaMgr.GetLastLocationURL(entries.at(i));
        if (url.isEmpty())
            continue;
        // Kept whole by an earlier version: a password may stand past the
        // server, also behind a look-alike "@". It is not offered, nor left in
        // the settings; nor is an address that Next would refuse.
        QString usable;
        if (url.contains('@') || !UsableURL(url, usable)) {
            m_lastEnterLocaMgr.RemoveEntry(entries.at(i));
            continue;
        }
        m_pUi->CMB_URL->addItem(url);
        // the newest offered, whatever was dropped after it
        m_strURL = url;
    }
    return true;
}

void CAddSPPlaceDlg::OnCbnEditchangeComboUrl() {
    m_strURL = CUtility::TrimLeft(m_pUi->CMB_URL->currentText(), QChar(' '));
    m_pUi->PB_OK->setEnabled(!m_strURL.isEmpty());
}

void CAddSPPlaceDlg::OnCbnSelchangeComboUrl() {
    m_strURL = m_pUi->CMB_URL->currentText();
    m_pUi->PB_OK->setEnabled(true);
}

void CAddSPPlaceDlg::OnBnClickedOk() {
    m_strURL = m_strURL.toLower().trimmed();
    if (m_strURL.isEmpty())
        return;
    // The URL handed on is the one recorded, so a URL typed without a scheme
    // reaches the workflow with it.
    const QString url = NormaliseURL(m_strURL);
    if (url.isEmpty()) {
        // An "@" past the server may be part of a password: nothing is
        // recorded or handed on, and the text can be corrected.
        CResourcesMgr::GetInstance().ShowMsgBoxInfo(
            QObject::tr("Invalid URL. Please check the URL and try again."), this);
        return;
    }
    m_strURL = url;
    m_lastEnterLocaMgr.AddNewLoaction(m_strURL);
    accept();
}

void CAddSPPlaceDlg::OnCbnSetfocusComboUrl() {
    m_pUi->CMB_URL->lineEdit()->selectAll();
}

QString CAddSPPlaceDlg::NormaliseURL(const QString& text) {
    QString url;
    UsableURL(text.toLower().trimmed(), url);
    return url;
}

QString CAddSPPlaceDlg::RemoveUserInfo(const QString& url) {
    return CUtility::RemoveUserInfo(url);
}
