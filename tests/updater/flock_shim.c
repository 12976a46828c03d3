/* Preloaded into the updater under test (LD_PRELOAD), to make flock behave as
 * some file systems and some neighbours do:
 *   KV_FLOCK_ENOLCK=1       every flock fails with ENOLCK, as on a network file
 *                           system without a lock service;
 *   KV_FLOCK_SWAP=<prefix>  the first flock of a file whose path begins with the
 *   KV_FLOCK_SWAP_WITH=<p>  prefix first renames <p> onto that path, so that the
 *                           name refers to another file (or link) from then on,
 *                           as when another process replaces it in between.
 * Built without sanitizers, so that it may come before their runtime. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

typedef int (*Flock)(int, int);
static Flock s_real;
static int s_swapped;

__attribute__((constructor)) static void FindReal(void) {
    s_real = (Flock)dlsym(RTLD_NEXT, "flock");
}

int flock(int fd, int operation) {
    const char* enolck = getenv("KV_FLOCK_ENOLCK");
    if (enolck && strcmp(enolck, "1") == 0) {
        errno = ENOLCK;
        return -1;
    }
    const char* prefix = getenv("KV_FLOCK_SWAP");
    const char* with = getenv("KV_FLOCK_SWAP_WITH");
    if (prefix && with && !s_swapped) {
        char link[64], path[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(link, path, sizeof path - 1);
        if (n > 0) {
            path[n] = '\0';
            if (strncmp(path, prefix, strlen(prefix)) == 0) {
                s_swapped = 1;
                rename(with, path);
            }
        }
    }
    if (!s_real) {
        errno = ENOSYS;
        return -1;
    }
    return s_real(fd, operation);
}
