// Arrival and removal of calibrators through uevents of the emulated bus: libusb's hot-plug
// events reach the driver's watch, the monitor closes a calibrator whose device went and finds
// it again when it comes back; a bridge held as a serial port is left alone.
#include <fcntl.h>
#include <libusb-1.0/libusb.h>
#include <unistd.h>

#include "tests/driver_usb/usbfixture.h"

namespace {

class HotplugOverUsb : public UsbTest {
protected:
    static uint32_t Count() {
        uint32_t n = 99;
        EXPECT_EQ(SG_GetCalibratorsNumber(&n), 0u);
        return n;
    }
    // Bridges with the calibrators' ids that libusb itself lists on the bus.
    static int BridgesOnTheBus() {
        libusb_context* ctx = nullptr;
        if (libusb_init(&ctx) != 0) return -1;
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(ctx, &list);
        int found = 0;
        for (ssize_t i = 0; i < n; ++i) {
            libusb_device_descriptor d{};
            if (libusb_get_device_descriptor(list[i], &d) == 0 && d.idVendor == 0x0403 && d.idProduct == 0x6001) ++found;
        }
        if (n >= 0) libusb_free_device_list(list, 1);
        libusb_exit(ctx);
        return found;
    }
    // The unit type at address 5 (an exchange with the control unit): its result word.
    static uint32_t UnitTypeWord(SG_Handle h) {
        uint32_t t = 0;
        return Retry([&] { return SG_GetUnitType(h, 5, &t); });
    }
    // The handle of index i once its calibrator is up, checked to be the calibrator with the
    // serial number and to know its index.
    static SG_Handle OpenAt(uint32_t i, const char* serial) {
        SG_Handle h = 0;
        EXPECT_EQ(Retry([&] { return SG_GetCalibratorHandle(i, &h); }), 0u) << "index " << i;
        EXPECT_TRUE(WaitFor([&] {
            _SG_CalibratorStatus st{};
            return SG_GetCalibratorStatus(h, &st) == 0 && st.nStatus == (SG_SB_POWER | SG_SB_INITIALIZATION);
        })) << "index " << i;
        _SG_CalibratorInfo info{};
        EXPECT_EQ(Retry([&] { return SG_GetCalibratorInfo(h, &info); }), 0u) << "index " << i;
        EXPECT_STREQ(info.sSerialNumber, serial) << "index " << i;
        EXPECT_EQ(info.nCalibratorIndex, i);
        return h;
    }
};

TEST_F(HotplugOverUsb, ACalibratorThatAppearsIsFound) {
    // The events come from libusb's hot-plug source (udev), not from the polling fallback.
    ASSERT_NE(libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG), 0);
    ASSERT_EQ(SG_Initialize(), 0u);
    Settle();
    EXPECT_EQ(Count(), 0u);
    SG_Handle h = 0;
    EXPECT_EQ(SG_GetCalibratorHandle(0, &h), 0x00030009u);  // no device attached

    usbtest::EmulatedFtdi& chip = AddChip(5, sim::DefaultDevice("SIM0005"));
    ASSERT_TRUE(WaitFor([] { return Count() == 1; }));
    ASSERT_EQ(Retry([&] { return SG_GetCalibratorHandle(0, &h); }), 0u);
    ASSERT_TRUE(WaitFor([&] {
        _SG_CalibratorStatus st{};
        return SG_GetCalibratorStatus(h, &st) == 0 && st.nStatus == (SG_SB_POWER | SG_SB_INITIALIZATION);
    }));
    _SG_CalibratorInfo info{};
    ASSERT_EQ(Retry([&] { return SG_GetCalibratorInfo(h, &info); }), 0u);
    EXPECT_STREQ(info.sSerialNumber, "SIM0005");
    EXPECT_EQ(chip.Claims(), 1);
}

