#pragma once

#include <QApplication>
#include <QLocale>
#include <QString>
#include <QVector>

class QLocalServer;
class QSettings;
class QTranslator;

// One row of the user-interface language table.
struct _LocaleInfo {
    int country;   // QLocale::Country
    int language;  // QLocale::Language
    QString code;  // used in file names and in the add-on query
};

// The seven languages of the user interface; lookups go by language only.
extern QVector<_LocaleInfo> g_localeInfos;

// Code of the first row with that language, "en-US" when none matches.
QString getLanguageCode(int language);

// Full paths of the application's and of Qt's translation file for a language,
// inside the reader's bundle ("Lorvex_UpdateOldPath" or the executable folder).
QString getLanFilePath(int language, int country);
QString getGLanFilePath(int language, int country);

// The language and country of the user interface from "Preferences/Languages"
// ("nChooseLan", default 31; "nChooseCountry", default 225).
void readLanguageSettings(QSettings& settings, int& language, int& country);

// Loads the whole path as the file name and installs the translator only when
// it loaded.
bool installTranslator(QTranslator& translator, const QString& path);

// A second way to choose the language, from the registry-style values.
void LoadLanguagesData(int& language, int& country);
QLocale getSystemLocale();

// Adds the certificates of the PEM file named by SSL_CERT_FILE (the usual OpenSSL
// variable) to the authorities that TLS peers are verified against. It only adds
// trust: verification itself stays on. Returns the number of certificates added.
int trustCertificatesFromEnvironment();

// The application-wide style sheet: push buttons at least 32 points tall. Qt's
// style sheets read a length in points as 0 here, which squashes every button,
// so the height is given in pixels at the primary screen's logical resolution.
QString applicationStyleSheet();

// Starts the application on Qt's own Unix event dispatcher, which hands the
// downloads' data over faster than the glib one (nothing here needs glib). Qt
// reads the choice from QT_NO_GLIB while the application object is made: create
// this just before it and release() just after, so that the programs the
// updater opens do not inherit the variable. A value already set is left alone.
class UnixEventDispatcherChoice {
public:
    UnixEventDispatcherChoice();
    ~UnixEventDispatcherChoice() { release(); }
    UnixEventDispatcherChoice(const UnixEventDispatcherChoice&) = delete;
    UnixEventDispatcherChoice& operator=(const UnixEventDispatcherChoice&) = delete;
    void release();

private:
    bool m_set = false;
};

// The application object; lets only one updater run per user.
class MyApplication : public QApplication {
    Q_OBJECT
public:
    MyApplication(int& argc, char** argv);

    bool isRunning() const { return m_bRunning; }

    // "%1 Update" filled with the product name.
    static QString serverName();
    // Where the single-instance server listens: a path in the user's own runtime
    // directory, so no other user can take the name or answer the probe. Empty
    // when the system offers no such directory.
    static QString serverPath();

    QLocalServer* localServer() const { return m_localServer; }

private slots:
    void newLocalConnection();

private:
    QLocalServer* m_localServer;
    bool m_bRunning;
};
