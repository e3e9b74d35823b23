#pragma once
// End to end with the real driver library over its simulated calibrator: the test binds
// libsgxdrv.so as the wizard does, with SGXDRV_SIMULATOR naming a description file, and watches
// what the simulated calibrator plays through the simulator link, whose recorder end runs here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/link/simlink.h"
#include "wizard/calibrator/drivercall.h"

namespace e2e {

// Real time with a short pause, so a run moves on as soon as the driver is ready.
class ShortPauseTiming : public DriverTiming {
public:
    uint64_t NowMs() override {
        using namespace std::chrono;
        return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    void SleepMs(uint64_t) override { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }
    void Pump() override {}
};

// What the link delivered, waited for as events (the watchdog only catches a hang).
class LinkWatch {
public:
    void Add(const simlink::LinkMessage& m) {
        std::lock_guard<std::mutex> l(m_);
        messages_.push_back(m);
        cv_.notify_all();
    }
    // Waits until a message satisfies the predicate; false when none came before the watchdog.
    bool WaitFor(const std::function<bool(const simlink::LinkMessage&)>& ok, simlink::LinkMessage* found = nullptr) {
        std::unique_lock<std::mutex> l(m_);
        size_t seen = 0;
        return cv_.wait_for(l, std::chrono::seconds(60), [&] {
            for (; seen < messages_.size(); ++seen)
                if (ok(messages_[seen])) {
                    if (found) *found = messages_[seen];
                    return true;
                }
            return false;
        });
    }
    void Clear() {
        std::lock_guard<std::mutex> l(m_);
        messages_.clear();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<simlink::LinkMessage> messages_;
};

// The environment of one process: a private runtime folder, the link's name and the simulated
// calibrator's description (the process clock of the driver runs fast, so power-up passes quickly).
inline void PrepareEnvironment(const std::string& description) {
    char t[] = "/tmp/calibrator-e2e-XXXXXX";
    static std::string dir;
    dir = ::mkdtemp(t);
    std::atexit([] { std::filesystem::remove_all(dir); });  // the folder goes with the process
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    ::setenv(simlink::kLinkVariable, "calibrator-e2e", 1);
    const std::string desc = dir + "/calibrators.txt";
    std::ofstream(desc) << description;
    ::setenv("SGXDRV_SIMULATOR", desc.c_str(), 1);
}

inline std::string RealDriverPath() { return std::string(std::getenv("TLV_OUT_DIR")) + "/libsgxdrv.so"; }

}  // namespace e2e
