// The twister against the standard library's engine with the same
// parameters, GUIDs read by python3's uuid, the process-wide rand state left
// alone, and the end of the process when the system gives no random bytes.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base_tools.h"
#include "kv_random.h"

namespace {

// Tempering and seeding constants are those of the common MT19937, but the state has 848 words and
// the middle offset is 456 instead of 624 and 397, so std::mt19937 itself could not serve as the
// reference.
typedef std::mersenne_twister_engine<uint32_t, 32, 848, 456, 31, 0x9908B0DF, 11, 0xFFFFFFFF, 7,
                                     0x9D2C5680, 15, 0xEFC60000, 18, 1812433253>
    Engine848;

TEST(Random, TwisterMatchesTheStandardEngine) {
    KV_MTCONTEXT* c = KV_Random_MT_Start(5489);
    ASSERT_NE(c, nullptr);
    // An index equal to the state size means that the block is used up: the first draw has to
    // build a new block, returns its word 0 and leaves the index at 1.
    EXPECT_EQ(c->mti, 848u);
    EXPECT_EQ(c->seeded, 1u);
    EXPECT_EQ(KV_Random_MT_Generate(c), 386868661u);
    EXPECT_EQ(c->mti, 1u);
    EXPECT_EQ(KV_Random_MT_Generate(c), 1437503590u);
    EXPECT_EQ(KV_Random_MT_Generate(c), 1110257047u);
    KV_Random_MT_Close(c);

    // Zero and the largest seed are the ends of the range.
    for (uint32 seed : {0u, 1u, 5489u, 0xFFFFFFFFu}) {
        Engine848 ref(seed);
        KV_MTCONTEXT* m = KV_Random_MT_Start(seed);
        ASSERT_NE(m, nullptr);
        int mismatches = 0;
        // A million words go through the 848-word block more than 1179 times, so the wrap between
        // blocks is well covered. The loop gives up after five mismatches, because a wrong word
        // usually means that the rest are wrong as well.
        for (int i = 0; i < 1000000 && mismatches < 5; ++i) {
            uint32 want = ref();
            uint32 got = KV_Random_MT_Generate(m);
            if (got != want) {
                ++mismatches;
                ADD_FAILURE() << "seed " << seed << " word " << i << ": " << got << " != " << want;
            }
        }
        KV_Random_MT_Close(m);
    }
    // A null context yields 0 instead of a crash.
    EXPECT_EQ(KV_Random_MT_Generate(nullptr), 0u);
}

TEST(Random, SystemWordsFillWhatIsAsked) {
    // The 64 words in the middle are drawn; the first and last are guards that must stay 0.
    uint32 words[66];
    memset(words, 0, sizeof(words));
    KV_Random_GenerateBase(words + 1, 64);
    KV_Random_GenerateCrypto(words + 1, 0);
    // A negative count means nothing to do. Taken as a huge unsigned number it would run over the
    // guard at the end.
    KV_Random_GenerateMT(words + 1, -1);
    EXPECT_EQ(words[0], 0u);
    EXPECT_EQ(words[65], 0u);
    std::vector<uint32> a(words + 1, words + 65);
    std::sort(a.begin(), a.end());
    // Among 64 words there are 2016 pairs, so a chance repeat comes about once in two million
    // runs.
    EXPECT_EQ(std::unique(a.begin(), a.end()), a.end()) << "64 random words with a repeat";

    uint32 b[2] = {0, 0}, m[2] = {0, 0};
    KV_Random_GenerateCrypto(b, 2);
    KV_Random_GenerateMT(m, 2);
    // One zero word is possible by chance, so the check fails only when both are zero.
    EXPECT_TRUE(b[0] || b[1]);
    EXPECT_TRUE(m[0] || m[1]);
}

// The same seed is used for two runs of rand(), the second with every kind of draw in between. A
// draw that called rand() or srand() would shift or restart the second sequence.
TEST(Random, RandSequenceIsLeftAlone) {
    srand(1);
    std::vector<int> plain;
    for (int i = 0; i < 20; ++i)
        plain.push_back(rand());
    srand(1);
    std::vector<int> mixed;
    uint32 words[4];
    uint8 guid[16];
    for (int i = 0; i < 20; ++i) {
        KV_Random_GenerateBase(words, 4);
        KV_Random_GenerateCrypto(words, 4);
        KV_Random_GenerateMT(words, 4);
        KV_GUID_CreateV4(guid);
        mixed.push_back(rand());
    }
    EXPECT_EQ(mixed, plain);
}

TEST(Random, GuidsAreVersion4AndDistinct) {
    const int kCount = 1000000;
    std::vector<std::string> all;
    all.reserve(kCount);
    uint8 g[16];
    for (int i = 0; i < kCount; ++i) {
        KV_GUID_CreateV4(g);
        // The high half of byte 6 holds the version, and the top two bits of byte 8 hold the
        // variant, binary 10, so that byte lies between 0x80 and 0xBF.
        ASSERT_EQ(g[6] >> 4, 4);
        ASSERT_EQ(g[8] >> 6, 2);
        // The length is given because a GUID may contain zero bytes.
        all.emplace_back(reinterpret_cast<char*>(g), 16);
    }
    // Sorting a copy brings equal GUIDs side by side for unique and leaves the original order for
    // the python step.
    std::vector<std::string> sorted = all;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());

