// Every unit command through the driver's command layer against the simulated calibrator.
#include <cmath>

#include "simfixture.h"

using namespace CMD;
using simtest::SimTest;

namespace {

class UnitCommands : public SimTest {};

// A unit starts in the loader, state 1. ProgramRun moves it to state 0, and ProgramLeave, given
// the low 16 bits of nReply13 (0xA5C3), returns it to state 1.
TEST_F(UnitCommands, ProgramStartAndPower) {
    CmdUnit u = Unit(5);
    UnitStateRecord st{};
    EXPECT_EQ(u.GetState(&st), CMD_OK);
    EXPECT_EQ(st.nState, 1u);  // in the loader
    EXPECT_EQ(u.ProgramCheck(), CMD_OK);
    EXPECT_EQ(u.ProgramRun(), CMD_OK);
    EXPECT_EQ(u.GetState(&st), CMD_OK);
    EXPECT_EQ(st.nState, 0u);
    EXPECT_EQ(st.nReply13, 0x0001A5C3u);
    UnitStatusRecord s{};
    EXPECT_EQ(u.GetStatus(&s), CMD_OK);
    EXPECT_EQ(s.nStatusBits, 0x08);
    EXPECT_EQ(s.nReply18, 0x20000005u);  // the unit's serial number
    EXPECT_EQ(u.SetMode(1), CMD_OK);
    u.GetStatus(&s);
    // SetMode(1) adds bit 0x04 to the status bits, and SetMode(0) clears it.
    EXPECT_EQ(s.nStatusBits, 0x0C);
    EXPECT_EQ(u.SetMode(0), CMD_OK);
    u.GetStatus(&s);
    EXPECT_EQ(s.nStatusBits, 0x08);
    EXPECT_EQ(u.ProgramLeave(static_cast<uint16_t>(st.nReply13)), CMD_OK);
    EXPECT_EQ(sim->Unit(0, 5).state, 1);
}

TEST_F(UnitCommands, InfoOfTheVoltageUnit) {
    CmdUnit u = Unit(5);
    UnitInfoRecord info{};
    EXPECT_EQ(u.GetInfo(&info), CMD_OK);
    EXPECT_EQ(info.nSignalOutputsNumber, 3u);
    EXPECT_EQ(info.nBanksNumber, 2u);
    EXPECT_EQ(info.nSamplesNumber, 1024u);
    EXPECT_FLOAT_EQ(info.aValues[0], 100.505f);
    EXPECT_FLOAT_EQ(info.aValues[11], 122.505f);
    CmdUnit c = Unit(2);
    EXPECT_EQ(c.GetInfo(&info), CMD_OK);
    EXPECT_EQ(info.nSignalOutputsNumber, 1u);
}

TEST_F(UnitCommands, DdsWordsAndPlaying) {
    CmdUnit u = Unit(5);
    DdsData d;
    // A third of 2^35 is 11453246122.67, so these words put a full turn at 2^35.
    d.aPhaseWords = {0, 11453246122LL, 22906492245LL};  // 0, 120 and 240 degrees
    d.nTuningWord = 51200;                                // 50 Hz at 2^27 Hz
    EXPECT_EQ(u.ProgramRun(), CMD_OK);
    EXPECT_EQ(u.SetMode(1), CMD_OK);
    EXPECT_EQ(u.SetDdsData(&d), CMD_OK);
    auto v = sim->Unit(0, 5);
    EXPECT_EQ(v.tuningWord, 51200u);
    EXPECT_EQ(v.phaseWords[1], 11453246122LL);
    // Loading DDS data after SetMode(1) adds bit 0x10 to the status bits, giving 0x1C.
    EXPECT_EQ(v.statusBits, 0x1C);
    EXPECT_DOUBLE_EQ(sim->Frequency(0, 5), 50.0);
    EXPECT_NEAR(sim->PhaseDegrees(0, 5, 2), 240.0, 1e-7);
    // -8589934592 is -2^33, a quarter turn back. It must read back with its sign intact.
    d.aPhaseWords = {-8589934592LL, 0, 0};  // -90 degrees travels as its low 40 bits
    EXPECT_EQ(u.SetDdsData(&d), CMD_OK);
    EXPECT_EQ(sim->Unit(0, 5).phaseWords[0], -8589934592LL);
}

TEST_F(UnitCommands, BatchFillsSampleMemoryAndDecodesThroughCalibration) {
    CmdUnit u = Unit(5);
    std::vector<DacBlock> blocks;
    for (uint32_t blk = 0; blk < 64; ++blk) {
        DacBlock b;
        b.nTarget = 1;
        b.nBlock = blk;
        // Entry i of block blk gets code blk*1024 + i*64. Index 17 is block 1, entry 1, so code
        // 1024 + 64. Index 512 is block 32, entry 0, so code 32768.
        for (int i = 0; i < 16; ++i) b.aEntries[i] = {0xA0, blk * 1024 + static_cast<uint32_t>(i) * 64};
        blocks.push_back(b);
    }
    DacBlock last;
    last.nTarget = 6;
    last.nBlock = 63;
    for (auto& e : last.aEntries) e = {0xC0, 65535};
    blocks.push_back(last);
    EXPECT_EQ(u.SendBatch(blocks), CMD_OK);
    auto area = sim->Area(0, 5, 1);
    ASSERT_EQ(area.size(), 1024u);
    EXPECT_EQ(area[17].range, 0xA0);
    EXPECT_EQ(area[17].code, 1024 + 64);
    auto values = sim->AreaValues(0, 5, 1);
    // Range 0xA0 maps codes 0..65535 onto -300..+300 V; range 0xC0, used for target 6, maps them
    // onto -100..+100 V.
    EXPECT_NEAR(values[0], -300.0, 1e-6);  // code 0 of the 300 V range
    EXPECT_NEAR(values[512], -300.0 + 600.0 * 32768 / 65535, 1e-6);
    EXPECT_NEAR(sim->AreaValues(0, 5, 6)[1023], 100.0, 1e-6);
    uint8_t block[96];
    EXPECT_EQ(u.ReadBlock(block), CMD_OK);
}

TEST_F(UnitCommands, CalibrationPointRoundTrip) {
    CmdUnit u = Unit(1);
    struct Case {
        double written, readBack;
    } cases[] = {{1.5, 1.5}, {-1.5, -1.5}, {0.0000015, 0.000002}, {1.001, 1.001}, {-0.0000017, -0.000002},
                 {2147.483647, 2147.483647}, {-2147.483648, -2147.483648}};
    _SG_CalibrationPoint p{0xA0, 0x1234, 1.0};
    // Before CalibrationEnable, the write is refused with status 0x55.
    EXPECT_EQ(u.WriteCalibrationPoint(3, &p), 0x55u);  // not enabled yet: the unit refuses
    EXPECT_EQ(u.CalibrationEnable(), CMD_OK);
    for (const auto& c : cases) {
        p = {0xA0, 0x1234, c.written};
        EXPECT_EQ(u.WriteCalibrationPoint(3, &p), CMD_OK) << c.written;
        _SG_CalibrationPoint back{};
        EXPECT_EQ(u.ReadCalibrationPoint(3, &back), CMD_OK);
        EXPECT_EQ(back.nRangeCode, 0xA0u);
        EXPECT_EQ(back.nCode, 0x1234u);
        EXPECT_NEAR(back.dValue, c.readBack, 1e-12) << c.written;
    }
    auto slot = sim->CalibrationSlot(0, 1, 3);
    // The slot holds code 0x1234 high byte first, at bytes 1 and 2.
    EXPECT_EQ(slot[1], 0x12);
    EXPECT_EQ(slot[2], 0x34);
    // The factory points: point 4 of range 0 is code 65535 at the range's top.
    _SG_CalibrationPoint top{};
    // The point index is 34, with five points per range and fifteen per group.
    EXPECT_EQ(Unit(5).ReadCalibrationPoint(2 * 15 + 0 * 5 + 4, &top), CMD_OK);
    EXPECT_EQ(top.nRangeCode, 0xC0u);
    EXPECT_EQ(top.nCode, 65535u);
    EXPECT_NEAR(top.dValue, 100.0, 1e-6);
}

TEST_F(UnitCommands, BanksAreasAndCommandsWithoutCaller) {
    CmdUnit u = Unit(0);
    EXPECT_EQ(u.SelectAreas(0, 4), CMD_OK);
    EXPECT_EQ(u.SwitchBank(1, 15), CMD_OK);
    auto v = sim->Unit(0, 0);
    ASSERT_EQ(v.selectAreas.size(), 1u);
    EXPECT_EQ(v.selectAreas[0], std::make_pair(uint8_t(0), uint8_t(4)));
    ASSERT_EQ(v.switchBank.size(), 1u);
    EXPECT_EQ(v.switchBank[0], std::make_pair(uint8_t(1), uint16_t(15)));
    EXPECT_EQ(u.Cmd0C(), CMD_OK);
    EXPECT_EQ(u.Cmd12(), CMD_OK);
    EXPECT_EQ(u.Cmd1E(), CMD_OK);
    EXPECT_EQ(u.Cmd26(), CMD_OK);
    UnitRecord11 r11{};
    EXPECT_EQ(u.Cmd11(&r11), CMD_OK);
    UnitRecord17 r17{};
    EXPECT_EQ(u.Cmd17(&r17), CMD_OK);
    uint32_t x = 0;
    EXPECT_EQ(u.Cmd19(1, &x), CMD_OK);
}

TEST_F(UnitCommands, Cmd13KeepsItsLengthByteAndTheDeviceRefusesIt) {
    // The frame says 7 bytes but holds 5: a strict device logs it and does not answer.
    EXPECT_EQ(Unit(0).Cmd13(), CMD_SHORT_READ);
    auto v = sim->Violations();
    ASSERT_EQ(v.size(), 6u);  // one per attempt
    EXPECT_NE(v[0].call.find("length byte 7"), std::string::npos);
    sim->ClearLog();
}

TEST_F(UnitCommands, UnitFaults) {
    CmdUnit u = Unit(2);
    sim->SetUnitStatus(0, 2, UNIT_SET_MODE, 0x21);
    EXPECT_EQ(u.SetMode(1), 0x21u);
    EXPECT_EQ(sim->Unit(0, 2).statusBits, 0x00) << "a refused mode is not taken";
    sim->SetUnitStatus(0, 2, UNIT_SET_MODE, std::nullopt);
    EXPECT_EQ(u.SetMode(1), CMD_OK);
    EXPECT_EQ(sim->Unit(0, 2).statusBits, 0x04);
    // The busy count goes down by one on each status read, from 2 to 0.
    sim->SetBusyCount(0, 2, 2);
    UnitStatusRecord s{};
    u.GetStatus(&s);
    EXPECT_EQ(s.nBusyCount, 2u);
    u.GetStatus(&s);
    EXPECT_EQ(s.nBusyCount, 1u);
    u.GetStatus(&s);
    EXPECT_EQ(s.nBusyCount, 0u);
    // Scripted status bits are returned in order, one per read.
    sim->ScriptStatusBits(0, 2, {0x04, 0x10});
    u.GetStatus(&s);
    EXPECT_EQ(s.nStatusBits, 0x04);
    u.GetStatus(&s);
    EXPECT_EQ(s.nStatusBits, 0x10);
    sim->SetUnitSilent(0, 2, true);
    uint32_t type = 0;
    // A silent unit still has its type known to the control unit, yet its own commands go
    // unanswered.
    EXPECT_EQ(cu.GetUnitType(2, &type), CMD_OK);
    EXPECT_EQ(type, 2u);
    UnitStateRecord st{};
    EXPECT_EQ(u.GetState(&st), CMD_SHORT_READ);
    EXPECT_EQ(Unit(3).GetState(&st), CMD_SHORT_READ);  // nobody at 3
    // Under strict power, units stay silent until the power is turned on.
    sim->SetStrictPower(0, true);
    EXPECT_EQ(Unit(0).GetState(&st), CMD_SHORT_READ);
    cu.SetPowerMode(POWER_MODE_ON);
    EXPECT_EQ(Unit(0).GetState(&st), CMD_OK);
}

}  // namespace
