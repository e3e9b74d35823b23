// Unit frames, reply decoding, status pass-through, the batch and calibration points, over a
// scripted bridge.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "driver/cmdunit.h"
#include "driver/sgerror.h"
#include "platform/clock.h"
#include "assertdeath.h"
#include "scriptedbridge.h"

using namespace CMD;
using namespace wiretest;

namespace {

// The fixture gives every test a ScriptedBridge, a fake clock and a CmdUnit with handle 7 and
// local address 3. Members initialise in declaration order, so fake exists before installed hands
// it to ScopedBridge, and clock exists before scopedClock points at it. Members are destroyed in
// reverse order, so unit goes before the clock and bridge scopes unwind.
class UnitTest : public ::testing::Test {
protected:
    void SetUp() override {
        unit.SetHandle(7);
        // Address 3 is the third byte of every unit frame expected below.
        unit.SetLocalAddress(3);
    }
    // The unit frame inside the n-th write (bytes 5 .. n-3 of the control frame).
    std::vector<uint8_t> UnitFrame(size_t n = 0) {
        // The two trailing bytes dropped here are the control frame's Crc16, as the batch test
        // shows, so the unit frame keeps its own two-byte checksum at its end.
        const auto f = fake->Named("Write").at(n).bytes;
        return std::vector<uint8_t>(f.begin() + 5, f.end() - 2);
    }
    uint16_t Wait(size_t n = 0) {
        const auto f = fake->Named("Write").at(n).bytes;
        // The wait sits in control-frame bytes 3 and 4, low byte first; 1000 travels as 0xE8,
        // 0x03.
        return static_cast<uint16_t>(f[3] | (f[4] << 8));
    }
    std::shared_ptr<ScriptedBridge> fake = std::make_shared<ScriptedBridge>();
    bridge::ScopedBridge installed{fake};
    platform::FakeClock clock;
    platform::ScopedClock scopedClock{&clock};
    CmdUnit unit;
};

// Each byte counts as its value plus one. For {1, 2} that gives 2 + 3 = 5. For 300 bytes of 0xFF
// it gives 300 × 256 = 76800, which wraps to 11264. A null pointer throws NullDataPointer rather
// than returning a sum.
TEST(CheckSum, SumOfBytePlusOne) {
    const uint8_t b[] = {0x01, 0x02};
    EXPECT_EQ(CheckSum(b, 2), 0x0005);
    std::vector<uint8_t> ff(300, 0xFF);
    EXPECT_EQ(CheckSum(ff.data(), 300), static_cast<uint16_t>(300 * 256));  // wraps modulo 65536
    EXPECT_THROW(CheckSum(nullptr, 1), NullDataPointer);
}

TEST_F(UnitTest, GetStateFrameAtAddress3) {
    // Reply payload byte i is reply byte i + 2, so nReply3 is 0x13, and nReply5 is bytes 5 and 6
    // low first, 0x1615. nReply9 is bytes 9 to 12, 0x1C1B1A19.
    fake->reads.push_back({bridge::FT_OK, UnitReply(0x00, 19, {0, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A,
                                                                 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20})});
    UnitStateRecord r{};
    EXPECT_EQ(unit.GetState(&r), CMD_OK);
    // Checksum 0x000B = (0x00+1) + (0x05+1) + (0x03+1) = 1 + 6 + 4. It travels low byte first.
    EXPECT_EQ(UnitFrame(), (std::vector<uint8_t>{0x00, 0x05, 0x03, 0x0B, 0x00}));
    EXPECT_EQ(Wait(), 100);
    // The read asks for the reply length plus seven: 19 + 7 = 26. The batch test's 100 + 7 = 107
    // follows the same rule.
    EXPECT_EQ(fake->Named("Read")[0].a, 26u);
    EXPECT_EQ(r.nState, 0u);
    EXPECT_EQ(r.nReply3, 0x13u);
    EXPECT_EQ(r.nReply4, 0x14u);
    EXPECT_EQ(r.nReply5, 0x1615u);
    EXPECT_EQ(r.nReply7, 0x1817u);
    EXPECT_EQ(r.nReply9, 0x1C1B1A19u);
    EXPECT_EQ(r.nReply13, 0x201F1E1Du);
}

TEST_F(UnitTest, GetStateInTheLoaderDecodesOnlyTheState) {
    fake->reads.push_back({bridge::FT_OK, UnitReply(0x00, 19, {1, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A,
                                                                 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20})});
    UnitStateRecord r;
    // Every field is preset to 0xEE, so the zero check below proves GetState clears the other
    // fields when state 1 is reported, instead of leaving them untouched.
    std::memset(&r, 0xEE, sizeof r);
    EXPECT_EQ(unit.GetState(&r), CMD_OK);
    EXPECT_EQ(r.nState, 1u);
    EXPECT_EQ(r.nReply3 | r.nReply4 | r.nReply5 | r.nReply7 | r.nReply9 | r.nReply13, 0u);
}

TEST_F(UnitTest, GetStatusFields) {
    std::vector<uint8_t> b(31);
    // Byte 9 holds 0x47 and byte 10 holds 0x48, so nBusyCount reads 0x4847. Bytes 18 to 21 hold
    // 0x50 to 0x53 and are read most significant first, giving 0x50515253. Bytes 31 and 32 give
    // 0x5E5D.
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(0x40 + i);  // byte k = 0x40 + k - 2
    b[0] = 0x1C;                                                                  // status bits
    fake->reads.push_back({bridge::FT_OK, UnitReply(0x1D, 35, b)});
    UnitStatusRecord r{};
    EXPECT_EQ(unit.GetStatus(&r), CMD_OK);
    EXPECT_EQ(Wait(), 1000);
    EXPECT_EQ(r.nStatusBits, 0x1C);
    EXPECT_EQ(r.nReply3, 0x41);
    EXPECT_EQ(r.nReply5, 0x46454443u);
    EXPECT_EQ(r.nBusyCount, 0x4847u);   // bytes 9-10, least significant first
    EXPECT_EQ(r.nReply13, 0x4Bu);
    EXPECT_EQ(r.nReply14, 0x4D4Cu);
    EXPECT_EQ(r.nReply18, 0x50515253u);  // bytes 18-21, most significant first
    EXPECT_EQ(r.nReply31, 0x5E5Du);
}

TEST_F(UnitTest, GetInfoDecodesFormatZeroOnly) {
    std::vector<uint8_t> b(57, 0);
    b[0] = 0;     // format
    b[2] = 3;     // outputs
    b[3] = 0x36;  // becomes nParam6
    b[4] = 2;     // banks
    float v[12];
    for (int i = 0; i < 12; ++i) v[i] = 0.5f + static_cast<float>(i);
    // The twelve floats are copied as raw bytes from payload offset 6 (reply byte 8), so
    // aValues[i] equals i + 0.5.
    std::memcpy(b.data() + 6, v, 48);
    b[54] = 0x00;  // 1024 samples, least significant byte first
    b[55] = 0x04;
    fake->reads.push_back({bridge::FT_OK, UnitReply(0x0D, 61, b)});
    UnitInfoRecord r{};
    EXPECT_EQ(unit.GetInfo(&r), CMD_OK);
    EXPECT_EQ(r.nSignalOutputsNumber, 3u);
    EXPECT_EQ(r.nReply5, 0x36u);
    EXPECT_EQ(r.nBanksNumber, 2u);
    EXPECT_EQ(r.aValues[0], 0.5f);
    EXPECT_EQ(r.aValues[11], 11.5f);
    EXPECT_EQ(r.nSamplesNumber, 1024u);

    // The record still holds 3, 2 and 1024 from the first call, so the zeros expected below show
    // that GetInfo clears the record even when it does not decode the format.
    b[0] = 1;  // an unknown format: success, but nothing decoded
    fake->reads.push_back({bridge::FT_OK, UnitReply(0x0D, 61, b)});
    EXPECT_EQ(unit.GetInfo(&r), CMD_OK);
    EXPECT_EQ(r.nSignalOutputsNumber, 0u);
    EXPECT_EQ(r.nBanksNumber, 0u);
    EXPECT_EQ(r.nSamplesNumber, 0u);
}

// Each command returns the unit's status byte as its result. Status 0x50 is compared as a result
// here, and ProgramCheck maps 0x50 to CMD_OK, so the two are equal. Status 0x21 comes back
// unchanged.
TEST_F(UnitTest, StatusCommandsPassTheUnitStatusThrough) {
    struct Case {
        const char* name;
        std::function<CmdResult(CmdUnit&)> run;
        // The frame holds command, total length, address and arguments. The length counts the two
        // checksum bytes, so ProgramLeave's five bytes give 7. Sixteen-bit arguments travel low
        // byte first: 0xA5C3 goes as C3 A5.
        std::vector<uint8_t> frame;  // whole unit frame without its checksum
        uint16_t wait;
    } cases[] = {
        {"program leave", [](CmdUnit& u) { return u.ProgramLeave(0xA5C3); }, {0x09, 7, 3, 0xC3, 0xA5}, 300},
        {"0C", [](CmdUnit& u) { return u.Cmd0C(); }, {0x0C, 5, 3}, 20000},
        {"12", [](CmdUnit& u) { return u.Cmd12(); }, {0x12, 5, 3}, 100},
        {"select areas", [](CmdUnit& u) { return u.SelectAreas(4, 1); }, {0x18, 7, 3, 4, 1}, 8000},
        {"program run", [](CmdUnit& u) { return u.ProgramRun(); }, {0x1A, 5, 3}, 2500},
        {"1E", [](CmdUnit& u) { return u.Cmd1E(); }, {0x1E, 5, 3}, 100},
        {"set mode", [](CmdUnit& u) { return u.SetMode(1); }, {0x20, 6, 3, 1}, 40000},
        {"switch bank", [](CmdUnit& u) { return u.SwitchBank(1, 0x0102); }, {0x21, 8, 3, 1, 0x02, 0x01}, 3000},
        {"calibration enable", [](CmdUnit& u) { return u.CalibrationEnable(); }, {0x24, 5, 3}, 100},
        {"26", [](CmdUnit& u) { return u.Cmd26(); }, {0x26, 5, 3}, 200},
    };
    for (const auto& c : cases) {
        for (uint8_t status : {uint8_t(0x50), uint8_t(0x21)}) {
            // A fresh bridge for each run holds exactly one scripted reply. Write 0 is then this
            // run's frame. Reassigning fake points UnitFrame and Wait at it, and s installs it
            // only for this iteration.
            auto b = std::make_shared<ScriptedBridge>();
            b->reads.push_back({bridge::FT_OK, UnitReply(c.frame[0], 5, {status})});
            bridge::ScopedBridge s(b);
            fake = b;
            EXPECT_EQ(c.run(unit), status) << c.name;
            auto f = UnitFrame();
            uint16_t cs = CheckSum(c.frame.data(), static_cast<uint16_t>(c.frame.size()));
            auto want = c.frame;
            want.push_back(cs & 0xFF);
            want.push_back(cs >> 8);
            EXPECT_EQ(f, want) << c.name;
            EXPECT_EQ(Wait(), c.wait) << c.name;
        }
    }
}

// Reply byte 2 is the acceptance status, and anything but 0x50 is returned as it stands. Once byte
// 2 is 0x50, byte 3 is the result: 0x50 becomes CMD_OK, and 0x07 is passed through.
TEST_F(UnitTest, ProgramCheckResultIsByte3AfterAcceptance) {
    struct Case {
        uint8_t b2, b3;
        CmdResult result;
    } cases[] = {{0x50, 0x50, CMD_OK}, {0x50, 0x07, 0x07}, {0x21, 0x50, 0x21}};
    for (const auto& c : cases) {
        fake->reads.push_back({bridge::FT_OK, UnitReply(0x04, 8, {c.b2, c.b3})});
        EXPECT_EQ(unit.ProgramCheck(), c.result);
    }
    EXPECT_EQ(Wait(), 200);
}

TEST_F(UnitTest, ForwardingFailureDecodesNothing) {
    UnitStatusRecord r;
    std::memset(&r, 0xEE, sizeof r);
    // Nothing is scripted, so the exchange fails. The record keeps its 0xEE fill, and six Write
    // calls are recorded before GetStatus gives up.
    EXPECT_EQ(unit.GetStatus(&r), CMD_SHORT_READ);  // nothing ever arrives
    EXPECT_EQ(r.nBusyCount, 0xEEEEEEEEu);
    EXPECT_EQ(fake->Named("Write").size(), 6u);
}

// The frame is command, length, address, three phase words of five bytes each low first, then a
// three-byte tuning word low first. That makes 3 + 15 + 3 = 21 bytes, plus the checksum, for a
// length of 23. 2^33 = 8589934592 has only bit 1 of its fifth byte set, hence 0x02.
TEST_F(UnitTest, DdsFrameCarriesFiveBytePhaseWordsAndAThreeByteTuningWord) {
    fake->reads.push_back({bridge::FT_OK, UnitReply(0x1F, 5, {0x50})});
    DdsData d;
    d.aPhaseWords = {8589934592LL, -1, 0x0123456789ALL};
    d.nTuningWord = 0x12C800;  // 51200 << 4 plus a high byte that does not travel
    // Tuning word 0x7F12C800 travels as 00 C8 12; the 0x7F byte is cut off.
    d.nTuningWord |= 0x7F000000;
    EXPECT_EQ(unit.SetDdsData(&d), CMD_OK);
    auto f = UnitFrame();
    std::vector<uint8_t> want = {0x1F, 23, 3,
                                 0x00, 0x00, 0x00, 0x00, 0x02,   // 2^33
                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,   // -1, low five bytes
                                 0x9A, 0x78, 0x56, 0x34, 0x12,   // low five bytes of 0x0123456789A
                                 0x00, 0xC8, 0x12};
    ASSERT_EQ(f.size(), 23u);
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.end() - 2), want);
    EXPECT_EQ(Wait(), 1000);
}

