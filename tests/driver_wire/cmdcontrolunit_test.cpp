// The locked exchange, the control commands and the forwarding of unit frames, over a scripted
// bridge.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "driver/cmdcontrolunit.h"
#include "platform/clock.h"
#include "assertdeath.h"
#include "scriptedbridge.h"

using namespace CMD;
using namespace wiretest;

namespace {

// Members are built in declaration order: the scripted bridge exists before `installed` puts it in
// place, and the fake clock is installed before `cu` is built. Destruction runs the other way, so
// `cu` goes first and the bridge is uninstalled last. Each TEST_F starts with an empty script and
// a fresh clock.
class ControlUnitTest : public ::testing::Test {
protected:
    // Handle 7 is what the exchange test expects on the first bridge call, which shows that `cu`
    // passes its own handle to the bridge.
    void SetUp() override { cu.SetHandle(7); }
    std::shared_ptr<ScriptedBridge> fake = std::make_shared<ScriptedBridge>();
    bridge::ScopedBridge installed{fake};
    platform::FakeClock clock;
    platform::ScopedClock scopedClock{&clock};
    CmdControlUnit cu;
};

// The null check does not depend on the length: a null pointer throws even with zero bytes. With
// zero bytes and a valid pointer, the function returns 0xFFFF.
TEST(Crc16, CheckValueAndNullData) {
    const char* text = "123456789";
    EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(text), 9), 0x6F91);  // not XMODEM's 0x31C3
    EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(text), 0), 0xFFFF);
    EXPECT_THROW(Crc16(nullptr, 0), NullDataPointer);
}

// The single scripted read is the whole PING reply. Any extra or reordered bridge call would make
// the op list below differ.
TEST_F(ControlUnitTest, ExchangeSetsTimeoutsPurgesWritesThenReads) {
    fake->reads.push_back({bridge::FT_OK, ControlReply(0x51, 5)});
    EXPECT_EQ(cu.Ping(), CMD_OK);
    // One exact list of four ops shows one attempt with nothing before or after it.
    ASSERT_EQ(fake->Ops(), (std::vector<std::string>{"SetTimeouts", "Purge", "Write", "Read"}));
    const auto& c = fake->calls;
    EXPECT_EQ(c[0].handle, 7u);
    EXPECT_EQ(c[0].a, 1000u);  // read time-out
    EXPECT_EQ(c[0].b, 100u);   // write time-out
    // The purge mask is the receive side only.
    EXPECT_EQ(c[1].a, bridge::FT_PURGE_RX);
    // PING: code 0x51, length 5, CRC of the first three bytes.
    const uint8_t head[] = {0x51, 0x05, 0x00};
    // The CRC covers only the three header bytes and is appended low byte first, hence
    // uint8_t(crc) followed by crc >> 8.
    uint16_t crc = Crc16(head, 3);
    EXPECT_EQ(c[2].bytes, (std::vector<uint8_t>{0x51, 0x05, 0x00, uint8_t(crc), uint8_t(crc >> 8)}));
    // The read asks for exactly the reply's length, 5 bytes for PING, and no more.
    EXPECT_EQ(c[3].a, 5u);
}

// Each row breaks one bridge step. The attempt stops at that step, and all three attempts repeat
// the same prefix. In the short-write row, the bridge accepts 4 of the 5 PING bytes, which gives
// CMD_SHORT_WRITE rather than CMD_FAILED.
TEST_F(ControlUnitTest, AFailingBridgeCallEndsTheAttemptAtThatCall) {
    struct Case {
        const char* name;
        std::function<void(ScriptedBridge&)> arm;
        std::vector<std::string> opsPerAttempt;
        CmdResult result;
    } cases[] = {
        {"timeouts", [](ScriptedBridge& b) { b.timeoutsStatus = bridge::FT_IO_ERROR; }, {"SetTimeouts"}, CMD_FAILED},
        {"purge", [](ScriptedBridge& b) { b.purgeStatus = bridge::FT_IO_ERROR; }, {"SetTimeouts", "Purge"}, CMD_FAILED},
        {"write", [](ScriptedBridge& b) { b.writeStatus.assign(3, bridge::FT_IO_ERROR); },
         {"SetTimeouts", "Purge", "Write"}, CMD_FAILED},
        {"short write", [](ScriptedBridge& b) { b.shortWrites.assign(3, 4); },
         {"SetTimeouts", "Purge", "Write"}, CMD_SHORT_WRITE},
        {"read", [](ScriptedBridge& b) { b.reads.assign(3, {bridge::FT_IO_ERROR, {}}); },
         {"SetTimeouts", "Purge", "Write", "Read"}, CMD_FAILED},
    };
    for (const auto& c : cases) {
        auto b = std::make_shared<ScriptedBridge>();
        c.arm(*b);
        // `b` is the bridge `cu` talks to in this iteration, so each row's ops are counted on a
        // bridge of its own.
        bridge::ScopedBridge s(b);
        EXPECT_EQ(cu.Ping(), c.result) << c.name;
        std::vector<std::string> want;
        // The expected ops are the per-attempt prefix repeated three times. For the purge row that
        // is SetTimeouts, Purge, three times over: six ops.
        for (int i = 0; i < 3; ++i) want.insert(want.end(), c.opsPerAttempt.begin(), c.opsPerAttempt.end());
        EXPECT_EQ(b->Ops(), want) << c.name;
    }
}

