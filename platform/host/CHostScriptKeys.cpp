// Script steps that act on a dialog as a user at the keyboard would: typed
// text and keys go to the widget that has the keyboard focus in the active
// window (a web view's page once it has focus), and a window can be closed
// from its frame. A page is waited for by the title it shows.
//
//   type TEXT                  each character as a key press and release
//   key NAME                   one key: Tab, Backtab, Return, Escape or Space
//   wait-web-title TEXT [MS]   wait (default 20000 ms) until a web view in the
//                              active window shows a page with that title
//   close-window NAME          close the active modal dialog (object or class
//                              name) as its window frame would
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

#include "CHostScript.h"

namespace {
using S = CHostScript;

QWidget* ActiveWindow() {
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    return QApplication::activeWindow();
}

// The widget the keys go to: the focus widget of the active window. A window
// that the X server never activated (no window manager) still knows which of
// its children would have the focus.
QWidget* KeyTarget() {
    if (QWidget* focus = QApplication::focusWidget())
        return focus;
    QWidget* window = ActiveWindow();
    return window ? window->focusWidget() : nullptr;
}

QWidget* WebView(QWidget* window) {
    if (!window)
        return nullptr;
    for (QWidget* w : window->findChildren<QWidget*>())
        if (w->inherits("QWebEngineView") && w->isVisible())
            return w;
    return nullptr;
}

void SendKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers, const QString& text) {
    QPointer<QWidget> guard(target);
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QCoreApplication::sendEvent(target, &press);
    if (!guard)
        return;
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QCoreApplication::sendEvent(target, &release);
}

bool NeedArgs(S& s, const QStringList& a, int n) {
    if (a.size() >= n)
        return true;
    s.Fail(QString("%1 needs %2 argument(s)").arg(a[0]).arg(n - 1));
    return false;
}

// The focus target, or Retry for a while, then a failure.
QWidget* Target(S& s, S::Result* result) {
    if (QWidget* target = KeyTarget())
        return target;
    if (s.StepElapsed() < 5000) {
        *result = S::Retry;
    } else {
        s.Fail("no widget has the keyboard focus");
        *result = S::Failed;
    }
    return nullptr;
}

const struct {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    const char* text;
} kKeys[] = {{"Tab", Qt::Key_Tab, Qt::NoModifier, "\t"},
             {"Backtab", Qt::Key_Backtab, Qt::ShiftModifier, ""},
             {"Return", Qt::Key_Return, Qt::NoModifier, "\r"},
             {"Escape", Qt::Key_Escape, Qt::NoModifier, "\x1b"},
             {"Space", Qt::Key_Space, Qt::NoModifier, " "}};
}  // namespace

void RegisterKeySteps() {
    S::Register("type", [](S& s, const QStringList& a) {
        if (!NeedArgs(s, a, 2))
            return S::Failed;
        S::Result result = S::Done;
        QWidget* target = Target(s, &result);
        if (!target)
            return result;
        QPointer<QWidget> guard(target);
        for (const QChar c : a[1]) {
            if (!guard) {
                s.Fail("the focus widget went while typing");
                return S::Failed;
            }
            // Printable ASCII keys have the upper-case character as their code.
            const ushort u = c.toUpper().unicode();
            const int key = u >= 0x20 && u < 0x7f ? int(u) : int(Qt::Key_unknown);
            const Qt::KeyboardModifiers modifiers =
                c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier;
            SendKey(target, key, modifiers, QString(c));
        }
        return S::Done;
    });
    S::Register("key", [](S& s, const QStringList& a) {
        if (!NeedArgs(s, a, 2))
            return S::Failed;
        for (const auto& k : kKeys) {
            if (a[1] != k.name)
                continue;
            S::Result result = S::Done;
            QWidget* target = Target(s, &result);
            if (target)
                SendKey(target, k.key, k.modifiers, QString::fromLatin1(k.text));
            return result;
        }
        s.Fail("unknown key " + a[1]);
        return S::Failed;
    });
    S::Register("wait-web-title", [](S& s, const QStringList& a) {
        if (!NeedArgs(s, a, 2))
            return S::Failed;
        QWidget* view = WebView(ActiveWindow());
        const QString title = view ? view->property("title").toString() : QString();
        if (view && title == a[1])
            return S::Done;
        if (s.StepElapsed() < (a.size() > 2 ? a[2].toInt() : 20000))
            return S::Retry;
        s.Fail(view ? QString("the page's title is \"%1\"").arg(title)
                    : QString("no web view in the active window"));
        return S::Failed;
    });
    S::Register("close-window", [](S& s, const QStringList& a) {
        if (!NeedArgs(s, a, 2))
            return S::Failed;
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && (modal->objectName() == a[1] || modal->inherits(a[1].toLatin1()))) {
            modal->close();
            return S::Done;
        }
        if (s.StepElapsed() < 5000)
            return S::Retry;
        s.Fail("no dialog " + a[1]);
        return S::Failed;
    });
}