TEST_F(UnitTest, DdsDataWithoutExactlyThreePhaseWordsIsNotSent) {
    DdsData d;
    d.aPhaseWords = {0, 0};  // the frame holds exactly three
#ifdef NDEBUG
    // With assertions compiled out the call returns CMD_FAILED. Otherwise the assertion fires.
    // Either way the bridge records no call.
    EXPECT_EQ(unit.SetDdsData(&d), CMD_FAILED);
#else
    EXPECT_ASSERTION_FAILS(unit.SetDdsData(&d), "pDdsData != NULL && pDdsData->aPhaseWords.size\\(\\) == 3");
#endif
    EXPECT_TRUE(fake->calls.empty());
}

TEST_F(UnitTest, DataCommandsWithoutACallerDecodeTheirRecords) {
    std::vector<uint8_t> b(31);
    // Since byte k holds k, each field name gives its starting byte. nReply3 is bytes 3 to 6,
    // little-endian, 0x06050403. Cmd17's nReply2 spans the eight bytes 2 to 9.
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i + 2);  // byte k holds k
    fake->reads.push_back({bridge::FT_OK, UnitReply(0x11, 35, b)});
    UnitRecord11 r11{};
    EXPECT_EQ(unit.Cmd11(&r11), CMD_OK);
    EXPECT_EQ(r11.nReply2, 2u);
    EXPECT_EQ(r11.nReply3, 0x06050403u);
    EXPECT_EQ(r11.nReply7, 0x0807u);
    EXPECT_EQ(r11.nReply31, 0x201Fu);

    fake->reads.push_back({bridge::FT_OK, UnitReply(0x17, 14, b)});
    UnitRecord17 r17{};
    EXPECT_EQ(unit.Cmd17(&r17), CMD_OK);
    EXPECT_EQ(r17.nReply2, 0x0908070605040302ull);
    EXPECT_EQ(r17.nReply10, 10u);
    EXPECT_EQ(r17.nReply11, 11u);

    fake->reads.push_back({bridge::FT_OK, UnitReply(0x19, 9, {0x50, 0x78, 0x56, 0x34, 0x12})});
    uint32_t v = 0;
    // Cmd19 sends its argument 9 as unit-frame byte 3, and UnitFrame(2) is its frame because Cmd11
    // and Cmd17 wrote first. Reply byte 2 is the status, and bytes 3 to 6 are the value, low
    // first.
    EXPECT_EQ(unit.Cmd19(9, &v), CMD_OK);
    EXPECT_EQ(v, 0x12345678u);
    EXPECT_EQ(UnitFrame(2)[3], 9);
}

