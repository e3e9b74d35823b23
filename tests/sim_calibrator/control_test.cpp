// Every control-unit command through the driver's command layer against the simulated calibrator.
#include "simfixture.h"

using namespace CMD;
using simtest::SimTest;

namespace {

class ControlCommands : public SimTest {};

// Runs power, crystal and probe commands in sequence on the fixture's one calibrator. Each setter
// is checked through the driver's getter and also through the simulator's own state, so a setter
// that only echoed its argument would fail.
TEST_F(ControlCommands, ProbesPowerAndCrystal) {
    EXPECT_EQ(cu.Ping(), CMD_OK);
    EXPECT_EQ(cu.PingLoader(), CMD_SHORT_READ);  // not in the loader: silent
    uint32_t f = 0;
    EXPECT_EQ(cu.GetCrystalFrequency(&f), CMD_OK);
    // The default crystal is 134217728 Hz, which is 2^27.
    EXPECT_EQ(f, 134217728u);
    EXPECT_EQ(cu.SetCrystalFrequency(100000000), CMD_OK);
    EXPECT_EQ(cu.GetCrystalFrequency(&f), CMD_OK);
    EXPECT_EQ(f, 100000000u);

    uint32_t mode = 0;
    EXPECT_EQ(cu.GetPowerMode(&mode), CMD_OK);
    // Only bit 0 of the power mode is checked. It is clear while off and set after POWER_MODE_ON.
    EXPECT_EQ(mode & 1, 0u);
    EXPECT_EQ(cu.SetPowerMode(POWER_MODE_ON), CMD_OK);
    EXPECT_TRUE(sim->Powered(0));
    EXPECT_EQ(cu.GetPowerMode(&mode), CMD_OK);
    EXPECT_EQ(mode & 1, 1u);
    EXPECT_NE(cu.SetPowerMode(0x12), CMD_OK);
    EXPECT_EQ(cu.SetPowerMode(POWER_MODE_OFF), CMD_OK);
    EXPECT_FALSE(sim->Powered(0));

    // An argument of 1 leaves the simulated control unit synchronised, and 0 clears it again.
    EXPECT_EQ(cu.TestCrystalFrequency(1), CMD_OK);
    EXPECT_TRUE(sim->Synchronised(0));
    EXPECT_EQ(cu.TestCrystalFrequency(0), CMD_OK);
    EXPECT_FALSE(sim->Synchronised(0));
    EXPECT_EQ(cu.Resume(), CMD_OK);
    EXPECT_EQ(cu.Restart(), CMD_OK);
}

// In the default calibrator, addresses 0, 1 and 2 read type 2 and address 5 reads type 1. Every
// other address of the sixteen reads 255.
TEST_F(ControlCommands, UnitTypesAtNonContiguousAddresses) {
    const uint32_t want[16] = {2, 2, 2, 255, 255, 1, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    for (uint8_t a = 0; a < 16; ++a) {
        uint32_t t = 0;
        EXPECT_EQ(cu.GetUnitType(a, &t), CMD_OK);
        EXPECT_EQ(t, want[a]) << int(a);
    }
    EXPECT_EQ(cu.SetUnitType(3, 2), CMD_OK);
    uint32_t t = 0;
    cu.GetUnitType(3, &t);
    EXPECT_EQ(t, 2u);
    // Type 2 at the empty address 3 is taken and read back, but 300 is refused with CMD_FAILED.
    EXPECT_EQ(cu.SetUnitType(3, 300), CMD_FAILED);
}

// The 8500 bytes travel as 34 chunks of 250. The pattern i*7+1 differs between any two chunks, so
// a chunk stored at the wrong offset would show.
TEST_F(ControlCommands, FlashRecordsRoundTripInChunks) {
    std::vector<uint8_t> table(8500), back(8500, 0xEE);
    for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(i * 7 + 1);
    EXPECT_EQ(cu.WriteFlash(2, 3, table.data(), 8500), CMD_OK);
    // The simulator's flash is compared as well as the read-back, so an error in writing cannot be
    // hidden by a matching error in reading.
    EXPECT_EQ(sim->Flash(0, 2, 3), table);
    EXPECT_EQ(cu.ReadFlash(2, 3, back.data(), 8500), CMD_OK);
    EXPECT_EQ(back, table);
    // An unwritten record reads as zeros (an empty slot).
    std::vector<uint8_t> empty(500, 0xEE);
    EXPECT_EQ(cu.ReadFlash(1, 9, empty.data(), 500), CMD_OK);
    EXPECT_EQ(empty, std::vector<uint8_t>(500, 0));
    // A record longer than its area is refused by the device at the chunk past the end.
    std::vector<uint8_t> big(750, 1);
    // Area 1's records hold 500 bytes, as the wrap test below shows. Of 750 bytes, the chunks at
    // offsets 0 and 250 fit, and the chunk at 500 is refused.
    EXPECT_NE(cu.WriteFlash(1, 0, big.data(), 750), CMD_OK);
}

TEST_F(ControlCommands, FlashChunkFailures) {
    std::vector<uint8_t> data(500, 0x42);
    // This arms one reply for one command code at the chunk at offset 250. Status 0x20 comes
    // straight back as WriteFlash's result.
    sim->FailFlashChunk(0, 0x34, 250, 0x20);
    EXPECT_EQ(cu.WriteFlash(1, 1, data.data(), 500), 0x20u);
    sim->FailFlashChunk(0, 0x34, 250, 0x50);
    // Status 0x50 on the same chunk still ends in CMD_OK.
    ASSERT_EQ(cu.WriteFlash(1, 1, data.data(), 500), CMD_OK);
    sim->FailFlashChunk(0, 0x35, 250, std::nullopt);
    std::vector<uint8_t> back(500, 0xEE);
    // std::nullopt leaves the read's second chunk unanswered. The first 250 bytes arrived, and the
    // rest is zero rather than the 0xEE fill, so the unread part was overwritten.
    EXPECT_EQ(cu.ReadFlash(1, 1, back.data(), 500), CMD_SHORT_READ);
    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + 250), std::vector<uint8_t>(250, 0x42));
    EXPECT_EQ(std::vector<uint8_t>(back.begin() + 250, back.end()), std::vector<uint8_t>(250, 0));
}

