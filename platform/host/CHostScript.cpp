/*
 * Runs a test script against the host: the text is checked in full when a CHostScript is built,
 * then carried out one step at a time from a single-shot timer. Step looks up the step's first
 * word in a command table shared by the whole process and acts on the Done, Retry or Failed it
 * gets back. Because the timer is armed before a command is called, a command that blocks in a
 * modal dialog has the following steps run nested inside it, which m_running and m_modalAtStart
 * keep track of. Fail and Finish end the run, and the first outcome stands.
 */
#include "CHostScript.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDebug>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTableWidget>
#include <QTextEdit>
#include <QThread>

#include "CHostMainWindow.h"
#include "CHostSettings.h"
#include "CKRHost.h"

void RegisterViewSteps();  // CHostScriptViews.cpp
void RegisterKeySteps();   // CHostScriptKeys.cpp

namespace {
// A function-local static is built on first use, so Register works even when called from another
// file's static initializer.
QMap<QString, CHostScript::Command>& Commands() {
    static QMap<QString, CHostScript::Command> commands;
    return commands;
}

// Base 0 lets the number be written as in C: "16" and "0x10" both give 16, "010" gives 8. Other
// words clear *ok and return 0, so callers must test ok and not the value.
int ButtonValue(const QString& word, bool* ok) {
    *ok = true;
    if (word == "ok")
        return KR_MB_OK;
    if (word == "yes")
        return KR_MB_YES;
    if (word == "no")
        return KR_MB_NO;
    return word.toInt(ok, 0);
}

// A document by its path, or "@active" for the active one (a copy the
// plug-in opened has a path the script cannot know).
_t_KR_Document* Document(CHostScript& s, const QString& path) {
    // A relative path is resolved against the current directory before the lookup. When nothing is
    // found, Fail has already ended the run, so a caller only has to return Failed; a message it
    // adds itself is ignored.
    _t_KR_Document* doc = path == "@active"
                              ? s.host()->ActiveDocument()
                              : s.host()->FindDocument(QFileInfo(path).absoluteFilePath());
    if (!doc)
        s.Fail("no open document " + path);
    return doc;
}

// n counts the step word too: KR_ARGS(3) on a step of two words reports "needs 2 argument(s)". The
// macro returns from the enclosing command and expects its parameters to be called s and a.
#define KR_ARGS(n)                                                       \
    if (a.size() < (n)) {                                                \
        s.Fail(QString("%1 needs %2 argument(s)").arg(a[0]).arg(n - 1)); \
        return CHostScript::Failed;                                      \
    }

void RegisterBuiltins() {
    using S = CHostScript;
    S::Register("click", [](S& s, const QStringList& a) {
        KR_ARGS(2);
        QObject* o = S::FindObject(a[1]);
        // click() and trigger() return only after their handlers have. If a handler opens a modal
        // dialog, this command stays on the stack until the dialog closes, and the next steps run
        // meanwhile.
        if (auto* button = qobject_cast<QAbstractButton*>(o))
            button->click();
        else if (auto* action = qobject_cast<QAction*>(o))
            action->trigger();
        else
            return s.StepElapsed() < 2000 ? S::Retry
                                          : (s.Fail("nothing to click: " + a[1]), S::Failed);
        return S::Done;
    });
    S::Register("fill", [](S& s, const QStringList& a) {
        KR_ARGS(3);
        QObject* o = S::FindObject(a[1]);
        // The setters change the value without key events. A combo box that is not editable keeps
        // its choice if no entry has this text, and a spin box limits the number to its range.
        if (auto* edit = qobject_cast<QLineEdit*>(o))
            edit->setText(a[2]);
        else if (auto* text = qobject_cast<QTextEdit*>(o))
            text->setPlainText(a[2]);
        else if (auto* plain = qobject_cast<QPlainTextEdit*>(o))
            plain->setPlainText(a[2]);
        else if (auto* combo = qobject_cast<QComboBox*>(o))
            combo->setCurrentText(a[2]);
        else if (auto* spin = qobject_cast<QSpinBox*>(o))
            spin->setValue(a[2].toInt());
        else
            return s.StepElapsed() < 2000 ? S::Retry
                                          : (s.Fail("nothing to fill: " + a[1]), S::Failed);
        return S::Done;
    });
    S::Register("answer", [](S& s, const QStringList& a) {
        KR_ARGS(3);
        bool ok = false;
        const int button = ButtonValue(a[2], &ok);
        if (!ok) {
            s.Fail("not a button: " + a[2]);
            return S::Failed;
        }
        // This only queues the answer, so the step has to come before the one that raises the box.
        // Without a fourth word the icon is passed as -1.
        s.host()->ExpectMessageBox(a[1], a.size() > 3 ? a[3].toInt() : -1, button);
        return S::Done;
    });
    S::Register("wait-dialog", [](S& s, const QStringList& a) {
        KR_ARGS(2);
        QWidget* modal = QApplication::activeModalWidget();
        // inherits() also accepts base classes, so "wait-dialog QDialog" is met by whichever
        // QDialog is the active modal widget.
        if (modal && (modal->objectName() == a[1] || modal->inherits(a[1].toLatin1())))
            return S::Done;
        const int limit = a.size() > 2 ? a[2].toInt() : 5000;
        if (s.StepElapsed() < limit)
            return S::Retry;
        s.Fail("no dialog " + a[1]);
        return S::Failed;
    });
    S::Register("choose-place", [](S& s, const QStringList& a) {
        KR_ARGS(2);
        s.host()->ChooseOpenPlace(a[1]);
        return S::Done;
    });
    S::Register("remove-place", [](S& s, const QStringList& a) {
        KR_ARGS(2);
        // Fail is not called here; Step then reports the step's own words followed by "was not
        // met".
        return s.host()->RemoveOpenPlace(a[1]) ? S::Done : S::Failed;
    });
    S::Register("save-as-dialog", [](S& s, const QStringList&) {
        s.host()->RunSaveAsDialog();
        return S::Done;
    });
    S::Register("choose-save-place", [](S& s, const QStringList& a) {
        KR_ARGS(2);
        // There is no Retry here: if the dialog is not up yet, the run fails at once.
        CHostSaveAsDialog* dialog = CHostSaveAsDialog::Current();
        if (!dialog || !dialog->ChoosePlace(a[1])) {
            s.Fail("no Save As place " + a[1]);
            return S::Failed;
        }
        return S::Done;
    });
    S::Register("preferences", [](S& s, const QStringList&) {
        s.host()->RunPreferenceDialog();
        return S::Done;
    });
    S::Register("open", [](S& s, const QStringList& a) {
        KR_ARGS(2);
        if (s.host()->OpenFromFile(a[1]))
            return S::Done;
        s.Fail("cannot open " + a[1]);
        return S::Failed;
    });
    S::Register("activate", [](S& s, const QStringList& a) {
        KR_ARGS(2);
        _t_KR_Document* doc = Document(s, a[1]);
        if (!doc)
            return S::Failed;
        s.host()->SetActiveDocument(doc);
        return S::Done;
    });
    S::Register("modify", [](S& s, const QStringList& a) {
        KR_ARGS(3);
        _t_KR_Document* doc = Document(s, a[1]);
        if (!doc)
            return S::Failed;
        s.host()->Modify(doc, a[2].toUtf8());
        return S::Done;
    });
    S::Register("save", [](S& s, const QStringList& a) {
        KR_ARGS(2);
        _t_KR_Document* doc = Document(s, a[1]);
        const bool refusal = a.size() > 2 && a[2] == QLatin1String("refused");
        // The step fails when the result equals what was not wanted. With "refused", Save
        // returning true fails as "saved ..." and false is Done; without it, the reverse. A
        // document that was not found fails either way, with the message Document gave.
        if (!doc || s.host()->Save(doc) == refusal) {
            s.Fail((refusal ? "saved " : "cannot save ") + a[1]);
            return S::Failed;
        }
        return S::Done;
    });
    S::Register("save-as", [](S& s, const QStringList& a) {
        KR_ARGS(3);
        _t_KR_Document* doc = Document(s, a[1]);
        if (!doc || !s.host()->SaveAs(doc, a[2])) {
            s.Fail("cannot save " + a[1] + " as " + a[2]);
            return S::Failed;
        }
        return S::Done;
    });
    S::Register("close", [](S& s, const QStringList& a) {
        KR_ARGS(2);
        _t_KR_Document* doc = Document(s, a[1]);
        return doc && s.host()->Close(doc) ? S::Done : S::Failed;
    });
    S::Register("reopen", [](S& s, const QStringList& a) {
        KR_ARGS(2);
        _t_KR_Document* doc = Document(s, a[1]);
        if (!doc || !s.host()->Reopen(doc)) {
            s.Fail("cannot reopen " + a[1]);
            return S::Failed;
        }
        return S::Done;
    });
    S::Register("update", [](S& s, const QStringList&) {
        s.host()->RunUpdateHandlers();
        return S::Done;
    });
    S::Register("expect-call", [](S& s, const QStringList& a) {
        KR_ARGS(2);
        // The journal is read once, without waiting, so the call must have been made by now; put a
        // wait-idle before this step if it may come late.
        if (s.host()->Journaled(a[1]))
            return S::Done;
        s.Fail("no call of " + a[1]);
        return S::Failed;
    });
    S::Register("expect-children", [](S& s, const QStringList& a) {
        KR_ARGS(4);
        QObject* parent = S::FindObject(a[1]);
        if (!parent)
            return s.StepElapsed() < 2000 ? S::Retry : (s.Fail("no object " + a[1]), S::Failed);
        // Only the parent is waited for; its direct children are counted once. With
        // "expect-children bar QAction 3 enabled" and one of three actions disabled, count is 3
        // and wrongState 1, so the step fails. A child that is neither widget nor action counts as
        // enabled.
        int count = 0, wrongState = 0;
        for (QObject* child : parent->children()) {
            if (!child->inherits(a[2].toLatin1().constData()))
                continue;
            ++count;
            bool enabled = true;
            if (auto* w = qobject_cast<QWidget*>(child))
                enabled = w->isEnabled();
            else if (auto* action = qobject_cast<QAction*>(child))
                enabled = action->isEnabled();
            if (a.size() > 4 && enabled != (a[4] == "enabled"))
                ++wrongState;
        }
        if (count == a[3].toInt() && !wrongState)
            return S::Done;
        s.Fail(QString("%1 has %2 %3 (%4 in the wrong state)")
                   .arg(a[1])
                   .arg(count)
                   .arg(a[2])
                   .arg(wrongState));
        return S::Failed;
    });
    S::Register("grab", [](S& s, const QStringList& a) {
        KR_ARGS(2);
        // The picture is written as PNG whatever the file's extension says.
        if (s.host()->MainWindow()->grab().save(a[1], "PNG"))
            return S::Done;
        s.Fail("cannot write " + a[1]);
        return S::Failed;
    });
    S::Register("wait-idle", [](S& s, const QStringList& a) {
        // Back in the main loop: no modal dialog or nested wait of the plug-in runs.
        if (s.RunningSteps() <= 1 && QThread::currentThread()->loopLevel() <= 1 &&
            !QApplication::activeModalWidget())
            return S::Done;
        if (s.StepElapsed() < (a.size() > 1 ? a[1].toInt() : 10000))
            return S::Retry;
        s.Fail("the plug-in is still busy");
        return S::Failed;
    });
    S::Register("wait-steps", [](S& s, const QStringList& a) {
        // At most COUNT steps before still run (those holding a modal dialog open).
        if (s.RunningSteps() <= 1 + (a.size() > 1 ? a[1].toInt() : 0))
            return S::Done;
        if (s.StepElapsed() < 10000)
            return S::Retry;
        s.Fail("a step before is still running");
        return S::Failed;
    });
    S::Register("pause", [](S& s, const QStringList& a) {
        KR_ARGS(2);
        // Waiting by Retry gives control back to the event loop between checks, so the host and
        // the plug-in keep working during the pause.
        return s.StepElapsed() < a[1].toInt() ? S::Retry : S::Done;
    });
    S::Register("wait-file", [](S& s, const QStringList& a) {
        KR_ARGS(2);
        // Only existence is tested, so the file may still be incomplete when the step ends.
        if (QFileInfo::exists(a[1]))
            return S::Done;
        if (s.StepElapsed() < (a.size() > 2 ? a[2].toInt() : 60000))
            return S::Retry;
        s.Fail("no file " + a[1]);
        return S::Failed;
    });
    S::Register("focus", [](S& s, const QStringList& a) {
        KR_ARGS(2);
        QWidget* w = S::FindObjectWidget(a[1]);
        if (!w)
            return s.StepElapsed() < 2000 ? S::Retry
                                          : (s.Fail("nothing to focus: " + a[1]), S::Failed);
        w->setFocus(Qt::OtherFocusReason);
        return S::Done;
    });
    S::Register("settings-fail-writes", [](S& s, const QStringList& a) {
        KR_ARGS(2);
        s.host()->Settings().FailWritesIn(a[1]);
        return S::Done;
    });
    S::Register("double-click-row", [](S& s, const QStringList& a) {
        KR_ARGS(3);
        auto* table = qobject_cast<QTableWidget*>(S::FindObject(a[1]));
        // A missing table skips the loop and is waited for just like a missing row. Cells that
        // were never set have no item, and the first matching row wins.
        for (int r = 0; table && r < table->rowCount(); ++r) {
            QTableWidgetItem* item = table->item(r, 0);
            if (!item || item->text() != a[2])
                continue;
            // The row is made current first, for handlers that read the current row. The signal is
            // emitted directly, without mouse events, and the table is not touched afterwards,
            // since a handler may have closed it.
            table->setCurrentCell(r, 0);
            emit table->doubleClicked(table->model()->index(r, 0));
            return S::Done;
        }
        if (s.StepElapsed() < 5000)
            return S::Retry;
        QStringList rows;
        for (int r = 0; table && r < table->rowCount(); ++r)
            rows << (table->item(r, 0) ? table->item(r, 0)->text() : QString("-"));
        s.Fail("no row " + a[2] + " in " + a[1] +
               (table ? " (rows: " + rows.join(", ") + ")" : QString(" (no such table)")));
        return S::Failed;
    });
    S::Register("fail-opens", [](S& s, const QStringList& a) {
        KR_ARGS(2);
        // Words other than "on" mean off.
        s.host()->SetFailOpens(a[1] == "on");
        return S::Done;
    });
    S::Register("open-recent", [](S& s, const QStringList& a) {
        KR_ARGS(2);
        if (s.host()->OpenRecentFile(a[1].toInt()))
            return S::Done;
        s.Fail("no recent file " + a[1]);
        return S::Failed;
    });
    S::Register("quit", [](S& s, const QStringList&) {
        // Quit only sets a flag. The Step already scheduled sees it and finishes the run, so steps
        // after this one do not start.
        s.Quit();
        return S::Done;
    });
    S::Register("extension-ui", [](S& s, const QStringList& a) {
        KR_ARGS(2);
        // Checked strictly, because a misspelt "disable" would otherwise count as enabled.
        if (a[1] != "disabled" && a[1] != "enabled") {
            s.Fail("extension-ui takes disabled or enabled");
            return S::Failed;
        }
        s.host()->SetExtensionUIDisabled(a[1] == "disabled");
        return S::Done;
    });
    S::Register("journal-documents", [](S& s, const QStringList&) {
        // What each open document is bound to, whether it is modified, and
        // the SHA-256 of the bytes it shows.
        for (const _t_KR_Document* doc : s.host()->Documents())
            s.host()->JournalEvent(
                "document",
                {doc->path, doc->modified,
                 QString(QCryptographicHash::hash(doc->bytes, QCryptographicHash::Sha256).toHex()),
                 doc == s.host()->ActiveDocument()});
        return S::Done;
    });
    S::Register("fail-pdf-saveas", [](S& s, const QStringList& a) {
        KR_ARGS(2);
        s.host()->SetFailPDFSaveAs(a[1] == "on");
        return S::Done;
    });
}
#undef KR_ARGS
}  // namespace

