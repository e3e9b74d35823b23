// A host of the driver that returns from main while the monitor thread is held at a chosen point of
// its work, and lets it go on only once the process's exit has destroyed its static objects: the
// monitor then does the rest of its work (powering the calibrator up, building its units) during
// the exit. The host ends with its own exit status, 23, unless something the monitor uses was
// destroyed under it.
//
//   exitmomentchild poweron-pause   held as it enters the pause after power-on
//   exitmomentchild restart-pause   a calibrator in its loader: held as it enters the pause after
//                                   the restart
//   exitmomentchild exchange        held inside the bridge write that switches the power on
//
// Every sleep goes through a clock that forwards to the process's system clock (as a wrapper of
// it, its time passing at once), so a destroyed system clock is met on the monitor's next sleep.
// Lines on stdout tell the test how far it came: "held", then "idle" when the monitor had
// finished its work during the exit.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "driver/bridge/ftbridge.h"
#include "driver/include/sgxdrv.h"
#include "driver/monitor.h"
#include "platform/clock.h"
#include "sim/calibrator/simcalibrator.h"

namespace {

constexpr uint64_t kPowerOnPauseMs = 4000;
constexpr uint64_t kRestartPauseMs = 6000;
constexpr uint8_t kSetPowerMode = 0x3E;

void Say(const char* line) {
    // Plain write: stdio is being torn down when the last line is written.
    const size_t n = std::strlen(line);
    if (::write(1, line, n) != static_cast<ssize_t>(n)) _exit(90);
}

// The point the monitor waits at, on the heap like everything the monitor may touch during the
// exit, and never destroyed.
struct Hold {
    std::mutex m;
    std::condition_variable cv;
    bool reached = false;
    bool released = false;

    void Reach() {
        std::unique_lock<std::mutex> g(m);
        reached = true;
        cv.notify_all();
        cv.wait(g, [&] { return released; });
    }
    void WaitReached() {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return reached; });
    }
    void Release() {
        std::lock_guard<std::mutex> g(m);
        released = true;
        cv.notify_all();
    }
};

// Forwards to the system clock; its own time runs ahead by what was slept, so the driver's pauses
// pass at once. The first sleep of holdMs waits at the hold first.
class ForwardingClock : public platform::Clock {
public:
    ForwardingClock(platform::Clock& system, Hold* hold, uint64_t holdMs)
        : system_(system), hold_(hold), holdMs_(holdMs) {}
    uint64_t NowMs() override {
        std::lock_guard<std::mutex> g(m_);
        return system_.NowMs() + ahead_;
    }
    void SleepMs(uint64_t ms) override {
        bool hold = false;
        {
            std::lock_guard<std::mutex> g(m_);
            ahead_ += ms;
            hold = holdMs_ != 0 && ms == holdMs_ && !held_;
            held_ = held_ || hold;
        }
        if (hold) hold_->Reach();
        system_.SleepMs(ms ? 1 : 0);
    }
    platform::WallTime Now() override { return system_.Now(); }
    int64_t EpochMs() override { return system_.EpochMs(); }

private:
    platform::Clock& system_;
    Hold* hold_;
    uint64_t holdMs_;
    std::mutex m_;
    uint64_t ahead_ = 0;
    bool held_ = false;
};

Hold* g_hold = nullptr;
sim::SimCalibrator* g_sim = nullptr;  // set for the exchange moment

// Runs at the exit after every static object's destructor: it was registered before any of them
// was constructed.
void AfterStaticObjects() {
    if (g_sim) g_sim->ReleaseGate();
    if (g_hold) g_hold->Release();
    sgx::WaitMonitorIdle();
    Say("idle\n");
}

__attribute__((constructor(101))) void RegisterBeforeStaticObjects() { std::atexit(AfterStaticObjects); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string moment = argv[1];
    sim::SimDeviceConfig device = sim::DefaultDevice();
    uint64_t holdMs = 0;
    if (moment == "poweron-pause") {
        holdMs = kPowerOnPauseMs;
    } else if (moment == "restart-pause") {
        holdMs = kRestartPauseMs;
        device.loaderMode = true;
    } else if (moment != "exchange") {
        return 2;
    }
    // Never destroyed, like the driver's own process-wide objects.
    auto* sim = new std::shared_ptr<sim::SimCalibrator>(std::make_shared<sim::SimCalibrator>(
        std::vector<sim::SimDeviceConfig>{device}));
    bridge::InstallBridge(*sim);
    g_hold = new Hold;
    platform::SetClock(new ForwardingClock(platform::GetClock(), g_hold, holdMs));
    if (moment == "exchange") {
        g_sim = sim->get();
        g_sim->ArmGate(0, kSetPowerMode);
    }

    if (SG_Initialize() != 0) return 3;
    sgx::WaitMonitorIdle();
    SG_Handle h = 0;
    if (SG_GetCalibratorHandle(0, &h) != 0) return 4;
    if (g_sim)
        g_sim->WaitGateReached();
    else
        g_hold->WaitReached();
    Say("held\n");
    return 23;  // the monitor is held meanwhile; the exit goes on without waiting for it
}
