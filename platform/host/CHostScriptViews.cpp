// Script steps that look at and drive the widgets a plug-in puts into the
// host's pages (item views, labels, visibility) and the host's own lists
// (Open places, recent files). Each first waits until the steps before have
// returned or opened a modal dialog that is still up, so it sees what they did:
//
//   double-click VIEW TEXT     make the row whose first column shows TEXT current
//                              and double-click it (the view's doubleClicked)
//   expect-rows VIEW [TEXT...] the first column of every row, in order
//   expect-text OBJECT TEXT    the text of a label, line edit or button
//   expect-visible OBJECT yes|no
//   show OBJECT / hide OBJECT  a widget (a host page switched away and back)
//   add-recent TEXT            the host puts an entry on top of its recent files
//   expect-recent [TEXT...]    the recent-file entries, top first
//   expect-places [TITLE...]   the Open places, in the order they were added
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QLabel>
#include <QLineEdit>

#include "CHostMainWindow.h"
#include "CHostScript.h"
#include "CKRHost.h"

namespace {
using S = CHostScript;

// The object, or Retry for a while, then a failure naming it.
template <class T>
T* Find(S& s, const QString& name, S::Result* result) {
    T* found = qobject_cast<T*>(S::FindObject(name));
    if (found)
        return found;
    if (s.StepElapsed() < 2000) {
        *result = S::Retry;
    } else {
        s.Fail("no " + QString(T::staticMetaObject.className()) + " " + name);
        *result = S::Failed;
    }
    return nullptr;
}

QStringList FirstColumn(QAbstractItemView* view) {
    QStringList rows;
    QAbstractItemModel* model = view->model();
    for (int r = 0; model && r < model->rowCount(view->rootIndex()); ++r)
        rows << model->index(r, 0, view->rootIndex()).data(Qt::DisplayRole).toString();
    return rows;
}

S::Result Compare(S& s, const QString& what, const QStringList& expected,
                  const QStringList& actual) {
    if (expected == actual)
        return S::Done;
    s.Fail(QString("%1: [%2] instead of [%3]")
               .arg(what, actual.join(QStringLiteral(", ")), expected.join(QStringLiteral(", "))));
    return S::Failed;
}

bool NeedArgs(S& s, const QStringList& a, int n) {
    if (a.size() >= n)
        return true;
    s.Fail(QString("%1 needs %2 argument(s)").arg(a[0]).arg(n - 1));
    return false;
}
}  // namespace

// Each step here sees the page as the step before left it.
bool Idle(S& s) {
    if (!s.Busy())
        return true;
    s.RestartStepTimer();
    return false;
}

// A step on the object of class T that its first argument names, with at
// least n words in all.
template <class T, class Body>
S::Command OnObject(int n, Body body) {
    return [n, body](S& s, const QStringList& a) {
        if (!Idle(s))
            return S::Retry;
        if (!NeedArgs(s, a, n))
            return S::Failed;
        S::Result result = S::Done;
        T* object = Find<T>(s, a[1], &result);
        return object ? body(s, a, object) : result;
    };
}

void RegisterViewSteps() {
    S::Register("double-click", OnObject<QAbstractItemView>(3, [](S& s, const QStringList& a,
                                                                  QAbstractItemView* view) {
                    const int row = FirstColumn(view).indexOf(a[2]);
                    if (row < 0) {
                        s.Fail(QString("%1 has no row %2: [%3]")
                                   .arg(a[1], a[2], FirstColumn(view).join(QStringLiteral(", "))));
                        return S::Failed;
                    }
                    const QModelIndex index = view->model()->index(row, 0, view->rootIndex());
                    view->setCurrentIndex(index);
                    emit view->doubleClicked(index);
                    return S::Done;
                }));
    S::Register("expect-rows", OnObject<QAbstractItemView>(2, [](S& s, const QStringList& a,
                                                                 QAbstractItemView* view) {
                    return Compare(s, a[1] + " rows", a.mid(2), FirstColumn(view));
                }));
    S::Register("expect-text",
                OnObject<QWidget>(3, [](S& s, const QStringList& a, QWidget* widget) {
                    QString text;
                    if (auto* label = qobject_cast<QLabel*>(widget))
                        text = label->text();
                    else if (auto* edit = qobject_cast<QLineEdit*>(widget))
                        text = edit->text();
                    else if (auto* button = qobject_cast<QAbstractButton*>(widget))
                        text = button->text();
                    else {
                        s.Fail(a[1] + " shows no text");
                        return S::Failed;
                    }
                    return Compare(s, a[1] + " text", {a[2]}, {text});
                }));
    S::Register("expect-visible",
                OnObject<QWidget>(3, [](S& s, const QStringList& a, QWidget* widget) {
                    const bool want = a[2] == "yes";
                    if (widget->isVisible() == want)
                        return S::Done;
                    s.Fail(a[1] + (want ? " is hidden" : " is visible"));
                    return S::Failed;
                }));
    for (const bool show : {true, false})
        S::Register(show ? "show" : "hide",
                    OnObject<QWidget>(2, [show](S&, const QStringList&, QWidget* widget) {
                        widget->setVisible(show);
                        return S::Done;
                    }));
    S::Register("add-recent", [](S& s, const QStringList& a) {
        if (!Idle(s))
            return S::Retry;
        if (!NeedArgs(s, a, 2))
            return S::Failed;
        s.host()->RecentFiles().prepend({a[1], a[1].section('/', -1), 0, 0, 0});
        s.host()->MainWindow()->ShowRecentFiles();
        return S::Done;
    });
    S::Register("expect-recent", [](S& s, const QStringList& a) {
        if (!Idle(s))
            return S::Retry;
        QStringList texts;
        for (const CKRHost::RecentFile& file : s.host()->RecentFiles())
            texts << file.text;
        return Compare(s, "recent files", a.mid(1), texts);
    });
    S::Register("expect-places", [](S& s, const QStringList& a) {
        if (!Idle(s))
            return S::Retry;
        QStringList titles;
        for (const CKRHost::Place& place : s.host()->OpenPlaces())
            titles << place.title;
        return Compare(s, "Open places", a.mid(1), titles);
    });
}
