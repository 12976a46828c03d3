// The panel the browse window shows in place of its file list when a folder
// could not be fetched. ReloadClick() follows every click of "Reload", once.
#pragma once

#include <QWidget>

class QPushButton;
class Ui_SPSiteBrowserError;

class SPSiteBrowserError : public QWidget {
    Q_OBJECT
public:
    explicit SPSiteBrowserError(QWidget* parent);
    ~SPSiteBrowserError() override;

signals:
    void ReloadClick();

private:
    Ui_SPSiteBrowserError* ui;
};
