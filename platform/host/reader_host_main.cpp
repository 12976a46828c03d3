// reader-host: loads a plug-in into the host stand-in, runs the entry protocol
// and, with --script, a script of steps; exits 0 only when every step was met
// and the host saw no fault.
#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QPluginLoader>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTextStream>
#include <cstdio>
#include <vector>

#include <sys/stat.h>

#include "CHostMainWindow.h"
#include "CHostScript.h"
#include "CKRHost.h"

namespace {
// The same file, also through another name (a link, "./", a hard link).
bool SameFile(const QString& a, const QString& b) {
    struct stat sa, sb;
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 &&
           ::stat(QFile::encodeName(b).constData(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

int Report(CKRHost& host, bool ok, const QString& error) {
    const bool clean = host.CheckAtEnd();
    QTextStream err(stderr);
    if (!error.isEmpty())
        err << "reader-host: " << error << "\n";
    for (const QString& fault : host.Faults())
        err << "reader-host: fault: " << fault << "\n";
    return ok && clean ? 0 : 1;
}
}  // namespace

int main(int argc, char** argv) {
    // QGuiApplication takes "-plugin" for itself: keep ours away from it.
    QString pluginPath;
    bool pluginGiven = false;
    std::vector<char*> qtArgs;
    for (int i = 0; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if ((arg == "--plugin" || arg == "-plugin") && i + 1 < argc) {
            pluginPath = QString::fromLocal8Bit(argv[++i]);
            pluginGiven = true;
        } else if (arg.startsWith("--plugin=")) {
            pluginPath = QString::fromLocal8Bit(arg.mid(9));
            pluginGiven = true;
        } else {
            qtArgs.push_back(argv[i]);
        }
    }
    int qtArgc = int(qtArgs.size());
    qtArgs.push_back(nullptr);
    // A plug-in's web view needs the shared GL contexts, set before the application.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(qtArgc, qtArgs.data());
    QApplication::setApplicationName("reader-host");
    QCommandLineParser parser;
    parser.setApplicationDescription("Loads a reader plug-in into the host stand-in.");
    parser.addHelpOption();
    // --plugin PATH (taken out above) names the plug-in library.
    const QCommandLineOption script("script", "Steps to run, one a line.", "FILE");
    const QCommandLineOption journal("journal", "Journal of host calls (JSON lines).", "FILE");
    const QCommandLineOption lenient("lenient", "A missing host function answers null.");
    const QCommandLineOption noTab("no-share-tab", "The host has no \"Share\" tool-bar tab.");
    const QCommandLineOption noPage("no-share-page", "The host has no \"Share\" ribbon page.");
    const QCommandLineOption noExt("extension-ui-disabled", "The extension UI is disabled.");
    const QCommandLineOption timeout("timeout", "Time limit of a script in seconds.", "S", "60");
    parser.addOptions({script, journal, lenient, noTab, noPage, noExt, timeout});
    const QCommandLineOption caFile(QStringList{"ca-certificates", "ca"},
                                    "PEM certificates trusted besides the system's.", "FILE");
    parser.addOption(caFile);
    const QCommandLineOption showBoxes(
        "show-boxes", "Show each message box the script answers for MS milliseconds.", "MS");
    parser.addOption(showBoxes);
    const QCommandLineOption saveAsCopy(
        "saveas-copy",
        "KRDocSaveAs writes a copy: the document keeps its file and stays modified.");
    parser.addOption(saveAsCopy);
    parser.process(app);
    if (!pluginGiven) {
        fprintf(stderr, "reader-host: --plugin PATH is required\n");
        return 2;
    }

    if (parser.isSet(caFile)) {
        // Added to the authorities; peers are verified all the same.
        const QList<QSslCertificate> certs = QSslCertificate::fromPath(parser.value(caFile));
        if (certs.isEmpty()) {
            fprintf(stderr, "reader-host: no certificate in %s\n",
                    qPrintable(parser.value(caFile)));
            return 2;
        }
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(certs);
        QSslConfiguration::setDefaultConfiguration(tls);
    }

    // The journal is truncated when the host is made: naming the script
    // there would lose the script before it is read.
    if (parser.isSet(script) && parser.isSet(journal) &&
        SameFile(parser.value(script), parser.value(journal))) {
        fprintf(stderr, "reader-host: --journal names the script file %s\n",
                qPrintable(parser.value(script)));
        return 2;
    }

    CKRHost::Options options;
    options.strict = !parser.isSet(lenient);
    options.shareToolbarTab = !parser.isSet(noTab);
    options.shareRibbonPage = !parser.isSet(noPage);
    options.extensionUIDisabled = parser.isSet(noExt);
    options.interactive = !parser.isSet(script);
    options.journalFile = parser.value(journal);
    // Written as it goes when asked for, never held: a long run makes millions.
    options.keepJournal = false;
    options.showAnsweredBoxesMs = parser.value(showBoxes).toInt();
    options.saveAsWritesCopy = parser.isSet(saveAsCopy);
    CKRHost host(options);

    QStringList lines;
    if (parser.isSet(script)) {
        QFile file(parser.value(script));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            fprintf(stderr, "reader-host: cannot read %s\n", qPrintable(parser.value(script)));
            return 2;
        }
        lines = QString::fromUtf8(file.readAll()).split('\n');
    }

    const QString path = QFileInfo(pluginPath).absoluteFilePath();
    QPluginLoader loader(path);
    const QString iid = loader.metaData().value("IID").toString();
    if (iid != IKR_PIMain_iid)
        return Report(host, false,
                      QString("%1 is not a reader plug-in (IID \"%2\"): %3")
                          .arg(path, iid, loader.errorString()));
    if (!loader.load())
        return Report(host, false, loader.errorString());
    // The plug-in's identifier goes in before its first lookup.
    QLibrary library(path);
    auto** pid = reinterpret_cast<void**>(library.resolve("_gPID"));
    if (!pid)
        return Report(host, false, "the plug-in exports no _gPID");
    static char s_pluginId;
    *pid = &s_pluginId;
    host.SetPID(&s_pluginId);

    auto* main = qobject_cast<IKR_PIMain*>(loader.instance());
    host.MainWindow()->show();
    if (!host.RunEntryProtocol(main)) {
        host.Unload();
        return Report(host, false, "the entry protocol failed");
    }

    bool ok = true;
    QString error;
    if (parser.isSet(script)) {
        CHostScript run(&host, lines);
        QObject::connect(&run, &CHostScript::finished, &app, [&](bool met) {
            ok = met;
            error = run.Error();
            QApplication::exit(0);
        });
        run.Start(parser.value(timeout).toInt() * 1000);
        app.exec();
    } else {
        app.exec();
    }
    // PIUnload while the application still lives.
    if (!host.Unload())
        ok = false;
    return Report(host, ok, error);
}
