// The panel the plug-in hands to the host's start page: the logo, the caption
// and the "Add" button that starts adding a SharePoint place. The page does
// nothing on a click by itself; the application object connects the button.
#pragma once

#include <QWidget>

class QToolButton;
class Ui_CSharePointStartPage;

class CSharePointStartPage : public QWidget {
    Q_OBJECT
public:
    explicit CSharePointStartPage(QWidget* parent);
    ~CSharePointStartPage() override;

    QToolButton* GetAddAnCountBtn() const;

private:
    Ui_CSharePointStartPage* ui;
};
