/*
 * Keeps sign-in state per server in the maps of one process-wide object. Accounts and accepted
 * certificates are found by the key as given, cookie lines by CookieKey(key), and plain sign-ins
 * by key and space. m_mapPlainCurrent names one space per key; it is set only for a stored sign-in
 * and removed along with it. BasicDomainAuthStore reads and writes the credential store, and
 * CDomainLogin asks the user.
 */
#include "CAuthProvider.h"

#include "CHttpRequestHandler.h"
#include "DomainLoginDlg.h"
#include "ICredentialStore.h"

bool BasicDomainAuthStore::createCredentialForUsername(QString user, QString password) {
    return ICredentialStore::current()->save(ICredentialStore::Server::fromUrl(m_url), user,
                                             password);
}

bool BasicDomainAuthStore::fetchCreatentialFromUsername(QString& user, QString& password) {
    // Compares whole URLs, although the store is asked by server: two paths on one server are each
    // read once.
    if (m_readURLs.contains(m_url))
        return false;
    QString u, p;
    if (!ICredentialStore::current()->find(ICredentialStore::Server::fromUrl(m_url), &u, &p)) {
        u.clear();
        p.clear();
    }
    user = u;
    password = p;
    // Recorded even when nothing was found, so the next call for this URL returns false until
    // Forget.
    m_readURLs.append(m_url);
    return true;
}

CAuthProvider& CAuthProvider::GetInstance() {
    static CAuthProvider s_instance;
    return s_instance;
}

void CAuthProvider::AddDomainAccount(QString key, QString user, QString password) {
    if (key.isEmpty() || user.isEmpty() || password.isEmpty())
        return;
    // Replaces the whole record, so an earlier reset mark is gone as well.
    m_mapAccounts[key] = _domain_account{user, password, false};
}

bool CAuthProvider::ExistDomainAccount(QString key) const {
    return !key.isEmpty() && m_mapAccounts.contains(key);
}

void CAuthProvider::GetDomainAccount(QString key, QString& user, QString& password) const {
    auto it = m_mapAccounts.constFind(key);
    if (it == m_mapAccounts.constEnd())
        return;
    user = it->strUser;
    password = it->strPassword;
}

// Cuts the user name at its first "@", so "ann@corp" becomes "ann", and marks the account as
// reset. A name without "@" stays as it is but is marked too.
void CAuthProvider::ResetNoDomainAccount(QString key) {
    auto it = m_mapAccounts.find(key);
    if (it == m_mapAccounts.end())
        return;
    int at = it->strUser.indexOf('@');
    if (at >= 0)
        it->strUser.truncate(at);
    it->bReset = true;
}

// Also true for an empty or unknown key; false means an account is stored and not yet reset.
bool CAuthProvider::IsResetNoDomainAccount(QString key) const {
    if (key.isEmpty())
        return true;
    auto it = m_mapAccounts.constFind(key);
    return it == m_mapAccounts.constEnd() || it->bReset;
}

QString CAuthProvider::CookieKey(const QString& key) {
    const QUrl url(key, QUrl::StrictMode);
    const QString scheme = url.scheme();
    const QString host = url.host(QUrl::FullyDecoded);
    if (key.isEmpty() || !url.isValid() || host.isEmpty())
        return key;
    const int port = url.port(scheme == "https" ? 443 : scheme == "http" ? 80 : -1);
    return scheme + "://" + host + (port == -1 ? QString() : ":" + QString::number(port));
}

void CAuthProvider::AddCookie(QString key, QString cookieLine) {
    m_mapCookies[CookieKey(key)] = cookieLine;
}

bool CAuthProvider::ExistCookie(QString key) const {
    return !key.isEmpty() && m_mapCookies.contains(CookieKey(key));
}

// The reference points into the map or at m_strEmpty, so copy the text before the entry is
// replaced or removed.
const QString& CAuthProvider::GetCookie(QString key) const {
    auto it = m_mapCookies.constFind(CookieKey(key));
    return key.isEmpty() || it == m_mapCookies.constEnd() ? m_strEmpty : *it;
}

void CAuthProvider::DelCookie(QString key) {
    m_mapCookies.remove(CookieKey(key));
}

