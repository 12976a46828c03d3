/* Preloaded into a process under test (LD_PRELOAD): every name that the
 * process asks the resolver for through getaddrinfo, the call Qt's host
 * lookup makes, is appended as a line to the file that KV_LOOKUP_LOG names;
 * then the real resolver answers. Built without sanitizers, so that it may
 * come before their runtime. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>

typedef int (*GetAddrInfo)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
static GetAddrInfo s_real;

__attribute__((constructor)) static void FindReal(void) {
    s_real = (GetAddrInfo)dlsym(RTLD_NEXT, "getaddrinfo");
}

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                struct addrinfo** res) {
    const char* path = getenv("KV_LOOKUP_LOG");
    if (node && path) {
        FILE* f = fopen(path, "a");
        if (f) {
            fprintf(f, "%s\n", node);
            fclose(f);
        }
    }
    if (!s_real)
        return EAI_SYSTEM;
    return s_real(node, service, hints, res);
}