// Flipping a field byte leaves the CRC stale, so each of the three replies is rejected. The output
// must stay as it was, which is why `f` is primed with a marker value.
TEST_F(ControlUnitTest, CorruptedRepliesGiveThreeAttemptsThenFailure) {
    auto bad = ControlReply(0x37, 9, {0x78, 0x56, 0x34, 0x12});
    bad[4] ^= 0x01;
    fake->reads.assign(3, {bridge::FT_OK, bad});
    uint32_t f = 0xDEADBEEF;
    EXPECT_EQ(cu.GetCrystalFrequency(&f), CMD_FAILED);
    EXPECT_EQ(fake->Named("Write").size(), 3u);
    EXPECT_EQ(f, 0xDEADBEEFu);  // untouched
    // The fake clock starts at 1000000 ms, an assumption the other timing checks also make.
    // Finding it unchanged shows the control retries never sleep.
    EXPECT_EQ(clock.NowMs(), 1000000u);  // no pause between control attempts
}

// A two-byte read is followed by the full reply. The field bytes 78 56 34 12 come out as
// 0x12345678, least significant byte first.
TEST_F(ControlUnitTest, ShortReadThenFullReplyAndLeastSignificantByteFirst) {
    fake->reads.push_back({bridge::FT_OK, {0x37, 0x09}});
    fake->reads.push_back({bridge::FT_OK, ControlReply(0x37, 9, {0x78, 0x56, 0x34, 0x12})});
    uint32_t f = 0;
    EXPECT_EQ(cu.GetCrystalFrequency(&f), CMD_OK);
    EXPECT_EQ(f, 0x12345678u);
    auto reads = fake->Named("Read");
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].a, 9u);
    EXPECT_EQ(reads[1].a, 9u);  // the full length again after a short read

    // Three one-byte replies use up all attempts. The result names the short read instead of the
    // generic failure.
    fake->reads.assign(3, {bridge::FT_OK, {0x37}});
    EXPECT_EQ(cu.GetCrystalFrequency(&f), CMD_SHORT_READ);
}

