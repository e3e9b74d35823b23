// The simulated calibrator's own behaviour: strict parsing, the bridge level, the gate, the
// description file.
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <chrono>
#include <thread>

#include "sim/calibrator/simconfig.h"
#include "simfixture.h"
#include "tests/platform/filefixtures.h"
#include "tests/wizard/testdir.h"

using namespace CMD;
using simtest::SimTest;

namespace {

// Appends the frame's CRC16, low byte first.
std::vector<uint8_t> WithCrc(std::vector<uint8_t> f) {
    uint16_t c = sim::SimCrc16(f.data(), f.size());
    f.push_back(c & 0xFF);
    f.push_back(c >> 8);
    return f;
}

// Sends raw bytes straight to the simulator, bypassing the driver, so malformed frames can be
// tried.
class Strict : public SimTest {
protected:
    // Leaving this empty stops the fixture's TearDown from failing these tests on the violations
    // they cause on purpose.
    void TearDown() override {}  // these tests make violations on purpose
    // Returns the number of reply bytes that one frame draws. The receive queue is purged first,
    // so bytes left from an earlier frame are not counted.
    size_t Send(const std::vector<uint8_t>& bytes) {
        uint32_t w = 0;
        sim->Purge(handle, bridge::FT_PURGE_RX);
        sim->Write(handle, bytes.data(), static_cast<uint32_t>(bytes.size()), &w);
        uint8_t buf[512];
        uint32_t got = 0;
        sim->Read(handle, buf, sizeof buf, &got);
        return got;
    }
};

// Each malformed frame must get no reply and add exactly one violation. The log is cleared between
// cases so that counts do not add up.
TEST_F(Strict, EveryViolationIsLoggedAndGetsNoReply) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"bad CRC", {0x51, 0x05, 0x00, 0x00, 0x00}},
        {"length below 5", {0x51, 0x04, 0x00, 0x00}},
        {"length past the end", WithCrc({0x51, 0x09, 0x00})},
        {"unknown code", WithCrc({0x52, 0x05, 0x00})},
        {"wrong length for the code", WithCrc({0x37, 0x06, 0x00, 0x00})},
        {"unit checksum", WithCrc({0x50, 0x0C, 0x00, 0x64, 0x00, 0x00, 0x05, 0x00, 0x07, 0x00})},
        {"unit length byte", WithCrc({0x50, 0x0C, 0x00, 0x64, 0x00, 0x00, 0x06, 0x00, 0x07, 0x00})},
        {"unit frame length for its code", WithCrc({0x50, 0x0C, 0x00, 0x64, 0x00, 0x20, 0x05, 0x00, 0x26, 0x00})},
        {"unknown unit code", WithCrc({0x50, 0x0C, 0x00, 0x64, 0x00, 0x03, 0x05, 0x00, 0x0A, 0x00})},
    };
    for (const auto& c : cases) {
        sim->ClearLog();
        EXPECT_EQ(Send(c.bytes), 0u) << c.name;
        EXPECT_EQ(sim->Violations().size(), 1u) << c.name;
    }
    // The well-formed forms answer.
    sim->ClearLog();
    // A well-formed ping draws 5 bytes, and the well-formed unit frame draws 26.
    EXPECT_EQ(Send(WithCrc({0x51, 0x05, 0x00})), 5u);
    EXPECT_EQ(Send(WithCrc({0x50, 0x0C, 0x00, 0x64, 0x00, 0x00, 0x05, 0x00, 0x08, 0x00})), 26u);
    EXPECT_TRUE(sim->Violations().empty());
}

TEST_F(Strict, SampleFramesOutsideTheUnitsMemoryAreViolations) {
    // The unit frame has 5 header bytes, 16 four-byte entries and a 2-byte checksum, 71 in all,
    // which is its second byte. The outer frame is 5 + 71 + 2 CRC = 78.
    auto frame = [](uint8_t target, uint8_t block, uint8_t pad) {
        std::vector<uint8_t> u = {0x07, 71, 5, target, block};
        for (int i = 0; i < 16; ++i) u.insert(u.end(), {0xC0, 0x80, 0x00, pad});
        uint16_t cs = sim::SimCheckSum(u.data(), u.size());
        u.push_back(cs & 0xFF);
        u.push_back(cs >> 8);
        std::vector<uint8_t> f = {0x50, 78, 0, 0xE8, 0x03};
        f.insert(f.end(), u.begin(), u.end());
        return WithCrc(f);
    };
    struct Case {
        uint8_t target, block, pad;
        bool ok;
    } cases[] = {{0, 0, 0, true}, {6, 63, 0, true}, {3, 0, 0, false}, {7, 0, 0, false},
                 {0, 64, 0, false}, {0, 0, 1, false}};
    for (const auto& c : cases) {
        sim->ClearLog();
        // Since sample frames draw no reply either way, only the violation list tells a good frame
        // from a bad one.
        EXPECT_EQ(Send(frame(c.target, c.block, c.pad)), 0u);  // sample frames never answer
        EXPECT_EQ(sim->Violations().empty(), c.ok) << int(c.target) << " " << int(c.block);
    }
}

