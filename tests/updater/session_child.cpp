// One updater session for the overlapping-sessions test: the program's own
// start (single instance, settings, certificates, the whole run) with a user who
// answers every dialog with yes, and a desktop that reports each file handed to
// it with its content at that moment. Before it clicks "Install" it says so and
// waits for the file that KV_SESSION_GO names, so that the test can act while
// the run sits at its prompt.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>

#include "CDlgComponentFound.h"
#include "IDesktopOpener.h"
#include "MyApplication.h"
#include "UpdaterApp.h"

namespace {

void say(const QString& line) {
    fprintf(stdout, "%s\n", qPrintable(line));
    fflush(stdout);
}

class ReportingOpener : public IDesktopOpener {
public:
    bool openFile(const QString& path) override {
        QFile f(path);
        const QByteArray content = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        say(QStringLiteral("OPENED %1 %2").arg(path, QString::fromLatin1(content.toHex())));
        return true;
    }
    bool openUrl(const QUrl&) override { return true; }
};

void click(QWidget* dialog, const char* name) {
    if (auto* button = dialog->findChild<QAbstractButton*>(QLatin1String(name)))
        button->click();
}

void answer() {
    QWidget* w = QApplication::activeModalWidget();
    if (!w)
        return;
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
        say(QStringLiteral("BOX ") + box->text());
        box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->reject();
    } else if (dynamic_cast<CDlgComponentFound*>(w)) {
        click(w, "yesButton");
    } else if (w->inherits("DlgMessage")) {
        static QWidget* announced = nullptr;
        if (announced != w) {
            announced = w;
            say(QStringLiteral("PROMPT"));
        }
        const QString go = qEnvironmentVariable("KV_SESSION_GO");
        if (go.isEmpty() || QFile::exists(go))
            click(w, "pushButton_ok");
    }
}

}  // namespace

int main(int argc, char** argv) {
    MyApplication app(argc, argv);
    if (app.isRunning())
        return 0;
    trustCertificatesFromEnvironment();
    ReportingOpener opener;
    CScopedDesktopOpener scope(&opener);
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, &answer);
    answerer.start(20);
    int rc = 0;
    {
        UpdaterApp updaterApp;
        updaterApp.runUpdate(31, 225);
        if (!updaterApp.m_bFinished)
            rc = app.exec();
    }
    say(QStringLiteral("END"));
    return rc;
}