// Each row gives the frame without its CRC: code, length low, length high, then arguments. For
// example, 0x08000000 goes as 00 00 00 08 in a 9-byte frame. The power-on row shows the reply's
// byte 0x20 coming back as the result itself, not as CMD_FAILED.
TEST_F(ControlUnitTest, CommandFramesAndReplyFields) {
    struct Case {
        const char* name;
        std::function<CmdResult(CmdControlUnit&, uint32_t*)> run;
        std::vector<uint8_t> frameWithoutCrc;
        std::vector<uint8_t> reply;
        CmdResult result;
        uint32_t out;
    } cases[] = {
        {"set crystal", [](CmdControlUnit& c, uint32_t*) { return c.SetCrystalFrequency(0x08000000); },
         {0x38, 9, 0, 0x00, 0x00, 0x00, 0x08}, ControlReply(0x38, 8, {0, 0x50}), CMD_OK, 0},
        {"sync on", [](CmdControlUnit& c, uint32_t*) { return c.TestCrystalFrequency(1); },
         {0x39, 6, 0, 1}, ControlReply(0x39, 8, {0, 0x50}), CMD_OK, 0},
        {"power on refused", [](CmdControlUnit& c, uint32_t*) { return c.SetPowerMode(POWER_MODE_ON); },
         {0x3E, 6, 0, 0x11}, ControlReply(0x3E, 8, {0, 0x20}), 0x20, 0},
        {"power mode", [](CmdControlUnit& c, uint32_t* o) { return c.GetPowerMode(o); },
         {0x3F, 5, 0}, ControlReply(0x3F, 6, {0x11}), CMD_OK, 0x11},
        {"unit type", [](CmdControlUnit& c, uint32_t* o) { return c.GetUnitType(5, o); },
         {0x3A, 6, 0, 5}, ControlReply(0x3A, 7, {5, 1}), CMD_OK, 1},
        {"empty address", [](CmdControlUnit& c, uint32_t* o) { return c.GetUnitType(9, o); },
         {0x3A, 6, 0, 9}, ControlReply(0x3A, 7, {9, 255}), CMD_OK, 255},
        {"set unit type", [](CmdControlUnit& c, uint32_t*) { return c.SetUnitType(3, 2); },
         {0x3B, 7, 0, 3, 2}, ControlReply(0x3B, 7, {3, 2}), CMD_OK, 0},
        {"ping loader", [](CmdControlUnit& c, uint32_t*) { return c.PingLoader(); }, {0x55, 5, 0},
         ControlReply(0x55, 5), CMD_OK, 0},
        {"restart", [](CmdControlUnit& c, uint32_t*) { return c.Restart(); }, {0x66, 5, 0}, ControlReply(0x66, 5),
         CMD_OK, 0},
        {"resume", [](CmdControlUnit& c, uint32_t*) { return c.Resume(); }, {0x67, 5, 0}, ControlReply(0x67, 5),
         CMD_OK, 0},
    };
    for (const auto& c : cases) {
        auto b = std::make_shared<ScriptedBridge>();
        b->reads.push_back({bridge::FT_OK, c.reply});
        bridge::ScopedBridge s(b);
        uint32_t out = 0;
        // `out` starts at 0 in every row, so a command that writes no output must leave it at 0.
        EXPECT_EQ(c.run(cu, &out), c.result) << c.name;
        EXPECT_EQ(out, c.out) << c.name;
        auto w = b->Named("Write");
        ASSERT_EQ(w.size(), 1u) << c.name;
        auto frame = w[0].bytes;
        ASSERT_EQ(frame.size(), c.frameWithoutCrc.size() + 2) << c.name;
        frame.resize(frame.size() - 2);
        EXPECT_EQ(frame, c.frameWithoutCrc) << c.name;
        // The read length always equals the whole scripted reply, CRC included. For the unit-type
        // rows that is 7.
        EXPECT_EQ(b->Named("Read")[0].a, c.reply.size()) << c.name;
    }
}

TEST_F(ControlUnitTest, SetUnitTypeAbove255NeverSucceeds) {
    // The echoed type is one byte: 300 goes as 0x2C and comes back as 44, never as 300.
    fake->reads.assign(3, {bridge::FT_OK, ControlReply(0x3B, 7, {3, 0x2C})});
    // 300 is cut to its low byte on the wire. The echo check compares against the full value and
    // fails without a second attempt.
    EXPECT_EQ(cu.SetUnitType(3, 300), CMD_FAILED);
    EXPECT_EQ(fake->Named("Write").size(), 1u);  // the exchange itself succeeded
}

// A forwarded frame is 0x50, total length 12 (5 unit bytes plus 7 control bytes), the wait 100 as
// two little-endian bytes, the unit bytes, then the CRC. Its reply is read as 19 + 7 = 26 bytes.
TEST_F(ControlUnitTest, ForwardedFrameLayoutAndAttempts) {
    const uint8_t unit[] = {0x00, 0x05, 0x03, 0x0B, 0x00};
    uint8_t in[19] = {};
    uint32_t len = 19;
    // Nothing answers: six attempts, each followed by a 500 ms pause, the sixth included.
    EXPECT_EQ(cu.SendUnitPacket(unit, 5, in, &len, 100, false), CMD_SHORT_READ);
    auto writes = fake->Named("Write");
    ASSERT_EQ(writes.size(), 6u);
    std::vector<uint8_t> f = writes[0].bytes;
    ASSERT_EQ(f.size(), 12u);
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 10),
              (std::vector<uint8_t>{0x50, 12, 0, 100, 0, 0x00, 0x05, 0x03, 0x0B, 0x00}));
    uint16_t crc = Crc16(f.data(), 10);
    EXPECT_EQ(f[10] | (f[11] << 8), crc);
    for (const auto& r : fake->Named("Read")) EXPECT_EQ(r.a, 26u);  // restored after each failure
    for (const auto& t : fake->Named("SetTimeouts")) {
        EXPECT_EQ(t.a, 1000u);  // whatever the wait says
        EXPECT_EQ(t.b, 100u);
    }
    // Six attempts, each followed by a 500 ms pause, advance the fake clock by 3000 ms.
    EXPECT_EQ(clock.NowMs() - 1000000u, 6u * 500u);
    // The length was restored after the last failure: the whole expected reply, all zero.
    EXPECT_EQ(len, 19u);
    for (uint8_t b : in) EXPECT_EQ(b, 0);
}