void CHostScript::Register(const QString& word, const Command& command) {
    // insert() replaces an earlier command of the same word. A new word must be registered before
    // the script that uses it is constructed, since the constructor rejects unknown words.
    Commands().insert(word, command);
}

// Quotes may start or end inside a word: a"b c"d is the single word ab cd. With an unclosed quote
// the words found so far are still returned and *ok is false.
QStringList CHostScript::Split(const QString& line, bool* ok) {
    QStringList words;
    QString word;
    // have tells an empty quoted word from no word at all: fill name "" gives three words, the
    // last one empty.
    bool inQuote = false, have = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (inQuote) {
            // Inside quotes a backslash takes the next character as it is, so \n gives n. Outside
            // quotes it is an ordinary character.
            if (c == '\\' && i + 1 < line.size()) {
                word += line.at(++i);
            } else if (c == '"') {
                inQuote = false;
            } else {
                word += c;
            }
        } else if (c == '"') {
            inQuote = have = true;
        } else if (c.isSpace()) {
            if (have)
                words << word;
            word.clear();
            have = false;
        } else {
            word += c;
            have = true;
        }
    }
    if (have)
        words << word;
    if (ok)
        *ok = !inQuote;
    return words;
}

CHostScript::CHostScript(CKRHost* host, const QStringList& lines, QObject* parent)
    : QObject(parent), m_host(host) {
    // "quit" marks the built-in steps as registered, so this happens once per process. Other code
    // must not register that word before the first script exists, or the built-in steps would be
    // left out.
    if (!Commands().contains("quit")) {
        RegisterBuiltins();
        RegisterViewSteps();
        RegisterKeySteps();
    }
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        bool ok = false;
        const QStringList words = Split(line, &ok);
        if (!ok || !Commands().contains(words.value(0))) {
            // Numbers count blank and comment lines too, so they match the script file. Parsing
            // stops at the first error, and Start then runs none of the steps.
            m_error = QString("line %1: %2")
                          .arg(i + 1)
                          .arg(ok ? "unknown step " + words.value(0) : QString("unclosed quote"));
            break;
        }
        m_steps.append({i + 1, words});
    }
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &CHostScript::Step);
    m_deadline.setSingleShot(true);
    // The limit is noticed only while an event loop runs; it does not interrupt a command that
    // blocks without one.
    connect(&m_deadline, &QTimer::timeout, this, [this] { Fail("the script ran out of time"); });
}

