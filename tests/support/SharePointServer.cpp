/*
 * Turns each call into one text command for the helper script and its reply into a bool, a string
 * or JSON records. start() must come first, because it passes the options as arguments and learns
 * the port that url() and hostPort() use. Commands answered with "OK" go through command(); those
 * that return data use ask() or listing() on the process directly.
 */
#include "SharePointServer.h"

QString SharePointServer::script() {
    return QStringLiteral(KV_SOURCE_DIR "/tests/servers/sharepoint_service.py");
}

SharePointServer::SharePointServer(const Options& options) : m_options(options) {}

bool SharePointServer::start() {
    QStringList args;
    if (m_options.plain)
        args << "--plain";
    else
        args << "--cert" << m_options.cert << "--key" << m_options.key;
    if (!m_options.model.isEmpty())
        args << "--model" << m_options.model;
    if (m_host != "127.0.0.1")
        args << "--host" << m_host;
    m_port = m_process.startServer(script(), args);
    return m_port > 0;
}

QUrl SharePointServer::url(const QString& pathAndQuery) const {
    // The three-argument arg() fills all places in one pass, so a "%20" in the path is not
    // mistaken for a place marker. The path must already be encoded, as StrictMode makes the URL
    // invalid otherwise.
    return QUrl(QString("%1://%2%3").arg(scheme(), hostPort(), pathAndQuery), QUrl::StrictMode);
}

bool SharePointServer::addUser(const QString& name, const QString& password) {
    return command("user " + name + " " + password);
}

namespace {
// Prefixes travel as one word of a command line.
QString word(const QString& decodedPath) {
    // "/sites/a/Shared Documents" becomes "/sites/a/Shared%20Documents": blanks are encoded and
    // slashes stay. A path that is already encoded would be encoded twice, "%20" turning into
    // "%2520".
    return QString::fromLatin1(decodedPath.toUtf8().toPercentEncoding("/"));
}
}  // namespace

bool SharePointServer::setAuth(const QString& prefix, const QString& schemes) {
    return command("auth " + word(prefix) + " " + schemes);
}

bool SharePointServer::setForms(const QString& prefix, bool on) {
    return command("forms " + word(prefix) + (on ? " on" : " off"));
}

bool SharePointServer::setFault(const QString& prefix, const QString& kind, const QString& arg,
                                int times) {
    // Builds for example "fault /sites/a/_vti_bin 500 Cannot complete this action times=1". The
    // argument may contain blanks, and the count follows it as the last word. With times 0 no
    // count is sent.
    QString line = "fault " + word(prefix) + " " + kind;
    if (!arg.isEmpty())
        line += " " + arg;
    if (times > 0)
        line += QString(" times=%1").arg(times);
    return command(line);
}

bool SharePointServer::setMethodFault(const QString& prefix, const QString& method,
                                      const QString& kind, const QString& arg, int times) {
    // The method comes before the prefix, as in "method-fault PUT /sites/a 500 times=2". The
    // prefix is encoded just as word() does it.
    QString line = "method-fault " + method + " " +
                   QString::fromLatin1(QUrl::toPercentEncoding(prefix, "/")) + " " + kind;
    if (!arg.isEmpty())
        line += " " + arg;
    if (times > 0)
        line += QString(" times=%1").arg(times);
    return command(line);
}

bool SharePointServer::clearFault(const QString& prefix) {
    return command("fault " + word(prefix) + " none");
}

bool SharePointServer::addHeader(const QString& prefix, const QString& name, const QString& value) {
    return command("header " + word(prefix) + " " + name + " " + value);
}

QString SharePointServer::newSession() {
    // The answer carries data instead of "OK", so command() would report it as an error. ask()
    // sets no error text, which is why m_error is filled here.
    const QString answer = m_process.ask("session");
    if (!answer.startsWith("SESSION ")) {
        m_error = "session answered: " + answer;
        return QString();
    }
    return answer.mid(8);
}

QStringList SharePointServer::signInTokens() {
    const QString answer = m_process.ask("signin-tokens");
    // Compared without a trailing blank, because a reply with no tokens is trimmed to plain
    // "TOKENS". For "TOKENS a b", mid(6) leaves " a b", and the empty part before the first blank
    // is skipped.
    if (!answer.startsWith("TOKENS")) {
        m_error = "signin-tokens answered: " + answer;
        return QStringList();
    }
    return answer.mid(6).split(' ', Qt::SkipEmptyParts);
}

bool SharePointServer::setDavPrefix(const QString& prefix) {
    // An empty prefix is sent as "-", so the command still has its argument.
    return command("davprefix " + (prefix.isEmpty() ? QString("-") : prefix));
}

bool SharePointServer::setWebHost(const QString& hostPort) {
    return command("webhost " + (hostPort.isEmpty() ? QString("-") : hostPort));
}

bool SharePointServer::loadModel(const QString& path) {
    return command("model " + word(path));
}

QJsonObject SharePointServer::document(const QString& decodedPath) {
    const QList<QJsonObject> rows = m_process.listing("document " + word(decodedPath));
    // No row gives an empty object, which is also what a time-out looks like to the caller.
    return rows.isEmpty() ? QJsonObject() : rows.first();
}

QList<SharePointServer::Request> SharePointServer::requests() {
    QList<Request> out;
    for (const QJsonObject& o : m_process.listing("requests"))
        out.append(Request{o});
    return out;
}

QStringList SharePointServer::Request::cookieNames() const {
    QStringList out;
    for (const QJsonValue& v : json.value("cookies").toArray())
        out.append(v.toString());
    return out;
}

QString SharePointServer::Request::header(const QString& name) const {
    // Each entry is a [name, value] pair. Keeping them in an array preserves repeated headers, of
    // which the first match is returned; rawHeaders() gives access to the others.
    for (const QJsonValue& v : json.value("headers").toArray()) {
        const QJsonArray kv = v.toArray();
        if (kv.at(0).toString().compare(name, Qt::CaseInsensitive) == 0)
            return kv.at(1).toString();
    }
    return QString();
}

QStringList SharePointServer::Request::rawHeaders() const {
    QStringList out;
    for (const QJsonValue& v : json.value("raw_headers").toArray())
        out.append(v.toString());
    return out;
}