TEST_F(UnitTest, ReadBlockZeroesTheBufferAndCopies96Bytes) {
    std::vector<uint8_t> b(96);
    for (size_t i = 0; i < 96; ++i) b[i] = static_cast<uint8_t>(i + 1);
    fake->reads.push_back({bridge::FT_OK, UnitReply(0x25, 100, b)});
    uint8_t buf[100];
    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(unit.ReadBlock(buf), CMD_OK);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(buf[95], 96);
    // Byte 96 keeps its 0xEE fill, so only 96 bytes are written.
    EXPECT_EQ(buf[96], 0xEE);  // the buffer is 96 bytes
    // The second call has no reply, yet the first 96 bytes are zero afterwards: ReadBlock clears
    // the buffer before the exchange succeeds or fails.
    EXPECT_EQ(unit.ReadBlock(buf), CMD_SHORT_READ);
    for (int i = 0; i < 96; ++i) EXPECT_EQ(buf[i], 0);
}

// Each block becomes a 78-byte control frame. The unit frame inside has 3 header bytes, target,
// block and sixteen 4-byte entries, making 69 bytes; with its checksum it is 71. Adding the 5-byte
// header and a 2-byte Crc16 gives 78. The closing read-block frame adds 12 bytes, and everything
// goes out in one Write.
TEST_F(UnitTest, BatchIsOneWriteWithTheDacCodeHighByteFirst) {
    std::vector<DacBlock> blocks(2);
    blocks[0].nTarget = 0;
    blocks[0].nBlock = 0;
    blocks[1].nTarget = 5;
    blocks[1].nBlock = 63;
    for (int i = 0; i < 16; ++i) {
        blocks[0].aEntries[i] = {0xC0, 0x1234u + i};
        // Each entry is the range code's low byte, the DAC code high then low, and a zero byte.
        // Range code 0x1A0 is sent as 0xA0.
        blocks[1].aEntries[i] = {0x1A0, 0xFFFFu};  // only the low byte of the range code travels
    }
    fake->reads.push_back({bridge::FT_OK, UnitReply(0x25, 100, {})});
    EXPECT_EQ(unit.SendBatch(blocks), CMD_OK);
    auto w = fake->Named("Write");
    ASSERT_EQ(w.size(), 1u);
    const auto& f = w[0].bytes;
    ASSERT_EQ(f.size(), 78u + 78u + 12u);
    // First control frame: 0x50, 78, wait 1000, then the unit frame 0x07, 71, address 3.
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 14),
              (std::vector<uint8_t>{0x50, 78, 0, 0xE8, 0x03, 0x07, 71, 3, 0, 0, 0xC0, 0x12, 0x34, 0}));
    EXPECT_EQ(f[10 + 4 * 15], 0xC0);
    // Entry 15 starts at 10 + 60; its third byte is the low byte of 0x1234 + 15 = 0x1243.
    EXPECT_EQ(f[10 + 4 * 15 + 2], 0x43);  // 0x1243: low byte of the last entry
    uint16_t cs = CheckSum(f.data() + 5, 69);
    EXPECT_EQ(f[74] | (f[75] << 8), cs);
    // The unit checksum covers the 69 unit-frame bytes from offset 5. The Crc16 covers the first
    // 76 bytes of the control frame, header included.
    EXPECT_EQ(f[76] | (f[77] << 8), Crc16(f.data(), 76));
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 78 + 8, f.begin() + 78 + 15),
              (std::vector<uint8_t>{5, 63, 0xA0, 0xFF, 0xFF, 0, 0xA0}));
    // The closing read-block: 0x50, 12, wait 2000, 0x25 0x05 0x03 and its checksum.
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 156, f.begin() + 166),
              (std::vector<uint8_t>{0x50, 12, 0, 0xD0, 0x07, 0x25, 0x05, 0x03, 0x30, 0x00}));
    // Reading 107 bytes matches the 100-byte reply length plus seven. Both timeouts are set to
    // 3000 ms.
    EXPECT_EQ(fake->Named("Read")[0].a, 107u);
    EXPECT_EQ(fake->Named("SetTimeouts")[0].a, 3000u);
    EXPECT_EQ(fake->Named("SetTimeouts")[0].b, 3000u);
}