TEST_F(ControlCommands, FlashChunkWhoseEndWrapsPastTheOffsetRangeIsOutsideEveryRecord) {
    // 250 × 17179869 is 4294967250, a valid 32-bit offset. Adding the 250-byte length gives
    // 4294967500, past 2^32, so a 32-bit end would wrap to 204, inside a 500-byte record. The
    // device must refuse it anyway.
    const uint32_t offset = 250u * 17179869u;  // a multiple of 250 whose end wraps past 2^32
    Packet write;
    // The payload is the area byte, the 16-bit record number, the 32-bit offset and the length
    // byte, followed by the data.
    AppendByte(AppendDword(AppendWord(AppendByte(write, 1), 3), offset), 250);
    const std::vector<uint8_t> chunk(250, 0x11);
    write.Insert(write.GetSize(), chunk.data(), chunk.size());
    const Packet writeFrame = ControlFrame(CONTROL_WRITE_FLASH, write);
    uint8_t status[8] = {};
    uint32_t n = sizeof status;
    // Exchange itself succeeds here; the refusal shows only in the reply's status byte.
    ASSERT_EQ(cu.Exchange(writeFrame.GetData(), static_cast<uint32_t>(writeFrame.GetSize()), status, &n, 100, 1000), CMD_OK);
    EXPECT_EQ(status[4], 0x52);
    EXPECT_EQ(sim->Flash(0, 1, 3), std::vector<uint8_t>(500, 0));

    Packet read;
    AppendDword(AppendWord(AppendByte(read, 1), 3), offset);
    const Packet readFrame = ControlFrame(CONTROL_READ_FLASH, read);
    uint8_t reply[263] = {};
    n = sizeof reply;
    EXPECT_EQ(cu.Exchange(readFrame.GetData(), static_cast<uint32_t>(readFrame.GetSize()), reply, &n, 1000, 1000),
              CMD_SHORT_READ);
    // The refused read gets no reply bytes at all, so n drops to 0.
    EXPECT_EQ(n, 0u);
}

