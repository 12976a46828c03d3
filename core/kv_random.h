// Random numbers and version-4 GUIDs. The system words come from the kernel's
// generator (getrandom); the twister is a Mersenne Twister with a state of 848
// words, seeded like MT19937 but twisted with its own middle offset.
#ifndef KV_RANDOM_H
#define KV_RANDOM_H

#include <sys/types.h>

#include "kv_base.h"

#define KV_MT_N 848
#define KV_MT_M 456

// One twister; it has no lock and belongs to one thread at a time.
struct KV_MTCONTEXT {
    uint32 mti;     // the next word to return, 0..848
    uint32 seeded;  // 1 once seeded
    uint32 mt[KV_MT_N];
};

// Null when the record cannot be allocated; the first word comes after a full twist.
KV_MTCONTEXT* KV_Random_MT_Start(uint32 seed);
uint32 KV_Random_MT_Generate(KV_MTCONTEXT* context);
void KV_Random_MT_Close(KV_MTCONTEXT* context);

// The system's words and octets come from getrandom(2), and from
// /dev/urandom when that fails. When both fail (after a bounded number of
// tries of an interrupted call) the process ends with a message on standard
// error: these functions never hand out bytes that are not random.

// count words from a twister seeded by one system word; below 1 writes nothing.
void KV_Random_GenerateMT(uint32* buffer, int count);
// count words from the kernel's generator. Neither touches srand/rand.
void KV_Random_GenerateBase(uint32* buffer, int count);
void KV_Random_GenerateCrypto(uint32* buffer, int count);

// 16 random octets with the version (4) and variant (RFC 4122) bits set.
void KV_GUID_CreateV4(uint8* guid);

// Replaces the two system sources (a function called like getrandom(2), and
// the device's path); null restores the system's own. For tests, which make
// both fail in a child process; set before any thread draws.
typedef ssize_t (*KV_RandomSourceFn)(void* buffer, size_t length, unsigned int flags);
void KV_Random_SetSystemSources(KV_RandomSourceFn getRandom, const char* devicePath);

#endif  // KV_RANDOM_H
