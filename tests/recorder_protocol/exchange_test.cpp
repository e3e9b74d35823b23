#include <gtest/gtest.h>

#include "tests/recorder_protocol/scriptedport.h"
#include "wizard/recorder/exchange.h"

namespace {

using platform::FakeClock;
using platform::ScopedClock;

class Exchange : public ::testing::Test {
protected:
    FakeClock clock{1000000};
    ScopedClock scoped{&clock};
    ScriptedPort port;
};

TEST_F(Exchange, SendQueryPurgesThenWritesWordAndPayloadSeparately) {
    TQuery_ltime ltime(0, 1, 49);
    ASSERT_TRUE(SendQuery(port, ltime));
    EXPECT_EQ(port.ops, (std::vector<std::string>{"PurgeOut", "PurgeIn", "W:6C 74 69 6D 65", "W:00 01 49"}));
    port.ops.clear();
    TQuery_find find;
    ASSERT_TRUE(SendQuery(port, find));
    EXPECT_EQ(port.ops, (std::vector<std::string>{"PurgeOut", "PurgeIn", "W:66 69 6E 64"}));
}

TEST_F(Exchange, ShortOrFailedWriteEndsTheAttemptWithoutReading) {
    TQuery_lcnfg lcnfg{TConfigRecord{}};
    port.Reply("lcnfg", {'Y'});
    port.writeLimit = 3;
    EXPECT_FALSE(ExchangeQuery(port, lcnfg, 5000));
    EXPECT_EQ(port.Writes().size(), 1u);  // no payload after a short word
    EXPECT_EQ(port.reads, 0);

    // The word goes out whole, the payload short.
    ScriptedPort second;
    second.Reply("lcnfg", {'Y'});
    second.writeLimit = 5;
    EXPECT_FALSE(ExchangeQuery(second, lcnfg, 5000));
    EXPECT_EQ(second.Writes().size(), 2u);
    EXPECT_EQ(second.reads, 0);

    ScriptedPort closed;
    closed.closed = true;
    EXPECT_FALSE(SendQuery(closed, lcnfg));
}

TEST_F(Exchange, ReplyCompletesOnItsLastByteAndLeavesTheRestForThePurge) {
    Bytes reply(48, 0x11);
    reply.push_back(0x99);  // a 49th byte
    port.Reply("rinfo", reply);
    TQuery_rinfo rinfo;
    EXPECT_TRUE(ExchangeQuery(port, rinfo, 5000));
    EXPECT_EQ(port.reads, 48);
    ASSERT_EQ(port.input.size(), 1u);
    EXPECT_EQ(port.input.front(), 0x99);
    TQuery_stop stop;
    port.Reply("stop", {'Y'});
    EXPECT_TRUE(ExchangeQuery(port, stop, 5000));  // the purge drops the stale byte first
    EXPECT_EQ(stop.GetBuffer()[0], 'Y');
}

TEST_F(Exchange, AcknowledgementNCountsAsSuccess) {
    port.Reply("work", {'N'});
    TQuery_work work;
    EXPECT_TRUE(ExchangeQuery(port, work, 5000));
}

TEST_F(Exchange, BadBlockFailsAtOnceWithoutWaitingForTheDeadline) {
    const Bytes data(254, 0x21);
    const uint16_t crc = ReferenceCrc(data);
    Bytes wrongStart = Frame(data);
    wrongStart[0] = 0x7F;
    Bytes swapped = Frame(data, uint16_t((crc << 8) | (crc >> 8)));
    ASSERT_NE(crc >> 8, crc & 0xFF);
    for (const Bytes& frame : {wrongStart, swapped}) {
        ScriptedPort p;
        p.Reply("rpnt", frame);
        const uint64_t before = clock.NowMs();
        TQuery_rdat rdat(0, 0);
        EXPECT_FALSE(ExchangeQuery(p, rdat, 5000));
        EXPECT_TRUE(rdat.IsError());
        EXPECT_EQ(clock.NowMs(), before);  // no empty read happened
    }
    ScriptedPort good;
    good.Reply("rpnt", Frame(data));
    TQuery_rdat rdat(0, 0);
    EXPECT_TRUE(ExchangeQuery(good, rdat, 5000));
}

TEST_F(Exchange, ShortReplyFailsAfterTheTimeOutWithoutAnException) {
    port.Reply("find", {0x04, 0xD2});
    TQuery_find find;
    const uint64_t start = clock.NowMs();
    bool ok = true;
    EXPECT_NO_THROW(ok = ExchangeQuery(port, find, 5000));
    EXPECT_FALSE(ok);
    // Each empty read is one second of the port's read time-out; the deadline is tested before
    // each read, so the wait ends within one read time-out past it.
    EXPECT_GE(clock.NowMs() - start, 5000u);
    EXPECT_LE(clock.NowMs() - start, 6000u);
}

TEST_F(Exchange, DeadlineIsInclusive) {
    // A reply that arrives exactly at the deadline is still taken.
    struct LateByte : ScriptedPort {
        uint64_t readyAt = 0;
        int32_t Read(void* buffer, int32_t count) override {
            ++reads;
            if (platform::TickCount() < readyAt) {
                platform::Sleep(1000);
                return 0;
            }
            *static_cast<uint8_t*>(buffer) = 'Y';
            (void)count;
            return 1;
        }
    };
    for (uint64_t lateness : {3000u, 3001u}) {
        LateByte p;
        p.readyAt = clock.NowMs() + lateness;
        TQuery_stop stop;
        EXPECT_EQ(ReceiveReply(p, stop, 3000), lateness == 3000) << lateness;
    }
}

TEST_F(Exchange, DeadlineDoesNotWrapPastThirtyTwoBits) {
    FakeClock nearWrap(0xFFFFFFFFull - 1500);
    ScopedClock scopedWrap(&nearWrap);
    port.Reply("find", {0x04});
    TQuery_find find;
    const uint64_t start = nearWrap.NowMs();
    EXPECT_FALSE(ExchangeQuery(port, find, 5000));
    EXPECT_GE(nearWrap.NowMs() - start, 5000u);  // neither early ...
    EXPECT_LE(nearWrap.NowMs() - start, 6000u);  // ... nor late
}

TEST_F(Exchange, ClosedPortWaitsOutTheDeadlineWithoutSpinning) {
    port.closed = true;
    TQuery_find find;
    const uint64_t start = clock.NowMs();
    EXPECT_FALSE(ReceiveReply(port, find, 2000));
    EXPECT_GE(clock.NowMs() - start, 2000u);
    // Reads that fail at once are paced by sleeps on the clock, not repeated back to back.
    EXPECT_LE(port.reads, 201);
}

TEST_F(Exchange, RetryCountsAttempts) {
    TQuery_stop stop;
    EXPECT_FALSE(ExchangeQueryRetry(port, stop, 5000, 0));
    EXPECT_TRUE(port.ops.empty());

    // The first attempt gets no reply, the second one does: each attempt purges and resends.
    ScriptedPort p;
    p.replies["stop"] = {};
    int calls = 0;
    p.responder = [&calls](const std::string&) -> std::optional<Bytes> {
        if (++calls == 1) return Bytes{};
        return Bytes{'Y'};
    };
    EXPECT_TRUE(ExchangeQueryRetry(p, stop, 1000, 2));
    EXPECT_EQ(p.ops, (std::vector<std::string>{"PurgeOut", "PurgeIn", "W:73 74 6F 70", "PurgeOut", "PurgeIn",
                                               "W:73 74 6F 70"}));

    ScriptedPort silent;
    EXPECT_FALSE(ExchangeQueryRetry(silent, stop, 1000, 2));
    EXPECT_EQ(silent.words.size(), 2u);
}

TEST_F(Exchange, ExecuteQueryUsesTheInstalledPortAndTimeOut) {
    TQuery_stop stop;
    {
        ScopedExchangeTarget none(nullptr, nullptr);
        EXPECT_FALSE(ExecuteQuery(stop, 1));
    }
    uint32_t timeout = 2000;
    ScopedExchangeTarget target(&port, &timeout);
    EXPECT_EQ(ExchangeTargetPort(), &port);
    uint64_t start = clock.NowMs();
    EXPECT_FALSE(ExecuteQuery(stop, 1));
    EXPECT_GE(clock.NowMs() - start, 2000u);
    EXPECT_LE(clock.NowMs() - start, 3000u);

    timeout = 7000;  // the owner may change the time-out later; it is read at every exchange
    start = clock.NowMs();
    EXPECT_FALSE(ExecuteQuery(stop, 1));
    EXPECT_GE(clock.NowMs() - start, 7000u);

    port.Reply("stop", {'Y'});
    EXPECT_TRUE(ExecuteQuery(stop, 1));
}

}  // namespace
