// The plug-in's application object. Its tool bar, ribbon and start page are
// not built yet: the operations the entry functions call do nothing so far.
#pragma once

#include <QObject>

class CTarnwickApp : public QObject {
    Q_OBJECT
public:
    CTarnwickApp() = default;

    void createUI() {}
    void LoadToolBar(void*) {}
    void LoadRibbonBar() {}
    void InitGlobal();
    void ReleaseGlobal();
};

extern CTarnwickApp theApp;
