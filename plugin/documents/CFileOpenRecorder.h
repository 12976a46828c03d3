// The host's recent-file list for SharePoint documents: an entry per open,
// and reopening a chosen entry through the open-document command. The host
// keeps the list; nothing of it is stored here.
#pragma once

#include <QString>

class CFileOpenRecorder {
public:
    static CFileOpenRecorder& GetInstance();

    // One entry: the URL text, its decoded file name, the copy's size, now,
    // kind 1 and the SharePoint icon.
    void RecordOpenFile(QString url, QString localPath);
    // Runs the open road for the URL; always true.
    bool OpenRecentFile(QString url, void* client);
    void OpenRecentFileGlobal(void* text);

private:
    CFileOpenRecorder() = default;
    CFileOpenRecorder(const CFileOpenRecorder&) = delete;
    CFileOpenRecorder& operator=(const CFileOpenRecorder&) = delete;
};
