/*
 * Runs the updater as a single instance: style, language and font are set before the update
 * starts, and the event loop is entered only if it hasn't finished.
 */
#include <QFont>
#include <QSettings>
#include <QTranslator>

#include "CRegister.h"
#include "MyApplication.h"
#include "UpdaterApp.h"

int main(int argc, char** argv) {
    UnixEventDispatcherChoice dispatcher;
    MyApplication app(argc, argv);
    dispatcher.release();
    if (app.isRunning())
        return 0;

    app.setStyleSheet(applicationStyleSheet());

    QSettings settings(CRegister::organizationName(), CRegister::applicationName());
    int language = 0;
    int country = 0;
    readLanguageSettings(settings, language, country);

    // Qt doesn't take ownership of installed translators, so both live here until the event loop
    // ends.
    QTranslator translator;
    installTranslator(translator, getLanFilePath(language, country));
    QTranslator qtTranslator;
    installTranslator(qtTranslator, getGLanFilePath(language, country));

    QFont font;
    font.setPixelSize(12);
    app.setFont(font);

    trustCertificatesFromEnvironment();

    UpdaterApp updaterApp;
    updaterApp.runUpdate(language, country);
    // Quitting before exec() has no effect, so an update already finished must return here.
    if (updaterApp.m_bFinished)
        return 0;
    return app.exec();
}
