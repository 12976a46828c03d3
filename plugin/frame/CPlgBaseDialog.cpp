/*
 * Gives dialogs a common base; only the parented constructor adjusts window flags.
 */
#include "CPlgBaseDialog.h"

CPlgBaseDialog::CPlgBaseDialog() : QDialog(nullptr) {}

CPlgBaseDialog::CPlgBaseDialog(QWidget* parent) : QDialog(parent) {
    setWindowFlags(windowFlags() | Qt::CustomizeWindowHint);
}
