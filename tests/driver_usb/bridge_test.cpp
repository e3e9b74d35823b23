// The libftdi1 backend through the real libftdi1 and libusb down to the emulated chip: find,
// open, exchange, identification, close.
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <utility>

#include "driver/cmdcontrolunit.h"
#include "tests/driver_usb/usbfixture.h"

namespace {

using usbtest::ChipRequest;

class BridgeOverUsb : public UsbTest {};

TEST_F(BridgeOverUsb, FindsOpensExchangesAndCloses) {
    usbtest::EmulatedFtdi& chip = AddChip(2, sim::DefaultDevice("SIM0042"));
    uint32_t n = 0;
    ASSERT_EQ(backend_->ListDevices(&n), bridge::FT_OK);
    EXPECT_EQ(n, 1u);
    uint32_t h = 0;
    chip.ClearRequests();
    ASSERT_EQ(backend_->Open(0, &h), bridge::FT_OK);
    EXPECT_NE(h, 0u);
    EXPECT_EQ(chip.Claims(), 1);
    // The open sets the latency timer to 16 ms itself (vendor request 0x09, value 16) instead of
    // relying on the value the chip happens to hold.
    bool latencySet = false;
    for (const ChipRequest& q : chip.Requests())
        if (q.requestType == 0x40 && q.request == usbtest::kSioSetLatencyTimer && q.value == 16) latencySet = true;
    EXPECT_TRUE(latencySet);
    EXPECT_EQ(chip.LatencyTimer(), 16);

    bridge::ProgramData d;
    ASSERT_EQ(backend_->EeRead(h, &d), bridge::FT_OK);
    EXPECT_EQ(d.SerialNumber, "SIM0042");
    EXPECT_EQ(d.Description, "Calibrator simulator");
    EXPECT_EQ(d.Manufacturer, "Simulated");

    CMD::CmdControlUnit cu;
    cu.SetHandle(h);
    EXPECT_EQ(cu.Ping(), CMD::CMD_OK);
    uint32_t f = 0;
    EXPECT_EQ(cu.GetCrystalFrequency(&f), CMD::CMD_OK);
    EXPECT_EQ(f, 134217728u);
    uint32_t type = 0;
    EXPECT_EQ(cu.GetUnitType(5, &type), CMD::CMD_OK);
    EXPECT_EQ(type, 1u);
    EXPECT_TRUE(chip.Sim().Violations().empty());

    ASSERT_EQ(backend_->Close(h), bridge::FT_OK);
    EXPECT_EQ(chip.Claims(), 0);
    EXPECT_EQ(backend_->Close(h), bridge::FT_INVALID_HANDLE);
}

}  // namespace

namespace {

// Runs the smoke tool on the emulated bus (the child inherits the preload library and the
// testbed); its output and exit status.
std::pair<std::string, int> Smoke(const std::string& args) {
    const std::string cmd = std::string("env -u SGXDRV_SIMULATOR ") + SGXSMOKE + " " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    const int status = pclose(p);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST_F(BridgeOverUsb, SmokeToolListsAndProbesTheEmulatedCalibrator) {
    usbtest::EmulatedFtdi& chip = AddChip(4, sim::DefaultDevice("SIM0077"));
    auto [list, listStatus] = Smoke("list");
    EXPECT_EQ(listStatus, 0) << list;
    EXPECT_NE(list.find("1 calibrator(s)"), std::string::npos) << list;
    EXPECT_NE(list.find("SIM0077"), std::string::npos) << list;

    auto [probe, probeStatus] = Smoke("probe 0");
    EXPECT_EQ(probeStatus, 0) << probe;
    for (const char* line : {"SIM0077", "134217728 Hz", "unit  5                type 1 (voltage)",
                             "unit  0                type 2 (current)"})
        EXPECT_NE(probe.find(line), std::string::npos) << line << "\n" << probe;
    EXPECT_EQ(chip.Claims(), 0);  // the tool closed the bridge
}

}  // namespace
