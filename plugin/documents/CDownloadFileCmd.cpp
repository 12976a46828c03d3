#include "CDownloadFileCmd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "CHttpHeadHelper.h"
#include "CHttpRequestHandler.h"
#include "CResourcesMgr.h"
#include "CSPDocument.h"
#include "CURLanalyzer.h"
#include "KRHostCalls.h"

namespace {
// Opens the copy the model just made for writing: it must be there, a plain
// file of ours and still empty; nothing is created or truncated.
bool OpenPreparedCopy(const QString& path, QFile& file) {
    if (path.isEmpty())
        return false;
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() ||
        st.st_size != 0) {
        ::close(fd);
        return false;
    }
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}
}  // namespace

CDownloadFileCmd::CDownloadFileCmd(CURLanalyzer& target) : CHttpCommand(target) {
    InitErrorHandler(
        tr("The document could not be downloaded due to a network error.\nPlease check your "
           "network connection or contact the server administrator.\nThe error code is %d."),
        tr("The document could not be downloaded due to a server error.\nPlease contact the "
           "server administrator. \nThe status code is %d."),
        QString());
}

void CDownloadFileCmd::Execute() {
    CRPCpkgBuilder body;
    CRPCpkgHeadHelper head(CRPCpkgHeadHelper::kGetFile);
    CHttpRequestHandler& engine = CHttpRequestHandler::GetInstance();
    if (!engine.ProcessHttpRequest(this, m_pURLanalyzer, &head, &body, false)) {
        m_bFailed = true;
        return;
    }
    m_strLocalPath = CLocalDocOpener::FakeCreateTempLocalFile(m_pURLanalyzer->GetPDFFileNmae());
    if (m_strLocalPath.isEmpty()) {
        // Without a word nothing would open, the answer having come.
        QString dir;
        const QString why = CLocalDocOpener::PrivateDirectoryProblem(&dir);
        CResourcesMgr::GetInstance().ShowMsgBoxError(
            tr("The document could not be downloaded because the folder for downloaded "
               "documents cannot be used:\n%1\n%2")
                .arg(dir, why),
            KRAppGetMainFrameWnd());
        m_bFailed = true;
        return;
    }
    bool ok = false;
    {
        QFile file;
        if (OpenPreparedCopy(m_strLocalPath, file)) {
            ok = engine.WriteServerResponseToFile(&file, this);
            ok = CHttpRequestHandler::CloseDownloadedFile(file, ok ? this : nullptr) && ok;
        }
    }
    if (ok) {
        CLocalDocOpener::RecordServerCopy(m_strLocalPath);
    } else {
        QFile::remove(m_strLocalPath);
        m_bFailed = true;
    }
    // A leftover copy of that name that held edits went to the unsent folder
    // when the name was chosen; told once the transfer is over.
    CLocalDocOpener::TellKeptCopies();
}
