/*
 * Keeps the process-wide clock and the conversions between instants and dates. One atomic pointer
 * holds the installed Clock and falls back to a never-destroyed SystemClock; TickCount, Sleep and
 * Now all go through it. WallToEpochMs and EpochMsToWall count days in the proleptic Gregorian
 * calendar with no time zone, while LocalToEpochMs and EpochMsToLocal use mktime and localtime_r
 * for the process's zone. FastClock scales real steady time by a factor, and FakeClock moves only
 * through SleepMs, Advance and SetWall, with its fields guarded by one mutex.
 */
#include "platform/clock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace platform {
namespace {

uint64_t SteadyMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

int64_t SystemEpochMs() {
    using namespace std::chrono;
    return static_cast<int64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Counting years from March puts the leap day last. For 1970-01-01: y becomes 1969, era 4, yoe
    // 369, doy 306, doe 135080, and 4*146097+135080-719468 gives 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The system clock is never destroyed: a thread of the process (the driver's monitor) may sleep on
// it or read it while the process ends, after static destruction has begun. It is built before any
// code runs (constant initialisation), so it is there for other objects' initialisation too.
union ProcessClock {
    SystemClock clock;
    constexpr ProcessClock() : clock() {}
    ~ProcessClock() {}  // the clock is left as it is
};
constinit ProcessClock g_system;
constinit std::atomic<Clock*> g_clock{&g_system.clock};

}  // namespace

int64_t WallToEpochMs(const WallTime& t) {
    int64_t days = DaysFromCivil(t.Year, static_cast<unsigned>(t.Month), static_cast<unsigned>(t.Day));
    return ((days * 24 + t.Hour) * 60 + t.Minute) * 60000LL + t.Second * 1000LL + t.Millisecond;
}

WallTime EpochMsToWall(int64_t ms) {
    // Floors rather than truncates, so ms -1 gives day -1 and rem 86399999, which is 23:59:59.999
    // on 1969-12-31.
    int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
    int64_t rem = ms - days * 86400000;
    WallTime w;
    w.Hour = static_cast<int>(rem / 3600000);
    w.Minute = static_cast<int>(rem / 60000 % 60);
    w.Second = static_cast<int>(rem / 1000 % 60);
    w.Millisecond = static_cast<int>(rem % 1000);
    int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    w.Year = static_cast<int>(y + (m <= 2));
    w.Month = static_cast<int>(m);
    w.Day = static_cast<int>(d);
    // Day -1 gives (−1+4)%7 = 3, Wednesday; the sign fix below covers earlier negative days.
    int64_t wd = (days + 4) % 7;  // 1970-01-01 was a Thursday
    w.DayOfWeek = static_cast<int>(wd < 0 ? wd + 7 : wd);
    return w;
}

int64_t LocalToEpochMs(const WallTime& local) {
    std::tm fields{};
    fields.tm_year = local.Year - 1900;
    fields.tm_mon = local.Month - 1;
    fields.tm_mday = local.Day;
    fields.tm_hour = local.Hour;
    fields.tm_min = local.Minute;
    fields.tm_sec = local.Second;
    bool found = false;
    std::time_t best = 0;
    // Forcing each DST flag and keeping only the results that read back as the same fields finds
    // every instant of a repeated hour; the earlier one wins.
    for (int dst : {0, 1}) {
        std::tm tm = fields;
        tm.tm_isdst = dst;
        const std::time_t t = std::mktime(&tm);
        std::tm back{};
        if (t == static_cast<std::time_t>(-1) || !localtime_r(&t, &back)) continue;
        if (back.tm_year != fields.tm_year || back.tm_mon != fields.tm_mon || back.tm_mday != fields.tm_mday ||
            back.tm_hour != fields.tm_hour || back.tm_min != fields.tm_min || back.tm_sec != fields.tm_sec)
            continue;  // not a reading of this local time
        if (!found || t < best) best = t;
        found = true;
    }
    if (!found) {  // a local time skipped when daylight saving starts
        std::tm tm = fields;
        tm.tm_isdst = -1;
        best = std::mktime(&tm);
    }
    return static_cast<int64_t>(best) * 1000 + local.Millisecond;
}

WallTime EpochMsToLocal(int64_t ms) {
    // Floors for negative ms: -1 gives 999 ms of second -1, not -1 ms of second 0.
    const int64_t msOfSecond = (ms % 1000 + 1000) % 1000;
    const std::time_t t = static_cast<std::time_t>((ms - msOfSecond) / 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    return WallTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,           tm.tm_hour,
                    tm.tm_min,         tm.tm_sec,     static_cast<int>(msOfSecond), tm.tm_wday};
}

uint64_t SystemClock::NowMs() { return SteadyMs(); }
// Sleeps in real time, since this clock runs at real speed.
void SystemClock::SleepMs(uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
WallTime SystemClock::Now() { return EpochMsToLocal(EpochMs()); }
int64_t SystemClock::EpochMs() { return SystemEpochMs(); }

// A factor of zero or less becomes 1.0.
FastClock::FastClock(double factor) : factor_(factor > 0 ? factor : 1.0), realStart_(SteadyMs()), epochStartMs_(SystemEpochMs()) {}
FastClock::FastClock(double factor, const WallTime& start)
    : factor_(factor > 0 ? factor : 1.0), realStart_(SteadyMs()), epochStartMs_(LocalToEpochMs(start)) {}
uint64_t FastClock::NowMs() {
    // Scales the steady time elapsed since construction: with factor 10, 500 real ms move the
    // clock 5000 ms past realStart_.
    return realStart_ + static_cast<uint64_t>(static_cast<double>(SteadyMs() - realStart_) * factor_);
}
void FastClock::SleepMs(uint64_t ms) {
    uint64_t end = NowMs() + ms;
    for (;;) {
        uint64_t now = NowMs();
        if (now >= end) return;
        double real = static_cast<double>(end - now) / factor_;
        // Each pass sleeps the remaining clock time divided by the factor, plus one microsecond so
        // that the loop never spins on a zero wait; 1000 clock ms at factor 10 sleeps about 100
        // real ms.
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(real * 1000.0) + 1));
    }
}
WallTime FastClock::Now() { return EpochMsToLocal(EpochMs()); }
// The wall instant moves by the scaled elapsed time, at the same rate as NowMs.
int64_t FastClock::EpochMs() { return epochStartMs_ + static_cast<int64_t>(NowMs() - realStart_); }
int64_t FastClock::FileAgeEpochMs() { return SystemEpochMs(); }