// The forwarded reply has 5 header bytes and 2 CRC bytes. The unit length reported is what arrived
// minus 7, never below zero: 10 bytes give 3, 8 give 1, and 7 or fewer give 0. The unit bytes are
// copied from offset 5.
TEST_F(ControlUnitTest, SingleModeShortRepliesGiveTheReceivedUnitLength) {
    struct Case {
        size_t received;
        uint32_t unitLength;
    } cases[] = {{10, 3}, {8, 1}, {7, 0}, {3, 0}, {0, 0}};
    const uint8_t unit[] = {0x00, 0x05, 0x03, 0x0B, 0x00};
    for (const auto& c : cases) {
        auto b = std::make_shared<ScriptedBridge>();
        std::vector<uint8_t> part = UnitReply(0x00, 19, {0x00, 0xA1, 0xA2, 0xA3});
        part.resize(c.received);
        b->reads.push_back({bridge::FT_OK, part});
        bridge::ScopedBridge s(b);
        uint8_t in[19];
        std::memset(in, 0xEE, sizeof in);
        uint32_t len = 19;
        EXPECT_EQ(cu.SendUnitPacket(unit, 5, in, &len, 100, true), CMD_SHORT_READ) << c.received;
        EXPECT_EQ(len, c.unitLength) << c.received;
        EXPECT_EQ(b->Named("Write").size(), 1u);
        // Only the reported unit bytes are checked. Bytes past them are not part of the contract
        // shown here.
        for (uint32_t i = 0; i < c.unitLength; ++i) EXPECT_EQ(in[i], part[5 + i]) << c.received;
    }
    EXPECT_EQ(clock.NowMs(), 1000000u);  // no pause in single mode
}

// A requested length of 0x10000 is clamped to 0xFFFF before the 7 control bytes are added, so the
// read asks for 0x10006. No reply is scripted, so the result is ignored.
TEST_F(ControlUnitTest, ExpectedUnitReplyLengthIsClampedTo0xFFFF) {
    const uint8_t unit[] = {0x25, 0x05, 0x00, 0x2B, 0x00};
    std::vector<uint8_t> in(0x10000);
    uint32_t len = 0x10000;
    cu.SendUnitPacket(unit, 5, in.data(), &len, 2000, true);
    ASSERT_EQ(fake->Named("Read").size(), 1u);
    EXPECT_EQ(fake->Named("Read")[0].a, 0xFFFFu + 7);
}

// The 0xEE fill would show if any byte from before the call survived the failed read.
TEST_F(ControlUnitTest, AFailedBridgeReadHandsOutZerosNotStaleMemory) {
    fake->reads.push_back({bridge::FT_IO_ERROR, {}});
    const uint8_t unit[] = {0x00, 0x05, 0x03, 0x0B, 0x00};
    uint8_t in[19];
    std::memset(in, 0xEE, sizeof in);
    uint32_t len = 19;
    EXPECT_EQ(cu.SendUnitPacket(unit, 5, in, &len, 100, true), CMD_FAILED);
    EXPECT_EQ(len, 19u);  // the length stays the expected one: 26 minus the 7 control bytes
    for (int i = 0; i < 19; ++i) EXPECT_EQ(in[i], 0) << i;
}

