// Answers the modal dialogs that the code under test opens, in the order the test
// expects them, and fails the test on any modal dialog it did not expect.
//
// Create it before the call that opens dialogs; it looks at
// QApplication::activeModalWidget() from a timer, which also runs inside the
// dialogs' own nested event loops:
//
//   ModalAnswerer answerer;
//   answerer.expect("QMessageBox", [](QWidget* box) {
//       EXPECT_EQ(ModalAnswerer::messageText(box), "Cannot connect ...");
//       ModalAnswerer::clickMessageButton(box, QMessageBox::Ok);
//   });
//   answerer.expect("DlgMessage", [](QWidget* dlg) {
//       EXPECT_EQ(ModalAnswerer::text(dlg, "label"), "...");
//       ModalAnswerer::click(dlg, "pushButton_ok");
//   });
//   runTheCode();
//   EXPECT_TRUE(answerer.done());
//
// A dialog matches an expectation when its object name equals the key, or its
// class is or inherits the class of that name. Expectations are consumed in order.
// tolerate(key) lets matching dialogs (typically the window the test itself runs)
// stay open untouched whenever they show up, without consuming an expectation.
// A dialog that matches no pending expectation is recorded as a test failure and
// rejected, so the test fails instead of hanging. Pending expectations are
// reported as a failure when the answerer is destroyed, unless allowUnanswered()
// was called.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>

class QWidget;

class ModalAnswerer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(QWidget* dialog)>;

    explicit ModalAnswerer(QObject* parent = nullptr);
    ~ModalAnswerer() override;

    // Answers the next `times` dialogs matching `key` with `handler`.
    ModalAnswerer& expect(const QString& key, Handler handler, int times = 1);
    ModalAnswerer& tolerate(const QString& key) {
        m_tolerated.append(key);
        return *this;
    }
    void allowUnanswered() { m_allowUnanswered = true; }

    bool done() const { return m_expectations.isEmpty(); }
    int answered() const { return m_answered; }
    QStringList seen() const { return m_seen; }  // "Class/objectName" of every dialog met

    // Helpers for handlers; each returns false (and records a failure) when the
    // named child does not exist.
    static bool click(QWidget* dialog, const QString& objectName);
    static bool setText(QWidget* dialog, const QString& objectName, const QString& text);
    static QString text(QWidget* dialog, const QString& objectName);  // label, button or edit
    static bool isShown(QWidget* dialog, const QString& objectName);
    static QString messageText(QWidget* box);  // QMessageBox::text()
    static bool clickMessageButton(QWidget* box, QMessageBox::StandardButton button);

private slots:
    void poll();

private:
    struct Expectation {
        QString key;
        Handler handler;
        int times;
    };
    static bool matches(QWidget* w, const QString& key);

    QList<Expectation> m_expectations;
    QStringList m_tolerated;
    QList<QPointer<QWidget>> m_handled;
    QStringList m_seen;
    QTimer m_timer;
    int m_answered = 0;
    bool m_allowUnanswered = false;
    bool m_inHandler = false;
};