FakeClock::FakeClock(uint64_t startMs, const WallTime& wall)
    : now_(startMs), wallBaseMs_(startMs), wallBaseEpochMs_(LocalToEpochMs(wall)) {}
uint64_t FakeClock::NowMs() {
    std::lock_guard<std::mutex> l(m_);
    return now_;
}
void FakeClock::SleepMs(uint64_t ms) {
    {
        std::lock_guard<std::mutex> l(m_);
        now_ += ms;
    }
    // Other threads get to run, because a sleep here takes no real time.
    std::this_thread::yield();
}
WallTime FakeClock::Now() { return EpochMsToLocal(EpochMs()); }
int64_t FakeClock::EpochMs() {
    std::lock_guard<std::mutex> l(m_);
    return wallBaseEpochMs_ + static_cast<int64_t>(now_ - wallBaseMs_);
}
void FakeClock::Advance(uint64_t ms) {
    std::lock_guard<std::mutex> l(m_);
    now_ += ms;
}
void FakeClock::SetWall(const WallTime& wall) {
    std::lock_guard<std::mutex> l(m_);
    // Rebases the wall time on the current monotonic instant, so later EpochMs counts from here.
    wallBaseMs_ = now_;
    wallBaseEpochMs_ = LocalToEpochMs(wall);
}

Clock& GetClock() { return *g_clock.load(); }
Clock* SetClock(Clock* clock) {
    Clock* prev = g_clock.exchange(clock ? clock : &g_system.clock);
    // The system clock is returned as nullptr, so that ScopedClock handing it back to SetClock
    // restores the system clock.
    return prev == &g_system.clock ? nullptr : prev;
}
uint64_t TickCount() { return GetClock().NowMs(); }
void Sleep(uint64_t ms) { GetClock().SleepMs(ms); }
WallTime Now() { return GetClock().Now(); }

}  // namespace platform
