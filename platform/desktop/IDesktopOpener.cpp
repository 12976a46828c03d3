/*
 * Routes requests to open files and links through one replaceable opener. current() returns the
 * installed opener, or a static desktop one when the slot is null. The desktop opener turns down
 * empty paths and invalid URLs before calling QDesktopServices, while the recording one notes each
 * request and answers with a preset result.
 */
#include "IDesktopOpener.h"

#include <QDesktopServices>
#include <QStringList>

namespace {
IDesktopOpener*& installedOpener() {
    static IDesktopOpener* s_opener = nullptr;
    return s_opener;
}
}  // namespace

IDesktopOpener* IDesktopOpener::current() {
    static CDesktopOpener s_desktop;
    IDesktopOpener* opener = installedOpener();
    return opener ? opener : &s_desktop;
}

// The result is null when the desktop opener was in use; installing that null again restores it.
IDesktopOpener* IDesktopOpener::install(IDesktopOpener* opener) {
    IDesktopOpener* previous = installedOpener();
    installedOpener() = opener;
    return previous;
}

bool CDesktopOpener::openFile(const QString& path) {
    if (path.isEmpty())
        return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool CDesktopOpener::openUrl(const QUrl& url) {
    if (!url.isValid())
        return false;
    return QDesktopServices::openUrl(url);
}

bool CRecordingDesktopOpener::openFile(const QString& path) {
    m_calls.append({Call::File, path});
    return m_result;
}

bool CRecordingDesktopOpener::openUrl(const QUrl& url) {
    // The encoded form keeps percent escapes, so tests compare the full link.
    m_calls.append({Call::Url, QString::fromUtf8(url.toEncoded())});
    return m_result;
}

QStringList CRecordingDesktopOpener::files() const {
    QStringList list;
    for (const Call& call : m_calls)
        if (call.kind == Call::File)
            list.append(call.target);
    return list;
}

QStringList CRecordingDesktopOpener::urls() const {
    QStringList list;
    for (const Call& call : m_calls)
        if (call.kind == Call::Url)
            list.append(call.target);
    return list;
}
