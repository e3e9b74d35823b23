// The driver's exports over the libftdi1 backend and the emulated chip: the monitor finds the
// calibrator, initialises it, a signal starts with its sample blocks and DDS words, and the
// identification is programmed into the chip's EEPROM and read back.
#include <cmath>
#include <cstring>

#include "tests/driver_usb/usbfixture.h"

namespace {

class DriverOverUsb : public UsbTest {};

TEST_F(DriverOverUsb, FindsTheCalibratorAndStartsASignal) {
    usbtest::EmulatedFtdi& chip = AddChip(2);
    const SG_Handle cal = StartAndOpen();
    uint32_t n = 0;
    ASSERT_EQ(SG_GetCalibratorsNumber(&n), 0u);
    EXPECT_EQ(n, 1u);
    ASSERT_EQ(Retry([&] { return SG_GetUnitsNumber(cal, &n); }), 0u);
    ASSERT_EQ(n, 4u);

    // Every output of the four units: the current units' 1 A, the voltage unit's 57.735 V.
    std::vector<SG_Handle> outs;
    std::vector<uint8_t> addresses;
    std::vector<double> amplitudes;
    for (uint32_t i = 0; i < 4; ++i) {
        SG_Handle u = 0;
        ASSERT_EQ(Retry([&] { return SG_GetUnitHandle(cal, i, &u); }), 0u);
        _SG_UnitInfo info{};
        ASSERT_EQ(Retry([&] { return SG_GetUnitInfo(u, &info); }), 0u);
        uint32_t address = 0;
        ASSERT_EQ(Retry([&] { return SG_GetUnitLocalAddress(u, &address); }), 0u);
        for (uint32_t k = 0; k < info.nSignalOutputsNumber; ++k) {
            SG_Handle o = 0;
            ASSERT_EQ(Retry([&] { return SG_GetSignalOutputHandle(u, k, &o); }), 0u);
            outs.push_back(o);
            addresses.push_back(static_cast<uint8_t>(address));
            amplitudes.push_back(info.nType == 1 ? 57.735 : 1.0);
        }
    }
    ASSERT_EQ(outs.size(), 6u);
    ASSERT_EQ(Retry([&] { return SG_DisableSignalModeMultiple(cal); }), 0u);
    const double phase[6] = {0, 120, 240, 0, 120, 240};
    for (size_t i = 0; i < outs.size(); ++i) {
        const SG_Handle o = outs[i];
        ASSERT_EQ(Retry([&] { return SG_SetSignalType(o, 1); }), 0u);
        ASSERT_EQ(Retry([&] { return SG_SetFrequency(o, 50.0); }), 0u);
        ASSERT_EQ(Retry([&] { return SG_SetPhaseAngle(o, phase[i]); }), 0u);
        ASSERT_EQ(Retry([&] { return SG_SetAmplitude(o, amplitudes[i]); }), 0u);
        ASSERT_EQ(Retry([&] { return SG_SetActiveRange(o, 0); }), 0u);
    }
    ASSERT_EQ(Retry([&] { return SG_EnableSignalModeMultiple(cal); }), 0u);
    Settle();
    _SG_CalibratorStatus st{};
    ASSERT_EQ(Retry([&] { return SG_GetCalibratorStatus(cal, &st); }), 0u);
    EXPECT_EQ(st.nStatus, static_cast<uint32_t>(SG_SB_POWER | SG_SB_INITIALIZATION | SG_SB_DATA | SG_SB_SYNCHRONIZATION))
        << st.nErrorCode;

    // 50 Hz from a 2^27 Hz crystal is tuning word 51200; 120 and 240 degrees are 2^35 / 3 and
    // 2^36 / 3, cut to whole steps.
    const int64_t phaseWords[3] = {0, 11453246122LL, 22906492245LL};
    for (size_t i = 0; i < outs.size(); ++i) {
        const int k = i < 3 ? 0 : static_cast<int>(i) - 3;
        const sim::SimUnitView view = chip.Sim().Unit(0, addresses[i]);
        EXPECT_EQ(view.tuningWord, 51200u) << i;
        EXPECT_EQ(view.phaseWords[k], phaseWords[i % 3]) << i;
        const sim::SimAreaSignal played = chip.Sim().Playing(0, addresses[i]).steady[k];
        ASSERT_EQ(played.values.size(), 1024u) << i;
        EXPECT_TRUE(played.complete) << i;
        EXPECT_NEAR(played.rms, amplitudes[i], (i < 3 ? 20.0 : 200.0) / 65535) << i;
    }
    for (const sim::SimEvent& v : chip.Sim().Violations()) ADD_FAILURE() << v.Text();

    // The driver's end closes the bridge: nobody holds the chip afterwards.
    ASSERT_EQ(SG_Uninitialize(), 0u);
    EXPECT_EQ(chip.Claims(), 0);
    EXPECT_FALSE(chip.Sim().Powered(0));
}

TEST_F(DriverOverUsb, ProgramsTheIdentificationIntoTheChipsEeprom) {
    usbtest::EmulatedFtdi& chip = AddChip(3);
    const SG_Handle cal = StartAndOpen();
    _SG_CalibratorInfo info{};
    ASSERT_EQ(Retry([&] { return SG_GetCalibratorInfo(cal, &info); }), 0u);
    EXPECT_STREQ(info.sSerialNumber, "SIM0001");
    EXPECT_STREQ(info.sDescription, "Calibrator simulator");

    std::strcpy(info.sSerialNumber, "SGX0815");
    std::strcpy(info.sDescription, "Bench calibrator");
    std::strcpy(info.sComment, "left bench");
    ASSERT_EQ(Retry([&] { return SG_SetCalibratorInfo(cal, &info); }), 0u);

    // The image the chip stores: its strings, the record's fixed fields and a valid checksum.
    const std::vector<uint8_t> e = chip.Eeprom();
    std::string manufacturer, description, serial;
    usbtest::EmulatedFtdi::EepromStrings(e, &manufacturer, &description, &serial);
    EXPECT_EQ(manufacturer, "Simulated");  // as read before
    EXPECT_EQ(description, "Bench calibrator");
    EXPECT_EQ(serial, "SGX0815");
    EXPECT_EQ(e[2] | e[3] << 8, 0x0403);
    EXPECT_EQ(e[4] | e[5] << 8, 0x6001);
    EXPECT_EQ(e[8] & 0x60, 0x40);     // self-powered, no remote wake-up
    EXPECT_EQ(e[9], 5);               // 10 mA in units of 2 mA
    EXPECT_EQ(e[0x0A] & 0x1F, 0x18);  // serial number and USB version in use; no isochronous
                                      // endpoints, no pull-downs in suspend
    EXPECT_EQ(e[0x0C] | e[0x0D] << 8, 0x0200);
    // The layout of the chip revision the record names (Rev4: a BM chip, release 4.00), whose
    // string pointers carry bit 7.
    EXPECT_EQ(e[6] | e[7] << 8, 0x0400);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(e[0x0E + 2 * k] & 0x80, 0x80) << "string " << k;
    uint16_t sum = 0xAAAA;
    for (size_t i = 0; i + 2 < e.size(); i += 2) {
        sum ^= static_cast<uint16_t>(e[i] | e[i + 1] << 8);
        sum = static_cast<uint16_t>(sum << 1 | sum >> 15);
    }
    EXPECT_EQ(sum, e[e.size() - 2] | e[e.size() - 1] << 8);
    EXPECT_EQ(chip.LatencyTimer(), 16);  // restored after the write reset the chip

    _SG_CalibratorInfo back{};
    ASSERT_EQ(Retry([&] { return SG_GetCalibratorInfo(cal, &back); }), 0u);
    EXPECT_STREQ(back.sSerialNumber, "SGX0815");
    EXPECT_STREQ(back.sDescription, "Bench calibrator");
    EXPECT_STREQ(back.sComment, "left bench");
}

// A bridge whose EEPROM holds no programming data: the calibrator works, and its identification
// answers (EEPROM not programmed 15 << 16) | SG_E_FTDI with the record zeroed but for its index.
TEST_F(DriverOverUsb, BlankEepromGivesStatus15AndOnlyTheIndex) {
    sim::SimDeviceConfig blank = sim::DefaultDevice();
    blank.blankEeprom = true;
    AddChip(4, blank);
    const SG_Handle cal = StartAndOpen();
    _SG_CalibratorInfo info;
    std::memset(&info, 0xAB, sizeof info);
    EXPECT_EQ(Retry([&] { return SG_GetCalibratorInfo(cal, &info); }), 0x000F0006u);
    _SG_CalibratorInfo expected;
    std::memset(&expected, 0, sizeof expected);
    expected.nCalibratorIndex = 0;
    EXPECT_EQ(std::memcmp(&info, &expected, sizeof info), 0);
}

}  // namespace