// 500 bytes make two chunks of 250. The first reply is 263 bytes: 3 header, 8 fields, 250 data, 2
// CRC. The second request carries 250, 0, 0, 0 after the arguments 1 and 2, 0. At that place the
// first reply had 0, 0, 0, 0, so this is the chunk's start, little-endian.
TEST_F(ControlUnitTest, FlashMovesRecordsIn250ByteChunks) {
    // Read of 500 bytes whose second chunk never answers: bytes 250..499 stay zero.
    std::vector<uint8_t> chunk(250, 0xA5);
    std::vector<uint8_t> fields = {1, 2, 0, 0, 0, 0, 0, 250};
    fields.insert(fields.end(), chunk.begin(), chunk.end());
    fake->reads.push_back({bridge::FT_OK, ControlReply(0x35, 263, fields)});
    std::vector<uint8_t> data(500, 0x77);
    EXPECT_EQ(cu.ReadFlash(1, 2, data.data(), 500), CMD_SHORT_READ);
    for (int i = 0; i < 250; ++i) ASSERT_EQ(data[i], 0xA5) << i;
    for (int i = 250; i < 500; ++i) ASSERT_EQ(data[i], 0) << i;
    auto w = fake->Named("Write");
    ASSERT_EQ(w.size(), 4u);  // one chunk, then three attempts at the second
    EXPECT_EQ(std::vector<uint8_t>(w[1].bytes.begin(), w[1].bytes.begin() + 10),
              (std::vector<uint8_t>{0x35, 12, 0, 1, 2, 0, 250, 0, 0, 0}));
    // Flash exchanges use a 1000 ms write time-out, unlike the 100 ms of the control commands.
    EXPECT_EQ(fake->Named("SetTimeouts")[0].a, 1000u);
    EXPECT_EQ(fake->Named("SetTimeouts")[0].b, 1000u);
}

// 8500 bytes would be 34 chunks. The first is refused with 0x20, which ends the write and becomes
// its result.
TEST_F(ControlUnitTest, FlashWriteStopsAtTheFirstRefusedChunk) {
    fake->reads.push_back({bridge::FT_OK, ControlReply(0x34, 8, {2, 0x20})});
    std::vector<uint8_t> data(8500, 0x3C);
    EXPECT_EQ(cu.WriteFlash(2, 0x0102, data.data(), 8500), 0x20u);
    auto w = fake->Named("Write");
    ASSERT_EQ(w.size(), 1u);
    const auto& f = w[0].bytes;
    // The 263-byte frame is 11 bytes of header and fields, 250 data bytes at offsets 11 to 260,
    // and the CRC.
    ASSERT_EQ(f.size(), 263u);
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 11),
              (std::vector<uint8_t>{0x34, 0x07, 0x01, 2, 0x02, 0x01, 0, 0, 0, 0, 250}));
    EXPECT_EQ(f[11], 0x3C);
    EXPECT_EQ(f[260], 0x3C);
}

// A zero length is success with no exchange at all.
TEST_F(ControlUnitTest, FlashLengthZeroOrNotAMultipleOf250SendsNothing) {
    uint8_t data[300] = {};
    EXPECT_EQ(cu.ReadFlash(1, 0, data, 0), CMD_OK);
    EXPECT_EQ(cu.WriteFlash(1, 0, data, 0), CMD_OK);
    // A length that is no multiple of 250 is a programming error: an assertion in debug
    // builds, a clean failure without any exchange otherwise.
#ifdef NDEBUG
    EXPECT_EQ(cu.WriteFlash(1, 0, data, 300), CMD_FAILED);
    EXPECT_EQ(cu.ReadFlash(1, 0, data, 300), CMD_FAILED);
#else
    EXPECT_ASSERTION_FAILS(cu.WriteFlash(1, 0, data, 300), "nLength % kFlashChunk == 0");
    EXPECT_ASSERTION_FAILS(cu.ReadFlash(1, 0, data, 300), "nLength % kFlashChunk == 0");
#endif
    // The assertion cases run in child processes, so the parent's script stays empty in both
    // builds.
    EXPECT_TRUE(fake->calls.empty());
}

