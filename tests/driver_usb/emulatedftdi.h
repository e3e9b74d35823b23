#pragma once
// A calibrator's FTDI USB bridge emulated at the kernel interface with umockdev: the device in the
// emulated sysfs (vendor and product ids, descriptors, bus and device numbers) and its node
// /dev/bus/usb/BBB/DDD answered by an ioctl handler that plays the usbdevfs side of the chip.
// libusb and libftdi1 run unchanged above it. Behind the chip's bulk endpoints stands the
// simulated calibrator: what arrives on bulk-out is written to it, what it answers goes out on
// bulk-in in 64-byte packets, each opening with the chip's two modem-status bytes. The chip's
// vendor requests (reset and purge, modem control, flow control, baud rate, line settings, modem
// status, latency timer, EEPROM read, write and erase) act on a 128-byte EEPROM and the chip's
// settings.
//
// The process must run under umockdev-wrapper (its preload library redirects /sys and /dev);
// every emulated device of the process lives in one testbed.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/calibrator/simcalibrator.h"

struct _UMockdevIoctlBase;
struct _UMockdevIoctlClient;
struct _UMockdevIoctlData;

namespace usbtest {

// True when the umockdev preload library is active in this process.
bool InMockEnvironment();

// One vendor request the chip received.
struct ChipRequest {
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
};

// FTDI vendor requests.
constexpr uint8_t kSioReset = 0x00;  // value 0 reset, 1 flush host-to-chip, 2 flush chip-to-host
constexpr uint8_t kSioSetModemCtrl = 0x01;
constexpr uint8_t kSioSetFlowCtrl = 0x02;
constexpr uint8_t kSioSetBaudRate = 0x03;
constexpr uint8_t kSioSetData = 0x04;
constexpr uint8_t kSioPollModemStatus = 0x05;
constexpr uint8_t kSioSetLatencyTimer = 0x09;
constexpr uint8_t kSioGetLatencyTimer = 0x0A;
constexpr uint8_t kSioReadEeprom = 0x90;
constexpr uint8_t kSioWriteEeprom = 0x91;
constexpr uint8_t kSioEraseEeprom = 0x92;

// Where a device sits: its bus and the ports from the bus's root hub down to it. Bus 1 with
// ports {4, 2} is port 2 of a hub in port 4 of the root hub, sysfs name "1-4.2".
struct UsbPlace {
    int bus = 1;
    std::vector<int> ports;
    std::string Name() const;     // "1-4.2"
    std::string SysPath() const;  // "/sys/devices/usb1/1-4/1-4.2"
    std::string DevNode(int devnum) const;  // "/dev/bus/usb/001/DDD"
};

// A USB hub in the emulated sysfs with its device node, so that the devices in its ports have
// their whole port path. Nothing talks to it. Added at construction, removed at destruction
// (after the devices below it).
class EmulatedHub {
public:
    EmulatedHub(int devnum, UsbPlace place);
    ~EmulatedHub();
    EmulatedHub(const EmulatedHub&) = delete;
    EmulatedHub& operator=(const EmulatedHub&) = delete;

private:
    const UsbPlace place_;
};

class EmulatedFtdi {
public:
    // A chip on bus 1 with the given device number (2..127) in the root hub's port `port` (the
    // device number when 0), sysfs name "1-<port>", holding the simulated calibrator `config`;
    // its EEPROM is programmed with the config's strings (blank when config.blankEeprom). Not
    // plugged yet.
    EmulatedFtdi(int devnum, sim::SimDeviceConfig config, int port = 0);
    // The same chip at a place of any bus, behind hubs (which the test adds first).
    EmulatedFtdi(int devnum, sim::SimDeviceConfig config, UsbPlace place);
    ~EmulatedFtdi();  // unplugs
    EmulatedFtdi(const EmulatedFtdi&) = delete;
    EmulatedFtdi& operator=(const EmulatedFtdi&) = delete;

    // Adds the device to the emulated sysfs, which sends the "add" uevent. With `serialPort`, its
    // interface is bound to the serial-port driver and has the tty ttyUSB<devnum>.
    void Plug(bool serialPort = false);
    // Removes it (the "remove" uevent); every later request on an open node fails with ENODEV.
    void Unplug();
    bool Plugged() const;
    // The tty node of the bound serial-port driver (a file in the testbed), empty without one.
    std::string TtyPath() const;

