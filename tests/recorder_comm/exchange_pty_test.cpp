// The recorder exchange over the serial component on a pseudo-terminal, against a scripted peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "tests/recorder_comm/testsupport.h"
#include "tests/recorder_support/scriptedpeer.h"
#include "wizard/recorder/comm.h"
#include "wizard/recorder/exchange.h"
#include "wizard/recorder/query.h"

using recorder_test::Bytes;
using recorder_test::ScriptedPeer;

namespace {

// Time that moves only as far as the test allows. The waits of a read take their time from the
// allowance; once it is used up time stands still (and the waits are real pauses), so a reply may
// be late by any amount of real time without running into a time-out, and a time-out passes only
// when the test lets it.
class AllowanceClock : public platform::Clock {
public:
    uint64_t NowMs() override {
        std::lock_guard<std::mutex> l(m_);
        return now_;
    }
    void SleepMs(uint64_t ms) override {
        {
            std::lock_guard<std::mutex> l(m_);
            uint64_t step = std::min(ms, allowance_);
            now_ += step;
            allowance_ -= step;
            if (step) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    platform::WallTime Now() override { return {}; }
    void Allow(uint64_t ms) {
        std::lock_guard<std::mutex> l(m_);
        allowance_ += ms;
    }
    void AllowForever() { Allow(uint64_t{1} << 60); }

private:
    std::mutex m_;
    uint64_t now_ = 1000000, allowance_ = 0;
};

struct ExchangeOverPty : ::testing::Test {
    ScopedBoxes boxes;
    ScriptedPeer peer;
    TComm comm;
    uint32_t timeout = 2000;
    AllowanceClock clock;
    platform::ScopedClock scopedClock{&clock};
    ScopedExchangeTarget target{&comm, &timeout};

    void SetUp() override {
        comm.SetDeviceName(peer.DevicePath());
        comm.SetBaudRate(br115200);
        comm.Open();
        ASSERT_TRUE(comm.Enabled());
    }

    // ExecuteQuery on another thread, so that the test can steer the clock meanwhile.
    std::future<bool> Start(TQueryData& query, uint32_t attempts) {
        return std::async(std::launch::async, [&query, attempts] { return ExecuteQuery(query, attempts); });
    }
    // Its result; when the watchdog runs out, time is let go so the exchange ends, and it fails.
    bool Result(std::future<bool>& exchange) {
        if (exchange.wait_for(std::chrono::milliseconds(kWatchdogMs)) == std::future_status::ready)
            return exchange.get();
        clock.AllowForever();
        exchange.get();
        ADD_FAILURE() << "the exchange did not end";
        return false;
    }
    bool Execute(TQueryData& query, uint32_t attempts) {
        auto exchange = Start(query, attempts);
        return Result(exchange);
    }
};

TEST_F(ExchangeOverPty, AReplyOfTheRightLengthCompletesTheQuery) {
    peer.Answer("rtest", {0x00, 0x7E, 0x0D, 0xFF});
    TQuery_rtest query;
    ASSERT_TRUE(Execute(query, 1));
    EXPECT_EQ(Bytes(query.GetBuffer(), query.GetBuffer() + query.GetCount()), (Bytes{0x00, 0x7E, 0x0D, 0xFF}));
    EXPECT_EQ(peer.Received(), recorder_test::ToBytes("rtest"));
    EXPECT_TRUE(boxes.Texts().empty());
}

TEST_F(ExchangeOverPty, ShortReplyFailsTheAttemptAndTheSecondAttemptSucceeds) {
    peer.Answer("rtest", {0x01, 0x02, 0x03}, 1);
    peer.Answer("rtest", {0x0A, 0x0B, 0x0C, 0x0D});
    TQuery_rtest query;
    auto exchange = Start(query, 2);
    // Once the short reply is on the line, let the first attempt's time-out pass: the attempt ends
    // after its deadline plus at most one read time-out of the port (1 s), 3000 ms in all. The
    // second attempt then has 1000 of its 2000 ms, so it cannot time out, whenever its reply comes.
    ASSERT_TRUE(peer.WaitReplied(1));
    clock.Allow(timeout + 2000);
    ASSERT_TRUE(Result(exchange));
    EXPECT_EQ(query.GetBuffer()[0], 0x0A);
    EXPECT_EQ(query.GetBuffer()[3], 0x0D);
    EXPECT_EQ(peer.Received(), recorder_test::ToBytes("rtestrtest"));
}

TEST_F(ExchangeOverPty, BytesBeyondAReplyDoNotReachTheNextExchange) {
    peer.Answer("rtest", {1, 2, 3, 4, 5}, 1);
    TQuery_rtest first;
    ASSERT_TRUE(Execute(first, 1));
    EXPECT_EQ(Bytes(first.GetBuffer(), first.GetBuffer() + 4), (Bytes{1, 2, 3, 4}));
    peer.Answer("rtest", {6, 7, 8, 9});
    TQuery_rtest second;
    ASSERT_TRUE(Execute(second, 1));
    EXPECT_EQ(Bytes(second.GetBuffer(), second.GetBuffer() + 4), (Bytes{6, 7, 8, 9}));
}

TEST_F(ExchangeOverPty, NoReplyFailsAfterTheTimeout) {
    clock.AllowForever();
    TQuery_rtest silent;
    uint64_t t0 = clock.NowMs();
    EXPECT_FALSE(Execute(silent, 2));
    EXPECT_FALSE(silent.IsComplete());
    EXPECT_GE(clock.NowMs() - t0, 2 * uint64_t{timeout});
    EXPECT_EQ(peer.Received(), recorder_test::ToBytes("rtestrtest"));
}

TEST_F(ExchangeOverPty, AClosedPortFailsWithoutSendingAnything) {
    comm.Close();
    clock.AllowForever();
    TQuery_rtest query;
    EXPECT_FALSE(Execute(query, 2));
    EXPECT_TRUE(peer.Received().empty());
    EXPECT_TRUE(boxes.Texts().empty());
}

}  // namespace
