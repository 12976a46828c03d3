/*
 * Runs a repeating timer whose slot looks for a newly shown modal widget, records it, and then
 * hands it to the first pending handler, leaves it open, or fails the test and closes it. The
 * static helpers let a handler read, fill in and click the dialog it was given. An event loop has
 * to be running for the timer to fire; a dialog's own exec() provides one, so the answer comes
 * from inside the call that opened the dialog.
 */
#include "ModalAnswerer.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

ModalAnswerer::ModalAnswerer(QObject* parent) : QObject(parent) {
    m_timer.setInterval(10);
    connect(&m_timer, &QTimer::timeout, this, &ModalAnswerer::poll);
    m_timer.start();
}

ModalAnswerer::~ModalAnswerer() {
    m_timer.stop();
    if (!m_allowUnanswered) {
        // An entry stays in the list until its last answer, so one with times 3 that was answered
        // twice is still reported here, as a single failure.
        for (const Expectation& e : m_expectations)
            ADD_FAILURE() << "expected modal dialog never appeared: " << e.key.toStdString();
    }
}

ModalAnswerer& ModalAnswerer::expect(const QString& key, Handler handler, int times) {
    m_expectations.append({key, std::move(handler), times});
    return *this;
}

// inherits() follows the meta-object chain, so the key "QDialog" also matches a QMessageBox. A
// class without Q_OBJECT is known only under the name of its nearest base that has it.
bool ModalAnswerer::matches(QWidget* w, const QString& key) {
    return w->objectName() == key || w->inherits(key.toLatin1().constData());
}

void ModalAnswerer::poll() {
    // A handler may enter an event loop of its own, where the timer keeps firing; those polls must
    // not start a second handler.
    if (m_inHandler)
        return;
    QWidget* w = QApplication::activeModalWidget();
    if (!w || !w->isVisible())
        return;
    // Each widget object is dealt with once, though it stays the active modal widget over many
    // ticks. QPointer turns null when the widget dies, so a new dialog at the same address is not
    // taken for the old one.
    for (const QPointer<QWidget>& h : m_handled)
        if (h == w)
            return;
    m_handled.append(QPointer<QWidget>(w));
    const QString name = QString("%1/%2").arg(w->metaObject()->className(), w->objectName());
    m_seen.append(name);

    // Only the first expectation is compared, which enforces the order. It is checked before the
    // tolerated keys, so a dialog that fits both uses up the expectation.
    const bool expected = !m_expectations.isEmpty() && matches(w, m_expectations.first().key);
    if (!expected) {
        for (const QString& key : m_tolerated)
            if (matches(w, key))
                return;
    }
    if (!expected) {
        QString detail = name;
        if (auto* box = qobject_cast<QMessageBox*>(w))
            detail += ": " + box->text();
        ADD_FAILURE() << "unexpected modal dialog " << detail.toStdString()
                      << (m_expectations.isEmpty()
                              ? std::string(" (none expected)")
                              : " (expected " + m_expectations.first().key.toStdString() + ")");
        // The dialog has to be closed here, or the exec() that opened it would not return and the
        // test would hang.
        if (auto* dlg = qobject_cast<QDialog*>(w))
            dlg->reject();
        else
            w->close();
        return;
    }
    Expectation& e = m_expectations.first();
    // The handler is copied because removeFirst() destroys the entry that e refers to, and because
    // the handler may itself call expect() and move the list's storage. With times 2, the first
    // dialog leaves 1 and keeps the entry; the second leaves 0 and removes it.
    Handler handler = e.handler;
    if (--e.times <= 0)
        m_expectations.removeFirst();
    ++m_answered;
    m_inHandler = true;
    handler(w);
    m_inHandler = false;
}

static QWidget* child(QWidget* dialog, const QString& objectName) {
    QWidget* c = dialog ? dialog->findChild<QWidget*>(objectName) : nullptr;
    if (!c)
        ADD_FAILURE() << "no child widget named " << objectName.toStdString();
    return c;
}

bool ModalAnswerer::click(QWidget* dialog, const QString& objectName) {
    auto* b = qobject_cast<QAbstractButton*>(child(dialog, objectName));
    if (!b)
        return false;
    // click() does nothing on a disabled button, so the failure is recorded here instead of
    // leaving the dialog open without a reason.
    if (!b->isVisible() || !b->isEnabled()) {
        ADD_FAILURE() << "button " << objectName.toStdString() << " cannot be clicked";
        return false;
    }
    b->click();
    return true;
}

bool ModalAnswerer::setText(QWidget* dialog, const QString& objectName, const QString& text) {
    QWidget* c = child(dialog, objectName);
    if (auto* e = qobject_cast<QLineEdit*>(c))
        return e->setText(text), true;
    if (auto* e = qobject_cast<QTextEdit*>(c))
        return e->setPlainText(text), true;
    if (auto* e = qobject_cast<QPlainTextEdit*>(c))
        return e->setPlainText(text), true;
    // A missing child was already reported by child(); this failure is for one that exists but is
    // no text field.
    if (c)
        ADD_FAILURE() << objectName.toStdString() << " takes no text";
    return false;
}

// Returns the text as the widget holds it, so a button's "&" mnemonic is included. A child of
// another type gives a null string and records no failure.
QString ModalAnswerer::text(QWidget* dialog, const QString& objectName) {
    QWidget* c = child(dialog, objectName);
    if (auto* l = qobject_cast<QLabel*>(c))
        return l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(c))
        return b->text();
    if (auto* e = qobject_cast<QLineEdit*>(c))
        return e->text();
    if (auto* e = qobject_cast<QTextEdit*>(c))
        return e->toPlainText();
    if (auto* e = qobject_cast<QPlainTextEdit*>(c))
        return e->toPlainText();
    return QString();
}

bool ModalAnswerer::isShown(QWidget* dialog, const QString& objectName) {
    QWidget* c = child(dialog, objectName);
    return c && c->isVisible();
}

QString ModalAnswerer::messageText(QWidget* box) {
    auto* b = qobject_cast<QMessageBox*>(box);
    if (!b)
        ADD_FAILURE() << "not a message box";
    return b ? b->text() : QString();
}

bool ModalAnswerer::clickMessageButton(QWidget* box, QMessageBox::StandardButton button) {
    auto* b = qobject_cast<QMessageBox*>(box);
    // A widget that is no message box and a box without this button both end as null and share one
    // failure text.
    QAbstractButton* btn = b ? b->button(button) : nullptr;
    if (!btn) {
        ADD_FAILURE() << "message box has no such button";
        return false;
    }
    btn->click();
    return true;
}
