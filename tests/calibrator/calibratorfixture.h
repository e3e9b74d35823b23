#pragma once
// Fixtures of the calibrator-control tests: a timing of the retry rule that runs on fake time,
// and a trace viewer that keeps whole lines. Both write into one event list, so a test sees the
// order of calls, pumps, trace lines and pauses.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "wizard/calibrator/drivercall.h"
#include "wizard/trace/tracelog.h"

namespace caltest {

struct Events {
    std::vector<std::string> list;
    void Add(std::string e) { list.push_back(std::move(e)); }
    size_t Count(const std::string& e) const {
        size_t n = 0;
        for (auto& x : list) n += x == e;
        return n;
    }
};

// The message of the Exception that f throws, or "(no exception)".
std::string MessageOf(const std::function<void()>& f);

// A number as the logs of these tests write it.
std::string N(double v);

// Fake time: a pause advances the clock at once; each pump is counted.
class FakeTiming : public DriverTiming {
public:
    explicit FakeTiming(Events* events = nullptr, uint64_t start = 1000000) : now(start), events_(events) {}
    uint64_t now;
    int pumps = 0;
    std::vector<uint64_t> sleeps;

    uint64_t NowMs() override { return now; }
    void SleepMs(uint64_t ms) override {
        sleeps.push_back(ms);
        now += ms;
        if (events_) events_->Add("sleep " + std::to_string(ms));
    }
    void Pump() override {
        ++pumps;
        if (events_) events_->Add("pump");
    }

private:
    Events* events_;
};

// Installs a FakeTiming for a scope.
struct UseFakeTiming {
    explicit UseFakeTiming(Events* events = nullptr, uint64_t start = 1000000) : timing(events, start), scope(&timing) {}
    FakeTiming timing;
    ScopedDriverTiming scope;
};

// A trace viewer that keeps each line (control 1 pieces up to control 5) as one text, in UTF-8
// as far as the 8-bit texts allow (the lines of these tests are ASCII or Russian, and Russian is
// decoded from Windows-1251).
class TraceCapture : public TraceTransport {
public:
    explicit TraceCapture(Events* events = nullptr) : events_(events), prev_(SetTraceTransport(this)) {
        DestroyLog();
        LogDepth = 0;
        CreateLog("calibrator test");
    }
    ~TraceCapture() override {
        DestroyLog();
        LogDepth = 0;
        SetTraceTransport(prev_);
    }
    std::vector<std::string> lines;

    intptr_t FindWindow() override { return 5; }
    bool SendCopyData(intptr_t, uint16_t, uint32_t dwData, const void* data, uint32_t size) override;
    void ReleaseWindow(intptr_t) override {}

    // Lines that begin with the prefix (after the indentation).
    std::vector<std::string> Starting(const std::string& prefix) const;

private:
    Events* events_;
    TraceTransport* prev_;
    std::string current_;
};

}  // namespace caltest