TEST_F(HotplugOverUsb, ACalibratorRemovedInAnExchangeIsClosedAlone) {
    usbtest::EmulatedFtdi& a = AddChip(6, sim::DefaultDevice("SIM0006"));
    usbtest::EmulatedFtdi& b = AddChip(7, sim::DefaultDevice("SIM0007"));
    ASSERT_EQ(SG_Initialize(), 0u);
    Settle();
    ASSERT_EQ(Count(), 2u);
    SG_Handle h[2] = {0, 0};
    for (uint32_t i = 0; i < 2; ++i) ASSERT_EQ(Retry([&] { return SG_GetCalibratorHandle(i, &h[i]); }), 0u);
    Settle();
    SG_Handle ha = 0, hb = 0;
    for (SG_Handle x : h) {
        _SG_CalibratorInfo info{};
        ASSERT_EQ(Retry([&] { return SG_GetCalibratorInfo(x, &info); }), 0u);
        (std::string(info.sSerialNumber) == "SIM0006" ? ha : hb) = x;
    }
    ASSERT_NE(ha, 0u);
    ASSERT_NE(hb, 0u);

    // The device goes after it took the unit-type request in: the caller gets the failed
    // command's word, (CMD_FAILED 0x51 << 16) | SG_E_COMMAND.
    a.UnplugOnControlCode(0x3A);
    EXPECT_EQ(UnitTypeWord(ha), 0x00510008u);
    a.Unplug();
    ASSERT_TRUE(WaitFor([&] {
        _SG_CalibratorStatus st{};
        return SG_GetCalibratorStatus(ha, &st) == 0x0002000Au;
    }));
    EXPECT_EQ(Count(), 1u);
    EXPECT_EQ(UnitTypeWord(hb), 0u);  // the other calibrator stays open and answers
    EXPECT_EQ(b.Claims(), 1);
    EXPECT_EQ(a.FlyingUrbs(), 0);     // nothing of the gone device is left in flight
}

TEST_F(HotplugOverUsb, ACalibratorThatWentIsFoundAgainWhenItReappears) {
    usbtest::EmulatedFtdi& chip = AddChip(9, sim::DefaultDevice("SIM0009"));
    const SG_Handle first = StartAndOpen();
    chip.Unplug();
    ASSERT_TRUE(WaitFor([&] {
        _SG_CalibratorStatus st{};
        return SG_GetCalibratorStatus(first, &st) == 0x0002000Au;
    }));
    EXPECT_EQ(Count(), 0u);

    chip.Plug();
    ASSERT_TRUE(WaitFor([] { return Count() == 1; }));
    SG_Handle again = 0;
    ASSERT_EQ(Retry([&] { return SG_GetCalibratorHandle(0, &again); }), 0u);
    EXPECT_NE(again, first);
    ASSERT_TRUE(WaitFor([&] {
        _SG_CalibratorStatus st{};
        return SG_GetCalibratorStatus(again, &st) == 0 && st.nStatus == (SG_SB_POWER | SG_SB_INITIALIZATION);
    }));
    _SG_CalibratorInfo info{};
    ASSERT_EQ(Retry([&] { return SG_GetCalibratorInfo(again, &info); }), 0u);
    EXPECT_STREQ(info.sSerialNumber, "SIM0009");
    EXPECT_EQ(UnitTypeWord(again), 0u);
    EXPECT_EQ(chip.Claims(), 1);
}

// Calibrators are indexed by where their bridges sit, not by when they arrived: A in port 3 and
// B in port 4 of the root hub (A plugged first, B with the lower device number) are indexes 0
// and 1. Each one unplugged and plugged back into its port (a new device number, as the kernel
// gives) gets its own index back under a new handle, while the other keeps its index and handle
// and answers throughout.
TEST_F(HotplugOverUsb, ACalibratorPluggedBackIntoItsPortGetsItsIndexBack) {
    struct Place {
        const char* serial;
        int port;
    } places[] = {{"SIM-A", 3}, {"SIM-B", 4}};
    auto plug = [&](int devnum, const Place& p) -> usbtest::EmulatedFtdi& {
        chips_.push_back(std::make_unique<usbtest::EmulatedFtdi>(devnum, sim::DefaultDevice(p.serial), p.port));
        chips_.back()->Plug();
        return *chips_.back();
    };
    usbtest::EmulatedFtdi* chip[2] = {&plug(21, places[0]), &plug(20, places[1])};
    ASSERT_EQ(SG_Initialize(), 0u);
    Settle();
    ASSERT_EQ(Count(), 2u);

    auto openAt = [&](uint32_t i) { return OpenAt(i, places[i].serial); };
    SG_Handle handle[2] = {openAt(0), openAt(1)};

    int devnum = 22;
    for (uint32_t gone = 0; gone < 2; ++gone) {
        SCOPED_TRACE(places[gone].serial);
        const uint32_t stays = 1 - gone;
        chip[gone]->Unplug();
        ASSERT_TRUE(WaitFor([&] {
            _SG_CalibratorStatus st{};
            return SG_GetCalibratorStatus(handle[gone], &st) == 0x0002000Au;
        }));
        EXPECT_EQ(Count(), 1u);
        SG_Handle h = 0;
        EXPECT_EQ(Retry([&] { return SG_GetCalibratorHandle(stays, &h); }), 0u);
        EXPECT_EQ(h, handle[stays]);
        EXPECT_EQ(UnitTypeWord(handle[stays]), 0u);

        chip[gone] = &plug(devnum++, places[gone]);
        ASSERT_TRUE(WaitFor([] { return Count() == 2; }));
        const SG_Handle back = openAt(gone);
        EXPECT_NE(back, handle[gone]);
        EXPECT_EQ(UnitTypeWord(back), 0u);
        handle[gone] = back;
        EXPECT_EQ(Retry([&] { return SG_GetCalibratorHandle(stays, &h); }), 0u);
        EXPECT_EQ(h, handle[stays]);
        EXPECT_EQ(UnitTypeWord(handle[stays]), 0u);
    }
    for (usbtest::EmulatedFtdi* c : chip) EXPECT_EQ(c->Claims(), 1);
}

