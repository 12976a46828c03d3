// Shared by the properties-dialog suites: finding a row by its key, a
// double-click as the system delivers it, typing into a focused edit, and an
// Edit-dialog answer that replaces the value.
#pragma once

#include <QApplication>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>
#include <functional>

#include "ModalAnswerer.h"
#include "documents_dialogs_util.h"

inline int RowOf(QTableWidget* t, const QString& key) {
    for (int row = 0; row < t->rowCount(); ++row)
        if (t->item(row, 0) && t->item(row, 0)->data(Qt::UserRole).toString() == key)
            return row;
    return -1;
}

// As the system delivers it: a click, then the second press as a double click.
inline void DoubleClick(QTableWidget* t, int row) {
    ASSERT_GE(row, 0);
    const QRect r = t->visualRect(t->model()->index(row, 0));
    QTest::mouseClick(t->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    QTest::mouseDClick(t->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
}

// Gives the edit the keyboard, then types.
inline void FocusAndType(QLineEdit* edit, const QString& text) {
    QApplication::setActiveWindow(edit->window());
    edit->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([edit] { return edit->hasFocus(); }, 5000));
    TypeInto(edit, text);
}

inline void Show(QWidget* dlg) {
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg));
}

inline QLineEdit* Edit(QWidget* dlg) {
    return dlg->findChild<QLineEdit*>("LE_Title");
}

// Answers the Edit dialog: replaces the value by typing, then leaves by the
// button named.
inline ModalAnswerer::Handler TypeAndLeave(QString text, QString button,
                                           std::function<void(QWidget*)> check = nullptr) {
    return [=](QWidget* dlg) {
        if (check)
            check(dlg);
        QLineEdit* edit = Edit(dlg);
        FocusAndType(edit, QString());
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        FocusAndType(edit, text);
        ModalAnswerer::click(dlg, button);
    };
}
