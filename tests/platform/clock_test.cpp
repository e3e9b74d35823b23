#include <gtest/gtest.h>

#include <ctime>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "tests/platform/filefixtures.h"

using namespace platform;

TEST(Clock, FakeClockMovesOnlyWhenTold) {
    FakeClock fake(5000, WallTime{2024, 12, 31, 23, 59, 58, 0, 0});
    ScopedClock use(&fake);
    EXPECT_EQ(TickCount(), 5000u);
    Sleep(1500);
    EXPECT_EQ(TickCount(), 6500u);
    WallTime w = Now();
    EXPECT_EQ(w.Year, 2024);
    EXPECT_EQ(w.Second, 59);
    EXPECT_EQ(w.Millisecond, 500);
    fake.Advance(1000);
    w = Now();
    EXPECT_EQ(w.Year, 2025);
    EXPECT_EQ(w.Month, 1);
    EXPECT_EQ(w.Day, 1);
    EXPECT_EQ(w.Hour, 0);
    EXPECT_EQ(w.Second, 0);
    EXPECT_EQ(w.DayOfWeek, 3);  // 2025-01-01 was a Wednesday
}

TEST(Clock, TicksAreSixtyFourBits) {
    FakeClock fake(0xFFFFFF00ull);
    ScopedClock use(&fake);
    Sleep(0x200);
    EXPECT_EQ(TickCount(), 0x100000100ull);
}

TEST(Clock, ScopedClockRestoresTheSystemClock) {
    {
        FakeClock fake(1);
        ScopedClock use(&fake);
        EXPECT_EQ(TickCount(), 1u);
    }
    EXPECT_GT(TickCount(), 1000u);
}

namespace {
// The instant of a date and time in UTC.
int64_t Utc(const WallTime& w) { return WallToEpochMs(w); }

void ExpectSameTime(const WallTime& got, const WallTime& want) {
    EXPECT_EQ(got.Year, want.Year);
    EXPECT_EQ(got.Month, want.Month);
    EXPECT_EQ(got.Day, want.Day);
    EXPECT_EQ(got.Hour, want.Hour);
    EXPECT_EQ(got.Minute, want.Minute);
    EXPECT_EQ(got.Second, want.Second);
    EXPECT_EQ(got.Millisecond, want.Millisecond);
}
}  // namespace

TEST(Clock, WallConversionRoundTrips) {
    for (WallTime w : {WallTime{2000, 2, 29, 12, 30, 15, 250, 0}, WallTime{1999, 12, 31, 23, 59, 59, 999, 0},
                       WallTime{2038, 1, 19, 3, 14, 8, 0, 0}}) {
        ExpectSameTime(EpochMsToWall(WallToEpochMs(w)), w);
    }
}

// A clock tells its present instant and the local date and time of that instant, in step, through
// the changes to and from daylight saving time (Central European zone: 31 March 2024, 02:00 CET
// became 03:00 CEST; 27 October 2024, 03:00 CEST became 02:00 CET).
TEST(Clock, TheInstantAndTheLocalTimeGoTogether) {
    ScopedZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    struct Step {
        uint64_t advanceMs;
        WallTime local;
        int64_t instant;
    };
    struct Case {
        const char* name;
        WallTime start;
        std::vector<Step> steps;
    } cases[] = {
        {"into summer time",
         {2024, 3, 31, 1, 59, 59, 0, 0},
         {{0, {2024, 3, 31, 1, 59, 59, 0, 0}, Utc({2024, 3, 31, 0, 59, 59, 0, 0})},
          {1000, {2024, 3, 31, 3, 0, 0, 0, 0}, Utc({2024, 3, 31, 1, 0, 0, 0, 0})}}},
        {"out of summer time, the local hour from 02:00 twice",
         {2024, 10, 27, 1, 30, 0, 0, 0},
         {{0, {2024, 10, 27, 1, 30, 0, 0, 0}, Utc({2024, 10, 26, 23, 30, 0, 0, 0})},
          {3600000, {2024, 10, 27, 2, 30, 0, 0, 0}, Utc({2024, 10, 27, 0, 30, 0, 0, 0})},
          {3600000, {2024, 10, 27, 2, 30, 0, 0, 0}, Utc({2024, 10, 27, 1, 30, 0, 0, 0})},
          {3600000, {2024, 10, 27, 3, 30, 0, 0, 0}, Utc({2024, 10, 27, 2, 30, 0, 0, 0})}}},
        // A local time given twice stands for its earlier instant.
        {"started in the repeated hour", {2024, 10, 27, 2, 30, 0, 0, 0},
         {{0, {2024, 10, 27, 2, 30, 0, 0, 0}, Utc({2024, 10, 27, 0, 30, 0, 0, 0})}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock fake(1000, c.start);
        for (const Step& s : c.steps) {
            fake.Advance(s.advanceMs);
            EXPECT_EQ(fake.EpochMs(), s.instant);
            ExpectSameTime(fake.Now(), s.local);
        }
        // A fast clock started at that local time is at the same instant.
        FastClock fast(1, c.start);
        const int64_t first = fast.EpochMs();
        const WallTime local = fast.Now();
        const int64_t last = fast.EpochMs();
        EXPECT_GE(first, c.steps[0].instant);
        EXPECT_GE(LocalToEpochMs(local), first);
        EXPECT_LE(LocalToEpochMs(local), last);
    }
}

// The system clock's instant is the system's time; a clock that tells only a local time has the
// instant of that local time.
TEST(Clock, TheSystemsInstantAndADerivedOne) {
    const int64_t before = static_cast<int64_t>(std::time(nullptr)) * 1000;
    SystemClock system;
    const int64_t now = system.EpochMs();
    const int64_t after = static_cast<int64_t>(std::time(nullptr)) * 1000 + 999;
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);

    ScopedZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    struct LocalOnly : Clock {
        uint64_t NowMs() override { return 0; }
        void SleepMs(uint64_t) override {}
        WallTime Now() override { return {2024, 7, 1, 12, 0, 0, 250, 1}; }
    } localOnly;
    EXPECT_EQ(localOnly.EpochMs(), Utc({2024, 7, 1, 10, 0, 0, 250, 0}));
}