void CAuthProvider::SetIgnoreSecureFailure(QString key, QByteArray sha256) {
    m_mapIgnoreSecureFailure[key] = sha256;
}

bool CAuthProvider::IsIgnoreSecureFailure(QString key) const {
    return m_mapIgnoreSecureFailure.contains(key);
}

QByteArray CAuthProvider::AcceptedCertificate(QString key) const {
    return m_mapIgnoreSecureFailure.value(key);
}

void CAuthProvider::DelIgnoreSecureFailure(QString key) {
    // Qt would go on reusing the connections on which the certificate was
    // accepted, and never ask again.
    if (m_mapIgnoreSecureFailure.remove(key) > 0)
        CHttpRequestHandler::GetInstance().DropConnections(key);
}

// The pointer leads into the stored list: changes made through it persist, and it must not be kept
// across AddPlainSignIn, ForgetPlainSignIn or Clear.
CAuthProvider::_plain_sign_in* CAuthProvider::PlainSignIn(const QString& key,
                                                          const QString& space) {
    auto it = m_mapPlainSignIns.find(key);
    if (key.isEmpty() || it == m_mapPlainSignIns.end())
        return nullptr;
    for (_plain_sign_in& s : *it)
        if (s.strSpace == space)
            return &s;
    return nullptr;
}

void CAuthProvider::AddPlainSignIn(const QString& key, const _plain_sign_in& signIn) {
    if (key.isEmpty() || signIn.strUser.isEmpty() || signIn.strPassword.isEmpty())
        return;
    // Removing the old entry first keeps one sign-in per space and puts the newest last, where
    // PlainUserName looks. It also drops the space as current, so SetCurrentPlainSpace has to be
    // called again afterwards.
    ForgetPlainSignIn(key, signIn.strSpace);
    m_mapPlainSignIns[key].append(signIn);
}

void CAuthProvider::ForgetPlainSignIn(const QString& key, const QString& space) {
    auto it = m_mapPlainSignIns.find(key);
    if (it == m_mapPlainSignIns.end())
        return;
    // Runs backwards so that a removal does not shift entries still to be tested.
    for (int i = it->size() - 1; i >= 0; --i)
        if (it->at(i).strSpace == space)
            it->removeAt(i);
    if (m_mapPlainCurrent.value(key) == space)
        m_mapPlainCurrent.remove(key);
}

CAuthProvider::_plain_sign_in* CAuthProvider::CurrentPlainSignIn(const QString& key) {
    auto it = m_mapPlainCurrent.constFind(key);
    return it == m_mapPlainCurrent.constEnd() ? nullptr : PlainSignIn(key, *it);
}

void CAuthProvider::SetCurrentPlainSpace(const QString& key, const QString& space) {
    if (PlainSignIn(key, space))
        m_mapPlainCurrent[key] = space;
}

// The list can be present but empty after ForgetPlainSignIn, hence the second test before last().
QString CAuthProvider::PlainUserName(const QString& key) const {
    const auto it = m_mapPlainSignIns.constFind(key);
    return it == m_mapPlainSignIns.constEnd() || it->isEmpty() ? QString() : it->last().strUser;
}

void CAuthProvider::Clear() {
    m_mapPlainSignIns.clear();
    m_mapPlainCurrent.clear();
    m_mapAccounts.clear();
    m_mapCookies.clear();
    m_mapIgnoreSecureFailure.clear();
    // Clears only the list of URLs already read; saved passwords stay, and the next fetch asks the
    // store again.
    m_authStore.Forget();
    m_bProbeMode = false;
    m_bProbeAccepted = false;
}

void CDomainLogin::CustomLogon(QString& user, QString& password, bool& save) {
    DomainLoginDlg dlg(m_strServer, nullptr);
    if (!user.isEmpty())
        dlg.SetUserName(user);
    // The outputs are written only on acceptance; after a cancel they keep the caller's values and
    // IsCancelled() tells the difference.
    if (dlg.exec() == QDialog::Accepted) {
        user = dlg.GetUserName();
        password = dlg.GetPassword();
        save = dlg.GetIsSaveInfo();
    } else {
        m_bCancelled = true;
    }
}