// The regexes escape the parentheses that the assertion text contains.
TEST_F(ControlUnitTest, NullPointersAreProgrammingErrorsAndNeverReachTheBridge) {
    uint8_t frame[5] = {0x51, 5, 0, 0, 0}, in[26] = {};
    uint32_t len = 5;
    struct Case {
        std::function<CmdResult(CmdControlUnit&)> run;
        const char* assertion;  // the asserted text, as a regular expression
    } cases[] = {
        {[&](CmdControlUnit& c) { return c.Exchange(nullptr, 5, in, &len, 100, 1000); },
         "\\(pOutPacket != NULL\\)&&\\(pInPacket != NULL\\)&&\\(pInPacketLength != NULL\\)"},
        {[&](CmdControlUnit& c) { return c.Exchange(frame, 5, in, nullptr, 100, 1000); },
         "\\(pOutPacket != NULL\\)&&\\(pInPacket != NULL\\)&&\\(pInPacketLength != NULL\\)"},
        {[&](CmdControlUnit& c) { return c.SendUnitPacket(frame, 5, nullptr, &len, 100, true); },
         "\\(pOutPacket != NULL\\)&&\\(pInPacket != NULL\\)&&\\(pInPacketLength != NULL\\)"},
        {[](CmdControlUnit& c) { return c.GetCrystalFrequency(nullptr); }, "pFrequency != NULL"},
        {[](CmdControlUnit& c) { return c.GetUnitType(1, nullptr); }, "pType != NULL"},
        {[](CmdControlUnit& c) { return c.GetPowerMode(nullptr); }, "pPowerMode != NULL"},
    };
    for (const auto& c : cases) {
#ifdef NDEBUG
        EXPECT_EQ(c.run(cu), CMD_FAILED) << c.assertion;
#else
        EXPECT_ASSERTION_FAILS(c.run(cu), c.assertion);
#endif
    }
    // No case may reach the bridge, whether the assertion fires or the release build returns
    // CMD_FAILED.
    EXPECT_TRUE(fake->calls.empty());
}

// Asserts that no call for another device falls inside one exchange (SetTimeouts .. Read).
class InterleaveCheck : public ScriptedBridge {
public:
    // Shared between the two test threads, so it is atomic.
    std::atomic<int> violations{0};
    // SetTimeouts opens an exchange for `h`. Opening one while another is open counts as a
    // violation.
    bridge::FtStatus SetTimeouts(uint32_t h, uint32_t r, uint32_t w) override {
        Enter(h);
        return ScriptedBridge::SetTimeouts(h, r, w);
    }
    bridge::FtStatus Purge(uint32_t h, uint32_t m) override {
        Check(h);
        return ScriptedBridge::Purge(h, m);
    }
    bridge::FtStatus Write(uint32_t h, const void* d, uint32_t n, uint32_t* w) override {
        Check(h);
        std::this_thread::yield();  // invite the other thread in
        return ScriptedBridge::Write(h, d, n, w);
    }
    bridge::FtStatus Read(uint32_t h, void* d, uint32_t n, uint32_t* got) override {
        Check(h);
        // Answer with a valid ping reply, as much of it as was asked for.
        auto r = ControlReply(0x51, 5);
        // At most the 5 PING bytes are copied. The read then closes the exchange by clearing
        // `current_`.
        const uint32_t k = std::min<uint32_t>(n, 5);
        std::memcpy(d, r.data(), k);
        *got = k;
        current_ = 0;
        return bridge::FT_OK;
    }
    // Any reset during another device's exchange counts, as for the other steps.
    bridge::FtStatus ResetDevice(uint32_t h) override {
        Check(h);
        return bridge::FT_OK;
    }

private:
    void Enter(uint32_t h) {
        // The swap is atomic, so two threads opening at once cannot both see zero.
        if (current_.exchange(h) != 0) ++violations;
    }
    void Check(uint32_t h) {
        uint32_t c = current_.load();
        // Calls for the same device inside its own exchange are allowed.
        if (c != 0 && c != h) ++violations;
    }
    // Zero means no exchange is open, so the tests use non-zero handles.
    std::atomic<uint32_t> current_{0};
};

// Each thread owns its own CmdControlUnit, with handles 1 and 2, and both share one bridge. With
// 300 rounds each and the yield in Write widening the window, a zero count requires a lock held
// across instances for a whole exchange.
TEST(ExchangeLock, ExchangesOfTwoDevicesNeverInterleave) {
    auto b = std::make_shared<InterleaveCheck>();
    bridge::ScopedBridge s(b);
    auto run = [](uint32_t handle) {
        CmdControlUnit c;
        c.SetHandle(handle);
        for (int i = 0; i < 300; ++i) {
            EXPECT_EQ(c.Ping(), CMD_OK);
            c.IsDevicePresent();
        }
    };
    std::thread t1(run, 1), t2(run, 2);
    t1.join();
    t2.join();
    EXPECT_EQ(b->violations.load(), 0);
}

}  // namespace
