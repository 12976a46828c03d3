/*
 * Lets one updater run per user by means of a local socket, and prepares language files, button
 * height and extra certificates for start-up. The MyApplication constructor probes the socket: if
 * another updater answers, it hands over its last argument and sets m_bRunning; otherwise it
 * listens itself, and newLocalConnection() logs what later starts send. The language functions
 * look up g_localeInfos through findLocale(). UnixEventDispatcherChoice must be created before the
 * application object, while applicationStyleSheet() finds a screen only after it.
 */
#include "MyApplication.h"

#include <QSslCertificate>
#include <QSslConfiguration>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTextStream>
#include <QTranslator>

#include "CRegister.h"
#include "Comm.h"

QVector<_LocaleInfo> g_localeInfos = {
    {225, 31, QStringLiteral("en-US")}, {44, 25, QStringLiteral("zh-CN")},
    {82, 42, QStringLiteral("de-DE")},  {197, 111, QStringLiteral("es-419")},
    {106, 58, QStringLiteral("it-IT")}, {74, 37, QStringLiteral("fr-FR")},
    {114, 66, QStringLiteral("ko-KR")},
};

namespace {

const QString kProductName = QStringLiteral("Kavri Reader");

// The result points into g_localeInfos, so it is valid only while that vector stays unchanged.
// Null when no row has the language.
const _LocaleInfo* findLocale(int language) {
    for (const _LocaleInfo& info : qAsConst(g_localeInfos)) {
        if (info.language == language)
            return &info;
    }
    return nullptr;
}

// The bundle's Resources folder: the base loses its executable-folder name
// ("/MacOS", six characters) and gains "/Resources".
QString resourcesDir() {
    const QVariant oldPath = Comm::getSettrings(QStringLiteral("Lorvex_UpdateOldPath"));
    QString base = oldPath.isNull() ? QCoreApplication::applicationDirPath() : oldPath.toString();
    // A path from the setting is cut as well, so it too must end in "/MacOS" without a trailing
    // slash: "/X/Contents/MacOS" becomes "/X/Contents/Resources".
    base.chop(6);
    return base + QStringLiteral("/Resources");
}

}  // namespace

QString getLanguageCode(int language) {
    const _LocaleInfo* info = findLocale(language);
    return info ? info->code : QStringLiteral("en-US");
}

// Language 42 gives "/lang/de-DE/lorvex_de-DE.qm" below the Resources folder. An unlisted language
// gives an empty path, which installTranslator() refuses.
QString getLanFilePath(int language, int /*country*/) {
    const QString base = resourcesDir();
    const _LocaleInfo* info = findLocale(language);
    if (!info)
        return QString();
    const QString path = base + QStringLiteral("/lang/") + info->code + QStringLiteral("/lorvex_") +
                         info->code + QStringLiteral(".qm");
    qDebug().noquote() << "qm path:" << path;
    return path;
}

QString getGLanFilePath(int language, int /*country*/) {
    const QString base = resourcesDir();
    const _LocaleInfo* info = findLocale(language);
    // Unlike getLanFilePath(), an unlisted language yields the Resources folder itself, not an
    // empty string.
    if (!info)
        return base;
    return base + QStringLiteral("/lang/") + info->code + QStringLiteral("/qt_") + info->code +
           QStringLiteral(".qm");
}

void readLanguageSettings(QSettings& settings, int& language, int& country) {
    settings.beginGroup(QStringLiteral("Preferences/Languages"));
    // The defaults apply only to missing keys. Text that is not a number becomes 0, which matches
    // no row of the table.
    language = settings.value(QStringLiteral("nChooseLan"), 31).toString().toInt();
    country = settings.value(QStringLiteral("nChooseCountry"), 225).toString().toInt();
    settings.endGroup();
}

bool installTranslator(QTranslator& translator, const QString& path) {
    if (path.isEmpty() || !translator.load(path))
        return false;
    // Qt does not take ownership, so the caller must keep the translator alive as long as its
    // texts are needed.
    return QCoreApplication::installTranslator(&translator);
}

QLocale getSystemLocale() {
    return QLocale::system();
}

void LoadLanguagesData(int& language, int& country) {
    const QString path = QStringLiteral("\\Preferences\\Languages");
    // 0 means follow the system, and so does a value that is not a number, since toInt() then
    // returns 0.
    if (CRegister::regGetString(path, QStringLiteral("nChooseLanType")).toInt() == 0) {
        const QLocale locale = getSystemLocale();
        language = locale.language();
        country = locale.country();
        return;
    }
    language = CRegister::regGetString(path, QStringLiteral("nChooseLan")).toInt();
    country = CRegister::regGetString(path, QStringLiteral("nChooseCountry")).toInt();
}

