/*
 * Implements the base object of the driver's tree and the root's dispatch of posted status
 * changes. Each object guards its status, index and children with its own recursive lock. The
 * finders only try the locks on their way down and raise the busy word rather than wait, while
 * Close and CloseObject wait for each lock and walk the subtree depth-first. DispatchUpdate holds
 * the root's lock, finds the target by handle and applies its UpdateStatus, discarding whatever
 * that raises.
 */
#include "obj.h"

#include <algorithm>

#include "objwords.h"

namespace sgx {

Obj::Obj(ObjKind kind, uint32_t index, uint32_t parentHandle)
    : kind_(kind), parentHandle_(parentHandle), handle_(NewHandle()), index_(index) {}

Obj::~Obj() = default;

uint32_t Obj::NewHandle() { return ::NewHandle(); }

int Obj::UpdateStatus(uint32_t bits, int set) {
    ObjLock guard(lock_);
    if (set) {
        status_ |= bits;
    } else if ((status_ & bits) == bits) {
        status_ ^= bits;
    }
    return 1;
}

uint32_t Obj::GetStatus() {
    ObjLock guard(lock_);
    return status_;
}

int Obj::TestStatus(uint32_t mask) {
    ObjLock guard(lock_);
    return (status_ & mask) == mask ? 1 : 0;
}

int Obj::TestStatusOrBusy(uint32_t mask) {
    TryLockOrBusy();
    // The guard adopts the lock that TryLockOrBusy took, so it is released on return; a failed
    // attempt raises before any guard exists.
    std::unique_lock<std::recursive_mutex> guard(lock_, std::adopt_lock);
    return (status_ & mask) == mask ? 1 : 0;
}

uint32_t Obj::GetHandle() { return handle_; }

uint32_t Obj::GetIndex() {
    ObjLock guard(lock_);
    return index_;
}

void Obj::SetIndex(uint32_t index) {
    ObjLock guard(lock_);
    index_ = index;
}

uint32_t Obj::GetParentHandle() { return parentHandle_; }

std::vector<ObjPtr> Obj::GetChildren() {
    ObjLock guard(lock_);
    return children_;
}

void Obj::TryLockOrBusy() {
    if (!lock_.try_lock()) RaiseWord(kWordBusy);
}

void Obj::CheckOpen() {
    if (closed_.load()) RaiseWord(kind_ == ObjKind::Manager ? kWordNotRunning : kWordHandle);
}

ObjPtr Obj::Find(uint32_t key, bool byHandle, ObjKind accepted, bool anyKind) {
    TryLockOrBusy();
    std::unique_lock<std::recursive_mutex> guard(lock_, std::adopt_lock);
    for (const ObjPtr& child : children_) {
        // The child's key is read without its lock: a busy child is found, or walked into (and
        // then reported busy), exactly as the lock rules say.
        const uint32_t childKey = byHandle ? child->handle_ : child->index_.load();
        if (childKey == key) {
            if (anyKind || child->kind_ == accepted) return child;
            return nullptr;
        }
        // The recursive call tries the child's own lock, so a busy descendant raises through every
        // level.
        if (ObjPtr found = child->Find(key, byHandle, accepted, anyKind)) return found;
    }
    return nullptr;
}

ObjPtr Obj::FindObject(uint32_t key, bool byHandle) { return Find(key, byHandle, ObjKind::Other, true); }

ObjPtr Obj::FindUnit(uint32_t key, bool byHandle) { return Find(key, byHandle, ObjKind::Unit, false); }

ObjPtr Obj::FindSignalOutput(uint32_t key, bool byHandle) {
    return Find(key, byHandle, ObjKind::SignalOutput, false);
}

void Obj::Append(ObjPtr child) { children_.push_back(std::move(child)); }

void Obj::SortChildren(const std::function<bool(const ObjPtr&, const ObjPtr&)>& less) {
    ObjLock guard(lock_);
    std::stable_sort(children_.begin(), children_.end(), less);
}

uint32_t Obj::Close() {
    ObjLock guard(lock_);
    // A second Close returns 0 without running OnClose again.
    if (closed_.load()) return 0;
    uint32_t word = 0;
    try {
        OnClose();
    } catch (const SgError& e) {
        word = e.word;
    } catch (...) {
        word = kWordGeneral;
    }
    // The object counts as closed even when OnClose raised; its children are still closed, and the
    // first nonzero word among them all is returned.
    closed_.store(true);
    for (const ObjPtr& child : children_) {
        const uint32_t w = child->Close();
        if (word == 0) word = w;
    }
    children_.clear();
    return word;
}

int Obj::CloseObject(uint32_t handle) {
    ObjLock guard(lock_);
    for (auto it = children_.begin(); it != children_.end(); ++it) {
        if ((*it)->handle_ == handle) {
            // The strong copy keeps the child alive through its Close and the erase that follows.
            ObjPtr child = *it;
            const uint32_t word = child->Close();
            children_.erase(std::find(children_.begin(), children_.end(), child));
            // The word is raised only after removal, so a failing device close still leaves the
            // object out of the tree.
            if (word != 0) RaiseWord(word);
            return 1;
        }
        if ((*it)->CloseObject(handle)) return 1;
    }
    return 0;
}

ObjManager::ObjManager() : Obj(ObjKind::Manager, 0, 0) {}

void ObjManager::DispatchUpdate(uint32_t handle, uint32_t bits, int set) {
    // Waits for the root's lock; FindObject retakes it recursively on the same thread and only
    // tries the locks below.
    ObjLock guard(Mutex());
    ObjPtr obj = FindObject(handle, true);  // a busy lock on the way raises the busy word
    if (!obj) return;
    try {
        obj->UpdateStatus(bits, set);
    } catch (...) {
        // The change has no caller to report to; the object's own handling is its only trace.
    }
}

}  // namespace sgx