// Each case arms one fault and counts the bridge's Write calls, which gives the number of
// attempts; none of these cases makes more than three. "purge fails" makes no Write at all,
// because the failing purge ends the command first.
TEST_F(ControlCommands, ReplyFaultsAreRetried) {
    struct Case {
        const char* name;
        std::function<void(sim::SimCalibrator&)> arm;
        CmdResult result;
        size_t writes;
    } cases[] = {
        {"one dropped", [](sim::SimCalibrator& s) { s.DropReplies(0, 1); }, CMD_OK, 2},
        {"two corrupted", [](sim::SimCalibrator& s) { s.CorruptReplies(0, 4, 2); }, CMD_OK, 3},
        {"three corrupted", [](sim::SimCalibrator& s) { s.CorruptReplies(0, 4, 3); }, CMD_FAILED, 3},
        {"three short", [](sim::SimCalibrator& s) { s.TruncateReplies(0, 6, 3); }, CMD_SHORT_READ, 3},
        {"dead", [](sim::SimCalibrator& s) { s.SetControlUnitDead(0, true); }, CMD_SHORT_READ, 3},
        {"short write", [](sim::SimCalibrator& s) { s.ShortWrite(0, 2); }, CMD_SHORT_WRITE, 3},
        {"purge fails", [](sim::SimCalibrator& s) { s.FailPurge(0, bridge::FT_IO_ERROR); }, CMD_FAILED, 0},
        {"read fails", [](sim::SimCalibrator& s) { s.FailRead(0, bridge::FT_IO_ERROR); }, CMD_FAILED, 3},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh simulator, so its faults and log never reach the next case.
        // ScopedBridge makes it the driver's bridge while b lives.
        auto s = std::make_shared<sim::SimCalibrator>();
        bridge::ScopedBridge b(s);
        uint32_t h = 0;
        s->Open(0, &h);
        CmdControlUnit x;
        x.SetHandle(h);
        c.arm(*s);
        uint32_t f = 0;
        EXPECT_EQ(x.GetCrystalFrequency(&f), c.result) << c.name;
        // On every failure f keeps its initial 0, so no value from a faulty reply reaches the
        // caller.
        EXPECT_EQ(f, c.result == CMD_OK ? 134217728u : 0u) << c.name;
        size_t writes = 0;
        for (const auto& e : s->Log()) writes += e.kind == sim::SimEvent::Call && e.call == "Write";
        EXPECT_EQ(writes, c.writes) << c.name;
    }
}

// An unaccepted status comes back unchanged as the result, and the command's effect is not
// applied.
TEST_F(ControlCommands, NonAcceptedStatusIsPassedThrough) {
    sim->SetControlStatus(0, 0x38, 0x21);
    EXPECT_EQ(cu.SetCrystalFrequency(5), 0x21u);
    EXPECT_EQ(sim->Crystal(0), 134217728u);
}

// In loader mode only the loader ping answers. Restart leaves the loader, and then the normal ping
// answers again.
TEST_F(ControlCommands, LoaderModeUntilRestart) {
    sim->SetLoaderMode(0, true);
    EXPECT_EQ(cu.Ping(), CMD_SHORT_READ);
    uint32_t f = 0;
    EXPECT_EQ(cu.GetCrystalFrequency(&f), CMD_SHORT_READ);
    EXPECT_EQ(cu.PingLoader(), CMD_OK);
    EXPECT_EQ(cu.Restart(), CMD_OK);
    EXPECT_FALSE(sim->InLoader(0));
    EXPECT_EQ(cu.Ping(), CMD_OK);
}

TEST_F(ControlCommands, PresenceProbe) {
    EXPECT_TRUE(cu.IsDevicePresent());
    sim->Unplug(0);
    EXPECT_FALSE(cu.IsDevicePresent());
    // Once unplugged, commands fail with CMD_FAILED rather than CMD_SHORT_READ.
    EXPECT_EQ(cu.Ping(), CMD_FAILED);
}

}  // namespace
