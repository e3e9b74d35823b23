// The set-up and calibrator exports over the simulated calibrator: the common body's check
// order, enumeration and handles, identification, direct packets, crystal, unit types, the
// signal mode, lifecycle, removal and the lifetime of objects found by handle.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <latch>
#include <set>
#include <string>
#include <thread>

#include "driverfixture.h"

namespace {

// The words these tests expect: kPointer for a null pointer argument, kNotRunning when the driver
// has not started or has already ended, and kHandle for a handle that is unknown or of the wrong
// kind.
constexpr uint32_t kPointer = 0x0001000A, kNotRunning = 0x00020002, kHandle = 0x0002000A;

class Exports : public DriverTest {};

// One export called with a handle, and with or without its pointer arguments.
struct ExportCase {
    const char* name;
    // When true, calling with the bool false passes a null pointer, which must give kPointer.
    bool hasPointer;
    // When true, the handle must name a calibrator, so a unit's handle or an unknown one must give
    // kHandle.
    bool takesCalibrator;
    // Calls the export with the given handle; true passes real pointers and false passes null
    // ones.
    std::function<uint32_t(SG_Handle, bool)> call;
};

// Builds one case for each export. The targets are static, so the lambdas, which capture only p,
// still point at live storage after the function returns; every case shares these buffers. The
// three SendPacketDirect cases each null a different pointer: the outgoing frame, the reply buffer
// or the reply length. inLen is reset to 19 before each of those calls because the export can
// change it, as DirectPacket shows.
std::vector<ExportCase> AllExports() {
    static uint32_t u;
    static SG_Handle hh;
    static _SG_CalibratorInfo info;
    static _SG_CalibratorStatus st;
    static uint8_t out[5] = {0x00, 0x05, 0x00, 0x08, 0x00}, in[32];
    static uint32_t inLen;
    // Gives back the pointer when withPointers is true and nullptr otherwise, so one lambda covers
    // both the valid call and the null call.
    auto p = [](bool withPointers, auto* ptr) { return withPointers ? ptr : nullptr; };
    return {
        {"SG_GetCalibratorsNumber", true, false, [=](SG_Handle, bool w) { return SG_GetCalibratorsNumber(p(w, &u)); }},
        {"SG_GetCalibratorHandle", true, false, [=](SG_Handle, bool w) { return SG_GetCalibratorHandle(0, p(w, &hh)); }},
        {"SG_GetCalibratorInfo", true, true, [=](SG_Handle h, bool w) { return SG_GetCalibratorInfo(h, p(w, &info)); }},
        {"SG_SetCalibratorInfo", true, true,
         [=](SG_Handle h, bool w) { return SG_SetCalibratorInfo(h, p(w, static_cast<const _SG_CalibratorInfo*>(&info))); }},
        {"SG_SetCalibratorComment", true, true, [=](SG_Handle h, bool w) { return SG_SetCalibratorComment(h, w ? "c" : nullptr); }},
        {"SG_GetLocalAddressesNumber", true, true, [=](SG_Handle h, bool w) { return SG_GetLocalAddressesNumber(h, p(w, &u)); }},
        {"SG_GetCalibratorStatus", true, true, [=](SG_Handle h, bool w) { return SG_GetCalibratorStatus(h, p(w, &st)); }},
        {"SG_SendPacketDirect/out", true, true,
         [=](SG_Handle h, bool w) { inLen = 19; return SG_SendPacketDirect(h, w ? out : nullptr, 5, in, &inLen, 0); }},
        {"SG_SendPacketDirect/in", true, true,
         [=](SG_Handle h, bool w) { inLen = 19; return SG_SendPacketDirect(h, out, 5, w ? in : nullptr, &inLen, 0); }},
        {"SG_SendPacketDirect/length", true, true,
         [=](SG_Handle h, bool w) { return SG_SendPacketDirect(h, out, 5, in, p(w, &inLen), 0); }},
        {"SG_GetCrystalFrequency", true, true, [=](SG_Handle h, bool w) { return SG_GetCrystalFrequency(h, p(w, &u)); }},
        {"SG_SetCrystalFrequency", false, true, [=](SG_Handle h, bool) { return SG_SetCrystalFrequency(h, 134217728); }},
        {"SG_TestCrystalFrequency", false, true, [=](SG_Handle h, bool) { return SG_TestCrystalFrequency(h, 0); }},
        {"SG_GetUnitType", true, true, [=](SG_Handle h, bool w) { return SG_GetUnitType(h, 0, p(w, &u)); }},
        {"SG_SetUnitType", false, true, [=](SG_Handle h, bool) { return SG_SetUnitType(h, 0, 2); }},
        {"SG_EnableSignalModeMultiple", false, true, [=](SG_Handle h, bool) { return SG_EnableSignalModeMultiple(h); }},
        {"SG_DisableSignalModeMultiple", false, true, [=](SG_Handle h, bool) { return SG_DisableSignalModeMultiple(h); }},
        {"SG_Resume", false, true, [=](SG_Handle h, bool) { return SG_Resume(h); }},
        {"SG_CloseHandle", false, false, [=](SG_Handle h, bool) { return SG_CloseHandle(h); }},
        {"SG_GetDriverVersion", true, false, [=](SG_Handle, bool w) { return SG_GetDriverVersion(p(w, &u)); }},
        {"SG_GetDriverStatus", true, false, [=](SG_Handle, bool w) { return SG_GetDriverStatus(p(w, &u)); }},
    };
}

// Only the driver version and driver status answer without a started driver (see
// VersionAndStateWorkWithoutTheDriver), so the kNotRunning checks skip them.
bool NeedsDriver(const ExportCase& c) {
    return std::string(c.name) != "SG_GetDriverVersion" && std::string(c.name) != "SG_GetDriverStatus";
}

// The checks must run in this order: null pointer first, then driver state, then handle kind. So
// before start, a made-up handle gets kPointer when a pointer is null, and kNotRunning when no
// pointer is null.
TEST_F(Exports, CheckOrderPointerThenDriverThenHandleKind) {
    const SG_Handle bogus = 0xDEAD;
    for (const ExportCase& c : AllExports()) {
        if (c.hasPointer) {
            EXPECT_EQ(c.call(bogus, false), kPointer) << c.name << " before start";
        }
        if (NeedsDriver(c)) {
            EXPECT_EQ(c.call(bogus, true), kNotRunning) << c.name << " before start";
        }
    }
    const SG_Handle h = OpenReady();
    // The calibrator's first child is a unit. Its handle is valid but of the wrong kind for the
    // calibrator exports.
    const SG_Handle unit = CalibratorObject(h)->GetChildren().at(0)->GetHandle();
    for (const ExportCase& c : AllExports()) {
        if (c.hasPointer) {
            EXPECT_EQ(c.call(unit, false), kPointer) << c.name << " running";
        }
        // SG_CloseHandle accepts a unit's handle (see RootAndUnitHandlesOnClose), and the count,
        // lookup and driver exports do not use the handle, so only calibrator exports are checked
        // here.
        if (c.takesCalibrator) {
            EXPECT_EQ(c.call(unit, true), kHandle) << c.name << " with a unit handle";
            EXPECT_EQ(c.call(bogus, true), kHandle) << c.name << " with an unknown handle";
        }
    }
    // Once the driver has ended, even the formerly valid calibrator handle h gets kNotRunning
    // rather than kHandle.
    ASSERT_EQ(SG_Uninitialize(), 0u);
    for (const ExportCase& c : AllExports()) {
        if (NeedsDriver(c)) {
            EXPECT_EQ(c.call(h, true), kNotRunning) << c.name << " after the end";
        }
    }
}

// Version and status answer with 0 before start, while running and after the end. The status value
// is 0 when the driver is not running and 2 once Start has run.
TEST_F(Exports, VersionAndStateWorkWithoutTheDriver) {
    uint32_t version = 0, state = 9;
    EXPECT_EQ(SG_GetDriverVersion(&version), 0u);
    EXPECT_EQ(version, 0x00010002u);
    EXPECT_EQ(SG_GetDriverStatus(&state), 0u);
    EXPECT_EQ(state, 0u);
    EXPECT_EQ(SG_Uninitialize(), 0u);  // never started: at once
    Start();
    EXPECT_EQ(SG_GetDriverStatus(&state), 0u);
    EXPECT_EQ(state, 2u);
    EXPECT_EQ(SG_Initialize(), 0u);
    EXPECT_EQ(SG_Uninitialize(), 0u);
    EXPECT_EQ(SG_GetDriverStatus(&state), 0u);
    EXPECT_EQ(state, 0u);
    EXPECT_EQ(SG_GetDriverVersion(&version), 0u);
}

TEST_F(Exports, HandlesPerIndexAndAfterClose) {
    const SG_Handle h = OpenReady();
    // Opening index 0 again while it is open returns the same handle. After a close, a new open
    // returns a larger handle, so the closed handle does not come back.
    EXPECT_EQ(Open(0), h);
    EXPECT_EQ(SG_CloseHandle(h), 0u);
    const SG_Handle again = Open(0);
    EXPECT_GT(again, h);
    // The reopened calibrator must reach power and initialisation before the lookups below run.
    WaitStatusIs(again, SG_SB_POWER | SG_SB_INITIALIZATION);
    SG_Handle none = 0;
    EXPECT_EQ(SG_GetCalibratorHandle(1, &none), 0x00020006u);  // the bridge's "device not found"
    EXPECT_EQ(none, 0u);
    uint32_t n = 0;
    EXPECT_EQ(SG_GetCalibratorsNumber(&n), 0u);
    EXPECT_EQ(n, 1u);
    // With the bridge's device listing made to fail, the count and the handle lookup both return
    // the same failure word.
    sim_->FailListDevices(bridge::FT_IO_ERROR);
    EXPECT_EQ(SG_GetCalibratorsNumber(&n), 0x00040006u);
    EXPECT_EQ(SG_GetCalibratorHandle(0, &none), 0x00040006u);
}

TEST_F(Exports, RootAndUnitHandlesOnClose) {
    const SG_Handle h = OpenReady();
    // The root object's handle cannot be closed through the export.
    EXPECT_EQ(SG_CloseHandle(sgx::GetObjManager()->GetHandle()), kHandle);
    const SG_Handle unit = CalibratorObject(h)->GetChildren().at(1)->GetHandle();
    // A unit's handle closes once; a second close of it gets kHandle.
    EXPECT_EQ(SG_CloseHandle(unit), 0u);
    EXPECT_EQ(SG_CloseHandle(unit), kHandle);
    // Three children remain. The calibrator still reports power and initialisation, so closing one
    // unit leaves the calibrator running.
    EXPECT_EQ(CalibratorObject(h)->GetChildren().size(), 3u);
    _SG_CalibratorStatus st{};
    EXPECT_EQ(SG_GetCalibratorStatus(h, &st), 0u);
    EXPECT_EQ(st.nStatus, static_cast<uint32_t>(SG_SB_POWER | SG_SB_INITIALIZATION));
}

// SG_Uninitialize finishes the whole shutdown before it returns. The step list is compared
// exactly, so any reordering or extra frame fails the test.
TEST_F(Exports, UninitialiseReturnsAfterPowerOffAndClose) {
    OpenReady();
    sim_->ClearLog();
    EXPECT_EQ(SG_Uninitialize(), 0u);
    // The addresses without a unit asked once (a unit there would be stopped), every unit to
    // mode 0, the control unit off, the bridge closed.
    std::vector<std::string> expected = EmptyAddressQueries();
    for (const char* s : {"u0 20 00", "u1 20 00", "u2 20 00", "u5 20 00", "3F", "3E 10", "67", "Close"})
        expected.push_back(s);
    EXPECT_EQ(Steps(), expected);
    // After the close, no open count remains on bridge 0.
    EXPECT_EQ(sim_->OpenCount(0), 0);
}

// The second run's handles start above the first run's, so a handle from an ended run gets kHandle
// instead of reaching a new object. After the second end, that run's handle gets kNotRunning.
TEST_F(Exports, StartStopStartStop) {
    const SG_Handle first = OpenReady();
    ASSERT_EQ(SG_Uninitialize(), 0u);
    const SG_Handle second = OpenReady();
    EXPECT_GT(second, first);
    _SG_CalibratorStatus st{};
    EXPECT_EQ(SG_GetCalibratorStatus(first, &st), kHandle);
    EXPECT_EQ(SG_Uninitialize(), 0u);
    EXPECT_EQ(SG_GetCalibratorStatus(second, &st), kNotRunning);
}

TEST_F(Exports, UnitTypesAndAddresses) {
    const SG_Handle h = OpenReady();
    struct Case {
        uint32_t address, word, type;
    } cases[] = {{0, 0, 2}, {5, 0, 1}, {3, 0, 255}, {15, 0, 255}, {16, 0x0005000A, 77}};
    for (const Case& c : cases) {
        uint32_t type = 77;
        EXPECT_EQ(SG_GetUnitType(h, c.address, &type), c.word) << c.address;
        EXPECT_EQ(type, c.type) << c.address;
    }
    EXPECT_EQ(SG_SetUnitType(h, 16, 1), 0x0005000Au);
    // The empty address 4 accepts a type, and it reads back as 1.
    EXPECT_EQ(SG_SetUnitType(h, 4, 1), 0u);
    uint32_t type = 0;
    EXPECT_EQ(SG_GetUnitType(h, 4, &type), 0u);
    EXPECT_EQ(type, 1u);
    uint32_t n = 0;
    EXPECT_EQ(SG_GetLocalAddressesNumber(h, &n), 0u);
    // There are 16 local addresses, which agrees with 0 to 15 being accepted and 16 refused above.
    EXPECT_EQ(n, 16u);
}

TEST_F(Exports, LongCommentIsCutAndTheBridgeReprogrammedUnchanged) {
    const SG_Handle h = OpenReady();
    const std::string comment(300, 'x');
    // A 300-character comment is cut to 255 characters followed by a terminating zero.
    ASSERT_EQ(SG_SetCalibratorComment(h, comment.c_str()), 0u);
    _SG_CalibratorInfo info{};
    ASSERT_EQ(SG_GetCalibratorInfo(h, &info), 0u);
    EXPECT_EQ(std::string(info.sComment), std::string(255, 'x'));
    EXPECT_EQ(info.sComment[255], 0);
    EXPECT_EQ(info.nCalibratorIndex, 0u);
    // Storing the comment reprograms the bridge but keeps its serial number and description.
    const bridge::ProgramData p = sim_->LastProgrammed(0);
    EXPECT_EQ(p.SerialNumber, "SIM0001");
    EXPECT_EQ(p.Description, "Calibrator simulator");
}

TEST_F(Exports, CrystalSignalModeAndResume) {
    const SG_Handle h = OpenReady();
    uint32_t hz = 0;
    EXPECT_EQ(SG_GetCrystalFrequency(h, &hz), 0u);
    // The default crystal frequency is 134217728. A set passes the new value to the simulator, and
    // it reads back.
    EXPECT_EQ(hz, 134217728u);
    EXPECT_EQ(SG_SetCrystalFrequency(h, 100000000), 0u);
    EXPECT_EQ(sim_->Crystal(0), 100000000u);
    EXPECT_EQ(SG_GetCrystalFrequency(h, &hz), 0u);
    EXPECT_EQ(hz, 100000000u);

    // The test switch sends the synchronisation command but records nothing.
    EXPECT_EQ(SG_TestCrystalFrequency(h, 0x101), 0u);  // the low byte: on
    EXPECT_TRUE(sim_->Synchronised(0));
    _SG_CalibratorStatus st{};
    EXPECT_EQ(SG_GetCalibratorStatus(h, &st), 0u);
    EXPECT_EQ(st.nStatus, 0x6u);
    EXPECT_EQ(SG_TestCrystalFrequency(h, 0), 0u);
    EXPECT_FALSE(sim_->Synchronised(0));

    PlayableDefaults(h);
    // Enabling the signal mode adds the data and synchronisation bits to the 0x6 status and
    // synchronises the simulator. Disabling goes back to 0x6 and ends the synchronisation.
    EXPECT_EQ(SG_EnableSignalModeMultiple(h), 0u);
    WaitStatusIs(h, 0x6 | SG_SB_DATA | SG_SB_SYNCHRONIZATION);
    EXPECT_TRUE(sim_->Synchronised(0));
    EXPECT_EQ(SG_DisableSignalModeMultiple(h), 0u);
    WaitStatusIs(h, 0x6);
    EXPECT_FALSE(sim_->Synchronised(0));

    sim_->ClearLog();
    EXPECT_EQ(SG_Resume(h), 0u);
    // Resume sends just one frame.
    EXPECT_EQ(Steps(), std::vector<std::string>{"67"});
    // The simulator refuses the set-crystal command with 0x21, and that code appears in the upper
    // half of the returned word 0x00210008.
    sim_->SetControlStatus(0, CMD::CONTROL_SET_CRYSTAL_FREQUENCY, 0x21);
    EXPECT_EQ(SG_SetCrystalFrequency(h, 5), 0x00210008u);
    EXPECT_EQ(SG_GetCrystalFrequency(h, &hz), 0u);
    EXPECT_EQ(hz, 100000000u);  // not stored after a refusal
}

// The default device with its units replaced by a single current unit at address 3.
sim::SimDeviceConfig UnitAtThree() {
    sim::SimDeviceConfig d = sim::DefaultDevice();
    d.units = {sim::CurrentUnit(3)};
    return d;
}

class DirectPacket : public DriverTest {
protected:
    DirectPacket() : DriverTest({UnitAtThree()}) {}
};

// Each case arms a fault, sends the raw frame with room for 19 reply bytes and a timeout of 4000,
// and checks the word and the length. An answered frame gives 0 and 19 bytes. A dropped reply sets
// the length to 0. A corrupted reply keeps the length at 19 and returns an error word.
TEST_F(DirectPacket, ForwardsTheRawFrameAndReportsItsResult) {
    const SG_Handle h = OpenReady();
    const uint8_t getState[] = {0x00, 0x05, 0x03, 0x0B, 0x00};  // UNIT_GET_STATE at address 3
    struct Case {
        const char* what;
        std::function<void()> fault;
        uint32_t word, length;
    } cases[] = {
        {"answered", [] {}, 0, 19},
        {"dropped", [this] { sim_->DropReplies(0, 1); }, 0x00020008, 0},
        {"corrupted", [this] { sim_->CorruptReplies(0, 3, 1); }, 0x00510008, 19},
    };
    for (const Case& c : cases) {
        c.fault();
        uint8_t in[64];
        // The buffer is filled with 0xEE so that a 0x00 in the first byte proves the reply was
        // written there.
        std::memset(in, 0xEE, sizeof in);
        uint32_t length = 19;
        EXPECT_EQ(SG_SendPacketDirect(h, getState, sizeof getState, in, &length, 4000), c.word) << c.what;
        EXPECT_EQ(length, c.length) << c.what;
        if (c.word == 0) {
            EXPECT_EQ(in[0], 0x00) << "the reply's code";
        }
    }
    // None of the raw frames broke any of the simulator's protocol checks.
    EXPECT_TRUE(sim_->Violations().empty());
}

class NoDevice : public DriverTest {
protected:
    NoDevice() : DriverTest({}) {}
};

TEST_F(NoDevice, HandleCallSaysNoDevice) {
    Start();
    SG_Handle h = 0;
    // With no device present, the lookup returns 0x00030009 rather than the not-found word
    // 0x00020006 that an index past the end gives when a device exists. The count still succeeds
    // with 0.
    EXPECT_EQ(SG_GetCalibratorHandle(0, &h), 0x00030009u);
    uint32_t n = 9;
    EXPECT_EQ(SG_GetCalibratorsNumber(&n), 0u);
    EXPECT_EQ(n, 0u);
}

TEST_F(Exports, UnpluggingTheSimulatedBridgeAloneClosesItsCalibrator) {
    const SG_Handle h = OpenReady();
    sim_->Unplug(0);  // the simulator reports the removal to the monitor itself
    // Settle lets the monitor's work finish. After it, the handle is unknown and the count is 0.
    // Plugging the bridge back in brings the count back to 1 with no explicit open.
    Settle();
    _SG_CalibratorStatus st{};
    EXPECT_EQ(SG_GetCalibratorStatus(h, &st), kHandle);
    uint32_t count = 99;
    EXPECT_EQ(SG_GetCalibratorsNumber(&count), 0u);
    EXPECT_EQ(count, 0u);
    sim_->Plug(0);
    Settle();
    EXPECT_EQ(SG_GetCalibratorsNumber(&count), 0u);
    EXPECT_EQ(count, 1u);
}

TEST_F(Exports, RemovedDeviceIsClosedByTheScan) {
    const SG_Handle h = OpenReady();
    sim_->Unplug(0);
    sgx::PostDeviceChange();
    sgx::PostDeviceChange();  // a second scan before the close ran posts a close that finds nothing
    _SG_CalibratorStatus st{};
    Settle();
    EXPECT_EQ(SG_GetCalibratorStatus(h, &st), kHandle);
    // Counting the Close calls in the log shows that the two scans closed the bridge only once.
    int closes = 0;
    for (const sim::SimEvent& e : sim_->Log())
        if (e.kind == sim::SimEvent::Call && e.call == "Close") ++closes;
    EXPECT_EQ(closes, 1);
    sim_->Plug(0);
    // After replugging, a new open gives a handle larger than the closed one.
    const SG_Handle again = Open(0);
    EXPECT_GT(again, h);
}

TEST_F(Exports, ObjectFoundByHandleOutlivesACloseOnAnotherThread) {
    const SG_Handle h = OpenReady();
    // The gate holds the simulator at the get-unit-type command, so the export thread keeps the
    // calibrator object it found by handle while the close and the scan run. The export must still
    // finish with 0 and address 5's type 1, and the close must also return 0.
    sim_->ArmGate(0, CMD::CONTROL_GET_UNIT_TYPE);
    uint32_t type = 0, word = 99;
    std::thread exportThread([&] { word = SG_GetUnitType(h, 5, &type); });
    sim_->WaitGateReached();  // between the export's lookup and the end of its method
    uint32_t closeWord = 99;
    std::thread closer([&] { closeWord = SG_CloseHandle(h); });
    sgx::PostDeviceChange();
    sim_->ReleaseGate();
    // The export thread's handle lookup and the close run without ordering between them, so they
    // only settle here.
    exportThread.join();
    closer.join();
    EXPECT_EQ(word, 0u);
    EXPECT_EQ(type, 1u);
    EXPECT_EQ(closeWord, 0u);
    Settle();  // the scan, which holds the root's lock while it runs
    _SG_CalibratorStatus st{};
    // Once the scan has settled, the closed calibrator's handle is unknown.
    EXPECT_EQ(SG_GetCalibratorStatus(h, &st), kHandle);
}

// Three threads keep calling status, unit type and unit close while SG_Uninitialize runs. After a
// thread sees ended, it makes one more round of calls, so each thread makes at least one call
// after the end. Every word seen must be in the valid set, and kNotRunning must appear.
TEST_F(Exports, UninitialiseRacingWithExportsGivesOnlyValidWords) {
    const SG_Handle h = OpenReady();
    const SG_Handle unit = CalibratorObject(h)->GetChildren().at(0)->GetHandle();
    std::atomic<bool> ended{false};
    std::atomic<int> callsAfterEnd{0};
    // SG_Uninitialize is held back until each thread has made its first call.
    std::latch everyThreadCalled(3);
    std::set<uint32_t> seen;
    std::mutex seenLock;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            bool after = false, first = true;
            while (!after) {
                after = ended.load();  // one more round of calls once the driver has ended
                uint32_t w = 0, v = 0;
                _SG_CalibratorStatus st{};
                if (t == 0) w = SG_GetCalibratorStatus(h, &st);
                if (t == 1) w = SG_GetUnitType(h, 2, &v);
                // The same unit is closed again and again: the first close returns 0 and later
                // closes get kHandle.
                if (t == 2) w = SG_CloseHandle(unit);
                {
                    std::lock_guard<std::mutex> g(seenLock);
                    seen.insert(w);
                }
                if (first) everyThreadCalled.count_down();
                first = false;
            }
            ++callsAfterEnd;
        });
    }
    everyThreadCalled.wait();  // the end meets threads that are already calling
    EXPECT_EQ(SG_Uninitialize(), 0u);
    ended = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(callsAfterEnd.load(), 3);
    const std::set<uint32_t> valid = {0, 0x000F0001, kNotRunning, kHandle};
    for (uint32_t w : seen) EXPECT_TRUE(valid.count(w)) << std::hex << w;
    EXPECT_TRUE(seen.count(kNotRunning));
}

}  // namespace
