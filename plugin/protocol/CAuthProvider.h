// What the plug-in learned about each server in this process: the account that
// answers its HTTP authentication, the cookie line of its forms sign-in and the
// certificate the user accepted for it, keyed by the text of
// CURLanalyzer::GetHostURLWithPort() (cookie lines by its scheme, host and
// port written out, CookieKey). Nothing here is written to disk; saved
// passwords go to the desktop's password store only.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

// The desktop's password store for the server of the current URL.
class BasicDomainAuthStore {
public:
    void setUrl(QUrl url) { m_url = url; }
    // Saves the pair for the current URL's scheme, host and port.
    bool createCredentialForUsername(QString user, QString password);
    // False, outputs untouched, when the store was read for this URL before
    // in this process; otherwise the store's answer (empty when none) and true.
    bool fetchCreatentialFromUsername(QString& user, QString& password);
    void Forget() { m_readURLs.clear(); }

private:
    QUrl m_url;
    QList<QUrl> m_readURLs;
};

class CAuthProvider {
public:
    struct _domain_account {
        QString strUser;
        QString strPassword;
        bool bReset = false;
    };

    static CAuthProvider& GetInstance();

    void AddDomainAccount(QString key, QString user, QString password);
    bool ExistDomainAccount(QString key) const;
    void GetDomainAccount(QString key, QString& user, QString& password) const;
    void ResetNoDomainAccount(QString key);
    bool IsResetNoDomainAccount(QString key) const;

    // A cookie line belongs to the key's scheme, host and port, the default
    // port of http and https written out or not: the web view reports
    // "http://h" where a site may be registered as "http://h:80".
    static QString CookieKey(const QString& key);
    void AddCookie(QString key, QString cookieLine);
    bool ExistCookie(QString key) const;
    const QString& GetCookie(QString key) const;
    void DelCookie(QString key);

    // An accepted certificate is pinned by its SHA-256 for the server.
    void SetIgnoreSecureFailure(QString key, QByteArray sha256);
    bool IsIgnoreSecureFailure(QString key) const;
    QByteArray AcceptedCertificate(QString key) const;
    void DelIgnoreSecureFailure(QString key);

    // A pair the user typed in this process for a plain-http server, with
    // what its scheme keeps between answers. A space is "ntlm" (NTLM and
    // Negotiate alike), "basic:REALM" or "digest:REALM"; memory only.
    struct _plain_sign_in {
        QString strSpace;
        QString strUser;
        QString strPassword;
        QMap<QByteArray, QByteArray> digestParams;  // of the challenge its nonce came in
        int nDigestCount = 0;                       // answers given to that nonce
    };
    _plain_sign_in* PlainSignIn(const QString& key, const QString& space);
    void AddPlainSignIn(const QString& key, const _plain_sign_in& signIn);
    void ForgetPlainSignIn(const QString& key, const QString& space);
    // The space of the server that answered last: its requests go with it.
    _plain_sign_in* CurrentPlainSignIn(const QString& key);
    void SetCurrentPlainSpace(const QString& key, const QString& space);
    // A user name typed for the server, for the dialog; empty when none.
    QString PlainUserName(const QString& key) const;

    BasicDomainAuthStore& GetAuthStore() { return m_authStore; }
    // Forgets everything (tests; a fresh process has nothing).
    void Clear();

    bool m_bProbeMode = false;
    bool m_bProbeAccepted = false;

private:
    CAuthProvider() = default;
    CAuthProvider(const CAuthProvider&) = delete;
    CAuthProvider& operator=(const CAuthProvider&) = delete;

    BasicDomainAuthStore m_authStore;
    QMap<QString, _domain_account> m_mapAccounts;
    QMap<QString, QString> m_mapCookies;
    const QString m_strEmpty;
    QMap<QString, QByteArray> m_mapIgnoreSecureFailure;
    QMap<QString, QList<_plain_sign_in>> m_mapPlainSignIns;
    QMap<QString, QString> m_mapPlainCurrent;
};

// Asks the user for domain credentials for one server.
class CDomainLogin {
public:
    explicit CDomainLogin(QString server) : m_strServer(server) {}
    // The dialog starts with the user name given in user, when there is one.
    void CustomLogon(QString& user, QString& password, bool& save);
    void FreeInputAuthIdentity() {}
    bool IsCancelled() const { return m_bCancelled; }

private:
    QString m_strServer;
    bool m_bCancelled = false;
};