// Calibrators are indexed by bus, then by the port path from the root hub down to the bridge,
// compared port by port: on two buses, bus 1's bridges come first, whatever their ports; behind
// hubs, port 2 of the hub in port 1 (1.2) comes before port 3, and port 3 before port 1 of the
// hub in port 4 (4.1); numbers of 10 and more compare as numbers. The bridges are plugged in
// against that order, with device numbers rising against it too.
TEST_F(HotplugOverUsb, IndexesFollowTheBusThenThePortPath) {
    struct Bridge {
        const char* serial;
        usbtest::UsbPlace place;
    };
    struct Case {
        const char* what;
        std::vector<usbtest::UsbPlace> hubs;
        std::vector<Bridge> plugged;  // in the order they are plugged in
        std::vector<const char*> indexed;  // the serial numbers of indexes 0, 1, ...
    } cases[] = {
        {"two buses", {},
         {{"B2-1", {2, {1}}}, {"B1-4", {1, {4}}}, {"B1-2", {1, {2}}}},
         {"B1-2", "B1-4", "B2-1"}},
        {"behind hubs", {{1, {1}}, {1, {4}}},
         {{"P3", {1, {3}}}, {"P4.1", {1, {4, 1}}}, {"P1.2", {1, {1, 2}}}},
         {"P1.2", "P3", "P4.1"}},
        // Numbers, not their decimal texts: bus 2 before bus 10, port 9 before 10 and 12, port
        // 10.2 before 10.11.
        {"buses and ports of 10 and more", {{2, {10}}},
         {{"B10-1", {10, {1}}}, {"B2-12", {2, {12}}}, {"B2-10.11", {2, {10, 11}}}, {"B2-9", {2, {9}}},
          {"B2-10.2", {2, {10, 2}}}},
         {"B2-9", "B2-10.2", "B2-10.11", "B2-12", "B10-1"}},
    };
    int devnum = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<usbtest::EmulatedHub>> hubs;
        for (const usbtest::UsbPlace& place : c.hubs) hubs.push_back(std::make_unique<usbtest::EmulatedHub>(devnum++, place));
        for (const Bridge& b : c.plugged) {
            chips_.push_back(std::make_unique<usbtest::EmulatedFtdi>(devnum++, sim::DefaultDevice(b.serial), b.place));
            chips_.back()->Plug();
        }
        ASSERT_EQ(SG_Initialize(), 0u);
        Settle();
        ASSERT_EQ(Count(), c.indexed.size());
        for (uint32_t i = 0; i < c.indexed.size(); ++i) OpenAt(i, c.indexed[i]);
        ASSERT_EQ(SG_Uninitialize(), 0u);
        chips_.clear();  // the bridges go before their hubs
    }
}

TEST_F(HotplugOverUsb, ABridgeHeldAsASerialPortIsLeftAlone) {
    usbtest::EmulatedFtdi& chip = AddChip(8, sim::DefaultDevice("SIM0008"), true);
    const int tty = ::open(chip.TtyPath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(tty, 0) << chip.TtyPath();
    ASSERT_EQ(SG_Initialize(), 0u);
    Settle();
    ASSERT_EQ(BridgesOnTheBus(), 1);  // on the bus, but not the driver's
    EXPECT_EQ(Count(), 0u);
    SG_Handle h = 0;
    EXPECT_EQ(SG_GetCalibratorHandle(0, &h), 0x00030009u);
    EXPECT_EQ(chip.Claims(), 0);
    EXPECT_TRUE(chip.SerialDriverBound());

    // Once the port is closed the bridge is a calibrator's: the serial-port driver is detached
    // while the driver holds it and bound again when it lets go.
    ::close(tty);
    EXPECT_EQ(Count(), 1u);
    ASSERT_EQ(Retry([&] { return SG_GetCalibratorHandle(0, &h); }), 0u);
    EXPECT_EQ(chip.Claims(), 1);
    EXPECT_FALSE(chip.SerialDriverBound());
    ASSERT_EQ(SG_Uninitialize(), 0u);
    EXPECT_EQ(chip.Claims(), 0);
    EXPECT_TRUE(chip.SerialDriverBound());
}

}  // namespace
