// The base of the plug-in's dialogs. Each dialog adds its own OnInitDialog()
// and calls it at the end of its constructor, after building its form.
#pragma once

#include <QDialog>

class CPlgBaseDialog : public QDialog {
    Q_OBJECT
public:
    CPlgBaseDialog();
    explicit CPlgBaseDialog(QWidget* parent);
};