    sim::SimCalibrator& Sim() { return *sim_; }
    std::string DevNode() const;  // /dev/bus/usb/BBB/DDD

    // ---- Faults at the USB level ----------------------------------------------------------
    // Control transfers with this vendor request end with a stall (EPIPE); -1 none.
    void StallRequest(int request);
    // Bulk-out (host to chip) or bulk-in URBs are taken but never completed, as when the chip
    // stops answering: libusb's time-out discards them.
    void HoldBulkOut(bool hold);
    void HoldBulkIn(bool hold);
    // The calibrator's next `count` answers are replaced by `bytes` (garbage).
    void ReplaceReplies(std::vector<uint8_t> bytes, int count);
    // Every bulk-in transfer carries at most this many data bytes after the status bytes
    // (0: status bytes only, the chip holding back the reply); -1 the whole reply.
    void LimitBulkIn(int bytes);
    // After each write the first `transfers` bulk-in transfers carry the status bytes only, as
    // while the calibrator works on its answer; 0 answers at once.
    void DelayReplies(int transfers);
    // Unplugs when the next bulk-out transfer carries this control code (its first byte), after
    // the calibrator took it in: the device goes in the middle of an exchange.
    void UnplugOnControlCode(int code);

    // ---- Observers --------------------------------------------------------------------------
    std::vector<uint8_t> Eeprom() const;
    void SetEeprom(std::vector<uint8_t> image);
    std::vector<ChipRequest> Requests() const;  // vendor requests, in order
    void ClearRequests();
    int Claims() const;        // interface claims minus releases: 0 when nobody holds the chip
    int FlyingUrbs() const;    // URBs taken and not reaped
    uint8_t LatencyTimer() const;
    bool SerialDriverBound() const;  // the serial-port driver holds the interface
    uint32_t BaudDivisor() const;  // value and index of the last baud-rate request

    // The chip's FTDI EEPROM image (128 bytes, BM layout) holding these strings, with its checksum.
    static std::vector<uint8_t> EepromImage(const std::string& manufacturer, const std::string& description,
                                            const std::string& serial);
    // The three strings of a BM-layout image (empty when absent).
    static void EepromStrings(const std::vector<uint8_t>& image, std::string* manufacturer,
                              std::string* description, std::string* serial);

private:
    static int HandleIoctl(_UMockdevIoctlBase* handler, _UMockdevIoctlClient* client, void* self);
    bool Handle(_UMockdevIoctlClient* client);
    bool SubmitLocked(_UMockdevIoctlClient* client, _UMockdevIoctlData* arg);
    int ControlLocked(const uint8_t* setup, uint8_t* data, int length);  // bytes of data in, or <0 errno
    int BulkInLocked(uint8_t* data, int length);
    void BulkOutLocked(const uint8_t* data, int length);
    void RemoveLocked();
    std::string SysPath() const;

    const int devnum_;
    const UsbPlace place_;
    std::shared_ptr<sim::SimCalibrator> sim_;
    uint32_t simHandle_ = 0;
    _UMockdevIoctlBase* handler_ = nullptr;

    mutable std::mutex m_;
    bool plugged_ = false;  // the node answers
    bool inSysfs_ = false;  // the device is in the emulated sysfs
    bool serialPort_ = false;
    bool driverBound_ = false;
    std::vector<uint8_t> eeprom_;
    std::vector<ChipRequest> requests_;
    int claims_ = 0;
    uint8_t latency_ = 16;
    uint32_t baud_ = 0;
    int stallRequest_ = -1;
    bool holdOut_ = false, holdIn_ = false;
    int limitIn_ = -1;
    int delay_ = 0, emptyLeft_ = 0;
    int unplugOnCode_ = -1;
    std::vector<uint8_t> outBuf_;        // what the host sent, short of a whole frame
    std::vector<uint8_t> pendingReply_;  // what the calibrator answered, not yet sent on bulk-in
    int replaceCount_ = 0;
    std::vector<uint8_t> replacement_;
    struct Urb {
        _UMockdevIoctlData* data;  // referenced
        unsigned long clientAddr;
    };
    std::vector<Urb> done_;       // completed, waiting to be reaped
    std::vector<Urb> held_;       // taken, never completed until discarded
    std::vector<Urb> discarded_;  // discarded, reaped with ENOENT
};

}  // namespace usbtest
