// The script language of reader-host: one step a line, words separated by
// blanks, "double quotes" around a word with blanks (\" and \\ inside), "#"
// starts a comment line. Each step must be met for the run to succeed.
//
// Steps (more come from CHostScript::Register, e.g. in later plug-in parts):
//   click OBJECT               click a button or trigger an action by object name
//   fill OBJECT TEXT           set the text of a line edit, text edit, combo or spin box
//   answer FRAGMENT BUTTON [ICON]  queue the answer to the next message box
//                              (BUTTON ok, yes, no or a number; ICON 0-3)
//   wait-dialog NAME [MS]      wait (default 5000 ms) for a modal dialog by object or class name
//   choose-place TITLE / remove-place TITLE   an Open place
//   save-as-dialog / preferences   open the host's dialog (modal: later steps run inside)
//   choose-save-place TITLE    a place of the open Save As dialog (its page is made once)
//   open PATH / activate PATH / modify PATH TEXT / save PATH / save-as PATH NEW / close PATH
//                              (PATH "@active": the active document)
//   save PATH refused          a save that a handler must veto (or that fails)
//   pause MS                   let MS milliseconds pass (for someone watching)
//   wait-file PATH [MS]        wait (default 60000 ms) until the file exists: a test
//                              outside tells the script that a point has come
//   focus OBJECT               give a widget the keyboard focus (for type and key)
//   reopen PATH                will-reopen, close, then open the same file again
//   update                     run the update handlers
//   expect-call NAME           the journal holds a call of that host function
//   wait-idle [MS]             wait (default 10000 ms) until no modal dialog or nested
//                              event loop runs: the plug-in's work of the steps before is over
//   wait-steps [COUNT]         wait (10000 ms at most) until no more than COUNT steps before
//                              still run (a step that opened a modal dialog runs until it closes)
//   settings-fail-writes SECTION   every later write into that settings section fails
//   expect-children OBJECT CLASS COUNT [enabled|disabled]  direct children of a class
//   grab FILE                  save a picture of the main window (PNG)
//   double-click-row TABLE TEXT  double-click the row whose first cell reads TEXT
//   open-recent INDEX          choose an entry of the host's recent files
//   fail-opens on|off          the host cannot open any file (on) or can again
//   quit                       end the run (PIUnload, then the checks at the end)
//   double-click, expect-rows, expect-text, expect-visible, show, hide,
//   add-recent, expect-recent, expect-places   see CHostScriptViews.cpp
//   extension-ui disabled|enabled  what KRAppIsExtensionUIDisabled answers from now on
//   fail-pdf-saveas on|off     KRPDFDocSaveAs fails (on) or writes its copy again
//   journal-documents          a journal entry "document" per open document: its path,
//                              modified, the SHA-256 of its bytes, active
//   type, key, wait-web-title, close-window   see CHostScriptKeys.cpp
// An OBJECT may be "PARENT/CHILD": a child by name below the first PARENT.
//
// A step runs from a timer, so a step that opens a modal dialog lets the next
// steps run inside that dialog's event loop.
#pragma once

#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>

class CKRHost;

class CHostScript : public QObject {
    Q_OBJECT
public:
    enum Result { Done, Retry, Failed };
    using Command = std::function<Result(CHostScript& script, const QStringList& args)>;

    CHostScript(CKRHost* host, const QStringList& lines, QObject* parent = nullptr);

    // Adds a step word for every script run in this process.
    static void Register(const QString& word, const Command& command);
    static QStringList Split(const QString& line, bool* ok = nullptr);

    CKRHost* host() const { return m_host; }
    // Starts the run; finished(ok) follows once (after quit, the last step, a
    // failed step or the time limit).
    void Start(int timeoutMs);
    void Fail(const QString& why);
    // Time spent on the current step (for steps that wait).
    qint64 StepElapsed() const { return m_stepTimer.elapsed(); }
    void Quit() { m_quit = true; }
    // True while an earlier step is still running without having opened a
    // modal dialog since it began: the plug-in waits in a loop of its own (a
    // request), where a user could not act yet. Steps that must see the
    // result of the one before Retry while this holds.
    bool Busy() const;
    void RestartStepTimer() { m_stepTimer.start(); }
    QString Error() const { return m_error; }
    // Steps whose command is running now (a step can start inside another's
    // nested event loop); 1 inside a step that is not nested.
    int RunningSteps() const { return m_running; }

    static QWidget* FindObjectWidget(const QString& name);
    static QObject* FindObject(const QString& name);

signals:
    void finished(bool ok);

private:
    void Step();
    void Finish(bool ok);

    CKRHost* m_host;
    QList<QPair<int, QStringList>> m_steps;  // line number, words
    int m_index = 0;
    int m_retrying = -1;
    bool m_quit = false;
    bool m_finished = false;
    int m_running = 0;
    QString m_error;
    QTimer m_timer;
    QTimer m_deadline;
    QElapsedTimer m_stepTimer;
    QList<QPointer<QWidget>> m_modalAtStart;  // per running step, outermost first
};