TEST_F(UnitTest, EmptyBatchStillSendsTheReadBlockAndRetriesThreeTimesWithoutPause) {
    // With no blocks only the 12-byte read-block frame is written, which is 5 + 5 + 2. Without a
    // reply, SendBatch tries three times and returns CMD_SHORT_READ.
    EXPECT_EQ(unit.SendBatch({}), CMD_SHORT_READ);
    auto w = fake->Named("Write");
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0].bytes.size(), 12u);
    for (const auto& r : fake->Named("Read")) EXPECT_EQ(r.a, 107u);
    // The fake clock must still read 1000000 afterwards, so the three attempts run back to back.
    EXPECT_EQ(clock.NowMs(), 1000000u);
}

// The value is scaled by 1,000,000 and rounded to an int32: 1.5 becomes 1500000, 0.0000015 becomes
// 2, and -0.0000017 becomes -2. 2147.483647 reaches INT32_MAX. 2147.483648, and 2147.4836475 which
// rounds above the maximum, fall outside the range and are rejected, as are NaN and both
// infinities.
TEST_F(UnitTest, CalibrationValuesAreRoundedAndRangeChecked) {
    struct Case {
        double value;
        bool accepted;
        int32_t sent;
    } cases[] = {
        {1.5, true, 1500000},
        {-1.5, true, -1500000},
        {0.0000015, true, 2},
        {1.001, true, 1001000},
        {-0.0000017, true, -2},
        {2147.483647, true, 2147483647},
        {-2147.483648, true, INT32_MIN},
        {2147.483648, false, 0},
        {-2147.483649, false, 0},
        {2147.4836475, false, 0},
        {std::numeric_limits<double>::quiet_NaN(), false, 0},
        {std::numeric_limits<double>::infinity(), false, 0},
        {-std::numeric_limits<double>::infinity(), false, 0},
    };
    for (const auto& c : cases) {
        auto b = std::make_shared<ScriptedBridge>();
        b->reads.push_back({bridge::FT_OK, UnitReply(0x1B, 5, {0x50})});
        bridge::ScopedBridge s(b);
        fake = b;
        _SG_CalibrationPoint p{0xA0, 0x1234, c.value};
        // For a rejected value, SgGuard yields 9 rather than the lambda's own 0xFFFF, and no frame
        // is written.
        uint32_t word = SgGuard([&] { return unit.WriteCalibrationPoint(17, &p) == CMD_OK ? 0u : 0xFFFFu; });
        if (!c.accepted) {
            EXPECT_EQ(word, 0x00000009u) << c.value;
            EXPECT_TRUE(b->Named("Write").empty()) << c.value;
            continue;
        }
        EXPECT_EQ(word, 0u) << c.value;
        auto f = UnitFrame();
        ASSERT_EQ(f.size(), 19u);
        const uint32_t v = static_cast<uint32_t>(c.sent);
        // The 11-byte record is the range code's low byte, the code high byte first, the
        // micro-unit value low first, and four zero bytes. Its own checksum follows it, inside the
        // 19-byte frame.
        std::vector<uint8_t> rec = {0xA0, 0x12, 0x34, uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24),
                                    0, 0, 0, 0};
        EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 4), (std::vector<uint8_t>{0x1B, 19, 3, 17}));
        EXPECT_EQ(std::vector<uint8_t>(f.begin() + 4, f.begin() + 15), rec) << c.value;
        uint16_t inner = CheckSum(rec.data(), 11);
        EXPECT_EQ(f[15] | (f[16] << 8), inner) << c.value;
        EXPECT_EQ(Wait(), 300);
    }
}

