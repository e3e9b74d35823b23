// Faults at the USB level under the real libftdi1 and libusb: a stalled control transfer, a bulk
// transfer that times out, garbage and short packets from the chip. Each ends in the result word
// of the failed bridge call or command, the calibrator answers again once the fault is gone, and
// the driver's end leaves nothing behind (no claim, no URB in flight, no descriptor of a device
// or of a libusb context).
#include <cctype>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "tests/driver_usb/usbfixture.h"

namespace {

using usbtest::EmulatedFtdi;

struct UsbFault {
    const char* name;
    std::function<void(EmulatedFtdi&)> inject;
    std::function<uint32_t(SG_Handle)> call;
    uint32_t word;
};

void PrintTo(const UsbFault& f, std::ostream* os) { *os << f.name; }

uint32_t UnitType(SG_Handle h) {
    uint32_t t = 0;
    return SG_GetUnitType(h, 5, &t);
}
uint32_t Info(SG_Handle h) {
    _SG_CalibratorInfo info{};
    return SG_GetCalibratorInfo(h, &info);
}
uint32_t Program(SG_Handle h) {
    _SG_CalibratorInfo info{};
    std::strcpy(info.sSerialNumber, "SGX0001");
    std::strcpy(info.sDescription, "Bench calibrator");
    return SG_SetCalibratorInfo(h, &info);
}

// Words: a failed command r is (r << 16) | SG_E_COMMAND (8): CMD_FAILED 0x51, CMD_SHORT_READ 2;
// a failed bridge call s is (s << 16) | SG_E_FTDI (6): EEPROM read failed 11, write failed 12.
const std::vector<UsbFault>& Faults() {
    static const std::vector<UsbFault> faults = {
        {"purge stalls", [](EmulatedFtdi& c) { c.StallRequest(usbtest::kSioReset); }, UnitType, 0x00510008u},
        {"eeprom read stalls", [](EmulatedFtdi& c) { c.StallRequest(usbtest::kSioReadEeprom); }, Info, 0x000B0006u},
        {"eeprom write stalls", [](EmulatedFtdi& c) { c.StallRequest(usbtest::kSioWriteEeprom); }, Program, 0x000C0006u},
        {"bulk-out times out", [](EmulatedFtdi& c) { c.HoldBulkOut(true); }, UnitType, 0x00510008u},
        {"bulk-in times out", [](EmulatedFtdi& c) { c.HoldBulkIn(true); }, UnitType, 0x00510008u},
        {"garbage on every attempt", [](EmulatedFtdi& c) { c.ReplaceReplies({0x3A, 0x07, 0x00, 0x05, 0x01, 0x99, 0x42}, 3); },
         UnitType, 0x00510008u},
        {"garbage once, retried", [](EmulatedFtdi& c) { c.ReplaceReplies({0xDE, 0xAD, 0xBE, 0xEF}, 1); }, UnitType, 0u},
        {"status bytes only", [](EmulatedFtdi& c) { c.LimitBulkIn(0); }, UnitType, 0x00020008u},
        {"reply one byte a transfer", [](EmulatedFtdi& c) { c.LimitBulkIn(1); }, UnitType, 0u},
        {"reply after three empty transfers", [](EmulatedFtdi& c) { c.DelayReplies(3); }, UnitType, 0u},
        // Far more empty transfers than a read time-out lasts: the reply comes after the host
        // gave up on it.
        {"reply after the read time-out", [](EmulatedFtdi& c) { c.DelayReplies(100000); }, UnitType, 0x00020008u},
    };
    return faults;
}

void Heal(EmulatedFtdi& c) {
    c.StallRequest(-1);
    c.HoldBulkOut(false);
    c.HoldBulkIn(false);
    c.ReplaceReplies({}, 0);
    c.LimitBulkIn(-1);
    c.DelayReplies(0);
}

class UsbFaults : public UsbTest, public ::testing::WithParamInterface<UsbFault> {};

TEST_P(UsbFaults, EndInTheirWordAndLeaveNothingBehind) {
    const UsbFault& f = GetParam();
    EmulatedFtdi& chip = AddChip(10);
    uint32_t n = 0;
    ASSERT_EQ(backend_->ListDevices(&n), bridge::FT_OK);  // the backend's own listing context exists
    const int fdsBefore = OpenFds();

    const SG_Handle cal = StartAndOpen();
    f.inject(chip);
    EXPECT_EQ(Retry([&] { return f.call(cal); }), f.word) << f.name;
    Heal(chip);
    // A reply the fault left in the chip (held back, late, or of a bulk-in that timed out) is
    // the voltage unit's type, 1, at address 5. The next exchange purges it and reads its own.
    uint32_t type = 0;
    EXPECT_EQ(Retry([&] { return SG_GetUnitType(cal, 0, &type); }), 0u) << "answers again after " << f.name;
    EXPECT_EQ(type, 2u) << "the current unit's own answer after " << f.name;
    EXPECT_EQ(Retry([&] { return UnitType(cal); }), 0u) << "answers again after " << f.name;
    for (const sim::SimEvent& v : chip.Sim().Violations()) ADD_FAILURE() << v.Text();

    ASSERT_EQ(SG_Uninitialize(), 0u);
    EXPECT_EQ(chip.Claims(), 0);
    EXPECT_EQ(chip.FlyingUrbs(), 0);
    // umockdev closes its side of a closed device node on its own thread, a moment later.
    EXPECT_TRUE(WaitFor([&] { return OpenFds() == fdsBefore; })) << OpenFds() << " descriptors, " << fdsBefore << " before";
}

INSTANTIATE_TEST_SUITE_P(Usb, UsbFaults, ::testing::ValuesIn(Faults()), [](const auto& info) {
    std::string n;
    for (const char* p = info.param.name; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n;
});

}  // namespace