void CHostScript::Start(int timeoutMs) {
    if (!m_error.isEmpty()) {
        // Deferred so that finished is not emitted from within Start, and the caller can still
        // connect to it afterwards.
        QTimer::singleShot(0, this, [this] { Finish(false); });
        return;
    }
    m_deadline.start(timeoutMs);
    m_timer.start(0);
}

void CHostScript::Fail(const QString& why) {
    if (m_finished)
        return;
    // Step moves m_index on before calling a command, so a command with no steps nested in it
    // finds its own step at m_index - 1. Before the first step m_index is 0 and the message gets
    // no line number.
    const int line = m_index > 0 && m_index <= m_steps.size() ? m_steps.at(m_index - 1).first : 0;
    m_error = line ? QString("line %1: %2").arg(line).arg(why) : why;
    Finish(false);
}

void CHostScript::Step() {
    if (m_finished)
        return;
    if (m_quit || m_index >= m_steps.size()) {
        Finish(true);
        return;
    }
    // Advanced before the command runs, so that a Step nested in its event loop takes the next
    // step and not this one again.
    const int index = m_index++;
    // A repeated attempt keeps the timer running, so StepElapsed() adds up over the retries and
    // can reach a command's limit; a new step starts from zero.
    if (m_retrying != index) {
        m_retrying = -1;
        m_stepTimer.start();
    }
    const QStringList words = m_steps.at(index).second;
    // Written per attempt, so a step that waits appears in the journal many times.
    m_host->JournalEvent("step", QJsonArray::fromStringList(words));
    // Scheduled first: a step that enters a modal loop lets the next ones run in it.
    m_timer.start(0);
    // Pushed and popped around the command together with m_running. Nested steps return before the
    // outer one does, so the last entry belongs to the innermost step. QPointer turns null if the
    // dialog is deleted meanwhile.
    m_modalAtStart.append(QApplication::activeModalWidget());
    ++m_running;
    // value() returns a copy of the function, so registering the same word during the call does
    // not destroy the one that is running.
    const Result result = Commands().value(words.at(0))(*this, words);
    --m_running;
    m_modalAtStart.removeLast();
    // The command may have called Fail, or a nested step or the time limit may have ended the run
    // while it was blocked.
    if (m_finished)
        return;
    if (result == Retry) {
        // Steps back to the same step. start(20) restarts the timer armed above, so a single shot
        // stays pending and waiting does not spin the processor.
        m_index = index;
        m_retrying = index;
        m_timer.start(20);
    } else if (result == Failed && m_error.isEmpty()) {
        Fail(words.join(' ') + " was not met");
    }
}

