// Shared by the dialog suites: a host with a clock of the test's own, the
// settings section as (entry, value) pairs, and a look at a shown window.
#pragma once

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "CHostSettings.h"
#include "CUtility.h"
#include "frame_test_util.h"

using Entries = QList<QPair<QString, QString>>;

class DialogTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        host->SetAppTitle("Kavri Reader Test");
        s_now = 1700000000;
        CUtility::s_pfnNowSecs = &Now;
    }
    void TearDown() override {
        CUtility::s_pfnNowSecs = nullptr;
        FrameTest::TearDown();
    }
    static qint64 Now() { return s_now; }

    // A second host on the settings the first one saved, as after a restart.
    void Restart() {
        EXPECT_TRUE(host->CheckAtEnd()) << host->Faults().join("\n").toStdString();
        host.reset();
        m_loadSettings = true;
        FrameTest::SetUp();
        host->SetAppTitle("Kavri Reader Test");
    }
    void ChangeOptions(CKRHost::Options& options) override {
        options.loadSettings = m_loadSettings;
    }

    Entries Section(const QString& name) const {
        Entries out;
        for (int i = 0; i < host->Settings().CountEntries(name); ++i) {
            QString key, value;
            host->Settings().EntryName(name, i, &key);
            host->Settings().ReadString(name, key, &value);
            out.append({key, value});
        }
        return out;
    }
    void Fill(const QString& name, const Entries& entries) {
        for (const auto& e : entries)
            host->Settings().WriteString(name, e.first, e.second);
    }

    static inline qint64 s_now = 0;
    bool m_loadSettings = false;
};

// Types into a widget as the keyboard does, also characters QTest has no key for.
inline void TypeInto(QWidget* w, const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() > 0x20 && c.unicode() < 0x7F)
            QTest::keyClick(w, c.toLatin1());
        else if (c == ' ')
            QTest::keyClick(w, Qt::Key_Space);
        else
            QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

inline std::ostream& operator<<(std::ostream& os, const QPair<QString, QString>& e) {
    return os << "(" << e.first.toStdString() << ", " << e.second.toStdString() << ")";
}

// Grabs a shown window offscreen (into $KV_GRAB_DIR/<name>.png when that is
// set) and checks that its visible buttons and labels get the room their
// texts need: push buttons at least a line of text high and as wide as their
// text, the other texts not cut.
inline void CheckWindow(QWidget* window, const QString& name) {
    ASSERT_TRUE(window->isVisible()) << name.toStdString();
    const QPixmap shot = window->grab();
    EXPECT_FALSE(shot.isNull());
    EXPECT_EQ(shot.size(), window->size() * shot.devicePixelRatio());
    const QString dir = qEnvironmentVariable("KV_GRAB_DIR");
    if (!dir.isEmpty()) {
        QDir().mkpath(dir);
        shot.save(dir + "/" + name + ".png");
    }
    for (QPushButton* b : window->findChildren<QPushButton*>()) {
        if (!b->isVisible())
            continue;
        const QFontMetrics fm(b->font());
        EXPECT_GE(b->height(), fm.height() + 4)
            << name.toStdString() << ": " << b->text().toStdString();
        EXPECT_GE(b->width(), fm.horizontalAdvance(b->text()) + 8)
            << name.toStdString() << ": " << b->text().toStdString();
        EXPECT_TRUE(window->rect().contains(QRect(b->mapTo(window, QPoint()), b->size())))
            << name.toStdString() << ": " << b->text().toStdString();
    }
    for (QWidget* w : window->findChildren<QWidget*>()) {
        const auto* label = qobject_cast<QLabel*>(w);
        const bool text =
            (label && !label->wordWrap() && label->pixmap(Qt::ReturnByValue).isNull()) ||
            qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w);
        if (!text || !w->isVisible())
            continue;
        EXPECT_GE(w->width(), w->sizeHint().width())
            << name.toStdString() << ": " << w->objectName().toStdString();
        EXPECT_GE(w->height(), w->sizeHint().height())
            << name.toStdString() << ": " << w->objectName().toStdString();
    }
}

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE
