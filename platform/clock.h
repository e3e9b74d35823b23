#pragma once
// One clock for every wait, deadline and time-out of the system.
// Monotonic milliseconds are 64 bits, so no deadline is affected by a wrap.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

struct WallTime {
    int Year = 2000, Month = 1, Day = 1;
    int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
    int DayOfWeek = 0;  // 0 = Sunday
};

// The instant (milliseconds since 1970-01-01 00:00 UTC) of a local date and time in the process's
// time zone. A local time that occurs twice (the hour repeated when daylight saving ends) is taken
// as its earlier instant; one that the change to daylight saving skips, as an hour later.
int64_t LocalToEpochMs(const WallTime& local);
// The local date and time of an instant in the process's time zone.
WallTime EpochMsToLocal(int64_t ms);

class Clock {
public:
    virtual ~Clock() = default;
    virtual uint64_t NowMs() = 0;          // monotonic milliseconds
    virtual void SleepMs(uint64_t ms) = 0;  // waits ms milliseconds of this clock's time
    virtual WallTime Now() = 0;            // local date and time
    // The present instant in milliseconds since 1970-01-01 00:00 UTC (the scale of file times),
    // whose local date and time Now() tells. A clock that keeps no instant of its own has the one
    // of its local date and time (LocalToEpochMs).
    virtual int64_t EpochMs() { return LocalToEpochMs(Now()); }
    // The present instant by which the ages of files are told (their times are the real ones):
    // this clock's own instant, except for a clock that runs faster than real time, whose instant
    // would age a file by its own rate.
    virtual int64_t FileAgeEpochMs() { return EpochMs(); }
};

// The real clock: steady_clock and the system's time.
class SystemClock : public Clock {
public:
    uint64_t NowMs() override;
    void SleepMs(uint64_t ms) override;
    WallTime Now() override;
    int64_t EpochMs() override;
};

// Real time running `factor` times faster, starting at the moment of construction; the wall clock
// advances at the same rate from the local time `start` (or from the real present instant).
class FastClock : public Clock {
public:
    explicit FastClock(double factor);
    FastClock(double factor, const WallTime& start);
    uint64_t NowMs() override;
    void SleepMs(uint64_t ms) override;
    WallTime Now() override;
    int64_t EpochMs() override;
    int64_t FileAgeEpochMs() override;  // the real instant

private:
    double factor_;
    uint64_t realStart_;
    int64_t epochStartMs_;
};

// A clock that only moves when told to; SleepMs advances it at once, so single-threaded code runs
// in no real time. Thread-safe: a sleeper on another thread advances the same time line.
class FakeClock : public Clock {
public:
    explicit FakeClock(uint64_t startMs = 1000000, const WallTime& wall = WallTime{2024, 12, 15, 10, 0, 0, 0, 0});
    uint64_t NowMs() override;
    void SleepMs(uint64_t ms) override;
    WallTime Now() override;
    int64_t EpochMs() override;
    void Advance(uint64_t ms);
    void SetWall(const WallTime& wall);  // the local wall time at the current monotonic instant

private:
    std::mutex m_;
    uint64_t now_;
    uint64_t wallBaseMs_;
    int64_t wallBaseEpochMs_;  // the instant at wallBaseMs_
};

// The installed clock (the system clock unless a test installed another). The system clock lives
// until the process has ended, its exit included, so a thread may use it while the process exits.
Clock& GetClock();
// Installs a clock (not owned); nullptr restores the system clock. Returns the previous one.
Clock* SetClock(Clock* clock);

uint64_t TickCount();      // GetClock().NowMs()
void Sleep(uint64_t ms);   // GetClock().SleepMs(ms)
WallTime Now();            // GetClock().Now()

// Calendar arithmetic without a time zone (days since 1970 in the proleptic Gregorian calendar).
int64_t WallToEpochMs(const WallTime& t);
WallTime EpochMsToWall(int64_t ms);

// Installs a clock for the length of a scope.
class ScopedClock {
public:
    explicit ScopedClock(Clock* c) : prev_(SetClock(c)) {}
    ~ScopedClock() { SetClock(prev_); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* prev_;
};

}  // namespace platform