bool CHostScript::Busy() const {
    const int n = m_modalAtStart.size();
    // Entry n - 2 is the step just outside the asking one. If it began with no dialog and none is
    // up now, both sides are null and it is busy; once it has opened a dialog, they differ. With
    // one running step there is nothing to wait for.
    return n > 1 && m_modalAtStart.at(n - 2).data() == QApplication::activeModalWidget();
}

void CHostScript::Finish(bool ok) {
    if (m_finished)
        return;
    m_finished = true;
    m_timer.stop();
    m_deadline.stop();
    // This can be emitted while a command is still on the stack, and Step uses members after that
    // command returns, so a receiver must not delete the script directly.
    emit finished(ok && m_error.isEmpty());
}

QObject* CHostScript::FindObject(const QString& name) {
    // "Parent/child": a child by name below the first object of that name.
    const int slash = name.indexOf('/');
    // The split is at the first slash, so "a/b/c" looks for an object named "b/c" at any depth
    // below a. A leading slash does not split.
    if (slash > 0) {
        QObject* parent = FindObject(name.left(slash));
        return parent ? parent->findChild<QObject*>(name.mid(slash + 1)) : nullptr;
    }
    // The modal dialog comes first, so a name that exists both there and in the main window
    // resolves to the dialog.
    QList<QWidget*> roots;
    if (QWidget* modal = QApplication::activeModalWidget())
        roots << modal;
    roots << QApplication::topLevelWidgets();
    for (QWidget* root : roots) {
        // Hidden windows are passed over, so a closed dialog that still exists is not matched; the
        // active modal widget and ReaderMainWindow are searched even when hidden. Only the
        // window's visibility counts, so hidden children are found.
        if (!root->isVisible() && root != QApplication::activeModalWidget() &&
            root->objectName() != "ReaderMainWindow")
            continue;
        if (root->objectName() == name)
            return root;
        if (QObject* o = root->findChild<QObject*>(name))
            return o;
    }
    return nullptr;
}

QWidget* CHostScript::FindObjectWidget(const QString& name) {
    // Also null when the name belongs to something that is not a widget, such as a QAction.
    return qobject_cast<QWidget*>(FindObject(name));
}
