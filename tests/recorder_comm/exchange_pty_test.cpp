// The recorder exchange over the serial component on a pseudo-terminal, against a scripted peer.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "tests/recorder_comm/testsupport.h"
#include "tests/recorder_support/scriptedpeer.h"
#include "wizard/recorder/comm.h"
#include "wizard/recorder/exchange.h"
#include "wizard/recorder/query.h"

using recorder_test::Bytes;
using recorder_test::ScriptedPeer;

namespace {

struct ExchangeOverPty : ::testing::Test {
    ScopedBoxes boxes;
    ScriptedPeer peer;
    TComm comm;
    uint32_t timeout = 2000;
    // Ten times real time: the port's one-second read time-outs pass in a tenth of a second.
    platform::FastClock clock{10.0};
    platform::ScopedClock scopedClock{&clock};
    ScopedExchangeTarget target{&comm, &timeout};

    void SetUp() override {
        comm.SetDeviceName(peer.DevicePath());
        comm.SetBaudRate(br115200);
        comm.Open();
        ASSERT_TRUE(comm.Enabled());
    }
};

TEST_F(ExchangeOverPty, AReplyOfTheRightLengthCompletesTheQuery) {
    peer.Answer("rtest", {0x00, 0x7E, 0x0D, 0xFF});
    TQuery_rtest query;
    ASSERT_TRUE(ExecuteQuery(query, 1));
    EXPECT_EQ(Bytes(query.GetBuffer(), query.GetBuffer() + query.GetCount()), (Bytes{0x00, 0x7E, 0x0D, 0xFF}));
    EXPECT_EQ(peer.Received(), recorder_test::ToBytes("rtest"));
    EXPECT_TRUE(boxes.Texts().empty());
}

TEST_F(ExchangeOverPty, ShortReplyFailsTheAttemptAndTheSecondAttemptSucceeds) {
    peer.Answer("rtest", {0x01, 0x02, 0x03}, 1);
    peer.Answer("rtest", {0x0A, 0x0B, 0x0C, 0x0D});
    TQuery_rtest query;
    ASSERT_TRUE(ExecuteQuery(query, 2));
    EXPECT_EQ(query.GetBuffer()[0], 0x0A);
    EXPECT_EQ(query.GetBuffer()[3], 0x0D);
    EXPECT_EQ(peer.Received(), recorder_test::ToBytes("rtestrtest"));
}

TEST_F(ExchangeOverPty, BytesBeyondAReplyDoNotReachTheNextExchange) {
    peer.Answer("rtest", {1, 2, 3, 4, 5}, 1);
    TQuery_rtest first;
    ASSERT_TRUE(ExecuteQuery(first, 1));
    EXPECT_EQ(Bytes(first.GetBuffer(), first.GetBuffer() + 4), (Bytes{1, 2, 3, 4}));
    peer.Answer("rtest", {6, 7, 8, 9});
    TQuery_rtest second;
    ASSERT_TRUE(ExecuteQuery(second, 1));
    EXPECT_EQ(Bytes(second.GetBuffer(), second.GetBuffer() + 4), (Bytes{6, 7, 8, 9}));
}

TEST_F(ExchangeOverPty, NoReplyFailsAfterTheTimeout) {
    TQuery_rtest silent;
    uint64_t t0 = clock.NowMs();
    EXPECT_FALSE(ExecuteQuery(silent, 2));
    EXPECT_FALSE(silent.IsComplete());
    EXPECT_GE(clock.NowMs() - t0, 2 * uint64_t{timeout});
    EXPECT_EQ(peer.Received(), recorder_test::ToBytes("rtestrtest"));
}

TEST_F(ExchangeOverPty, AClosedPortFailsWithoutSendingAnything) {
    comm.Close();
    TQuery_rtest query;
    EXPECT_FALSE(ExecuteQuery(query, 2));
    EXPECT_TRUE(peer.Received().empty());
    EXPECT_TRUE(boxes.Texts().empty());
}

}  // namespace
