// The monitor thread and its queue: start, stop, restart, concurrent starts, posting order, the
// quit item, busy retries, floating-point traps.
#include "driver/monitor.h"

#include <fenv.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "driver/bridge/ftbridge.h"
#include "driver/obj.h"
#include "sim/calibrator/simcalibrator.h"
#include "fakeobj.h"
#include "lockholder.h"

using sgx::ObjKind;

namespace {

// The running root, once the monitor thread has published it.
std::shared_ptr<sgx::ObjManager> WaitForRoot() {
    sgx::WaitMonitorIdle();
    return sgx::GetObjManager();
}

class Monitor : public ::testing::Test {
protected:
    void TearDown() override { sgx::StopMonitor(); }
    FakeLog log_;
    bridge::ScopedBridge bridge_{std::make_shared<sim::SimCalibrator>()};  // no USB side to watch
};

TEST_F(Monitor, StopWithoutStartReturnsAtOnce) {
    EXPECT_EQ(sgx::StopMonitor(), 0u);
    EXPECT_EQ(sgx::GetObjManager(), nullptr);
}

TEST_F(Monitor, StartTwiceRunsOneRootAndRestartsCountOn) {
    EXPECT_EQ(sgx::StartMonitor(), 0u);
    auto first = WaitForRoot();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(sgx::StartMonitor(), 0u);
    EXPECT_EQ(sgx::GetObjManager(), first);
    const uint32_t firstHandle = first->GetHandle();

    EXPECT_EQ(sgx::StopMonitor(), 0u);
    EXPECT_EQ(sgx::GetObjManager(), nullptr);
    EXPECT_TRUE(first->IsClosed());
    EXPECT_EQ(sgx::StopMonitor(), 0u);

    EXPECT_EQ(sgx::StartMonitor(), 0u);
    auto second = WaitForRoot();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_GT(second->GetHandle(), firstHandle);
    EXPECT_EQ(sgx::StopMonitor(), 0u);
}

TEST_F(Monitor, ConcurrentStartsGiveOneRoot) {
    std::vector<std::thread> threads;
    std::vector<uint32_t> words(8, 99);
    for (int i = 0; i < 8; ++i) threads.emplace_back([&words, i] { words[i] = sgx::StartMonitor(); });
    for (auto& t : threads) t.join();
    for (uint32_t w : words) EXPECT_EQ(w, 0u);
    auto root = WaitForRoot();
    ASSERT_NE(root, nullptr);
    // A second monitor thread would have built a second root with a later handle.
    const uint32_t handle = root->GetHandle();
    auto probe = AddFake(*root, ObjKind::Other, 0, &log_, "probe");
    EXPECT_EQ(probe->GetHandle(), handle + 1);
    EXPECT_EQ(sgx::GetObjManager(), root);
}

TEST_F(Monitor, ChangesRunInPostingOrderAndNothingBehindQuit) {
    sgx::StartMonitor();
    auto root = WaitForRoot();
    ASSERT_NE(root, nullptr);
    auto a = AddFake(*root, ObjKind::Other, 0, &log_, "a");
    {
        LockHolder hold(root->Mutex());  // the monitor waits in its first dispatch
        sgx::PostObjUpdate(a->GetHandle(), 0x4, true);
        sgx::PostObjUpdate(a->GetHandle(), 0x2, true);
        sgx::PostMonitorMessage(sgx::WM_QUIT, 0, 0);
        sgx::PostObjUpdate(a->GetHandle(), 0x10, true);
        sgx::PostObjClose(a->GetHandle());
    }
    sgx::StopMonitor();
    EXPECT_EQ(log_.Updates(), (std::vector<std::string>{"a:4/1", "a:2/1"}));
    EXPECT_EQ(log_.closed, std::vector<std::string>{"a"});  // by the root's end, not by the close item
}

TEST_F(Monitor, BusyChangeIsRetriedAndNotOvertaken) {
    sgx::StartMonitor();
    auto root = WaitForRoot();
    ASSERT_NE(root, nullptr);
    auto c = AddFake(*root, ObjKind::Calibrator, 0, &log_, "c");
    auto u = AddFake(*c, ObjKind::Unit, 0, &log_, "u");
    auto other = AddFake(*root, ObjKind::Calibrator, 1, &log_, "other");
    {
        LockHolder hold(c->Mutex());  // an export works on the calibrator
        sgx::PostObjUpdate(u->GetHandle(), 0x4, true);
        sgx::PostObjUpdate(u->GetHandle(), 0x2, true);
        sgx::PostObjUpdate(other->GetHandle(), 0x10, true);
        // While the monitor waits to retry, the root's lock is free for others.
        EXPECT_EQ(root->GetChildren().size(), 2u);
    }
    sgx::StopMonitor();
    EXPECT_EQ(log_.Updates(), (std::vector<std::string>{"u:4/1", "u:2/1", "other:16/1"}));
    EXPECT_EQ(u->GetStatus(), 0x6u);
}

TEST_F(Monitor, UpdateForAClosedHandleDoesNothing) {
    sgx::StartMonitor();
    auto root = WaitForRoot();
    ASSERT_NE(root, nullptr);
    auto a = AddFake(*root, ObjKind::Other, 0, &log_, "a");
    auto b = AddFake(*root, ObjKind::Other, 1, &log_, "b");
    EXPECT_EQ(root->CloseObject(a->GetHandle()), 1);
    sgx::PostObjUpdate(a->GetHandle(), 0x4, true);
    sgx::PostObjUpdate(b->GetHandle(), 0x4, true);
    sgx::StopMonitor();
    EXPECT_EQ(log_.Updates(), std::vector<std::string>{"b:4/1"});
}

TEST_F(Monitor, ThreadRunsWithTrapsMasked) {
    const int before = fegetexcept();
    feenableexcept(FE_INVALID | FE_DIVBYZERO);
    sgx::StartMonitor();
    fedisableexcept(FE_ALL_EXCEPT);
    feenableexcept(before);
    ASSERT_NE(WaitForRoot(), nullptr);
    EXPECT_EQ(sgx::MonitorTrapsAfterStart(), 0);
}

}  // namespace
