#pragma once
// The driver's object tree: the root ObjManager, one ObjCalibrator per opened calibrator, one unit
// object per occupied local address, one signal-output object per output.
//
// Every object has its own recursive lock. Waiting acquisitions go from the root downwards; the
// finders and adders only try the locks on their way and raise the busy word 0x000F0001 when
// another thread holds one.
//
// Lifetime: children are held by shared pointers, and a finder hands out a strong reference taken
// while the locks on the way are held, so an object found by handle stays in memory for the length
// of the call that found it, even when another thread closes it meanwhile. Closing (CloseObject,
// the removal of a device, the driver's end) does the device work of the object's end at once,
// under its lock, marks it closed and drops it from the tree; a caller that still holds a reference
// sees IsClosed() and treats the handle as unknown.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace sgx {

enum class ObjKind { Manager, Calibrator, Unit, SignalOutput, Other };

class Obj;
class ObjSignalOutput;
using ObjPtr = std::shared_ptr<Obj>;

// Scoped guard over an object's lock (waits for it).
using ObjLock = std::lock_guard<std::recursive_mutex>;

class Obj {
public:
    Obj(ObjKind kind, uint32_t index, uint32_t parentHandle);
    virtual ~Obj();
    Obj(const Obj&) = delete;
    Obj& operator=(const Obj&) = delete;

    // Carries out a change of status bits. The base only records it: set ORs the bits in; clear
    // removes them when every one of them is set, otherwise changes nothing. Returns 1.
    virtual int UpdateStatus(uint32_t bits, int set);
    virtual uint32_t GetStatus();
    // 1 when every bit of the mask is set.
    virtual int TestStatus(uint32_t mask);
    // TestStatus with a lock attempt that does not wait: 0x000F0001 when another thread holds the
    // lock. For a status read against the lock order (an ancestor's, from below).
    int TestStatusOrBusy(uint32_t mask);

    ObjKind Kind() const { return kind_; }
    uint32_t GetHandle();
    uint32_t GetIndex();
    void SetIndex(uint32_t index);
    uint32_t GetParentHandle();
    std::vector<ObjPtr> GetChildren();  // a snapshot, in insertion order

    uint32_t GetErrorCode() const { return errorCode_.load(); }
    void SetErrorCode(uint32_t word) { errorCode_.store(word); }

    std::recursive_mutex& Mutex() { return lock_; }
    // True once the object was closed (its handle no longer names it).
    bool IsClosed() const { return closed_.load(); }

    // Finders: depth-first in insertion order; byHandle compares handles, otherwise indexes.
    // Each object's key is compared before its subtree is entered; a match of another kind ends
    // the walk of that subtree with none. Raise 0x000F0001 when a lock on the way is held by
    // another thread.
    ObjPtr FindObject(uint32_t key, bool byHandle);
    ObjPtr FindUnit(uint32_t key, bool byHandle);
    ObjPtr FindSignalOutput(uint32_t key, bool byHandle);

    // The adder: tries this object's lock (busy word otherwise), builds the child with `make`
    // (which receives this object's handle as the child's parent handle) and appends it. When
    // the construction raises, nothing is appended and the word passes on.
    template <class T, class Make>
    std::shared_ptr<T> AddChild(Make&& make);
    // The adder of a unit's signal output with the output number (on a unit object only).
    std::shared_ptr<ObjSignalOutput> AddSignalOutput(uint32_t index);

    // Closes and removes the object with the handle below this one (never this one itself).
    // Returns 1 when found, 0 otherwise. A word raised by the object's end (a failing device
    // close) is raised after the object was removed.
    int CloseObject(uint32_t handle);

    // Ends this object and its subtree: OnClose for this object, then for the children in order;
    // the children are dropped. Returns the first word an OnClose raised, 0 when none did.
    uint32_t Close();

    static uint32_t NewHandle();

protected:
    // The device work at the object's end, under its lock, before its children are closed.
    // May raise a result word; the object is closed in any case.
    virtual void OnClose() {}
    // Puts the children in the order of `less` (stable); under this object's lock.
    void SortChildren(const std::function<bool(const ObjPtr&, const ObjPtr&)>& less);

    ObjPtr Find(uint32_t key, bool byHandle, ObjKind accepted, bool anyKind);
    void Append(ObjPtr child);
    void TryLockOrBusy();
    // Raises when this object was closed: 0x00020002 for the root, 0x0002000A otherwise.
    void CheckOpen();

private:
    const ObjKind kind_;
    std::recursive_mutex lock_;
    std::vector<ObjPtr> children_;
    const uint32_t parentHandle_;
    const uint32_t handle_;
    std::atomic<uint32_t> index_;
    uint32_t status_ = 0;
    std::atomic<uint32_t> errorCode_{0};
    std::atomic<bool> closed_{false};
};

class ObjCalibrator;

// The root of the tree, one per running driver.
class ObjManager : public Obj {
public:
    ObjManager();

    std::shared_ptr<ObjCalibrator> FindCalibrator(uint32_t key, bool byHandle);
    // Builds a calibrator for the USB device index (it opens the device) and appends it.
    std::shared_ptr<ObjCalibrator> AddCalibrator(uint32_t deviceIndex);

    // A posted state change: under the root's lock (waiting), the object's UpdateStatus.
    // An unknown handle does nothing; a busy lock on the way raises 0x000F0001.
    void DispatchUpdate(uint32_t handle, uint32_t bits, int set);
    // Posts WM_OBJ_CLOSE for every calibrator whose USB device is gone.
    void ScanDevices();
};

template <class T, class Make>
std::shared_ptr<T> Obj::AddChild(Make&& make) {
    TryLockOrBusy();
    std::unique_lock<std::recursive_mutex> guard(lock_, std::adopt_lock);
    CheckOpen();
    std::shared_ptr<T> child = make(handle_);
    Append(child);
    return child;
}

}  // namespace sgx
