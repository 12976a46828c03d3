// libsecret pulls in GLib, whose headers use Qt's keyword "signals" as a name.
#include <libsecret/secret.h>

#include "ICredentialStore.h"

#include <tuple>

namespace {
// One slot for the whole process, returned by reference so that install() can write through it.
// Null means that nothing is installed, and current() then falls back to the desktop store.
ICredentialStore*& installedStore() {
    static ICredentialStore* s_store = nullptr;
    return s_store;
}

// SECRET_SCHEMA_NONE makes libsecret match the schema name as well as the attributes, so items of
// other programs with the same host are not found. The entry with the null name ends the attribute
// list.
const SecretSchema* schema() {
    static const SecretSchema s_schema = {CSecretCredentialStore::schemaName(),
                                          SECRET_SCHEMA_NONE,
                                          {{"scheme", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"host", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"port", SECRET_SCHEMA_ATTRIBUTE_INTEGER},
                                           {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                          0,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr};
    return &s_schema;
}

// The attributes that name a server's item (without the user).
GHashTable* serverAttributes(const ICredentialStore::Server& server) {
    // Keys are string literals and have no free function; values are released with g_free, so each
    // value put in must be a heap copy.
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
    g_hash_table_insert(table, (gpointer) "scheme", g_strdup(server.scheme.toUtf8().constData()));
    g_hash_table_insert(table, (gpointer) "host", g_strdup(server.host.toUtf8().constData()));
    // libsecret takes attribute values as strings, even for the integer port. A URL without a port
    // gives "-1", which matches a different item from one that names 443.
    g_hash_table_insert(table, (gpointer) "port", g_strdup_printf("%d", server.port));
    return table;
}

// Frees the error and sets it back to null. Callers reuse one GError variable for several calls,
// and GLib wants it null before each.
void dropError(GError** error) {
    if (*error) {
        g_error_free(*error);
        *error = nullptr;
    }
}
}  // namespace

ICredentialStore::Server ICredentialStore::Server::fromUrl(const QUrl& url) {
    // The -1 is kept as it is: no default port is filled in for the scheme.
    return Server{url.scheme(), url.host(QUrl::FullyDecoded), url.port(-1)};
}

// Orders by scheme, then host, then port, as QMap needs for its keys. ("http", "b", 80) comes
// before ("https", "a", 1) because the schemes already differ. Two servers are equivalent here
// exactly when operator== holds.
bool ICredentialStore::Server::operator<(const Server& o) const {
    return std::tie(scheme, host, port) < std::tie(o.scheme, o.host, o.port);
}

bool ICredentialStore::Server::operator==(const Server& o) const {
    return scheme == o.scheme && host == o.host && port == o.port;
}

ICredentialStore* ICredentialStore::current() {
    static CSecretCredentialStore s_desktop;
    ICredentialStore* store = installedStore();
    return store ? store : &s_desktop;
}

// Returns the raw slot, so the answer is null when the desktop store was in use. Passing that null
// back in restores the fallback, which is what CScopedCredentialStore relies on.
ICredentialStore* ICredentialStore::install(ICredentialStore* store) {
    ICredentialStore* previous = installedStore();
    installedStore() = store;
    return previous;
}

// Part of every lookup: with another name, passwords already stored would no longer be found.
const char* CSecretCredentialStore::schemaName() {
    return "com.kavri.Tarnwick.ServerPassword";
}

// Stores the new item first and then deletes the server's items of other users. False can
// therefore also mean that the password was stored but an old item could not be deleted.
bool CSecretCredentialStore::save(const Server& server, const QString& user,
                                  const QString& password) {
    if (server.host.isEmpty() || user.isEmpty())
        return false;
    const QByteArray name = user.toUtf8();
    GHashTable* attributes = serverAttributes(server);
    // With the user among the attributes, a new password for the same user replaces the item,
    // while another user gets a second item that the loop below removes.
    g_hash_table_insert(attributes, (gpointer) "user", g_strdup(name.constData()));
    // A port of 8443 adds ":8443" to the label and -1 adds nothing. The label is only for display;
    // lookups go by the attributes.
    const QByteArray label =
        QString("Tarnwick: %1 on %2://%3%4")
            .arg(user, server.scheme, server.host,
                 server.port >= 0 ? QString(":%1").arg(server.port) : QString())
            .toUtf8();
    QByteArray secret = password.toUtf8();
    GError* error = nullptr;
    // The item of the same server and user is replaced in place.
    const gboolean ok =
        secret_password_storev_sync(schema(), attributes, SECRET_COLLECTION_DEFAULT,
                                    label.constData(), secret.constData(), nullptr, &error);
    // Overwrites the UTF-8 copy made here once the call has returned; the caller's QString is not
    // touched.
    secret.fill('\0');
    dropError(&error);
    g_hash_table_unref(attributes);
    if (!ok)
        return false;
    // One item per server: what was kept for it under another user goes, only now
    // that the new answer is safely stored.
    attributes = serverAttributes(server);
    // The table has no user this time, so items of every user match. SECRET_SEARCH_ALL is needed
    // because the search otherwise returns one match at most.
    GList* found =
        secret_password_searchv_sync(schema(), attributes, SECRET_SEARCH_ALL, nullptr, &error);
    dropError(&error);
    g_hash_table_unref(attributes);
    bool clean = true;
    for (GList* l = found; l; l = l->next) {
        if (!SECRET_IS_ITEM(l->data))
            continue;
        GHashTable* itemAttributes = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(l->data));
        const char* other =
            itemAttributes ? (const char*)g_hash_table_lookup(itemAttributes, "user") : nullptr;
        // An item without a user attribute counts as foreign too. After saving "ann", with items
        // for "ann" and "bob" found, only the one for "bob" is deleted.
        if (!other || name != other) {
            // The delete stands left of the && so that it still runs after an earlier one has
            // failed.
            clean = secret_item_delete_sync(SECRET_ITEM(l->data), nullptr, &error) && clean;
            dropError(&error);
        }
        if (itemAttributes)
            g_hash_table_unref(itemAttributes);
    }
    g_list_free_full(found, g_object_unref);
    return clean;
}

bool CSecretCredentialStore::find(const Server& server, QString* user, QString* password) {
    if (server.host.isEmpty())
        return false;
    GHashTable* attributes = serverAttributes(server);
    GError* error = nullptr;
    // Without SECRET_SEARCH_ALL one match at most comes back. The flags load its secret and ask
    // for a locked item to be unlocked, which may prompt the user.
    GList* found = secret_password_searchv_sync(
        schema(), attributes, SecretSearchFlags(SECRET_SEARCH_LOAD_SECRETS | SECRET_SEARCH_UNLOCK),
        nullptr, &error);
    dropError(&error);
    g_hash_table_unref(attributes);
    bool ok = false;
    if (found) {
        SecretRetrievable* item = SECRET_RETRIEVABLE(found->data);
        GHashTable* itemAttributes = secret_retrievable_get_attributes(item);
        SecretValue* value = secret_retrievable_retrieve_secret_sync(item, nullptr, &error);
        dropError(&error);
        const char* name =
            itemAttributes ? (const char*)g_hash_table_lookup(itemAttributes, "user") : nullptr;
        const char* text = value ? secret_value_get_text(value) : nullptr;
        // Both parts must be there before either output is written, so a false answer leaves the
        // outputs alone. Either pointer may be null when the caller does not want that part.
        if (name && text) {
            if (user)
                *user = QString::fromUtf8(name);
            if (password)
                *password = QString::fromUtf8(text);
            ok = true;
        }
        // The name and text point into the table and the value, so these are released only after
        // the QString copies are made.
        if (value)
            secret_value_unref(value);
        if (itemAttributes)
            g_hash_table_unref(itemAttributes);
    }
    g_list_free_full(found, g_object_unref);
    return ok;
}

// Clears the items of all users for the server, since the attributes name no user.
bool CSecretCredentialStore::remove(const Server& server) {
    if (server.host.isEmpty())
        return false;
    GHashTable* attributes = serverAttributes(server);
    GError* error = nullptr;
    secret_password_clearv_sync(schema(), attributes, nullptr, &error);
    // The error decides, not the return value: the call also returns false when nothing matched,
    // and that counts as success here.
    const bool ok = error == nullptr;
    dropError(&error);
    g_hash_table_unref(attributes);
    return ok;
}

bool CMemoryCredentialStore::save(const Server& server, const QString& user,
                                  const QString& password) {
    // Recorded before the checks, so refused calls are counted as well.
    m_calls.append({Call::Save, server});
    if (!m_available || server.host.isEmpty() || user.isEmpty())
        return false;
    // The server alone is the key, so saving under a second user replaces the first.
    m_entries[server] = Entry{user, password};
    return true;
}

bool CMemoryCredentialStore::find(const Server& server, QString* user, QString* password) {
    m_calls.append({Call::Find, server});
    if (!m_available || !m_entries.contains(server))
        return false;
    // operator[] would insert an empty entry for an unknown server; the contains() check above
    // rules that out.
    const Entry& e = m_entries[server];
    if (user)
        *user = e.user;
    if (password)
        *password = e.password;
    return true;
}

bool CMemoryCredentialStore::remove(const Server& server) {
    m_calls.append({Call::Remove, server});
    if (!m_available)
        return false;
    // Removing a server that has no entry still answers true.
    m_entries.remove(server);
    return true;
}

int CMemoryCredentialStore::count(Call::Kind kind) const {
    int n = 0;
    // Each comparison adds 0 or 1: after Save, Find, Save the count for Save is 2.
    for (const Call& c : m_calls)
        n += c.kind == kind;
    return n;
}
