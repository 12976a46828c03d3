/*
 * Shows the stored open behavior as radio buttons and carries it through the host's page
 * callbacks. The constructor reads the registry values into members, clicks change only those
 * members, and the save callback writes them back. The create callback puts the title string and
 * the page into the client block, where the save and destroy callbacks find them.
 */
#include "CPreferenceSettingDlg.h"

#include <QCoreApplication>

#include "CFrameSeams.h"
#include "CGlobalHandler.h"
#include "KRHostCalls.h"
#include "KRWideText.h"
#include "ui_PreferenceSettingDlg.h"

namespace {
const wchar_t* const kSPSection = L"SPSetting";
const wchar_t* const kImanageSection = L"WorkSite/iManageSetting";
const wchar_t* const kHowOpen = L"HowOpen";

QString TabTitle() {
    // The context name is part of the translation lookup key, so changing it here alone loses the
    // translated title.
    return QCoreApplication::translate("KavriPreferPageCallbacks", "ECM Integration");
}
}  // namespace

CPreferenceSettingDlg::CPreferenceSettingDlg(QWidget* parent)
    : CPlgBaseDialog(parent),
      m_nOpenBehavior(0),
      m_nImanageBehavior(0),
      m_pUi(new Ui_PreferenceSettingDlg) {
    m_pUi->setupUi(this);
    // Sets the buttons before the slots are connected; setChecked() does not emit clicked() in any
    // case, so loading never changes the members through a slot.
    OnInitDialog();
    connect(m_pUi->RB_CheckoutAndOpen, &QRadioButton::clicked, this,
            &CPreferenceSettingDlg::OnBnClickedCheckOutOpenRadio);
    connect(m_pUi->RB_ChooseToOpen, &QRadioButton::clicked, this,
            &CPreferenceSettingDlg::OnBnClickedChooseYourself);
    connect(m_pUi->RB_OpenJust, &QRadioButton::clicked, this,
            &CPreferenceSettingDlg::OnBnClickedJustOpenRadio);
}

CPreferenceSettingDlg::~CPreferenceSettingDlg() {
    delete m_pUi;
}

bool CPreferenceSettingDlg::OnInitDialog() {
    m_nOpenBehavior = KRRegistryReadInt(kSPSection, kHowOpen);
    // A value without a button of its own, say 7, shows as "choose", yet m_nOpenBehavior keeps the
    // 7 and a save writes it back unless a button is clicked.
    switch (m_nOpenBehavior) {
        case 2:
            m_pUi->RB_OpenJust->setChecked(true);
            break;
        case 1:
            m_pUi->RB_CheckoutAndOpen->setChecked(true);
            break;
        default:
            m_pUi->RB_ChooseToOpen->setChecked(true);
            break;
    }
    // Read although its group box is hidden: a save writes this member too, and without the read
    // the constructor's 0 would replace the stored value.
    m_nImanageBehavior = KRRegistryReadInt(kImanageSection, kHowOpen);
    m_pUi->GB_iManger->hide();
    return true;
}

void CPreferenceSettingDlg::OnBnClickedJustOpenRadio() {
    m_nOpenBehavior = 2;
}

void CPreferenceSettingDlg::OnBnClickedCheckOutOpenRadio() {
    m_nOpenBehavior = 1;
}

void CPreferenceSettingDlg::OnBnClickedChooseYourself() {
    m_nOpenBehavior = 0;
}

void CPreferenceSettingDlg::OnBnClickedRadioImanageOpen() {
    m_nImanageBehavior = 1;
}

void CPreferenceSettingDlg::OnBnClickedRadioImanageCheckOpen() {
    m_nImanageBehavior = 0;
}

void CPreferenceSettingDlg::WriteSettingToRegistry() {
    KRRegistryWriteInt(kSPSection, kHowOpen, m_nOpenBehavior);
}

void CPreferenceSettingDlg::WriteImanageSettingToRegistry() {
    KRRegistryWriteInt(kImanageSection, kHowOpen, m_nImanageBehavior);
}

int CPreferenceSettingDlg::GetPluginLoadBehavior(QString name) {
    const std::wstring section = KRToWide("Installed/" + name);
    return KRRegistryReadInt(section.c_str(), L"LoadBehavior");
}

int CPreferenceSettingDlg::GetEnablePluginValue(QString name) {
    // Only the lowest bit counts: 3 gives 1, 2 gives 0.
    return GetPluginLoadBehavior(name) & 1;
}

// ---- the record's callbacks

void KavriPreferPageCallbacks::KRPrefPageOnCreate(void* client, QWidget* parent) {
    auto* data = static_cast<CGlobalHandler::PrefPageClient*>(client);
    if (!data || KRAppIsExtensionUIDisabled())
        return;
    // The block keeps this string until the destroy callback frees it. With the extension UI
    // disabled the block is left untouched, so the other callbacks have to cope with empty fields.
    _t_KZ_WideString* title = KZWideStringNew();
    KZWideStringFill(title, KRToWide(TabTitle()).c_str());
    data->first = title;
    auto* page = new CPreferenceSettingDlg(parent);
    data->second = page;
    KRAppAddPreferencePage(parent, page, KRFromWide(KZWideStringCastToLPCWSTR(title)));
}

void KavriPreferPageCallbacks::KRPrefPageOnDestroy(void* client) {
    auto* data = static_cast<CGlobalHandler::PrefPageClient*>(client);
    if (!data)
        return;
    // Each field is released and then nulled, so a second call finds nothing left to free.
    if (data->first)
        KZWideStringDestroy(static_cast<_t_KZ_WideString*>(data->first));
    data->first = nullptr;
    delete static_cast<CPreferenceSettingDlg*>(data->second);
    data->second = nullptr;
}

void KavriPreferPageCallbacks::KRPrefPageOnSaveData(void* client) {
    auto* data = static_cast<CGlobalHandler::PrefPageClient*>(client);
    // The values live in the page, so without one there is nothing to write.
    if (!data || !data->second || KRAppIsExtensionUIDisabled())
        return;
    auto* page = static_cast<CPreferenceSettingDlg*>(data->second);
    page->WriteSettingToRegistry();
    page->WriteImanageSettingToRegistry();
    page->SavePro();
}

// Does not use the client block, so the title is available before a page exists.
void KavriPreferPageCallbacks::KRPrefPageOnGetTabTitle(void*, _t_KZ_WideString* title) {
    if (title)
        KZWideStringFill(title, KRToWide(TabTitle()).c_str());
}

namespace {
struct Install {
    Install() { InstallPreferencePageSeams(); }
} s_install;
}  // namespace

void InstallPreferencePageSeams() {
    CFrameSeams::PrefPageOnCreate = &KavriPreferPageCallbacks::KRPrefPageOnCreate;
    CFrameSeams::PrefPageOnDestroy = &KavriPreferPageCallbacks::KRPrefPageOnDestroy;
    CFrameSeams::PrefPageOnSaveData = &KavriPreferPageCallbacks::KRPrefPageOnSaveData;
}
