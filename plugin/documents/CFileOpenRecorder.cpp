/*
 * Turns an opened document into an entry of the host's recent list, and a chosen entry back into a
 * run of the shared open command.
 */
#include "CFileOpenRecorder.h"

#include <QDateTime>
#include <QFileInfo>
#include <QIcon>
#include <QUrl>

#include "COpenSPDocCmd.h"
#include "CUtility.h"
#include "KRHostCalls.h"
#include "KRWideText.h"

CFileOpenRecorder& CFileOpenRecorder::GetInstance() {
    static CFileOpenRecorder s_instance;
    return s_instance;
}

void CFileOpenRecorder::RecordOpenFile(QString url, QString localPath) {
    // The host keeps its list in the clear: no password goes into it.
    url = CUtility::RemoveUserInfo(url);
    // The name comes from the stripped URL with its escapes decoded: "a%20b.pdf" is listed as "a
    // b.pdf".
    const QString name = QUrl(url, QUrl::TolerantMode).fileName(QUrl::FullyDecoded);
    const std::wstring text = KRToWide(url);
    const std::wstring wideName = KRToWide(name);
    const int size = int(QFileInfo(localPath).size());
    const int now = int(QDateTime::currentDateTime().toSecsSinceEpoch());
    KRAppAddRecentFile(text.c_str(), wideName.c_str(), size, now, 1,
                       QIcon(":/imagessp/sharepointg"));
}

bool CFileOpenRecorder::OpenRecentFile(QString url, void*) {
    COpenSPDocCmd& cmd = COpenSPDocCmd::GetInstance();
    if (cmd.IsBusy())
        return true;  // another open is running; it refuses this one
    cmd.SetDocumentURL(url);
    // The command is a shared object, so a path set by an earlier open is cleared before Execute.
    cmd.SetLocalFilePath(QString());
    cmd.Execute();
    return true;
}

// The pointer must be null, which is ignored, or point to a QString, because the cast cannot check
// it.
void CFileOpenRecorder::OpenRecentFileGlobal(void* text) {
    if (text)
        OpenRecentFile(*static_cast<QString*>(text), nullptr);
}
