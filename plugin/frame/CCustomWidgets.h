// Small widgets that carry a text, colours or an icon for the plug-in's
// dialogs; they draw nothing themselves.
#pragma once

#include <QColor>
#include <QCursor>
#include <QFont>
#include <QIcon>
#include <QPoint>
#include <QString>
#include <QWidget>

// Base of the link. Setting its values requests no repaint, and DrawItem is an empty hook for
// subclasses to override.
class CCustomStatic : public QWidget {
    Q_OBJECT
public:
    CCustomStatic() : QWidget(nullptr) {}
    virtual void DrawItem() {}
    void InitCustomStatic(QString text, QColor first, QColor second);

    QString Text() const { return m_strText; }
    QColor FirstColor() const { return m_clrFirst; }
    QColor SecondColor() const { return m_clrSecond; }

private:
    QString m_strText;
    QColor m_clrFirst{Qt::black};
    QColor m_clrSecond{Qt::black};
};

// A text that calls a plain function when clicked, so its owner needs no signal connection.
class CCustomLink : public CCustomStatic {
    Q_OBJECT
public:
    typedef void (*LinkExecProc)(void*);
    CCustomLink() = default;

    // The argument is borrowed: the link never deletes it, so it must stay valid as long as clicks
    // can arrive. A null argument switches the click off, so a function that ignores its argument
    // still needs a non-null one.
    void SetLinkExecProc(LinkExecProc proc, void* argument);
    // Runs the click function when both it and its argument are set.
    void OnClicked();
    void SetUnderline() {}
    void SetLinkCursor(QCursor) {}
    void SetDefaultCursor() {}
    void OnMouseMove(unsigned, QPoint) {}
    bool OnSetCursor(QWidget*, unsigned, unsigned) { return false; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QFont m_font;
    QCursor m_cursor;
    LinkExecProc m_pfnExec = nullptr;
    void* m_pArgument = nullptr;
};

// Separate from CCustomStatic: it carries an icon and one colour, and no text.
class CCustomPicture : public QWidget {
    Q_OBJECT
public:
    CCustomPicture() : QWidget(nullptr) {}
    virtual void DrawItem() {}
    void InitCustomStatic(QIcon icon, QColor colour);

    QIcon Icon() const { return m_icon; }
    QColor Color() const { return m_clr; }

private:
    QColor m_clr{Qt::black};
    QIcon m_icon;
};

class CCustomColorStatic : public QWidget {
    Q_OBJECT
public:
    explicit CCustomColorStatic(QWidget* parent) : QWidget(parent) {}
    virtual void DrawItem() {}
    void SetText(QString text) { m_strText = text; }
    void SetTextColor(QColor colour) { m_clrText = colour; }

    QString Text() const { return m_strText; }
    QColor TextColor() const { return m_clrText; }

private:
    // Opaque white, unlike the black defaults of the other widgets, so text meant for a light
    // background needs SetTextColor.
    QColor m_clrText{255, 255, 255, 255};
    QString m_strText;
};
