#pragma once
// The driver's monitor thread and its private message queue.
//
// SG_Initialize starts one monitor thread that owns the root of the object tree; state changes
// that must talk to a device are posted to it as messages and carried out there one at a time,
// in posting order. The queue lives in this process only: nothing outside it can post.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace sgx {

class ObjManager;

constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_DEVICECHANGE = 0x0219;
constexpr uint32_t WM_OBJ_UPDATE = 0x0464;  // wParam handle; lParam bits | set << 16
constexpr uint32_t WM_OBJ_CLOSE = 0x0465;   // wParam handle

// Pause before a posted change whose lookup met a busy lock is tried again.
constexpr uint64_t kBusyRetryMs = 10;

struct MonitorMessage {
    uint32_t message = 0;
    uint32_t wParam = 0;
    uint32_t lParam = 0;
};

// First in, first out. Post never blocks the poster for longer than the queue's own mutex.
class MonitorQueue {
public:
    void Post(const MonitorMessage& m);
    // Waits until the queue holds a message and returns the first one, leaving it in place.
    MonitorMessage WaitFront();
    void PopFront();

    // The monitor thread's progress: its root is built (Started) or it has ended (Ended).
    void MarkStarted();
    void MarkEnded();
    // Waits until the monitor has built its root and carried out every message posted so far,
    // or has ended.
    void WaitIdle();
    // True while a message for the object with this handle waits or is being carried out.
    bool HasPending(uint32_t handle);
    // Waits until no message for any of the handles waits or is being carried out, or the
    // monitor has ended.
    void WaitDone(const std::vector<uint32_t>& handles);
    int Waiting();  // callers inside WaitDone

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::condition_variable idleCv_;
    std::deque<MonitorMessage> items_;
    bool started_ = false;
    bool ended_ = false;
    int waiting_ = 0;
    bool HasPendingLocked(uint32_t handle) const;
};

// Posting to the running monitor; without one the message goes nowhere.
void PostMonitorMessage(uint32_t message, uint32_t wParam, uint32_t lParam);
void PostObjUpdate(uint32_t handle, uint32_t bits, bool set);
void PostObjClose(uint32_t handle);
void PostDeviceChange();

// The root of the running driver, or null. A caller keeps the tree's root alive for as long as
// it holds the returned pointer.
std::shared_ptr<ObjManager> GetObjManager();

// The handlers of the monitor's messages; each discards whatever its operation raises.
class Monitor {
public:
    Monitor();   // builds the root and publishes it
    ~Monitor();  // withdraws the root, then ends the tree (powering calibrators off, closing them)
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    // Returns false when the lookup met a lock held by another thread: the message stays at the
    // head of the queue and is tried again.
    bool OnObjUpdate(uint32_t wParam, uint32_t lParam);
    void OnObjClose(uint32_t wParam);
    void OnDeviceChange();

private:
    std::shared_ptr<ObjManager> root_;
};

// The lifecycle behind SG_Initialize and SG_Uninitialize. Start returns 0, or 0x00000001 when
// the thread cannot be started; it returns before the root exists. Stop returns once the monitor
// thread has ended (the tree gone, every device closed), at once when none runs.
uint32_t StartMonitor();
uint32_t StopMonitor();

// For tests: waits until the running monitor has published its root and carried out every
// message posted before the call (including what those messages posted in turn); returns at
// once when no monitor runs. A test reads the outcome of posted state changes after it, with
// no polling and no time bound.
void WaitMonitorIdle();
// True while the running monitor holds a message for the object with this handle, waiting or
// being carried out.
bool MonitorHasPending(uint32_t handle);
// Waits until the running monitor holds no message for any of the objects with these handles
// (or has ended); at once when none runs. A caller must hold no lock of the tree: the monitor
// needs them to carry the messages out.
void WaitMonitorDone(const std::vector<uint32_t>& handles);
// For tests: the number of callers inside WaitMonitorDone.
int MonitorWaitingCallers();

// For tests: the floating-point exceptions that were enabled (trapping) on the monitor thread
// after it masked them, -1 before a monitor thread started.
int MonitorTrapsAfterStart();

}  // namespace sgx
