#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

// Hands files and links to the desktop. Product code asks for the current opener
// with IDesktopOpener::current(); tests install a recording double in its place.
class IDesktopOpener {
public:
    virtual ~IDesktopOpener() = default;

    // Opens a local file with the desktop's default application.
    virtual bool openFile(const QString& path) = 0;
    // Opens a link, normally in the user's web browser.
    virtual bool openUrl(const QUrl& url) = 0;

    // The opener in use: the one installed last, otherwise the real desktop.
    static IDesktopOpener* current();
    // Installs an opener (not owned; null brings back the real desktop) and
    // returns the one that was in use before.
    static IDesktopOpener* install(IDesktopOpener* opener);
};

// The real desktop: QDesktopServices, which hands the file URL or the link to
// xdg-open.
class CDesktopOpener : public IDesktopOpener {
public:
    bool openFile(const QString& path) override;
    bool openUrl(const QUrl& url) override;
};

// Records every request instead of opening anything.
class CRecordingDesktopOpener : public IDesktopOpener {
public:
    struct Call {
        enum Kind { File, Url };
        Kind kind;
        QString target;  // the path for a file, the full encoded link for a URL
    };

    bool openFile(const QString& path) override;
    bool openUrl(const QUrl& url) override;

    QList<Call> calls() const { return m_calls; }
    QStringList files() const;
    QStringList urls() const;
    void clear() { m_calls.clear(); }
    // What the next requests report back.
    void setResult(bool result) { m_result = result; }

private:
    QList<Call> m_calls;
    bool m_result = true;
};

// Installs an opener for the lifetime of a scope, then puts the previous one back.
class CScopedDesktopOpener {
public:
    explicit CScopedDesktopOpener(IDesktopOpener* opener)
        : m_previous(IDesktopOpener::install(opener)) {}
    ~CScopedDesktopOpener() { IDesktopOpener::install(m_previous); }
    CScopedDesktopOpener(const CScopedDesktopOpener&) = delete;
    CScopedDesktopOpener& operator=(const CScopedDesktopOpener&) = delete;

private:
    IDesktopOpener* m_previous;
};
