// The object tree: finders, adders, closing, dispatch, lock rules and lifetimes, over a tree of
// small fake objects.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include "driver/obj.h"
#include "driver/objwords.h"
#include "fakeobj.h"
#include "lockholder.h"
#include "wordof.h"

using sgx::Obj;
using sgx::ObjKind;
using sgx::ObjPtr;

namespace {

// Each test gets a fresh root_ and log_, so handles handed out in a test start just above root_'s
// own handle.
class ObjTree : public ::testing::Test {
protected:
    // AddChild passes the new object's parent handle as ph, which is why each child reports
    // parent's handle from GetParentHandle; closeWord is the word the object's end raises, and
    // AWordFromAnObjectsEndComesAfterItsRemoval expects its nonzero one back out of CloseObject.
    std::shared_ptr<FakeObj> Add(Obj& parent, ObjKind kind, uint32_t index, const std::string& name,
                                 uint32_t closeWord = 0) {
        return parent.AddChild<FakeObj>([&](uint32_t ph) {
            return std::make_shared<FakeObj>(kind, index, ph, &log_, name, closeWord);
        });
    }
    // log_ is declared before root_, so it is destroyed after it, and objects that the root's end
    // still closes can write to it.
    FakeLog log_;
    sgx::ObjManager root_;
};

// One counter serves the whole tree: root handle r gives a = r + 1 and b = r + 2, whatever the
// parent.
TEST_F(ObjTree, HandlesCountUpAndChildrenKnowTheirParent) {
    auto a = Add(root_, ObjKind::Calibrator, 0, "a");
    auto b = Add(*a, ObjKind::Unit, 0, "b");
    EXPECT_EQ(a->GetHandle(), root_.GetHandle() + 1);
    EXPECT_EQ(b->GetHandle(), a->GetHandle() + 1);
    EXPECT_EQ(b->GetParentHandle(), a->GetHandle());
    EXPECT_EQ(a->GetParentHandle(), root_.GetHandle());
    EXPECT_EQ(root_.GetParentHandle(), 0u);
}

// The search walks a's subtree before reaching b, so a lock held elsewhere on a1 fails it busy
// instead of letting it wait.
TEST_F(ObjTree, SearchFailsBusyWhenAnEarlierSiblingSubtreeIsLocked) {
    auto a = Add(root_, ObjKind::Unit, 0, "a");
    auto a1 = Add(*a, ObjKind::SignalOutput, 0, "a1");
    auto b = Add(root_, ObjKind::Unit, 1, "b");
    LockHolder hold(a1->Mutex());
    EXPECT_EQ(WordOf([&] { root_.FindObject(b->GetHandle(), true); }), sgx::kWordBusy);
    // Keys are compared before a subtree is entered: the locked object itself is still found.
    EXPECT_EQ(root_.FindObject(a->GetHandle(), true), a);
    EXPECT_EQ(root_.FindObject(a1->GetHandle(), true), a1);
    // Only once the other thread lets go does the same search reach b.
    hold.Release();
    EXPECT_EQ(root_.FindObject(b->GetHandle(), true), b);
}

// The lock is recursive, so the thread that owns a's lock can still search and add beneath a.
TEST_F(ObjTree, LockHeldByTheSameThreadDoesNotMakeItBusy) {
    auto a = Add(root_, ObjKind::Unit, 0, "a");
    auto a1 = Add(*a, ObjKind::SignalOutput, 0, "a1");
    sgx::ObjLock own(a->Mutex());
    EXPECT_EQ(root_.FindObject(a1->GetHandle(), true), a1);
    EXPECT_NE(Add(*a, ObjKind::SignalOutput, 1, "a2"), nullptr);
}

// A handle of the wrong kind, the root's own handle and an unknown handle all give nullptr rather
// than raising a word.
TEST_F(ObjTree, KindsAndTheRootHandle) {
    auto u = Add(root_, ObjKind::Unit, 0, "u");
    auto s = Add(*u, ObjKind::SignalOutput, 0, "s");
    struct Case {
        const char* what;
        ObjPtr found;
        ObjPtr expected;
    } cases[] = {
        {"unit as unit", root_.FindUnit(u->GetHandle(), true), u},
        {"output as unit", root_.FindUnit(s->GetHandle(), true), nullptr},
        {"unit as output", root_.FindSignalOutput(u->GetHandle(), true), nullptr},
        {"output as output", root_.FindSignalOutput(s->GetHandle(), true), s},
        {"root handle", root_.FindObject(root_.GetHandle(), true), nullptr},
        {"unknown handle", root_.FindObject(s->GetHandle() + 100, true), nullptr},
    };
    // Streaming the case's name marks which row failed.
    for (const Case& c : cases) EXPECT_EQ(c.found, c.expected) << c.what;
}

// With false the number is an index, not a handle: u0s0 also has index 0 but is a signal output,
// so FindUnit(0, false) still lands on u0.
TEST_F(ObjTree, SearchByIndexSkipsOtherKindsWithTheSameIndex) {
    auto u0 = Add(root_, ObjKind::Unit, 0, "u0");
    Add(*u0, ObjKind::SignalOutput, 0, "u0s0");
    Add(*u0, ObjKind::SignalOutput, 1, "u0s1");
    auto u1 = Add(root_, ObjKind::Unit, 1, "u1");
    EXPECT_EQ(root_.FindUnit(1, false), u1);
    EXPECT_EQ(root_.FindUnit(0, false), u0);
    EXPECT_EQ(u0->FindSignalOutput(1, false)->GetParentHandle(), u0->GetHandle());
}

// Setting ORs the bits in; clearing removes them only when all are set, e.g. 0x31 cleared by 0x10
// gives 0x21, but 0x10 cleared by 0x30 stays 0x10.
TEST_F(ObjTree, BaseUpdateStatusClearsOnlyAWholeMask) {
    struct Case {
        uint32_t before, bits;
        int set;
        uint32_t after;
    } cases[] = {
        {0x00, 0x10, 1, 0x10},
        {0x10, 0x20, 1, 0x30},
        {0x10, 0x30, 0, 0x10},  // only some of the bits are set: nothing changes
        {0x30, 0x30, 0, 0x00},
        {0x31, 0x10, 0, 0x21},
    };
    for (const Case& c : cases) {
        // A new object for each case, so no status carries over from the case before.
        auto o = Add(root_, ObjKind::Other, 0, "o");
        // The qualified call reaches Obj's own UpdateStatus and skips FakeObj's override, so no
        // update is logged.
        o->Obj::UpdateStatus(c.before, 1);
        EXPECT_EQ(o->Obj::UpdateStatus(c.bits, c.set), 1);
        EXPECT_EQ(o->GetStatus(), c.after) << c.before << " " << c.bits << " " << c.set;
        EXPECT_EQ(o->TestStatus(c.after), 1);
    }
}

TEST_F(ObjTree, FailingAdderLeavesTheChildrenAndPassesTheWord) {
    auto a = Add(root_, ObjKind::Unit, 0, "a");
    // The word raised by the factory passes out of AddChild unchanged.
    EXPECT_EQ(WordOf([&] {
                  root_.AddChild<FakeObj>([](uint32_t) -> std::shared_ptr<FakeObj> { sgx::RaiseWord(0x00200001); });
              }),
              0x00200001u);
    EXPECT_EQ(root_.GetChildren(), std::vector<ObjPtr>{a});
    // With the root's lock held on another thread, adding fails busy at once instead of blocking.
    LockHolder hold(root_.Mutex());
    EXPECT_EQ(WordOf([&] { Add(root_, ObjKind::Unit, 1, "late"); }), sgx::kWordBusy);
    hold.Release();
    EXPECT_EQ(root_.GetChildren().size(), 1u);
}

TEST_F(ObjTree, ClosingEndsTheSubtreeParentFirstAndInvalidatesItsHandles) {
    auto c = Add(root_, ObjKind::Calibrator, 0, "c");
    auto u0 = Add(*c, ObjKind::Unit, 0, "u0");
    auto s = Add(*u0, ObjKind::SignalOutput, 0, "s");
    auto u1 = Add(*c, ObjKind::Unit, 1, "u1");
    auto other = Add(root_, ObjKind::Calibrator, 1, "other");
    const uint32_t handles[] = {c->GetHandle(), u0->GetHandle(), s->GetHandle(), u1->GetHandle()};

    // The subtree closes parent first, depth first: c, then u0 and its output s, then u1.
    EXPECT_EQ(root_.CloseObject(c->GetHandle()), 1);
    EXPECT_EQ(log_.closed, (std::vector<std::string>{"c", "u0", "s", "u1"}));
    // Every handle of the subtree is gone: it can't be found, and closing it again returns 0.
    for (uint32_t h : handles) {
        EXPECT_EQ(root_.FindObject(h, true), nullptr) << h;
        EXPECT_EQ(root_.CloseObject(h), 0) << h;
    }
    // References taken before stay usable memory, and tell that the object is gone.
    EXPECT_TRUE(c->IsClosed());
    EXPECT_TRUE(s->IsClosed());
    EXPECT_FALSE(other->IsClosed());
    // The root can't close itself through CloseObject.
    EXPECT_EQ(root_.CloseObject(root_.GetHandle()), 0);
    EXPECT_EQ(root_.FindObject(other->GetHandle(), true), other);
}

TEST_F(ObjTree, AWordFromAnObjectsEndComesAfterItsRemoval) {
    auto c = Add(root_, ObjKind::Calibrator, 0, "c", 0x00040006);
    Add(*c, ObjKind::Unit, 0, "u");
    // The close first unhooks c, then lets its end's word out.
    EXPECT_EQ(WordOf([&] { root_.CloseObject(c->GetHandle()); }), 0x00040006u);
    EXPECT_EQ(log_.closed, (std::vector<std::string>{"c", "u"}));
    EXPECT_TRUE(root_.GetChildren().empty());
}

TEST_F(ObjTree, CloseOfAnObjectPinnedOnAnotherThread) {
    auto c = Add(root_, ObjKind::Calibrator, 0, "c");
    auto u = Add(*c, ObjKind::Unit, 0, "u");
    // Another thread found the unit and works under its lock; the close waits for it.
    ObjPtr pinned = root_.FindUnit(u->GetHandle(), true);
    // Only pinned now refers to the unit beyond the tree.
    u.reset();
    std::promise<void> inMethod;
    std::promise<void> finish;
    std::thread worker([&] {
        sgx::ObjLock lock(pinned->Mutex());
        inMethod.set_value();
        finish.get_future().wait();
        pinned->UpdateStatus(0x10, 1);  // the object is still whole memory
    });
    inMethod.get_future().wait();
    // The close starts while the worker still holds the unit's lock.
    std::thread closer([&] { root_.CloseObject(c->GetHandle()); });
    finish.set_value();
    worker.join();
    closer.join();
    EXPECT_TRUE(pinned->IsClosed());
    EXPECT_EQ(log_.closed, (std::vector<std::string>{"c", "u"}));
}

TEST_F(ObjTree, DispatchUpdate) {
    auto u = Add(root_, ObjKind::Unit, 0, "u");
    auto s = Add(*u, ObjKind::SignalOutput, 0, "s");
    // The log entry is the bits in decimal and the set flag, so 0x20 set logs "s:32/1".
    root_.DispatchUpdate(s->GetHandle(), 0x20, 1);
    root_.DispatchUpdate(s->GetHandle() + 50, 0x20, 1);  // unknown: nothing
    EXPECT_EQ(log_.updates, (std::vector<std::string>{"s:32/1"}));
    EXPECT_EQ(s->GetStatus(), 0x20u);

    LockHolder hold(u->Mutex());
    // The lock on s's parent held elsewhere makes the dispatch fail busy before the update reaches
    // s, so nothing more is logged.
    EXPECT_EQ(WordOf([&] { root_.DispatchUpdate(s->GetHandle(), 0x20, 0); }), sgx::kWordBusy);
    EXPECT_EQ(log_.updates.size(), 1u);
}

}  // namespace
