/*
 * Supplies random words and GUIDs from the kernel, and longer runs from a twister. The system
 * calls all pass through SystemRandom, which tries getrandom first, then the device for what is
 * left, and ends the process if both fail. KV_Random_GenerateMT draws one system word as the seed,
 * then starts, runs and closes its own context. The two source pointers are shared by all threads
 * without a lock.
 */
#include "kv_random.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>

#include "kv_memory.h"

namespace {

const uint32 kMatrixA = 0x9908B0DF;
const uint32 kUpperMask = 0x80000000;
const uint32 kLowerMask = 0x7FFFFFFF;

// Works on a copy: the state must keep the untempered word, which the next twist reads.
inline uint32 Temper(uint32 y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680;
    y ^= (y << 15) & 0xEFC60000;
    y ^= y >> 18;
    return y;
}

// y joins the top bit of one state word to the low 31 bits of the next; an odd y also mixes in
// kMatrixA.
inline uint32 TwistWord(uint32 y, uint32 far) {
    return far ^ (y >> 1) ^ ((y & 1) ? kMatrixA : 0);
}

void Seed(KV_MTCONTEXT* c, uint32 seed) {
    c->mt[0] = seed;
    // The products wrap modulo 2^32. Adding i keeps a seed of 0 from giving an all-zero state: the
    // first words are 0, 1 and 1812433255.
    for (uint32 i = 1; i < KV_MT_N; ++i)
        c->mt[i] = 1812433253u * (c->mt[i - 1] ^ (c->mt[i - 1] >> 30)) + i;
    // Marks every word as used, so the first KV_Random_MT_Generate twists before it returns
    // anything.
    c->mti = KV_MT_N;
    c->seeded = 1;
}

// The sources that SystemRandom draws from; null is the system's own.
KV_RandomSourceFn s_pGetRandom = nullptr;
const char* s_pRandomDevice = nullptr;

// Interrupted calls are tried again this often before a source counts as failed.
const int kRetries = 100;

ssize_t GetRandom(void* buffer, size_t n) {
    return s_pGetRandom ? s_pGetRandom(buffer, n, 0) : getrandom(buffer, n, 0);
}

// Reads from the random device where getrandom fails.
bool ReadDevice(uint8* p, size_t n) {
    const char* path = s_pRandomDevice ? s_pRandomDevice : "/dev/urandom";
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < kRetries; tries++) {
        fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0 && errno != EINTR)
            return false;
    }
    if (fd < 0)
        return false;
    int interrupts = 0;
    while (n > 0) {
        ssize_t r = read(fd, p, n);
        // The count is not reset by progress: the hundredth interrupted read fails. An end of file
        // fails too, since the buffer would stay partly unfilled.
        if (r < 0 && errno == EINTR && ++interrupts < kRetries)
            continue;
        if (r <= 0) {
            close(fd);
            return false;
        }
        p += r;
        n -= (size_t)r;
    }
    close(fd);
    return true;
}

// Without random bytes a key or a GUID would be predictable: worse than no
// answer, and the callers have no way to say so. Like the crypto libraries,
// the process ends here.
[[noreturn]] void NoRandomBytes() {
    static const char kMessage[] =
        "kvcore: no random bytes from the system (getrandom and the random device failed); "
        "stopping\n";
    // write goes straight to the descriptor, so the message does not depend on a stdio buffer that
    // abort may leave unflushed.
    ssize_t w = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    (void)w;
    abort();
}

// Fills n bytes from the kernel, looping over short results and interrupts;
// ends the process when neither source gives them.
void SystemRandom(void* buffer, size_t n) {
    uint8* p = static_cast<uint8*>(buffer);
    int interrupts = 0;
    while (n > 0) {
        ssize_t r = GetRandom(p, n);
        if (r < 0 && errno == EINTR && ++interrupts < kRetries)
            continue;
        if (r <= 0) {
            // Bytes already received are kept; the device fills only the rest.
            if (!ReadDevice(p, n))
                NoRandomBytes();
            return;
        }
        p += r;
        n -= (size_t)r;
    }
}

}  // namespace

KV_MTCONTEXT* KV_Random_MT_Start(uint32 seed) {
    KV_MTCONTEXT* c = static_cast<KV_MTCONTEXT*>(KVMEM_DefaultAlloc(sizeof(KV_MTCONTEXT), 0));
    if (c)
        Seed(c, seed);
    return c;
}

uint32 KV_Random_MT_Generate(KV_MTCONTEXT* c) {
    if (!c)
        return 0;
    if (static_cast<int32>(c->mti) >= 0 && c->mti < KV_MT_N)
        return Temper(c->mt[c->mti++]);
    // With seeded set, an index past the end just leads to a new twist.
    if (c->mti >= KV_MT_N + 1 && !c->seeded)
        return 0;
    uint32* mt = c->mt;
    int kk = 0;
    // The twist works in place, so the order matters. Words 0 to 391 use old words 456 further on;
    // words 392 to 846 use words 392 back, which are already new. The last word pairs with the new
    // mt[0].
    for (; kk < KV_MT_N - KV_MT_M; ++kk)
        mt[kk] = TwistWord((mt[kk] & kUpperMask) | (mt[kk + 1] & kLowerMask), mt[kk + KV_MT_M]);
    for (; kk < KV_MT_N - 1; ++kk)
        mt[kk] = TwistWord((mt[kk] & kUpperMask) | (mt[kk + 1] & kLowerMask),
                           mt[kk - (KV_MT_N - KV_MT_M)]);
    mt[KV_MT_N - 1] =
        TwistWord((mt[KV_MT_N - 1] & kUpperMask) | (mt[0] & kLowerMask), mt[KV_MT_M - 1]);
    // Word 0 is returned right here, so the next call starts at word 1.
    c->mti = 1;
    return Temper(mt[0]);
}

void KV_Random_MT_Close(KV_MTCONTEXT* c) {
    if (c)
        KVMEM_DefaultFree(c, 0);
}

void KV_Random_GenerateBase(uint32* buffer, int count) {
    if (buffer && count > 0)
        SystemRandom(buffer, static_cast<size_t>(count) * sizeof(uint32));
}

void KV_Random_GenerateCrypto(uint32* buffer, int count) {
    KV_Random_GenerateBase(buffer, count);
}

void KV_Random_GenerateMT(uint32* buffer, int count) {
    if (!buffer || count < 1)
        return;
    uint32 seed;
    // Either fills seed or does not return, so seed is never read unset.
    KV_Random_GenerateBase(&seed, 1);
    KV_MTCONTEXT* c = KV_Random_MT_Start(seed);
    if (!c)
        return;
    for (int i = 0; i < count; ++i)
        buffer[i] = KV_Random_MT_Generate(c);
    KV_Random_MT_Close(c);
}

void KV_Random_SetSystemSources(KV_RandomSourceFn getRandom, const char* devicePath) {
    // Only the pointers are kept: the path string must outlive every later draw.
    s_pGetRandom = getRandom;
    s_pRandomDevice = devicePath;
}

void KV_GUID_CreateV4(uint8* guid) {
    if (!guid)
        return;
    SystemRandom(guid, 16);
    // The high four bits become 4, so 0xAB turns into 0x4B. In octet 8 the top two bits become 10,
    // so 0xFF turns into 0xBF; 122 random bits remain.
    guid[6] = (guid[6] & 0x0F) | 0x40;
    guid[8] = (guid[8] & 0x3F) | 0x80;
}
