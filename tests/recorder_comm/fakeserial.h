/*
 * A fake platform::SerialDevice that records each settings, timeout, event-mask, escape and purge
 * request under one mutex so a test can inspect them afterwards, and returns error codes the test
 * places in its int fields. Read always reports zero bytes, and Write always reports every byte as
 * done. WaitEvent blocks on the condition variable until the test queues a mask with PushEvent,
 * the caller's cancel flag is set, or Shutdown is called. FakeComm hands the component whatever
 * device `next` holds at each CreateHandle, so a test can replace `next` before reopening to give
 * that Open a different device.
 */
#pragma once
// A serial device that records what the component asks of it and replays scripted answers.
#include <deque>
#include <mutex>
#include <condition_variable>
#include <vector>

#include "platform/serialdevice.h"
#include "wizard/recorder/comm.h"

struct FakeSerialDevice : platform::SerialDevice {
    struct PurgeCall {
        bool txAbort, rxAbort, txClear, rxClear;
        bool operator==(const PurgeCall&) const = default;
    };
    std::mutex m;
    std::condition_variable cv;
    // What GetSettings returns; SetSettings overwrites it only while setSettingsError is 0.
    platform::SerialSettings current;
    std::vector<platform::SerialSettings> applied;
    std::vector<uint32_t> writeMultipliers;
    std::vector<uint32_t> eventMasks;
    std::vector<int> escapes;
    std::vector<PurgeCall> purges;
    std::deque<uint32_t> events;  // what WaitEvent reports, one per call
    // A nonzero value is returned by the matching call; a nonzero setSettingsError also keeps the
    // settings out of `applied` and `current`.
    int setSettingsError = 0, timeoutsError = 0, escapeError = 0, modemError = 0;
    // errors and status are what ClearError hands back; modem is what GetModemStatus hands back
    // alongside modemError.
    uint32_t errors = 0, modem = 0;
    platform::SerialStatus status;
    bool shut = false;

    int GetSettings(platform::SerialSettings& s) override {
        std::lock_guard<std::mutex> l(m);
        s = current;
        return 0;
    }
    int SetSettings(const platform::SerialSettings& s) override {
        std::lock_guard<std::mutex> l(m);
        if (setSettingsError) return setSettingsError;
        applied.push_back(s);
        current = s;
        return 0;
    }
    int SetTimeouts(uint32_t readTotal, uint32_t multiplier) override {
        std::lock_guard<std::mutex> l(m);
        // Any read total other than 1000 ms fails with 1 and is not recorded; otherwise the
        // multiplier is recorded even when timeoutsError is then returned.
        if (readTotal != 1000) return 1;
        writeMultipliers.push_back(multiplier);
        return timeoutsError;
    }
    int SetupQueues(uint32_t, uint32_t) override { return 0; }
    int Read(void*, int32_t, int32_t& done) override { done = 0; return 0; }
    int Write(const void*, int32_t count, int32_t& done) override { done = count; return 0; }
    void Purge(bool txAbort, bool rxAbort, bool txClear, bool rxClear) override {
        std::lock_guard<std::mutex> l(m);
        purges.push_back({txAbort, rxAbort, txClear, rxClear});
    }
    int ClearError(uint32_t* e, platform::SerialStatus* s) override {
        std::lock_guard<std::mutex> l(m);
        if (e) *e = errors;
        if (s) *s = status;
        return 0;
    }
    int GetModemStatus(uint32_t& bits) override {
        std::lock_guard<std::mutex> l(m);
        bits = modem;
        return modemError;
    }
    int Escape(int function) override {
        std::lock_guard<std::mutex> l(m);
        escapes.push_back(function);
        return escapeError;
    }
    int SetEventMask(uint32_t mask) override {
        std::lock_guard<std::mutex> l(m);
        eventMasks.push_back(mask);
        return 0;
    }
    uint32_t WaitEvent(const std::atomic<bool>& cancel) override {
        std::unique_lock<std::mutex> l(m);
        // WakeEventWait only notifies, so a woken waiter re-checks the predicate and returns only
        // if cancel or shut is now set or an event is queued.
        cv.wait(l, [&] { return cancel || shut || !events.empty(); });
        // Cancel and shutdown win over queued events, which stay queued for a later call.
        if (cancel || shut) return 0;
        uint32_t e = events.front();
        events.pop_front();
        return e;
    }
    void WakeEventWait() override {
        std::lock_guard<std::mutex> l(m);
        cv.notify_all();
    }
    void Shutdown() override {
        std::lock_guard<std::mutex> l(m);
        shut = true;
        cv.notify_all();
    }
    void PushEvent(uint32_t mask) {
        std::lock_guard<std::mutex> l(m);
        events.push_back(mask);
        cv.notify_all();
    }
};

// The component over a fake device: every Open attaches a fresh one.
class FakeComm : public TComm {
public:
    std::shared_ptr<FakeSerialDevice> device = std::make_shared<FakeSerialDevice>();
    // `next` starts as the same device, so the first Open attaches `device` itself.
    std::shared_ptr<FakeSerialDevice> next = device;

protected:
    void CreateHandle() override {
        // `device` is updated before attaching, so it always names the device currently in use.
        device = next;
        AttachHandle(device);
    }
};
