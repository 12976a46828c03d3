// Unpacks arbitrary bytes as an update package: the input goes to a temporary
// file and is unpacked into a temporary directory that is removed afterwards.
#include "CKV_Kzip.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include <unistd.h>

namespace {
std::unique_ptr<QTemporaryDir> s_home;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The reader keeps its temporary files under the home folder: give it one of
    // its own so that fuzzing never touches the real one.
    s_home = std::make_unique<QTemporaryDir>();
    if (!s_home->isValid())
        abort();
    setenv("HOME", s_home->path().toUtf8().constData(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QTemporaryDir work;
    if (!work.isValid())
        return 0;
    const QString package = work.path() + QStringLiteral("/package.kzip");
    const QString out = work.path() + QStringLiteral("/out");
    QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    // Random bytes seldom carry a matching CRC: unless the low bit of the first
    // reserved byte is set, put the right one in, so that the structure behind the
    // check gets exercised too.
    if (bytes.size() >= CKV_Kzip::kHeaderSize && (bytes[4] & 1) == 0) {
        const uint64_t crc = CKV_Kzip::RunCRC32(
            reinterpret_cast<const unsigned char*>(bytes.constData()) + CKV_Kzip::kHeaderSize,
            uint64_t(bytes.size() - CKV_Kzip::kHeaderSize), CKV_Kzip::kMagic);
        for (int i = 0; i < 4; ++i)
            bytes[8 + i] = char((crc >> (8 * i)) & 0xff);
    }
    {
        QFile f(package);
        if (!f.open(QIODevice::WriteOnly))
            return 0;
        f.write(bytes);
    }
    // With the low bit of the second reserved byte set, the output directory
    // already holds links "l" and "d/l" to a folder outside it, which must stay
    // empty whatever the entries are named.
    const QString outside = work.path() + QStringLiteral("/outside");
    const bool links = bytes.size() >= CKV_Kzip::kHeaderSize && (bytes[5] & 1) != 0;
    if (links) {
        if (!QDir().mkpath(outside) || !QDir().mkpath(out + QStringLiteral("/d")) ||
            symlink("../outside", (out + QStringLiteral("/l")).toUtf8().constData()) != 0 ||
            symlink("../../outside", (out + QStringLiteral("/d/l")).toUtf8().constData()) != 0)
            abort();
    }
    CKV_Kzip kzip;
    const int code = kzip.Unzip2(package, out);
    if (code > CKV_Kzip::kUnpacked || code < CKV_Kzip::kBadContent)
        abort();
    // Nothing may appear beside the output directory, nor behind the links.
    const QStringList left = QDir(work.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
    for (const QString& name : left)
        if (name != QLatin1String("package.kzip") && name != QLatin1String("out") &&
            !(links && name == QLatin1String("outside")))
            abort();
    if (links && !QDir(outside).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty())
        abort();
    return 0;
}
