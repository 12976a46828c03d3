#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

// Passwords that the user asked to keep, one per server: its scheme, host and port.
// Product code asks for the current store with ICredentialStore::current(); tests
// install an in-memory double in its place. No implementation writes a password to
// a file or a setting of its own.
class ICredentialStore {
public:
    struct Server {
        QString scheme;  // "https", "http"
        QString host;    // decoded host name
        int port = -1;   // -1 when the URL names no port
        // The server of a URL: its scheme, decoded host and named port.
        static Server fromUrl(const QUrl& url);
        bool operator<(const Server& o) const;
        bool operator==(const Server& o) const;
    };

    virtual ~ICredentialStore() = default;

    // Keeps user and password for the server, replacing what was kept for it.
    // False when the store cannot be reached or refuses.
    virtual bool save(const Server& server, const QString& user, const QString& password) = 0;
    // Reads what is kept for the server. False, with both outputs left as they are,
    // when nothing is kept or the store cannot be reached.
    virtual bool find(const Server& server, QString* user, QString* password) = 0;
    // Forgets what is kept for the server; true when nothing is kept afterwards.
    virtual bool remove(const Server& server) = 0;

    // The store in use: the one installed last, otherwise the desktop's.
    static ICredentialStore* current();
    // Installs a store (not owned; null brings back the desktop's) and returns the
    // one that was in use before.
    static ICredentialStore* install(ICredentialStore* store);
};

// The desktop's password store through the Secret Service (libsecret): one item per
// server in the collection of the user's login keyring, under a schema of our own
// ("com.kavri.Tarnwick.ServerPassword") with the attributes scheme, host, port and
// user, the password as the item's secret. Every call waits for the service; with
// no service on the session bus it fails at once.
class CSecretCredentialStore : public ICredentialStore {
public:
    static const char* schemaName();

    bool save(const Server& server, const QString& user, const QString& password) override;
    bool find(const Server& server, QString* user, QString* password) override;
    bool remove(const Server& server) override;
};

// Keeps everything in memory and records each call (servers only, no passwords).
class CMemoryCredentialStore : public ICredentialStore {
public:
    struct Call {
        enum Kind { Save, Find, Remove };
        Kind kind;
        Server server;
    };

    bool save(const Server& server, const QString& user, const QString& password) override;
    bool find(const Server& server, QString* user, QString* password) override;
    bool remove(const Server& server) override;

    QList<Call> calls() const { return m_calls; }
    int count(Call::Kind kind) const;
    int size() const { return m_entries.size(); }
    void clear() {
        m_entries.clear();
        m_calls.clear();
    }
    // false: behave like a store that cannot be reached.
    void setAvailable(bool available) { m_available = available; }

private:
    struct Entry {
        QString user;
        QString password;
    };
    QMap<Server, Entry> m_entries;
    QList<Call> m_calls;
    bool m_available = true;
};

// Installs a store for the lifetime of a scope, then puts the previous one back.
class CScopedCredentialStore {
public:
    explicit CScopedCredentialStore(ICredentialStore* store)
        : m_previous(ICredentialStore::install(store)) {}
    ~CScopedCredentialStore() { ICredentialStore::install(m_previous); }
    CScopedCredentialStore(const CScopedCredentialStore&) = delete;
    CScopedCredentialStore& operator=(const CScopedCredentialStore&) = delete;

private:
    ICredentialStore* m_previous;
};
