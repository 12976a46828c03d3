// Calendar time, zone offsets, the processor clock and sleeping, checked
// against date(1) and python3's datetime.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include <string>

#include "base_tools.h"
#include "kv_time.h"

using kvtest::RunCapture;
using kvtest::RunPython;

namespace {

// Sets the zone for one scope and restores the former state at its end. TZ belongs to the whole
// process, so instances must nest and other threads must not read the time zone meanwhile.
class ScopedTZ {
public:
    explicit ScopedTZ(const char* tz) {
        const char* old = getenv("TZ");
        // Remembers whether TZ existed at all, because an empty TZ and a missing one mean
        // different zones.
        m_Had = old != nullptr;
        if (old)
            m_Old = old;
        // The old value is copied before this call, since setenv may invalidate the pointer from
        // getenv. The tzset that follows is needed because localtime_r is not required to reread
        // TZ.
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTZ() {
        if (m_Had)
            setenv("TZ", m_Old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_Had;
    std::string m_Old;
};

// Reads the fields as UTC whatever TZ says, so two records of local time can be subtracted
// directly. struct tm counts years from 1900 and months from 0: January 2024 becomes 124 and 0.
int64 FieldsToEpoch(int y, int mo, int d, int h, int mi, int s) {
    struct tm t;
    memset(&t, 0, sizeof(t));
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return (int64)timegm(&t);
}

// The monotonic clock does not jump when the calendar time is set, so differences are true
// durations.
double Monotonic() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Has to exist although it does nothing: the default action of SIGALRM would end the process, and
// an ignored signal would not interrupt the sleep.
void OnAlarm(int) {}

}  // namespace

TEST(Time, ZoneOffsetsAgreeWithDate) {
    struct Case {
        const char* tz;
        int hours;
        int minutes;
    } cases[] = {
        {"IST-5:30", 5, 30},
        {"NST3:30", -3, 30},
        // Daylight time all year: the standard offset says 1 hour.
        {"XST-1XDT,0/0,J365/25", 2, 0},
        // Half an hour west: the sign cannot show in zero hours.
        {"HWT0:30", 0, 30},
        {"UTC0", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tz);
        std::string z = RunCapture(std::string("TZ='") + c.tz + "' date +%z");
        ASSERT_GE(z.size(), 5u);
        int sign = z[0] == '-' ? -1 : 1;
        // "-0330" gives -(3 * 60 + 30) = -210. Division truncates toward zero, so the hours are -3
        // and the minutes 30; "-0030" gives 0 and 30, without a sign.
        int total = sign * (atoi(z.substr(1, 2).c_str()) * 60 + atoi(z.substr(3, 2).c_str()));
        // The table is first checked against date, so a mismatch here points to the zone string or
        // the system and not to the runtime.
        EXPECT_EQ(total / 60, c.hours);
        EXPECT_EQ(abs(total) % 60, c.minutes);

        // Set only after date has run with its own TZ, and undone at the end of each round.
        ScopedTZ tz(c.tz);
        KV_ZONEDTIME zt;
        KVCRT_GetCurrentSystemTime(&zt);
        EXPECT_EQ(zt.tzHour, total / 60);
        EXPECT_EQ(zt.tzMinute, abs(total) % 60);
    }
    ScopedTZ tz("XST-1XDT,0/0,J365/25");
    // The C library's timezone counts seconds west of UTC, so -3600 is one hour east, although two
    // hours are in effect.
    EXPECT_EQ(timezone, -3600);  // what the standard offset would have given
    KVCRT_GetCurrentSystemTime(nullptr);
}

TEST(Time, UtcFieldsAndWeekdayAgreeWithPython) {
    KV_TIMEFIELDS t;
    // Filling with 0xFF makes a field that is never written show up as 65535, which the checks on
    // weekday and milliseconds reject.
    memset(&t, 0xFF, sizeof(t));
    KV_Time_GetSystemTime(&t);
    KV_Time_GetSystemTime(nullptr);
    char args[128];
    snprintf(args, sizeof args, "%d, %d, %d, %d, %d, %d", t.wYear, t.wMonth, t.wDay, t.wHour,
             t.wMinute, t.wSecond);
    int status = 0;
    std::string out = RunPython(std::string("import datetime\n"
                                            "ours = datetime.datetime(") +
                                    args +
                                    ", tzinfo=datetime.timezone.utc)\n"
                                    "now = datetime.datetime.now(datetime.timezone.utc)\n"
                                    "print(int(abs((now - ours).total_seconds())), "
                                    "ours.isoweekday() % 7)\n",
                                &status);
    ASSERT_EQ(status, 0) << out;
    int diff = -1, weekday = -1;
    ASSERT_EQ(sscanf(out.c_str(), "%d %d", &diff, &weekday), 2) << out;
    // Two seconds allow for the start of Python between the two clock readings. In the script,
    // isoweekday() % 7 turns Sunday from 7 into 0.
    EXPECT_LE(diff, 2);
    EXPECT_EQ(t.wDayOfWeek, weekday);
    EXPECT_LT(t.wMilliseconds, 1000);
}

TEST(Time, LocalFieldsAndTheirTwoOrders) {
    ScopedTZ tz("IST-5:30");
    KV_TIMEFIELDS u, l;
    KV_ZONEDTIME z;
    KV_Time_GetSystemTime(&u);
    KV_Time_GetLocalTime(&l);
    KVCRT_GetCurrentSystemTime(&z);
    int64 ue = FieldsToEpoch(u.wYear, u.wMonth, u.wDay, u.wHour, u.wMinute, u.wSecond);
    int64 le = FieldsToEpoch(l.wYear, l.wMonth, l.wDay, l.wHour, l.wMinute, l.wSecond);
    int64 ze = FieldsToEpoch(z.wYear, z.wMonth, z.wDay, z.wHour, z.wMinute, z.wSecond);
    // IST-5:30 is 5 * 3600 + 30 * 60 = 19800 seconds ahead of UTC. The slack of 2 covers the time
    // between the separate readings.
    EXPECT_LE(llabs(le - ue - 19800), 2);
    EXPECT_LE(llabs(ze - le), 2);
    // Day of month and day of week sit in opposite orders in the two records.
    time_t now = (time_t)le;
    struct tm g;
    // le already holds local fields counted as if they were UTC, so gmtime_r gives them back
    // without adding the offset twice.
    gmtime_r(&now, &g);
    EXPECT_EQ(l.wDay, g.tm_mday);
    EXPECT_EQ(l.wDayOfWeek, g.tm_wday);
    const uint16* zf = &z.wYear;
    const uint16* lf = &l.wYear;
    // Counted in 16-bit fields from wYear, places 2 and 3 hold the two days, so each must match
    // the other place in the other record.
    EXPECT_EQ(zf[2], lf[3]);
    EXPECT_EQ(zf[3], lf[2]);
}

TEST(Time, SleepConversionIsSixtyFourBit) {
    struct Case {
        uint32 ms;
        long sec;
        long nsec;
    } cases[] = {
        {0, 0, 0},
        {999, 0, 999000000},
        {4294967, 4294, 967000000},
        // 4294968 ms is 4294968000 us, past 32 bits.
        {4294968, 4294, 968000000},
        {0xFFFFFFFFu, 4294967, 295000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        // 4294967 and 4294968 ms lie on either side of the point where microseconds outgrow 32
        // bits. The largest input, 4294967295 ms, splits into 4294967 s and 295 ms.
        struct timespec ts = KVCRT_MillisecondsToTimespec(c.ms);
        EXPECT_EQ(ts.tv_sec, c.sec);
        EXPECT_EQ(ts.tv_nsec, c.nsec);
    }
}

TEST(Time, SleepResumesAfterASignal) {
    struct sigaction sa, old;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = OnAlarm;  // no SA_RESTART: nanosleep returns EINTR
    sigaction(SIGALRM, &sa, &old);
    struct itimerval it;
    memset(&it, 0, sizeof(it));
    // The interval stays zero, so the alarm fires once, about 10 ms into the 60 ms sleep.
    it.it_value.tv_usec = 10000;
    setitimer(ITIMER_REAL, &it, nullptr);
    double start = Monotonic();
    EXPECT_EQ(KV_Time_Sleep(60), 0);
    // A sleep that gave up at the signal would last about 10 ms. The missing millisecond leaves
    // room for clock granularity.
    EXPECT_GE(Monotonic() - start, 0.059);
    sigaction(SIGALRM, &old, nullptr);
}

TEST(Time, ClockIsProcessorMilliseconds) {
    uint32 before = KV_Time_GetClock();
    clock_t c0 = clock();
    volatile uint64 x = 0;
    // Burns 30 ms of processor time, as clock() counts microseconds here. Sleeping would not
    // advance it, and the volatile variable keeps the loop's work from being removed.
    while (clock() - c0 < 30000)
        x = x + 1;
    uint32 after = KV_Time_GetClock();
    // One millisecond less than was burned, as slack for the conversion to whole milliseconds.
    EXPECT_GE(after - before, 29u);
    EXPECT_LE(llabs((int64)KV_Time_GetClock() - (int64)(clock() / 1000)), 2);
}
