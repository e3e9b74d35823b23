#include <gtest/gtest.h>

#include <thread>

#include "platform/clock.h"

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

TEST(Clock, WallConversionRoundTrips) {
    for (WallTime w : {WallTime{2000, 2, 29, 12, 30, 15, 250, 0}, WallTime{1999, 12, 31, 23, 59, 59, 999, 0},
                       WallTime{2038, 1, 19, 3, 14, 8, 0, 0}}) {
        WallTime r = EpochMsToWall(WallToEpochMs(w));
        EXPECT_EQ(r.Year, w.Year);
        EXPECT_EQ(r.Month, w.Month);
        EXPECT_EQ(r.Day, w.Day);
        EXPECT_EQ(r.Hour, w.Hour);
        EXPECT_EQ(r.Minute, w.Minute);
        EXPECT_EQ(r.Second, w.Second);
        EXPECT_EQ(r.Millisecond, w.Millisecond);
    }
}
