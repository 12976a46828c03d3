/*
 * Fills calendar records from a gettimeofday reading split by gmtime_r or localtime_r, and
 * converts milliseconds for sleeping. The two plain getters share one filler and differ in the
 * breakdown function they hand it; the zoned getter also needs the UTC offset, so it fills its own
 * record.
 */
#include "kv_time.h"

#include <errno.h>
#include <string.h>
#include <sys/time.h>

namespace {

// Now, broken down by gmtime_r or localtime_r; the microseconds beside it.
long BreakDownNow(struct tm& t, struct tm* (*breakDown)(const time_t*, struct tm*)) {
    // One reading supplies seconds and microseconds, so the milliseconds belong to the same second
    // as the other fields.
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    time_t secs = tv.tv_sec;
    breakDown(&secs, &t);
    return (long)tv.tv_usec;
}

void FillNow(KV_TIMEFIELDS* p, struct tm* (*breakDown)(const time_t*, struct tm*)) {
    if (!p)
        return;
    struct tm t;
    long usec = BreakDownNow(t, breakDown);
    p->wYear = (uint16)(t.tm_year + 1900);
    p->wMonth = (uint16)(t.tm_mon + 1);
    p->wDayOfWeek = (uint16)t.tm_wday;
    p->wDay = (uint16)t.tm_mday;
    p->wHour = (uint16)t.tm_hour;
    p->wMinute = (uint16)t.tm_min;
    p->wSecond = (uint16)t.tm_sec;
    p->wMilliseconds = (uint16)(usec / 1000);
}

}  // namespace

void KV_Time_GetSystemTime(KV_TIMEFIELDS* pTime) {
    FillNow(pTime, gmtime_r);
}

void KV_Time_GetLocalTime(KV_TIMEFIELDS* pTime) {
    FillNow(pTime, localtime_r);
}

uint32 KV_Time_GetClock() {
    // POSIX fixes CLOCKS_PER_SEC at 1000000, so dividing by 1000 gives milliseconds; the 32-bit
    // result wraps after about 49.7 days of processor time.
    return (uint32)((uint64)clock() / 1000);
}

struct timespec KVCRT_MillisecondsToTimespec(uint32 milliseconds) {
    uint64 usec = (uint64)milliseconds * 1000;
    struct timespec ts;
    ts.tv_sec = (time_t)(usec / 1000000);
    ts.tv_nsec = (long)(usec % 1000000) * 1000;
    return ts;
}

int32 KV_Time_Sleep(uint32 milliseconds) {
    struct timespec left = KVCRT_MillisecondsToTimespec(milliseconds);
    // nanosleep writes the unslept time back into left, so a retry does not start the whole delay
    // again.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    return 0;
}

void KVCRT_GetCurrentSystemTime(KV_ZONEDTIME* pTime) {
    if (!pTime)
        return;
    memset(pTime, 0, sizeof(*pTime));
    // POSIX does not require localtime_r to load the time zone itself.
    tzset();
    struct tm t;
    long usec = BreakDownNow(t, localtime_r);
    pTime->wYear = (uint16)(t.tm_year + 1900);
    pTime->wMonth = (uint16)(t.tm_mon + 1);
    pTime->wDay = (uint16)t.tm_mday;
    pTime->wDayOfWeek = (uint16)t.tm_wday;
    pTime->wHour = (uint16)t.tm_hour;
    pTime->wMinute = (uint16)t.tm_min;
    pTime->wSecond = (uint16)t.tm_sec;
    pTime->wMilliseconds = (uint16)(usec / 1000);
    // The offset of this very reading: it includes daylight time, which the
    // standard offset in `timezone` does not.
    long off = t.tm_gmtoff;
    pTime->tzHour = (int32)(off / 3600);
    // Taken from the magnitude, so that -12600 seconds gives hour -3 and minute 30.
    long rest = (off < 0 ? -off : off) % 3600;
    pTime->tzMinute = (uint16)(rest / 60);
}
