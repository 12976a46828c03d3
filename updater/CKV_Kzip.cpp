#include "CKV_Kzip.h"

#include "UpdaterWorkDir.h"

#include <QByteArray>
#include <QDebug>
#include <QDir>
#include <QStringList>

#include <lzma.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kChunk = 1 << 20;
constexpr int kStreamHeaderSize = 13;
constexpr uint64_t kMaxExpansion = 32768;  // output bytes per input byte, with a wide margin
// Count, then at most 65535 entries of two bytes, a 255-byte name and a size.
constexpr uint64_t kMaxDirectoryBytes = 2 + 65535ull * (2 + 255 + 4);

uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t le64(const unsigned char* p) {
    return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32;
}

struct FileCloser {
    void operator()(FILE* f) const {
        if (f)
            fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

QByteArray fsPath(const QString& path) {
    return path.toUtf8();
}

FilePtr openForReading(const QString& path) {
    return FilePtr(fopen(fsPath(path), "rbe"));
}

// Opens a regular file only: a pipe or a device at the path would block or never end.
FilePtr openRegularForReading(const QString& path) {
    int fd = open(fsPath(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    FILE* f = nullptr;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        f = fdopen(fd, "rb");
    if (!f)
        close(fd);
    return FilePtr(f);
}

// A fresh regular file in the directory: whatever was at the name (a file or a
// link) is removed first, and the new one is made without following a link.
FilePtr createFreshAt(int dirFd, const QByteArray& leaf, mode_t mode) {
    if (unlinkat(dirFd, leaf.constData(), 0) != 0 && errno != ENOENT)
        return nullptr;
    const int fd =
        openat(dirFd, leaf.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return nullptr;
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        close(fd);
        return nullptr;
    }
    return FilePtr(f);
}

// Replaces whatever is at the path by a new regular file of our own: an existing
// file or link is removed first, so nothing is written through a link.
FilePtr createFresh(const QString& path, mode_t mode) {
    return createFreshAt(AT_FDCWD, fsPath(path), mode);
}

// Closes a file that was written and reports whether every byte reached it.
bool finishWriting(FilePtr& f) {
    bool ok = fflush(f.get()) == 0 && !ferror(f.get());
    ok = (fclose(f.release()) == 0) && ok;
    return ok;
}

bool writeAll(FILE* f, const void* data, size_t size) {
    return size == 0 || fwrite(data, 1, size, f) == size;
}

void removeFile(const QString& path) {
    unlink(fsPath(path).constData());
}

bool isDirectory(const QString& path) {
    struct stat st;
    return stat(fsPath(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One level only, as the entries come in creation order; failures show later.
void makeDirectory(const QString& path) {
    mkdir(fsPath(path).constData(), 0755);
}

struct FdCloser {
    explicit FdCloser(int f = -1) : fd(f) {}
    ~FdCloser() { reset(); }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;
    void reset(int f = -1) {
        if (fd >= 0)
            close(fd);
        fd = f;
    }
    int fd;
};

// Opens the directory that holds the last component of a relative name, one
// level at a time from the output directory: a link at any level (one that was
// there before, or one an earlier entry could not replace) refuses the name, so
// nothing is reached outside the output directory. Gives -1 then, or when a
// level does not exist; leaf receives the last component.
int openParentOf(int outputFd, const QByteArray& name, QByteArray& leaf) {
    QList<QByteArray> parts = name.split('/');
    while (!parts.isEmpty() && parts.last().isEmpty())
        parts.removeLast();
    if (parts.isEmpty())
        return -1;
    leaf = parts.takeLast();
    int fd = dup(outputFd);
    for (const QByteArray& part : parts) {
        if (fd < 0 || part.isEmpty())
            continue;
        const int next =
            openat(fd, part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    return fd;
}

struct Entry {
    QByteArray name;
    uint32_t size;
};

// Parses the directory; false when it ends inside an entry.
bool parseDirectory(const std::vector<unsigned char>& dir, std::vector<Entry>& entries,
                    uint64_t& totalSize) {
    const size_t n = dir.size();
    if (n < 2)
        return false;
    const unsigned count = unsigned(dir[0]) | unsigned(dir[1]) << 8;
    size_t pos = 2;
    totalSize = 0;
    entries.clear();
    entries.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        if (n - pos < 2)
            return false;
        const size_t len = dir[pos];
        pos += 2;
        if (n - pos < len + 4)
            return false;
        Entry e;
        e.name = QByteArray(reinterpret_cast<const char*>(dir.data() + pos), int(len));
        pos += len;
        e.size = le32(dir.data() + pos);
        pos += 4;
        totalSize += e.size;
        entries.push_back(std::move(e));
    }
    return true;
}

// Slicing tables for the MSB-first CRC: tables[k][i] is the CRC register after
// byte i followed by k zero bytes.
void buildSlicingTables(uint64_t polynomial, uint32_t tables[8][256]) {
    uint64_t base[256];
    CKV_Kzip::BuildTable64(polynomial, base);
    for (int i = 0; i < 256; ++i)
        tables[0][i] = uint32_t(base[i]);
    for (int k = 1; k < 8; ++k)
        for (int i = 0; i < 256; ++i) {
            uint32_t r = tables[k - 1][i];
            tables[k][i] = (r << 8) ^ tables[0][r >> 24];
        }
}

class Crc32 {
public:
    explicit Crc32(uint64_t polynomial) { buildSlicingTables(polynomial, m_t); }

    void update(const unsigned char* p, uint64_t n) {
        uint32_t r = m_r;
        while (n >= 8) {
            uint32_t x = r ^ (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 |
                              uint32_t(p[3]));
            r = m_t[7][x >> 24] ^ m_t[6][(x >> 16) & 0xff] ^ m_t[5][(x >> 8) & 0xff] ^
                m_t[4][x & 0xff] ^ m_t[3][p[4]] ^ m_t[2][p[5]] ^ m_t[1][p[6]] ^ m_t[0][p[7]];
            p += 8;
            n -= 8;
        }
        while (n--)
            r = (r << 8) ^ m_t[0][(r >> 24) ^ *p++];
        m_r = r;
    }

    uint32_t value() const { return m_r; }

private:
    uint32_t m_t[8][256];
    uint32_t m_r = 0;
};

// Copies count bytes from one open file to another.
bool copyBytes(FILE* from, FILE* to, uint64_t count, std::vector<unsigned char>& buf,
               bool& readFailed) {
    readFailed = false;
    while (count > 0) {
        const size_t n = size_t(std::min<uint64_t>(count, buf.size()));
        if (!CKV_Kzip::MyReadFile(from, buf.data(), n)) {
            readFailed = true;
            return false;
        }
        if (!writeAll(to, buf.data(), n))
            return false;
        count -= n;
    }
    return true;
}

// A package opened for reading, past its header.
struct Package {
    FilePtr file;
    unsigned char header[CKV_Kzip::kHeaderSize];
    uint64_t rest = 0;  // the bytes after the header
};

// Opens the package and reads its header: kUnpacked when it has the magic and
// less than 4 GiB after the header, else the code the unpacking fails with.
int openPackage(const QString& path, Package& p) {
    p.file = openRegularForReading(path);
    struct stat st;
    if (!p.file || fstat(fileno(p.file.get()), &st) != 0)
        return CKV_Kzip::kCannotOpen;
    if (st.st_size < CKV_Kzip::kHeaderSize ||
        !CKV_Kzip::MyReadFile(p.file.get(), p.header, CKV_Kzip::kHeaderSize) ||
        le32(p.header) != CKV_Kzip::kMagic)
        return CKV_Kzip::kBadMagic;
    p.rest = uint64_t(st.st_size) - CKV_Kzip::kHeaderSize;
    return p.rest >> 32 ? CKV_Kzip::kBadContent : CKV_Kzip::kUnpacked;
}

}  // namespace

CKV_Kzip::~CKV_Kzip() = default;

QString CKV_Kzip::TempFolder() {
    QString dir = getUncompressDir();
    while (dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    return dir;
}

void CKV_Kzip::BuildTable64(uint64_t polynomial, uint64_t* table) {
    const uint32_t p = uint32_t(polynomial);
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = 0;
        uint32_t d = i << 24;
        for (int bit = 0; bit < 8; ++bit) {
            if ((d ^ r) & 0x80000000u)
                r = (r << 1) ^ p;
            else
                r <<= 1;
            d <<= 1;
        }
        table[i] = r;
    }
}

uint64_t CKV_Kzip::RunCRC32(const unsigned char* data, uint64_t length, uint64_t polynomial) {
    Crc32 crc(polynomial);
    if (data)
        crc.update(data, length);
    return crc.value();
}

bool CKV_Kzip::MyReadFile(FILE* stream, void* buffer, uint64_t count) {
    if (!stream)
        return false;
    if (count == 0)
        return true;
    return fread(buffer, 1, size_t(count), stream) == size_t(count);
}

bool CKV_Kzip::IsSafeRelativeName(const QString& name) {
    if (name.contains(QChar(0)))
        return false;
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')))
        return false;
    QString unified = name;
    unified.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QStringList parts = unified.split(QLatin1Char('/'));
    for (const QString& part : parts)
        if (part == QLatin1String(".."))
            return false;
    return true;
}

bool CKV_Kzip::UnzipFileToFile(const QString& inputPath, const QString& outputPath) {
    FilePtr in = openRegularForReading(inputPath);
    if (!in)
        return false;

    unsigned char header[kStreamHeaderSize];
    if (!MyReadFile(in.get(), header, sizeof header))
        return false;
    const unsigned props = header[0];
    const uint32_t dictSize = le32(header + 1);
    const uint64_t declared = le64(header + 5);
    // The all-ones marker of a stream without a stated size lands here too.
    if (props >= 9 * 5 * 5 || (declared >> 32) != 0)
        return false;
    // Every decoded bit costs at least ~0.02 bits of input (the probability floor
    // of the range coder), so no stream yields more than ~7600 bytes per byte. A
    // size beyond that can never decode; refuse it before the window is allocated.
    struct stat st;
    if (fstat(fileno(in.get()), &st) != 0 || st.st_size < kStreamHeaderSize)
        return false;
    const uint64_t compressed = uint64_t(st.st_size) - kStreamHeaderSize;
    if (declared > compressed * kMaxExpansion + 65536)
        return false;

    lzma_options_lzma options;
    memset(&options, 0, sizeof options);
    options.pb = props / 45;
    options.lp = (props % 45) / 9;
    options.lc = props % 9;
    // liblzma decodes lc + lp up to 4 only; the usual encoders write lc=3, lp=0.
    if (options.lc + options.lp > LZMA_LCLP_MAX)
        return false;
    // A window larger than the whole output is never needed.
    options.dict_size =
        std::max<uint32_t>(LZMA_DICT_SIZE_MIN, std::min<uint64_t>(dictSize, declared));
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options.ext_size_low = uint32_t(declared);
    options.ext_size_high = 0;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&strm, filters) != LZMA_OK)
        return false;
    std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> guard(&strm, lzma_end);

    std::vector<unsigned char> inBuf, outBuf;
    try {
        inBuf.resize(kChunk);
        outBuf.resize(kChunk);
    } catch (const std::bad_alloc&) {
        return false;
    }

    FilePtr out = createFresh(outputPath, 0644);
    if (!out)
        return false;

    bool ok = false;
    bool inputDone = false;
    lzma_action action = LZMA_RUN;
    strm.next_out = outBuf.data();
    strm.avail_out = outBuf.size();
    for (;;) {
        if (strm.avail_in == 0 && !inputDone) {
            const size_t n = fread(inBuf.data(), 1, inBuf.size(), in.get());
            if (n < inBuf.size()) {
                if (ferror(in.get()))
                    break;
                inputDone = true;
                action = LZMA_FINISH;
            }
            strm.next_in = inBuf.data();
            strm.avail_in = n;
        }
        const lzma_ret ret = lzma_code(&strm, action);
        if (strm.avail_out == 0 || ret == LZMA_STREAM_END) {
            if (!writeAll(out.get(), outBuf.data(), outBuf.size() - strm.avail_out))
                break;
            strm.next_out = outBuf.data();
            strm.avail_out = outBuf.size();
        }
        if (ret == LZMA_STREAM_END) {
            ok = strm.total_out == declared;
            break;
        }
        // Anything else is a damaged stream, or one that ends before its stated
        // size (liblzma reports that as LZMA_BUF_ERROR once no progress is made).
        if (ret != LZMA_OK)
            break;
    }
    in.reset();
    if (!finishWriting(out))
        ok = false;
    if (!ok)
        removeFile(outputPath);
    return ok;
}

int CKV_Kzip::Unzip2(const QString& packagePath, const QString& outputDir) {
    qDebug() << "CKV_Kzip::Unzip2 header length:" << kHeaderSize;
    Package opened;
    const int opening = openPackage(packagePath, opened);
    if (opening != kUnpacked)
        return opening;
    FilePtr& package = opened.file;
    const uint32_t magic = le32(opened.header);
    const uint32_t storedCrc = le32(opened.header + 8);
    const uint64_t packedLength = le32(opened.header + 16);
    const uint64_t rest = opened.rest;

    // The temporary files of this unpacking alone, in a folder of their own that
    // goes with them whatever the result: two runs of one user may unpack at once.
    const QString tempParent = TempFolder();
    if (!QDir().mkpath(tempParent))
        return kBadContent;
    QByteArray tempTemplate = fsPath(tempParent + QStringLiteral("/kzip-XXXXXX"));
    if (!mkdtemp(tempTemplate.data()))
        return kBadContent;
    const QString temp = QString::fromUtf8(tempTemplate);
    struct TempRemover {
        QString folder;
        ~TempRemover() {
            for (const char* name : {"/outfile_tmp", "/infile_tmp", "/fileover_tmp"})
                removeFile(folder + QLatin1String(name));
            rmdir(fsPath(folder).constData());
        }
    } tempRemover{temp};
    const QString inTmp = temp + QStringLiteral("/infile_tmp");
    const QString outTmp = temp + QStringLiteral("/outfile_tmp");
    const QString dirTmp = temp + QStringLiteral("/fileover_tmp");

    // One pass over everything after the header: the CRC, the stream into its
    // temporary file and the directory into its own.
    FilePtr inFile = createFresh(inTmp, 0600);
    FilePtr dirFile = createFresh(dirTmp, 0600);
    if (!inFile || !dirFile)
        return kBadContent;
    std::vector<unsigned char> buf;
    std::vector<unsigned char> directory;
    try {
        buf.resize(kChunk);
    } catch (const std::bad_alloc&) {
        return kBadContent;
    }
    Crc32 crc(magic);
    uint64_t done = 0;
    bool writeOk = true;
    while (done < rest) {
        const size_t n = size_t(std::min<uint64_t>(rest - done, buf.size()));
        if (!MyReadFile(package.get(), buf.data(), n))
            return kBadContent;  // the file shrank under us
        crc.update(buf.data(), n);
        const size_t toStream =
            done < packedLength ? size_t(std::min<uint64_t>(n, packedLength - done)) : 0;
        writeOk = writeOk && writeAll(inFile.get(), buf.data(), toStream);
        writeOk = writeOk && writeAll(dirFile.get(), buf.data() + toStream, n - toStream);
        const uint64_t dirPos = done + toStream - packedLength;  // when toStream < n
        if (toStream < n && dirPos < kMaxDirectoryBytes) {
            const size_t keep =
                size_t(std::min<uint64_t>(n - toStream, kMaxDirectoryBytes - dirPos));
            try {
                directory.insert(directory.end(), buf.data() + toStream,
                                 buf.data() + toStream + keep);
            } catch (const std::bad_alloc&) {
                return kBadContent;
            }
        }
        done += n;
    }
    package.reset();
    writeOk = finishWriting(inFile) && writeOk;
    writeOk = finishWriting(dirFile) && writeOk;
    if (crc.value() != storedCrc)
        return kBadCrc;
    if (!writeOk)
        return kBadContent;

    // The container's own structure, checked before anything is decoded or written.
    if (packedLength < kStreamHeaderSize || packedLength > rest)
        return kBadContent;
    std::vector<Entry> entries;
    uint64_t totalSize = 0;
    if (!parseDirectory(directory, entries, totalSize))
        return kBadContent;
    directory.clear();
    directory.shrink_to_fit();
    {
        FilePtr stream = openForReading(inTmp);
        unsigned char streamHeader[kStreamHeaderSize];
        if (!stream || !MyReadFile(stream.get(), streamHeader, sizeof streamHeader))
            return kBadContent;
        const uint64_t declared = le64(streamHeader + 5);
        if ((declared >> 32) != 0 || totalSize > declared)
            return kBadContent;
    }

    if (!UnzipFileToFile(inTmp, outTmp))
        return kBadContent;

    FilePtr data = openForReading(outTmp);
    if (!data)
        return kBadContent;

    // An empty directory would turn every name into a path from the root.
    if (outputDir.isEmpty() && !entries.empty())
        return kCannotCreateOutput;
    FdCloser outputFd;
    for (const Entry& e : entries) {
        if (!isDirectory(outputDir))
            makeDirectory(outputDir);
        if (outputFd.fd < 0)
            outputFd.reset(open(fsPath(outputDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        QString name = QString::fromUtf8(e.name);
        name.replace(QLatin1Char('\\'), QLatin1Char('/'));
        // A name that would lie outside the output directory stops the unpacking.
        if (e.name.contains('\0') || !IsSafeRelativeName(name)) {
            qDebug() << "CKV_Kzip::Unzip2 refused entry name:" << name;
            return kCannotCreateOutput;
        }
        QByteArray leaf;
        FdCloser parent(outputFd.fd < 0 ? -1 : openParentOf(outputFd.fd, name.toUtf8(), leaf));
        if (e.size == 0 && name.endsWith(QLatin1Char('/'))) {
            // An existing directory is no error; a failure shows at the first file in it.
            if (parent.fd >= 0)
                mkdirat(parent.fd, leaf.constData(), 0755);
            continue;
        }
        // A sized entry named like a directory has no file name to write to.
        if (parent.fd < 0 || name.endsWith(QLatin1Char('/'))) {
            qDebug() << "CKV_Kzip::Unzip2 cannot reach the folder of:" << name;
            return kCannotCreateOutput;
        }
        FilePtr out = createFreshAt(parent.fd, leaf, 0644);
        if (!out)
            return kCannotCreateOutput;
        bool readFailed = false;
        bool copied = copyBytes(data.get(), out.get(), e.size, buf, readFailed);
        copied = finishWriting(out) && copied;
        if (!copied) {
            unlinkat(parent.fd, leaf.constData(), 0);
            return readFailed ? kBadContent : kCannotCreateOutput;
        }
    }
    data.reset();
    removeFile(outTmp);
    removeFile(inTmp);
    removeFile(dirTmp);
    return kUnpacked;
}

bool CKV_Kzip::CheckPackage(const QString& packagePath) {
    Package package;
    if (openPackage(packagePath, package) != kUnpacked)
        return false;
    std::vector<unsigned char> buf;
    try {
        buf.resize(kChunk);
    } catch (const std::bad_alloc&) {
        return false;
    }
    Crc32 crc(le32(package.header));
    for (uint64_t done = 0; done < package.rest;) {
        const size_t n = size_t(std::min<uint64_t>(package.rest - done, buf.size()));
        if (!MyReadFile(package.file.get(), buf.data(), n))
            return false;
        crc.update(buf.data(), n);
        done += n;
    }
    return crc.value() == le32(package.header + 8);
}
