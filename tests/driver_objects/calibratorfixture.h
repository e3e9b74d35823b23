#pragma once
// The calibrator object through the exports over the simulated calibrator: the fixture and the
// helpers its tests share (the steps a device received, a stop, a raw start, the endings of a
// stop).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "driverfixture.h"
#include "fakeobj.h"

namespace calibratortest {

using StepList = std::vector<std::string>;

// True when `part` occurs in `whole` in order, possibly with other steps between.
inline bool InOrder(const StepList& whole, const StepList& part) {
    size_t i = 0;
    for (const std::string& w : whole)
        if (i < part.size() && w == part[i]) ++i;
    return i == part.size();
}

// The unit types the initialisation asks for, one per local address.
inline StepList TypeQueries() {
    StepList s;
    char buf[8];
    for (int a = 0; a < 16; ++a) {
        std::snprintf(buf, sizeof buf, "3A %02X", a);
        s.push_back(buf);
    }
    return s;
}

inline StepList Concat(std::initializer_list<StepList> parts) {
    StepList out;
    for (const StepList& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline StepList Repeat(const std::string& step, int n) { return StepList(n, step); }

// A raw UNIT_SET_DDS_DATA frame for the unit at an address: code 0x1F, length 23, the address,
// three 5-byte phase words and a 3-byte tuning word (51200: 50 Hz from a 2^27 Hz crystal), all
// least significant byte first, then the checksum: the sum of (byte + 1) over the frame before it.
inline std::vector<uint8_t> DdsDataFrame(uint8_t address) {
    std::vector<uint8_t> f = {0x1F, 23, address};
    f.resize(3 + 15, 0);
    f.push_back(0x00), f.push_back(0xC8), f.push_back(0x00);
    uint16_t sum = 0;
    for (uint8_t b : f) sum = static_cast<uint16_t>(sum + b + 1);
    f.push_back(static_cast<uint8_t>(sum)), f.push_back(static_cast<uint8_t>(sum >> 8));
    return f;
}
// Sends the raw DDS data frame to the address: the unit there starts playing.
inline void RawStart(SG_Handle h, uint8_t address) {
    const std::vector<uint8_t> frame = DdsDataFrame(address);
    uint8_t reply[16] = {};
    uint32_t length = 5;
    ASSERT_EQ(DriverTest::Retry([&] { return SG_SendPacketDirect(h, frame.data(), 23, reply, &length, 1000); }), 0u);
}

// The device work of a stop on the default calibrator: mode 1 to every unit, then the crystal
// test (synchronised mode) off.
inline StepList StopWork() { return {"u0 20 01", "u1 20 01", "u2 20 01", "u5 20 01", "39 00"}; }

class Calibrator : public DriverTest {
protected:
    using DriverTest::DriverTest;
    // The steps of a stop's device work among those the device received.
    StepList StopStepsSent() {
        const StepList stop = StopWork();
        StepList out;
        for (const std::string& s : Steps())
            if (std::find(stop.begin(), stop.end(), s) != stop.end()) out.push_back(s);
        return out;
    }

    // Starts every unit playing, then unplugs the bridge and plugs it back.
    void PlayAndReplug(SG_Handle h, const std::function<void()>& whilePlaying, const std::function<void()>& whileUnplugged) {
        Play(h);
        whilePlaying();
        sim_->Unplug(0);
        Settle();
        _SG_CalibratorStatus st{};
        ASSERT_EQ(SG_GetCalibratorStatus(h, &st), 0x0002000Au);  // the object went with its bridge
        whileUnplugged();
        sim_->Plug(0);
        Settle();
    }
    void Play(SG_Handle h) {
        PlayableDefaults(h);
        ASSERT_EQ(Retry([&] { return SG_EnableSignalModeMultiple(h); }), 0u);
        WaitStatusIs(h, SG_SB_POWER | SG_SB_INITIALIZATION | SG_SB_DATA | SG_SB_SYNCHRONIZATION);
        for (uint8_t a : {0, 1, 2, 5}) ASSERT_TRUE(sim_->Playing(0, a).running) << int(a);
    }
    void CloseUnit5(SG_Handle h) {
        SG_Handle unit = 0;
        ASSERT_EQ(Retry([&] { return SG_GetUnitHandle(h, 3, &unit); }), 0u);
        ASSERT_EQ(SG_CloseHandle(unit), 0u);
    }
    // A stop, and the word it returns: 0, or the refusal of what it left owed.
    void Stop(SG_Handle h, uint32_t word = 0) {
        ASSERT_EQ(Retry([&] { return SG_DisableSignalModeMultiple(h); }), word);
        Settle();
    }
    // An earlier object of the calibrator that left its synchronised mode on: its crystal test
    // was switched on, and its close could not switch it off (the device refused).
    void LeaveSynchronised(const std::function<uint32_t(SG_Handle)>& end) {
        const SG_Handle h = OpenReady();
        ASSERT_EQ(Retry([&] { return SG_TestCrystalFrequency(h, 1); }), 0u);
        sim_->SetControlStatus(0, CMD::CONTROL_TEST_CRYSTAL_FREQUENCY, 0x51);
        EXPECT_EQ(end(h), kRefused);
        sim_->SetControlStatus(0, CMD::CONTROL_TEST_CRYSTAL_FREQUENCY, std::nullopt);
        ASSERT_TRUE(sim_->Synchronised(0));
    }
    static constexpr uint32_t kRefused = 0x00510008;  // a device's refusal (status 0x51)
    static constexpr uint32_t kNoAnswer = 0x00020008;  // no answer (a short read)
    // No unit of the default calibrator plays, the synchronised mode is off, and the calibrator
    // is at rest: a further stop sends nothing at all.
    void ExpectAtRest(SG_Handle h) {
        for (uint8_t a : {0, 1, 2, 5}) {
            EXPECT_FALSE(sim_->Playing(0, a).running) << int(a);
            EXPECT_EQ(sim_->Unit(0, a).statusBits, 0x0C) << int(a);
        }
        ExpectNothingPlays(h);
    }
    // No unit of the device plays, the synchronised mode is off, the calibrator's status shows
    // rest, and a further stop sends nothing at all.
    void ExpectNothingPlays(SG_Handle h) {
        for (uint8_t a = 0; a < 16; ++a) EXPECT_FALSE(sim_->Playing(0, a).running) << int(a);
        EXPECT_FALSE(sim_->Synchronised(0));
        WaitStatusIs(h, SG_SB_POWER | SG_SB_INITIALIZATION);
        sim_->ClearLog();
        Stop(h);
        EXPECT_EQ(Steps(), StepList{}) << "a stop of a calibrator at rest";
    }

    // A calibrator whose unit at 5 plays from a raw start whose answer was lost, where the driver
    // never saw a unit: its address read empty at both queries of the open and at the first stop.
    SG_Handle MissedThenRawStartWithoutAnswer() {
        sim_->ScriptUnitTypes(0, 5, {255, 255});
        const SG_Handle h = OpenReady();
        sim_->ScriptUnitTypes(0, 5, {255});
        Stop(h);
        const std::vector<uint8_t> frame = DdsDataFrame(5);
        uint8_t reply[16] = {};
        uint32_t length = 5;
        sim_->DropReplies(0, 1);
        EXPECT_EQ(Retry([&] { return SG_SendPacketDirect(h, frame.data(), 23, reply, &length, 1000); }), kNoAnswer);
        return h;
    }

    FakeLog log;  // outlives the driver's end in TearDown, which still updates fake units
    int built = 0;
};

// Passes every call on to the simulator; a test changes what a write does.
class PassBridge : public bridge::IFtBridge {
public:
    explicit PassBridge(std::shared_ptr<sim::SimCalibrator> sim) : sim_(std::move(sim)) {}
    bridge::FtStatus ListDevices(uint32_t* n) override { return sim_->ListDevices(n); }
    bridge::FtStatus Open(uint32_t i, uint32_t* h) override { return sim_->Open(i, h); }
    bridge::FtStatus Close(uint32_t h) override { return sim_->Close(h); }
    bridge::FtStatus SetTimeouts(uint32_t h, uint32_t r, uint32_t w) override { return sim_->SetTimeouts(h, r, w); }
    bridge::FtStatus Purge(uint32_t h, uint32_t m) override { return sim_->Purge(h, m); }
    bridge::FtStatus Write(uint32_t h, const void* d, uint32_t n, uint32_t* w) override { return sim_->Write(h, d, n, w); }
    bridge::FtStatus Read(uint32_t h, void* d, uint32_t n, uint32_t* r) override { return sim_->Read(h, d, n, r); }
    bridge::FtStatus ResetDevice(uint32_t h) override { return sim_->ResetDevice(h); }
    bridge::FtStatus EeRead(uint32_t h, bridge::ProgramData* d) override { return sim_->EeRead(h, d); }
    bridge::FtStatus EeProgram(uint32_t h, const bridge::ProgramData& d) override { return sim_->EeProgram(h, d); }

private:
    std::shared_ptr<sim::SimCalibrator> sim_;
};


// How a stop can end: the stop itself, the calibrator's close, the driver's end. Each returns
// its word; 0 must mean that nothing plays and the synchronised mode is off.
// How a stop can end: the stop itself, the calibrator's close, the driver's end. Each returns
// its word; 0 must mean that nothing plays and the synchronised mode is off.
struct Ending {
    const char* what;
    uint32_t (*end)(SG_Handle);
};
inline const Ending kEndings[] = {
    {"stop", [](SG_Handle h) { return DriverTest::Retry([&] { return SG_DisableSignalModeMultiple(h); }); }},
    {"close", [](SG_Handle h) { return SG_CloseHandle(h); }},
    {"driver end", [](SG_Handle) { return SG_Uninitialize(); }},
};

}  // namespace calibratortest
