#include "monitor.h"

#include <fenv.h>
#include <libusb.h>
#include <sys/time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "driver/bridge/ftbridge.h"
#include "driver/bridge/ftdiops.h"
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
    std::atomic<uint32_t> endWord{0};  // what the last driver end could not stop on a device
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
        queue->MarkStarted();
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
    queue->MarkEnded();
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
    if (items_.empty() || waiting_ > 0) idleCv_.notify_all();
}

void MonitorQueue::MarkStarted() {
    std::lock_guard<std::mutex> guard(m_);
    started_ = true;
    idleCv_.notify_all();
}

void MonitorQueue::MarkEnded() {
    std::lock_guard<std::mutex> guard(m_);
    ended_ = true;
    idleCv_.notify_all();
}

void MonitorQueue::WaitIdle() {
    std::unique_lock<std::mutex> guard(m_);
    idleCv_.wait(guard, [this] { return ended_ || (started_ && items_.empty()); });
}

bool MonitorQueue::HasPendingLocked(uint32_t handle) const {
    for (const MonitorMessage& m : items_)
        if ((m.message == WM_OBJ_UPDATE || m.message == WM_OBJ_CLOSE) && m.wParam == handle) return true;
    return false;
}

bool MonitorQueue::HasPending(uint32_t handle) {
    std::lock_guard<std::mutex> guard(m_);
    return HasPendingLocked(handle);
}

void MonitorQueue::WaitDone(const std::vector<uint32_t>& handles) {
    std::unique_lock<std::mutex> guard(m_);
    ++waiting_;
    idleCv_.wait(guard, [&] {
        if (ended_) return true;
        for (uint32_t h : handles)
            if (HasPendingLocked(h)) return false;
        return true;
    });
    --waiting_;
}

int MonitorQueue::Waiting() {
    std::lock_guard<std::mutex> guard(m_);
    return waiting_;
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
    G().endWord.store(root_->Close());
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
    g.endWord.store(0);
    queue->Post(MonitorMessage{WM_QUIT, 0, 0});
    g.thread->join();
    delete g.thread;
    g.thread = nullptr;
    std::lock_guard<std::mutex> guard(g.m);
    g.queue.reset();
    return g.endWord.load();
}

void WaitMonitorIdle() {
    if (auto q = CurrentQueue()) q->WaitIdle();
}

bool MonitorHasPending(uint32_t handle) {
    auto q = CurrentQueue();
    return q && q->HasPending(handle);
}

void WaitMonitorDone(const std::vector<uint32_t>& handles) {
    if (auto q = CurrentQueue()) q->WaitDone(handles);
}

int MonitorWaitingCallers() {
    auto q = CurrentQueue();
    return q ? q->Waiting() : 0;
}

int MonitorTrapsAfterStart() { return G().trapsAfterStart.load(); }

// ---- The hot-plug source ---------------------------------------------------------------------
// Arrival and removal of USB bridges come from libusb's hot-plug events on a context of our own,
// handled on a small thread of the driver; each posts a device change, and the scan works out
// which calibrator is gone. Without hot-plug support the device list is compared once a second.
// It serves the libftdi1 backend only; other backends (the simulated calibrator) report their own
// arrivals and removals through their device-change listener.
namespace {

bool BackendIsUsb() {
    static const std::type_index usb = [] {
        const std::shared_ptr<bridge::IFtBridge> probe = bridge::CreateLibFtdiBridge(nullptr);
        return std::type_index(typeid(*probe));
    }();
    const std::shared_ptr<bridge::IFtBridge> backend = bridge::GetBridge();
    return std::type_index(typeid(*backend)) == usb;
}

struct DeviceWatch {
    libusb_context* ctx = nullptr;
    libusb_hotplug_callback_handle callback = 0;
    bool hasCallback = false;
    std::thread* thread = nullptr;
    std::atomic<bool> stop{false};
};

DeviceWatch& Watch() {
    static DeviceWatch* w = new DeviceWatch;
    return *w;
}

int LIBUSB_CALL OnHotplug(libusb_context*, libusb_device*, libusb_hotplug_event, void*) {
    PostDeviceChange();
    return 0;  // stay registered
}

// The bus and address of every attached bridge of the calibrators' vendor.
std::vector<uint16_t> BridgeList(libusb_context* ctx) {
    std::vector<uint16_t> out;
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor d{};
        if (libusb_get_device_descriptor(list[i], &d) == 0 && d.idVendor == 0x0403)
            out.push_back(static_cast<uint16_t>(libusb_get_bus_number(list[i]) << 8 | libusb_get_device_address(list[i])));
    }
    if (n >= 0) libusb_free_device_list(list, 1);
    return out;
}

void WatchThread(DeviceWatch* w) {
    fedisableexcept(FE_ALL_EXCEPT);
    if (w->hasCallback) {
        while (!w->stop.load()) {
            timeval tv{0, 200000};
            libusb_handle_events_timeout_completed(w->ctx, &tv, nullptr);
        }
        return;
    }
    std::vector<uint16_t> known = BridgeList(w->ctx);
    while (!w->stop.load()) {
        platform::Sleep(1000);
        std::vector<uint16_t> now = BridgeList(w->ctx);
        if (now != known) PostDeviceChange();
        known = std::move(now);
    }
}

void StartDeviceWatch() {
    DeviceWatch& w = Watch();
    if (!BackendIsUsb()) {
        // A backend that knows its own arrivals and removals (the simulated calibrator's unplug
        // switch) tells the monitor directly.
        bridge::GetBridge()->SetDeviceChangeListener(PostDeviceChange);
        return;
    }
    if (w.thread) return;
    if (libusb_init(&w.ctx) != 0) {
        w.ctx = nullptr;
        return;
    }
    w.stop = false;
    w.hasCallback = libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) &&
                    libusb_hotplug_register_callback(
                        w.ctx,
                        static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                                          LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                        static_cast<libusb_hotplug_flag>(0), 0x0403, LIBUSB_HOTPLUG_MATCH_ANY,
                        LIBUSB_HOTPLUG_MATCH_ANY, OnHotplug, nullptr, &w.callback) == LIBUSB_SUCCESS;
    try {
        w.thread = new std::thread(WatchThread, &w);
    } catch (const std::system_error&) {
        if (w.hasCallback) libusb_hotplug_deregister_callback(w.ctx, w.callback);
        libusb_exit(w.ctx);
        w.ctx = nullptr;
    }
}

void StopDeviceWatch() {
    DeviceWatch& w = Watch();
    bridge::GetBridge()->SetDeviceChangeListener(nullptr);
    if (!w.thread) return;
    w.stop = true;
    if (w.hasCallback) libusb_hotplug_deregister_callback(w.ctx, w.callback);  // wakes the handler
    w.thread->join();
    delete w.thread;
    w.thread = nullptr;
    libusb_exit(w.ctx);
    w.ctx = nullptr;
}

}  // namespace

}  // namespace sgx
