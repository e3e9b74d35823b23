#include "monitor.h"

#include <fenv.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "obj.h"
#include "objwords.h"
#include "platform/clock.h"

namespace sgx {
namespace {

// Process-wide state of the driver. Allocated once and never destroyed: the host may end while
// the monitor thread still runs (it never has to call SG_Uninitialize), and static destructors
// must not pull the queue or the root from under that thread.
struct DriverGlobals {
    std::mutex lifecycle;         // SG_Initialize and SG_Uninitialize, one at a time
    std::thread* thread = nullptr;  // the running monitor thread; never destroyed while running
    std::mutex m;                 // guards root and queue
    std::shared_ptr<ObjManager> root;
    std::shared_ptr<MonitorQueue> queue;
    std::atomic<int> trapsAfterStart{-1};
};

DriverGlobals& G() {
    static DriverGlobals* g = new DriverGlobals;
    return *g;
}

std::shared_ptr<MonitorQueue> CurrentQueue() {
    std::lock_guard<std::mutex> guard(G().m);
    return G().queue;
}

void Trace(const char* text) {
    static const bool on = std::getenv("SGXDRV_DEBUG") != nullptr;
    if (on) std::fputs(text, stderr);
}

// Device arrival and removal: see the hot-plug source below.
void StartDeviceWatch();
void StopDeviceWatch();

void thMonitor(std::shared_ptr<MonitorQueue> queue) {
    // A thread inherits the creator's floating-point environment; the driver's numbers must not
    // trap whatever the host enabled.
    fedisableexcept(FE_ALL_EXCEPT);
    G().trapsAfterStart.store(fegetexcept());
    Trace("thMonitor(in)\n");
    {
        Monitor monitor;
        for (;;) {
            const MonitorMessage m = queue->WaitFront();
            if (m.message == WM_QUIT) break;  // whatever stands behind it is never carried out
            bool done = true;
            switch (m.message) {
            case WM_OBJ_UPDATE: done = monitor.OnObjUpdate(m.wParam, m.lParam); break;
            case WM_OBJ_CLOSE: monitor.OnObjClose(m.wParam); break;
            case WM_DEVICECHANGE: monitor.OnDeviceChange(); break;
            default: break;
            }
            if (!done) {
                // The same message again after a short pause, before anything posted later.
                platform::Sleep(kBusyRetryMs);
                std::this_thread::yield();
                continue;
            }
            queue->PopFront();
        }
    }
    Trace("thMonitor(out)\n");
}

}  // namespace

void MonitorQueue::Post(const MonitorMessage& m) {
    {
        std::lock_guard<std::mutex> guard(m_);
        items_.push_back(m);
    }
    cv_.notify_one();
}

MonitorMessage MonitorQueue::WaitFront() {
    std::unique_lock<std::mutex> guard(m_);
    cv_.wait(guard, [this] { return !items_.empty(); });
    return items_.front();
}

void MonitorQueue::PopFront() {
    std::lock_guard<std::mutex> guard(m_);
    if (!items_.empty()) items_.pop_front();
}

void PostMonitorMessage(uint32_t message, uint32_t wParam, uint32_t lParam) {
    if (auto q = CurrentQueue()) q->Post(MonitorMessage{message, wParam, lParam});
}

void PostObjUpdate(uint32_t handle, uint32_t bits, bool set) {
    PostMonitorMessage(WM_OBJ_UPDATE, handle, (bits & 0xFFFFu) | (set ? 0x10000u : 0u));
}

void PostObjClose(uint32_t handle) { PostMonitorMessage(WM_OBJ_CLOSE, handle, 0); }

void PostDeviceChange() { PostMonitorMessage(WM_DEVICECHANGE, 0, 0); }

std::shared_ptr<ObjManager> GetObjManager() {
    std::lock_guard<std::mutex> guard(G().m);
    return G().root;
}

Monitor::Monitor() : root_(std::make_shared<ObjManager>()) {
    std::lock_guard<std::mutex> guard(G().m);
    G().root = root_;  // the queue already exists
    SetDriverState(SG_DRIVER_RUNNING);
}

Monitor::~Monitor() {
    {
        std::lock_guard<std::mutex> guard(G().m);
        G().root.reset();
        SetDriverState(SG_DRIVER_STOPPED);
    }
    root_->Close();
}

bool Monitor::OnObjUpdate(uint32_t wParam, uint32_t lParam) {
    try {
        root_->DispatchUpdate(wParam, lParam & 0xFFFFu, static_cast<int>(lParam >> 16));
    } catch (const SgError& e) {
        if (e.word == kWordBusy) return false;
    } catch (...) {
    }
    return true;
}

void Monitor::OnObjClose(uint32_t wParam) {
    try {
        root_->CloseObject(wParam);
    } catch (...) {
    }
}

void Monitor::OnDeviceChange() {
    try {
        root_->ScanDevices();
    } catch (...) {
    }
}

uint32_t StartMonitor() {
    DriverGlobals& g = G();
    std::lock_guard<std::mutex> life(g.lifecycle);
    if (g.thread) return 0;
    auto queue = std::make_shared<MonitorQueue>();
    {
        std::lock_guard<std::mutex> guard(g.m);
        g.queue = queue;
    }
    try {
        g.thread = new std::thread(thMonitor, queue);
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> guard(g.m);
        g.queue.reset();
        return kWordGeneral;
    }
    StartDeviceWatch();
    return 0;
}

uint32_t StopMonitor() {
    DriverGlobals& g = G();
    std::lock_guard<std::mutex> life(g.lifecycle);
    if (!g.thread) return 0;
    StopDeviceWatch();
    std::shared_ptr<MonitorQueue> queue = CurrentQueue();
    queue->Post(MonitorMessage{WM_QUIT, 0, 0});
    g.thread->join();
    delete g.thread;
    g.thread = nullptr;
    std::lock_guard<std::mutex> guard(g.m);
    g.queue.reset();
    return 0;
}

int MonitorTrapsAfterStart() { return G().trapsAfterStart.load(); }

namespace {
void StartDeviceWatch() {}
void StopDeviceWatch() {}
}  // namespace

}  // namespace sgx
