#pragma once

#include <QString>

#include <cstdint>
#include <cstdio>

// Reader of update packages: a 28-byte header (magic, CRC, packed length), an
// LZMA-alone stream with the contents of every file back to back, and a
// directory of names and sizes. Create one on the stack for each unpacking.
class CKV_Kzip {
public:
    enum {
        kUnpacked = 1,
        kCannotCreateOutput = 0,
        kBadMagic = -1,
        kBadCrc = -2,
        kCannotOpen = -3,
        kBadContent = -4,  // temporary file, damaged stream or malformed container
    };

    static constexpr uint32_t kMagic = 0x19780625;
    static constexpr int kHeaderSize = 28;

    CKV_Kzip() = default;
    virtual ~CKV_Kzip();

    // Verifies the package and unpacks it under outputDir; returns one of the codes
    // above. The temporary files go to a folder of this unpacking's own inside
    // the "uncompress" folder of the working directory, and are removed with it
    // whatever the result.
    int Unzip2(const QString& packagePath, const QString& outputDir);

    // True when the file is a container whose CRC matches: what a download of
    // it left is whole. Nothing is unpacked.
    static bool CheckPackage(const QString& packagePath);

    // Decodes an LZMA-alone file into a raw file. True only when the stream decoded
    // cleanly to exactly the size its header states; otherwise no output is left.
    bool UnzipFileToFile(const QString& inputPath, const QString& outputPath);

    // CRC-32, most significant bit first, initial value 0, no final XOR.
    static uint64_t RunCRC32(const unsigned char* data, uint64_t length, uint64_t polynomial);
    static void BuildTable64(uint64_t polynomial, uint64_t* table);
    // True when all count bytes were read.
    static bool MyReadFile(FILE* stream, void* buffer, uint64_t count);

    // True for a name that stays inside the directory it is joined to: not empty,
    // not absolute, no ".." component (with "/" or "\" as separators), no NUL.
    static bool IsSafeRelativeName(const QString& name);

    // Where the temporary files' folders go: the working directory + "/uncompress".
    static QString TempFolder();
};
