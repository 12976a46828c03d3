// A document URL through the copy-name rules: the file name the URL gives and
// the numbered, exclusively created copy for it. Whatever the URL holds
// ("..", encoded slashes, NULs, control characters), the copy is a plain new
// file directly inside the private directory, or there is none.
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include "CSPDocument.h"
#include "CURLanalyzer.h"

namespace {
QString g_dir;

void Setup() {
    if (!g_dir.isEmpty())
        return;
    QByteArray pattern = QFile::encodeName(QDir::tempPath()) + "/fuzz_doc_name.XXXXXX";
    const char* base = mkdtemp(pattern.data());
    if (!base)
        abort();
    setenv("XDG_CACHE_HOME", base, 1);
    g_dir = CLocalDocOpener::PrivateDirectory();
    if (g_dir.isEmpty() || QFileInfo(g_dir).absolutePath() != QString::fromLocal8Bit(base))
        abort();
}

void CheckCopy(const QString& path) {
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    if (info.absolutePath() != g_dir || QDir::cleanPath(path) != path)
        abort();
    if (info.fileName() == "." || info.fileName() == ".." || info.fileName().contains('/'))
        abort();
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size != 0 || (st.st_mode & 077) != 0)
        abort();
    ::unlink(QFile::encodeName(path).constData());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Setup();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    for (const QString& url : {text, "https://127.0.0.1:1/sites/s/Docs/" + text}) {
        CURLanalyzer analyzer(url);
        const QString name = analyzer.GetPDFFileNmae();
        CheckCopy(CLocalDocOpener::FakeCreateTempLocalFile(name));
        // the name as the open command takes it, straight from the text
        CheckCopy(CLocalDocOpener::FakeCreateTempLocalFile(text));
    }
    if (!QDir(g_dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
        abort();
    return 0;
}
