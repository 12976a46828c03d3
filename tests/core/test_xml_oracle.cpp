// The parser against expat (python3's pyexpat) over a corpus made at test
// time and over real XML files that Debian packages install. oracle.py
// states, once, where our lenient reading differs from XML and how its dump
// follows that.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "xml_test_util.h"

using namespace kvxml;

namespace {

std::string CorpusDir() {
    return TempDir() + "/xml-corpus";
}

std::vector<std::string> GeneratedFiles() {
    static std::vector<std::string> files;
    if (!files.empty())
        return files;
    int rc = 0;
    std::string list = Capture(std::string("'") + KV_PYTHON3 + "' '" + FixtureDir() +
                                   "/make_corpus.py' '" + CorpusDir() + "'",
                               &rc);
    EXPECT_EQ(rc, 0) << "make_corpus.py failed";
    std::istringstream ss(list);
    std::string name;
    while (std::getline(ss, name))
        if (!name.empty())
            files.push_back(CorpusDir() + "/" + name);
    return files;
}

std::vector<std::string> DebianFiles() {
    std::vector<std::string> files;
    const char* mime = "/usr/share/mime/packages/freedesktop.org.xml";
    struct stat st;
    if (stat(mime, &st) == 0)
        files.push_back(mime);
    const char* iso = "/usr/share/xml/iso-codes";
    if (DIR* d = opendir(iso)) {
        while (dirent* ent = readdir(d)) {
            std::string n = ent->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".xml") == 0)
                files.push_back(std::string(iso) + "/" + n);
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

void CompareWithExpat(const std::string& path, bool bSave) {
    SCOPED_TRACE(path + (bSave ? " (saveSpaces)" : ""));
    int rc = 0;
    std::string expected = Oracle(path, bSave, &rc);
    ASSERT_EQ(rc, 0) << "oracle failed";
    ASSERT_FALSE(expected.empty());
    std::string data = ReadFile(path);
    CXML_Element* root = ParseText(data, bSave);
    ASSERT_NE(root, nullptr);
    std::string got = Dump(root);
    delete root;
    if (got == expected)
        return;
    // Show the first differing line rather than two whole dumps.
    std::istringstream a(got), b(expected);
    std::string la, lb;
    int line = 1;
    while (std::getline(a, la) && std::getline(b, lb) && la == lb)
        line++;
    FAIL() << "first difference at dump line " << line << "\n  ours:  " << la
           << "\n  expat: " << lb;
}

}  // namespace

TEST(XmlOracle, GeneratedCorpusAgreesWithExpat) {
    std::vector<std::string> files = GeneratedFiles();
    ASSERT_GE(files.size(), 20u);
    for (const std::string& f : files)
        CompareWithExpat(f, false);
}

TEST(XmlOracle, GeneratedCorpusAgreesWithExpatKeepingSpaces) {
    for (const std::string& f : GeneratedFiles())
        CompareWithExpat(f, true);
}

// Some installed files are not well-formed: iso_3166-2.xml has a bare "&"
// in "Enewetak & Ujelang", and iso_3166-3.xml is empty. A bare "&" stays
// literal text for us, so such a file must read as expat reads the same file
// with each bare "&" written as "&amp;". An empty file gives no tree.
TEST(XmlOracle, DebianXmlFilesAgreeWithExpat) {
    std::vector<std::string> files = DebianFiles();
    if (files.empty())
        GTEST_SKIP() << "shared-mime-info and iso-codes are not installed (scripts/deps)";
    int wellFormed = 0;
    for (const std::string& f : files) {
        std::string data = ReadFile(f);
        if (data.empty()) {
            EXPECT_EQ(ParseText(data), nullptr) << f;
            continue;
        }
        int rc = 0;
        Oracle(f, false, &rc);
        if (rc == 0) {
            CompareWithExpat(f, false);
            wellFormed++;
            continue;
        }
        std::string fixed = TempDir() + "/fixed-amp.xml";
        std::string cmd = std::string("'") + KV_PYTHON3 +
                          "' -c 'import re,sys; d=open(sys.argv[1],\"rb\").read(); "
                          "open(sys.argv[2],\"wb\").write(re.sub(rb\"&(?!(amp|lt|gt|quot|apos|"
                          "#[0-9]+|#x[0-9a-fA-F]+);)\", b\"&amp;\", d))' '" +
                          f + "' '" + fixed + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        std::string expected = Oracle(fixed, false, &rc);
        ASSERT_EQ(rc, 0) << f << " is malformed in another way than a bare &";
        CXML_Element* root = ParseText(data);
        EXPECT_EQ(Dump(root), expected) << f;
        delete root;
    }
    EXPECT_GE(wellFormed, 1);
}

// Every way of feeding the parser gives the tree of the buffer form: blocks
// of 1, 2 and 3 bytes through a block reader, and a file read in 32768-byte
// blocks through CXML_DataStmAcc.
TEST(XmlOracle, BlockFormsGiveTheBufferTree) {
    std::vector<std::string> files = GeneratedFiles();
    std::vector<std::string> debian = DebianFiles();
    if (!debian.empty())
        files.push_back(debian.front());
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        std::string data = ReadFile(path);
        for (bool save : {false, true}) {
            CXML_Element* root = ParseText(data, save);
            ASSERT_NE(root, nullptr);
            std::string want = Dump(root);
            delete root;
            // Small blocks on the big real file would only repeat the small ones slowly.
            std::vector<size_t> sizes = {1, 2, 3};
            if (data.size() > 100000)
                sizes = {4093};
            for (size_t block : sizes) {
                ChunkReader reader(data, block);
                int64 parsed = -1;
                CXML_Element* e = CXML_Element::Parse(&reader, save, &parsed);
                EXPECT_EQ(Dump(e), want) << "block size " << block;
                delete e;
            }
            MemFile file(data);
            CXML_Element* e = CXML_Element::Parse(&file, save);
            EXPECT_EQ(Dump(e), want) << "file form";
            delete e;
        }
    }
}
