// Fetching a document with HTTP GET into a fresh local copy. The copy is the
// one the open-document model made (empty, 0600, created exclusively): the
// body is streamed into that file, never into one created or truncated here,
// and on any failure the file is deleted again and nothing is recorded (a
// write, flush or close that fails says that the document could not be saved
// on this computer, and why). A copy that could not be made
// at all is told with the private directory and what is wrong with it. A
// downloaded copy is recorded as the server's bytes.
#pragma once

#include <QCoreApplication>
#include <QString>

#include "CHttpCommand.h"

class CDownloadFileCmd : public CHttpCommand {
    Q_DECLARE_TR_FUNCTIONS(QObject)
public:
    explicit CDownloadFileCmd(CURLanalyzer& target);
    void Execute() override;
    bool IsDownloadFile() override { return true; }

    // Where the copy is (or was, after a failure); empty before a path was
    // chosen. After success the file belongs to the caller.
    QString GetLocalPath() const { return m_strLocalPath; }

private:
    QString m_strLocalPath;
};
