/*
 * Adopts an application object that already exists or creates one; argc and argv are static
 * because QApplication keeps referring to them.
 */
#include "TestApp.h"

#include <QApplication>

QApplication* kvTestApp() {
    static int argc = 1;
    static char name[] = "kvtest";
    static char* argv[] = {name, nullptr};
    static QApplication* app = QCoreApplication::instance()
                                   ? qobject_cast<QApplication*>(QCoreApplication::instance())
                                   : new QApplication(argc, argv);
    return app;
}