    // A sample of 2000 is enough for the outside reading, as the loop above has checked the same
    // bits on all of them; at 33 characters each it already makes 66,000 characters of script.
    std::string script = "import uuid\nfor h in '''";
    for (int i = 0; i < 2000; ++i)
        script += kvtest::Hex(all[i].data(), 16) + " ";
    script +=
        "'''.split():\n"
        "    u=uuid.UUID(hex=h)\n"
        "    print(u.version, u.variant==uuid.RFC_4122)\n";
    int status = 0;
    std::vector<std::string> lines = kvtest::SplitLines(kvtest::RunPython(script, &status));
    ASSERT_EQ(status, 0);
    ASSERT_EQ(lines.size(), 2000u);
    for (const std::string& l : lines)
        ASSERT_EQ(l, "4 True");
}

// Sources made to fail, for the child processes of the tests below.
ssize_t MissingGetRandom(void*, size_t, unsigned int) {
    // ENOSYS is what a kernel without the call reports.
    errno = ENOSYS;
    return -1;
}
ssize_t InterruptedGetRandom(void*, size_t, unsigned int) {
    // This one never succeeds, so a caller that retried on EINTR without a limit would hang here.
    errno = EINTR;
    return -1;
}

// Draws with every function that takes system bytes; a draw that returns
// prints what it got and exits with 0.
void DrawAndShow(void (*draw)(uint8* out)) {
    uint8 out[16];
    memset(out, 0, sizeof out);
    draw(out);
    fprintf(stderr, "drew %s\n", kvtest::Hex(out, sizeof out).c_str());
    // Leaves without running exit handlers; the line above is out already, since stderr is
    // unbuffered.
    _exit(0);
}

// Every entry fills the same 16 bytes, either as four words or as one GUID, so the tests can treat
// them alike. Lambdas without captures convert to the plain function pointers stored here.
const struct Draw {
    const char* name;
    void (*draw)(uint8* out);
} kDraws[] = {
    {"base", [](uint8* out) { KV_Random_GenerateBase(reinterpret_cast<uint32*>(out), 4); }},
    {"crypto", [](uint8* out) { KV_Random_GenerateCrypto(reinterpret_cast<uint32*>(out), 4); }},
    {"twister", [](uint8* out) { KV_Random_GenerateMT(reinterpret_cast<uint32*>(out), 4); }},
    {"guid", [](uint8* out) { KV_GUID_CreateV4(out); }},
};

// With getrandom failing (missing, or interrupted past the retries) and the
// device missing, each draw ends the process with the message and never
// returns; the zeros it once handed out would show in the "drew" line.
TEST(RandomDeathTest, NoSystemSourceEndsTheProcess) {
    // In this style the child starts the test binary afresh instead of going on from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (KV_RandomSourceFn fn : {MissingGetRandom, InterruptedGetRandom}) {
        for (const Draw& d : kDraws) {
            SCOPED_TRACE(std::string(d.name) +
                         (fn == MissingGetRandom ? " missing" : " interrupted"));
            // The sources are replaced inside the child, so the parent and the later tests keep
            // the real ones. A draw that returned would exit with 0, which does not match the
            // expected signal.
            EXPECT_EXIT(
                {
                    KV_Random_SetSystemSources(fn, "/nonexistent/urandom");
                    DrawAndShow(d.draw);
                },
                ::testing::KilledBySignal(SIGABRT),
                "kvcore: no random bytes from the system \\(getrandom and the random device "
                "failed\\); stopping");
        }
    }
}

// Where only getrandom fails, the device gives the bytes.
TEST(RandomDeathTest, DeviceServesWhenGetrandomFails) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Draw& d : kDraws) {
        SCOPED_TRACE(d.name);
        // Two draws that differ exit with 3 and equal ones with 4. Neither is 0, so an ordinary
        // exit cannot pass for success, and a device read that left constant bytes would show as
        // 4.
        EXPECT_EXIT(
            {
                KV_Random_SetSystemSources(MissingGetRandom, nullptr);
                uint8 a[16];
                uint8 b[16];
                d.draw(a);
                d.draw(b);
                _exit(memcmp(a, b, sizeof a) != 0 ? 3 : 4);
            },
            ::testing::ExitedWithCode(3), "");
    }
}

}  // namespace
