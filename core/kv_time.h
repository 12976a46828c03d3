// Calendar time, the processor clock and sleeping.
#ifndef KV_TIME_H
#define KV_TIME_H

#include <time.h>

#include "kv_base.h"

// Day of week comes third here, before day of month.
struct KV_TIMEFIELDS {
    uint16 wYear;
    uint16 wMonth;
    uint16 wDayOfWeek;  // 0 = Sunday
    uint16 wDay;
    uint16 wHour;
    uint16 wMinute;
    uint16 wSecond;
    uint16 wMilliseconds;
};

// Local time with its offset from UTC. Day of month comes third here.
struct KV_ZONEDTIME {
    uint16 wYear;
    uint16 wMonth;
    uint16 wDay;
    uint16 wDayOfWeek;
    uint16 wHour;
    uint16 wMinute;
    uint16 wSecond;
    uint16 wMilliseconds;
    int32 tzHour;     // whole hours, positive east of UTC
    uint16 tzMinute;  // the rest of the offset, never negative
};

void KV_Time_GetSystemTime(KV_TIMEFIELDS* pTime);
void KV_Time_GetLocalTime(KV_TIMEFIELDS* pTime);
// Processor time in milliseconds.
uint32 KV_Time_GetClock();
// Sleeps the whole time, resuming after signals; returns 0.
int32 KV_Time_Sleep(uint32 milliseconds);

void KVCRT_GetCurrentSystemTime(KV_ZONEDTIME* pTime);
// The sleep's conversion, computed in 64 bits.
struct timespec KVCRT_MillisecondsToTimespec(uint32 milliseconds);

#endif  // KV_TIME_H