QString MyApplication::serverName() {
    return QStringLiteral("%1 Update").arg(kProductName);
}

QString MyApplication::serverPath() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return QString();
    return runtime + QLatin1Char('/') + serverName();
}

MyApplication::MyApplication(int& argc, char** argv)
    : QApplication(argc, argv), m_localServer(nullptr), m_bRunning(false) {
    const QString path = serverPath();
    if (path.isEmpty()) {
        // A name in a shared folder could be taken or answered by another user.
        qDebug() << "no private runtime directory, running without the single-instance check";
        return;
    }

    QLocalSocket socket;
    socket.connectToServer(path, QIODevice::ReadWrite);
    // An answer within half a second means another updater is listening. This process then creates
    // no server, and localServer() stays null.
    if (socket.waitForConnected(500)) {
        const QStringList args = arguments();
        QTextStream stream(&socket);
        // The first argument is the program itself, so there is something to pass on only from two
        // upwards.
        stream << (args.size() >= 2 ? args.last() : QString());
        stream.flush();
        qDebug().noquote()
            << QStringLiteral("%1 Updater is already running ,quit!").arg(kProductName);
        // No event loop runs yet, so the text must be pushed out here, before the socket goes out
        // of scope.
        socket.waitForBytesWritten(30000);
        m_bRunning = true;
        return;
    }

    qDebug().noquote() << QStringLiteral("%1 Updater is not running ,start One!").arg(kProductName);
    m_localServer = new QLocalServer(this);
    // Must be set before listen(), which creates the socket with these access rights.
    m_localServer->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_localServer, &QLocalServer::newConnection, this, &MyApplication::newLocalConnection);
    if (!m_localServer->listen(path)) {
        // A name left behind by an updater that did not end cleanly.
        if (m_localServer->serverError() == QAbstractSocket::AddressInUseError &&
            QFile::exists(path)) {
            QFile::remove(path);
            m_localServer->listen(path);
        }
    }
}

void MyApplication::newLocalConnection() {
    QLocalSocket* socket = m_localServer->nextPendingConnection();
    if (!socket)
        return;
    // Blocks the window for at most a second; a client that sends nothing leaves the word empty.
    socket->waitForReadyRead(1000);
    QTextStream stream(socket);
    QString word;
    // Reads up to the first white space, so only the first word of an argument with spaces is
    // logged.
    stream >> word;
    qDebug().noquote() << QStringLiteral("The value is: ") + word;
    delete socket;
}

UnixEventDispatcherChoice::UnixEventDispatcherChoice() {
    if (qEnvironmentVariableIsSet("QT_NO_GLIB"))
        return;
    m_set = qputenv("QT_NO_GLIB", "1");
}

// Removes the variable only if the constructor set it. Clearing m_set makes the destructor's
// second call harmless after an explicit release().
void UnixEventDispatcherChoice::release() {
    if (m_set)
        qunsetenv("QT_NO_GLIB");
    m_set = false;
}

QString applicationStyleSheet() {
    // Without a screen 96 dpi is assumed: 32 * 96 / 72 = 42.67, rounded to 43 pixels.
    const qreal dpi = QGuiApplication::primaryScreen()
                          ? QGuiApplication::primaryScreen()->logicalDotsPerInchY()
                          : 96;
    // A minimum, not a fixed height: a text that needs more still fits.
    return QStringLiteral("QPushButton{min-height: %1px}").arg(qRound(32 * dpi / 72));
}

int trustCertificatesFromEnvironment() {
    const QByteArray file = qgetenv("SSL_CERT_FILE");
    if (file.isEmpty())
        return 0;
    // Many systems point the variable at their own bundle, which the system
    // store already holds: reading it again only costs start-up time.
    const QString path = QFileInfo(QString::fromLocal8Bit(file)).canonicalFilePath();
    // The canonical path is empty for a file that does not exist, and has links resolved, so a
    // link into the system folder is skipped too.
    if (path.isEmpty() || path.startsWith(QLatin1String("/etc/ssl/certs/")))
        return 0;
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(path, QSsl::Pem);
    if (certificates.isEmpty())
        return 0;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificates(certificates);
    // Affects only connections that take up the default configuration afterwards, so this has to
    // run before the first TLS request.
    QSslConfiguration::setDefaultConfiguration(config);
    return certificates.size();
}