TEST_F(SimTest, BridgeLevel) {
    uint32_t n = 0;
    EXPECT_EQ(sim->ListDevices(&n), bridge::FT_OK);
    EXPECT_EQ(n, 1u);
    uint32_t h2 = 0;
    // The fixture already holds index 0 open, so a second open is refused.
    EXPECT_EQ(sim->Open(0, &h2), bridge::FT_DEVICE_NOT_OPENED);  // already open
    EXPECT_EQ(sim->Open(1, &h2), bridge::FT_DEVICE_NOT_FOUND);
    bridge::ProgramData d;
    EXPECT_EQ(sim->EeRead(handle, &d), bridge::FT_OK);
    EXPECT_EQ(d.SerialNumber, "SIM0001");
    sim->SetEepromBlank(0, true);
    EXPECT_EQ(sim->EeRead(handle, &d), bridge::FT_EEPROM_NOT_PROGRAMMED);
    // Programs a new serial number. The stored record is then checked field by field, and a later
    // read returns the new serial.
    auto rec = bridge::CalibratorProgramData(d.Manufacturer, "New calibrator", "SGX0042");
    EXPECT_EQ(sim->EeProgram(handle, rec), bridge::FT_OK);
    auto stored = sim->LastProgrammed(0);
    EXPECT_EQ(stored.VendorId, 0x0403);
    EXPECT_EQ(stored.ProductId, 0x6001);
    EXPECT_EQ(stored.MaxPower, 10);
    EXPECT_EQ(stored.SelfPowered, 1);
    EXPECT_EQ(stored.Rev4, 1);
    EXPECT_EQ(stored.SerNumEnable, 1);
    EXPECT_EQ(stored.USBVersionEnable, 1);
    EXPECT_EQ(stored.USBVersion, 0x0200);
    EXPECT_EQ(stored.ManufacturerId, "FT");
    EXPECT_EQ(sim->EeRead(handle, &d), bridge::FT_OK);
    EXPECT_EQ(d.SerialNumber, "SGX0042");

    sim->Unplug(0);
    EXPECT_EQ(sim->ListDevices(&n), bridge::FT_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(sim->ResetDevice(handle), bridge::FT_IO_ERROR);
    EXPECT_EQ(sim->EeRead(handle, &d), bridge::FT_IO_ERROR);
    // A close that fails still releases the handle, so a second close finds it invalid.
    EXPECT_EQ(sim->Close(handle), bridge::FT_IO_ERROR);
    EXPECT_EQ(sim->Close(handle), bridge::FT_INVALID_HANDLE);
    sim->Plug(0);
    sim->FailOpen(0, bridge::FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(sim->Open(0, &h2), bridge::FT_DEVICE_NOT_FOUND);
    sim->FailOpen(0, std::nullopt);
    EXPECT_EQ(sim->Open(0, &h2), bridge::FT_OK);
    // A reopen gets a new handle, not the old one.
    EXPECT_NE(h2, handle);
    sim->FailClose(0, bridge::FT_IO_ERROR);
    EXPECT_EQ(sim->Close(h2), bridge::FT_IO_ERROR);
    // A close with an injected failure still leaves no open handle.
    EXPECT_EQ(sim->OpenCount(0), 0);
    sim->FailListDevices(bridge::FT_IO_ERROR);
    EXPECT_EQ(sim->ListDevices(&n), bridge::FT_IO_ERROR);
}

// A single unit command logs the bridge calls in the order SetTimeouts, Purge, Write, Read, plus
// the decoded unit frame.
TEST_F(SimTest, TheLogRecordsCallsAndDecodedFrames) {
    sim->ClearLog();
    Unit(5).SwitchBank(1, 15);
    auto log = sim->Log();
    std::vector<std::string> calls;
    for (const auto& e : log)
        if (e.kind == sim::SimEvent::Call) calls.push_back(e.call);
    EXPECT_EQ(calls, (std::vector<std::string>{"SetTimeouts", "Purge", "Write", "Read"}));
    // The first event is SetTimeouts; its two arguments are 1000 and 100.
    EXPECT_EQ(log[0].a, 1000u);
    EXPECT_EQ(log[0].b, 100u);
    bool unitSeen = false;
    for (const auto& e : log)
        if (e.kind == sim::SimEvent::Unit) {
            unitSeen = true;
            EXPECT_EQ(e.address, 5);
            EXPECT_EQ(e.unitCode, 0x21);
            // Bank count 15 goes out as a little-endian 16-bit value after the bank byte 1.
            EXPECT_EQ(e.params, (std::vector<uint8_t>{1, 15, 0}));
        }
    EXPECT_TRUE(unitSeen);
}

// The gate stops the simulator between the ping's write and its read. A presence probe on another
// thread must then block until the exchange finishes, and its ResetDevice must come after the
// ping's read.
TEST_F(SimTest, TheProbeWaitsForAnExchangeInFlight) {
    sim->ArmGate(0, 0x51);
    CmdResult pingResult = 0;
    std::thread exchange([&] { pingResult = cu.Ping(); });
    sim->WaitGateReached();  // the ping is between its write and its read
    bool present = false;
    std::atomic<bool> probed{false};
    std::thread probe([&] {
        present = cu.IsDevicePresent();
        probed = true;
    });
    // Give the probe every chance to cut in; it must wait for the exchange instead.
    for (int i = 0; i < 200 && !probed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(probed.load());
    sim->ReleaseGate();
    exchange.join();
    probe.join();
    EXPECT_EQ(pingResult, CMD_OK);
    EXPECT_TRUE(present);
    // The reset came after the ping's read, never between its write and its read.
    int write = -1, read = -1, reset = -1, i = 0;
    for (const auto& e : sim->Log()) {
        if (e.kind == sim::SimEvent::Call && e.call == "Write" && write < 0) write = i;
        if (e.kind == sim::SimEvent::Call && e.call == "Read" && read < 0) read = i;
        if (e.kind == sim::SimEvent::Call && e.call == "ResetDevice") reset = i;
        ++i;
    }
    EXPECT_LT(write, read);
    // Only the last ResetDevice is recorded, and it must follow the first Read.
    EXPECT_GT(reset, read);
}

TEST(SimDevices, SeveralCalibratorsAreIndexedByPluggedOrder) {
    auto s = std::make_shared<sim::SimCalibrator>(
        std::vector<sim::SimDeviceConfig>{sim::DefaultDevice("SIM0001"), sim::DefaultDevice("SIM0002")});
    s->SetCrystal(1, 1000);
    uint32_t h = 0;
    s->Unplug(0);
    // Indexes count plugged calibrators only, so unplugging the first shifts the second down to 0.
    ASSERT_EQ(s->Open(0, &h), bridge::FT_OK);  // index 0 is now the second calibrator
    bridge::ProgramData d;
    s->EeRead(h, &d);
    EXPECT_EQ(d.SerialNumber, "SIM0002");
}

// Device lines start a calibrator, and the lines after them set its fields. A device with no unit
// lines gets four default units, the four present addresses seen in the control tests.
TEST(SimDescription, ParsesDevicesAndUnits) {
    sim::SimDescription d;
    std::string err;
    ASSERT_TRUE(sim::ParseDescription("# two calibrators\n"
                                      "device SIM0007\n"
                                      "description Bench calibrator\n"
                                      "crystal 100000000\n"
                                      "unit 0 2 1\n"
                                      "unit 9 1 3 banks 4 samples 512\n"
                                      "device SIM0008 blank\n"
                                      "loader\n",
                                      &d, &err))
        << err;
    ASSERT_EQ(d.devices.size(), 2u);
    EXPECT_EQ(d.devices[0].serial, "SIM0007");
    EXPECT_EQ(d.devices[0].description, "Bench calibrator");
    EXPECT_EQ(d.devices[0].crystal, 100000000u);
    ASSERT_EQ(d.devices[0].units.size(), 2u);
    EXPECT_EQ(d.devices[0].units[1].address, 9);
    EXPECT_EQ(d.devices[0].units[1].outputs, 3);
    EXPECT_EQ(d.devices[0].units[1].banks, 4);
    EXPECT_EQ(d.devices[0].units[1].samples, 512);
    EXPECT_TRUE(d.devices[1].blankEeprom);
    EXPECT_TRUE(d.devices[1].loaderMode);
    EXPECT_EQ(d.devices[1].units.size(), 4u);  // no unit lines: the default units

    // Refused forms: a unit line before any device, a device line without a serial, address 16, a
    // repeated address, an unknown keyword, banks without a value, and a negative speed. Each must
    // set an error message.
    for (const char* bad : {"unit 0 2 1\n", "device\n", "device A\nunit 16 2 1\n", "device A\nunit 0 2 1\nunit 0 1 3\n",
                            "device A\nfrobnicate\n", "device A\nunit 0 2 1 banks\n", "speed -1\n"}) {
        EXPECT_FALSE(sim::ParseDescription(bad, &d, &err)) << bad;
        EXPECT_FALSE(err.empty());
    }
}

// The simulator that SGXDRV_SIMULATOR=`spec` installs, and what it said on stderr meanwhile.
struct FromSpec {
    std::shared_ptr<sim::SimCalibrator> sim;
    std::string said;
};
// Captures stderr while the simulator is built from spec, so the warning text can be compared
// exactly.
FromSpec MakeFromSpec(const std::string& spec) {
    ::testing::internal::CaptureStderr();
    FromSpec made;
    made.sim = std::dynamic_pointer_cast<sim::SimCalibrator>(sim::CreateSimulatorFromSpec(spec));
    made.said = ::testing::internal::GetCapturedStderr();
    return made;
}

// A bus holds 127 devices at most: a description of more is refused, with their count, before any
// calibrator is built (each costs its units' memory), and the default calibrator stands in.
TEST(SimDescription, MoreCalibratorsThanABusHoldsAreRefused) {
    auto devices = [](int n) {
        std::string text;
        for (int i = 0; i < n; ++i) text += "device S" + std::to_string(i) + "\n";
        return text;
    };
    sim::SimDescription d;
    std::string err;
    // 127 devices parse, and 128 are refused with the exact count in the message.
    ASSERT_TRUE(sim::ParseDescription(devices(127), &d, &err)) << err;
    EXPECT_EQ(d.devices.size(), 127u);
    EXPECT_FALSE(sim::ParseDescription(devices(128), &d, &err));
    EXPECT_EQ(err, "128 devices, more than the 127 a USB bus can hold");

    const TempDir scratch;
    const std::string path = scratch / "many.txt";
    std::ofstream(path) << devices(1000);
    // A file of 1000 devices is refused as well, and the default single calibrator stands in.
    const FromSpec made = MakeFromSpec(path);
    ASSERT_TRUE(made.sim);
    EXPECT_EQ(made.sim->DeviceCount(), 1u);
    EXPECT_EQ(made.said, "SGXDRV_SIMULATOR: " + path +
                        ", 1000 devices, more than the 127 a USB bus can hold; using the default calibrator\n");
}

TEST(SimDescription, SpeedWithAPointInEveryLocale) {
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = old ? old : "C";
    for (const char* locale : {"C", "ru_RU.UTF-8"}) {
        // A locale that is missing on the host is skipped. In a locale whose decimal mark is a
        // comma, the parser must still accept "2.5" and reject "2,5".
        if (!std::setlocale(LC_NUMERIC, locale)) continue;
        sim::SimDescription d;
        std::string err;
        EXPECT_TRUE(sim::ParseDescription("speed 2.5\ndevice SIM0003\n", &d, &err)) << locale << ": " << err;
        EXPECT_EQ(d.speed, 2.5) << locale;
        EXPECT_FALSE(sim::ParseDescription("speed 2,5\ndevice SIM0003\n", &d, &err)) << locale;
    }
    // The saved locale is restored so that later tests see the same numeric formatting.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(SimDescription, TheEnvironmentValueNamesAFileOrTheDefault) {
    // The value "1" selects the default calibrator, and it also becomes the one Installed()
    // reports.
    auto def = std::dynamic_pointer_cast<sim::SimCalibrator>(sim::CreateSimulatorFromSpec("1"));
    ASSERT_TRUE(def);
    EXPECT_EQ(def->DeviceCount(), 1u);
    EXPECT_EQ(sim::Installed(), def);
    const TempDir scratch;
    const std::string path = scratch / "sgxsim.txt";
    std::ofstream(path) << "device A1\ndevice A2\nunit 3 2 1\n";
    auto two = std::dynamic_pointer_cast<sim::SimCalibrator>(sim::CreateSimulatorFromSpec(path));
    ASSERT_TRUE(two);
    EXPECT_EQ(two->DeviceCount(), 2u);
    // The unit line applies to the last device, A2. Because an explicit unit line replaces the
    // default units, address 0 is absent there.
    EXPECT_TRUE(two->Unit(1, 3).present);
    EXPECT_FALSE(two->Unit(1, 0).present);
    auto missing = std::dynamic_pointer_cast<sim::SimCalibrator>(sim::CreateSimulatorFromSpec(path + ".none"));
    // A missing file also yields the default single calibrator.
    EXPECT_EQ(missing->DeviceCount(), 1u);
}

TEST(SimDescription, OnlyARegularFileIsADescription) {
    // A folder or a FIFO named by SGXDRV_SIMULATOR cannot be read, as a missing file cannot: the
    // message says so and the default calibrator stands in. (A FIFO opened for reading would
    // offer two calibrators instead of waiting for ever.)
    const TempDir scratch;
    const std::string& dir = scratch.path;
    ASSERT_EQ(::mkdir((dir + "/folder").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0644), 0);
    for (const std::string& path : {dir + "/folder", dir + "/fifo", dir + "/missing"}) {
        // A writer is offered on the FIFO in each pass, so if the FIFO were read, two calibrators
        // would appear instead of one.
        FifoWriter offer(dir + "/fifo", "device A1\ndevice A2\n");
        const FromSpec made = MakeFromSpec(path);
        ASSERT_TRUE(made.sim);
        EXPECT_EQ(made.sim->DeviceCount(), 1u) << path;
        EXPECT_EQ(made.said, "SGXDRV_SIMULATOR: cannot read " + path + "; using the default calibrator\n");
    }
}

// A file far larger than any description is refused before it is read: its size is told, and the
// default calibrator stands in. (The file is sparse: its size costs no disk.)
TEST(SimDescription, AFileFarLargerThanAnyDescriptionIsNotRead) {
    const TempDir scratch;
    const std::string path = scratch / "sgxsim-large";
    {
        std::ofstream(path) << "device A1\ndevice A2\n";
    }
    // Extends the file to 200 MiB; the extension holds no data blocks.
    ASSERT_EQ(::truncate(path.c_str(), 200ll << 20), 0);
    const FromSpec made = MakeFromSpec(path);
    ASSERT_TRUE(made.sim);
    EXPECT_EQ(made.sim->DeviceCount(), 1u);
    EXPECT_EQ(made.said, "SGXDRV_SIMULATOR: " + path +
                        " is larger than 1048576 bytes, far more than any description; using the default calibrator\n");

    // At the bound, the file is read (blank lines after the two calibrators).
    std::string text = "device A1\ndevice A2\n";
    // Padding with newlines to exactly 1 << 20 = 1048576 bytes puts the file at the bound, and it
    // must still be read.
    text.resize(1 << 20, '\n');
    std::ofstream(path, std::ios::binary) << text;
    auto two = std::dynamic_pointer_cast<sim::SimCalibrator>(sim::CreateSimulatorFromSpec(path));
    ASSERT_TRUE(two);
    EXPECT_EQ(two->DeviceCount(), 2u);
}

}  // namespace

namespace {

TEST(BackendSelection, TheEnvironmentChoosesTheSimulator) {
    // Clears the installed bridge, so GetBridge has to choose from the environment. The previous
    // bridge is put back at the end.
    auto previous = bridge::InstallBridge(nullptr);
    ::setenv("SGXDRV_SIMULATOR", "1", 1);
    auto chosen = bridge::GetBridge();
    ::unsetenv("SGXDRV_SIMULATOR");
    // The choice is made once: unsetting the variable afterwards does not change the bridge.
    EXPECT_EQ(bridge::GetBridge(), chosen);  // chosen once, kept
    auto asSim = std::dynamic_pointer_cast<sim::SimCalibrator>(chosen);
    ASSERT_TRUE(asSim);
    EXPECT_EQ(sim::Installed(), asSim);
    uint32_t n = 0;
    EXPECT_EQ(chosen->ListDevices(&n), bridge::FT_OK);
    EXPECT_EQ(n, 1u);
    bridge::InstallBridge(previous);
}

}  // namespace