TEST_F(UnitTest, ReadCalibrationPointClearsAndDecodes) {
    const int32_t micro = -1500000;
    const uint32_t v = static_cast<uint32_t>(micro);
    fake->reads.push_back({bridge::FT_OK, UnitReply(0x1C, 17, {0xB0, 0xFF, 0xFE, uint8_t(v), uint8_t(v >> 8),
                                                                 uint8_t(v >> 16), uint8_t(v >> 24), 9, 9, 9, 9})});
    // All-ones inputs would leave high bits behind if they were merely overlaid. nRangeCode
    // reading 0xB0 shows the point is cleared before decoding.
    _SG_CalibrationPoint p{0xFFFFFFFF, 0xFFFFFFFF, 42.0};
    EXPECT_EQ(unit.ReadCalibrationPoint(14, &p), CMD_OK);
    EXPECT_EQ(p.nRangeCode, 0xB0u);
    EXPECT_EQ(p.nCode, 0xFFFEu);
    EXPECT_EQ(p.dValue, -1.5);
    // Checksum 0x37 = 0x1D + 0x07 + 0x04 + 0x0F, each frame byte plus one. The reply's trailing 9s
    // are ignored.
    EXPECT_EQ(UnitFrame(), (std::vector<uint8_t>{0x1C, 6, 3, 14, 0x37, 0x00}));
    EXPECT_EQ(Wait(), 100);
}

}  // namespace
