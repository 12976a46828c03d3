// The plug-in's hub towards the host's event system. Only the shared values
// used by the entry functions live here so far.
#pragma once

#include <QDateTime>
#include <QString>

class CGlobalHandler {
public:
    typedef bool (*QorUrlProc)(QString url);
    typedef void (*QorProtectProc)(QString localPath);

    static CGlobalHandler& GetInstance();

    void Init() {}
    void UnInit() {}

    // Writes the start-up duration as a debug line and returns it in ms.
    static qint64 LogPluginInitTime(const QDateTime& start, const QDateTime& end, bool ok);

    // Entries of the "Qor Extension HFT", null until ImportQorPluginInterface.
    static QorUrlProc m_pFunGetQorAllowSta;
    static QorUrlProc m_spFunGetQorSta;
    static QorProtectProc m_spFuncProtectFile;

private:
    CGlobalHandler() = default;
    CGlobalHandler(const CGlobalHandler&) = delete;
    CGlobalHandler& operator=(const CGlobalHandler&) = delete;
};
