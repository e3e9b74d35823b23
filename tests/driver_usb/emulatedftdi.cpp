/*
 * Emulates an FTDI USB-serial chip and a plain hub inside one umockdev testbed. Plug writes a
 * sysfs record built by DeviceRecord, Descriptors and the EEPROM's strings, and attaches an ioctl
 * handler to the device node. Every usbdevfs ioctl on that node goes through HandleIoctl to Handle
 * under the mutex m_, and submitted URBs go through SubmitLocked to ControlLocked, BulkOutLocked
 * or BulkInLocked before waiting in done_ or held_ until they are reaped or discarded. Bulk-out
 * bytes are gathered into whole frames for the simulated calibrator, and its answer waits in
 * pendingReply_ until bulk-in transfers carry it away. Unplug and RemoveLocked end URBs still in
 * flight, and the fault setters change how these paths answer.
 */
#include "tests/driver_usb/emulatedftdi.h"

#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace usbtest {
namespace {

// Every emulated device of the process lives in one testbed, created on first use and kept for
// the life of the process: libusb's device monitor, once started, listens to this testbed's
// uevents for good.
UMockdevTestbed* Testbed() {
    // A function-local static is created once, even with several threads calling, and is never
    // freed.
    static UMockdevTestbed* tb = umockdev_testbed_new();
    return tb;
}

// Both bytes open every bulk-in packet and are also the answer to the poll-modem-status request.
constexpr uint8_t kStatus0 = 0x01;  // the chip's two modem-status bytes opening every bulk-in packet
constexpr uint8_t kStatus1 = 0x60;
// BulkInLocked ends a transfer at the first packet shorter than this.
constexpr int kPacket = 64;          // bulk packet size of the full-speed chip
// 64 words of 16 bits: the EEPROM read and write requests address words, modulo 64.
constexpr size_t kEepromSize = 128;  // 93C46

// Two lowercase hex digits per byte with no separator, e.g. {0x12, 0x01} gives "1201"; the 4-byte
// buffer holds two digits and the terminating NUL.
std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char b[4];
    for (uint8_t x : bytes) {
        std::snprintf(b, sizeof b, "%02x", x);
        out += b;
    }
    return out;
}

// Device, configuration, interface and its two bulk endpoints (1 in, 2 out) of an FT232BM.
std::vector<uint8_t> Descriptors() {
    return {
        0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x08,  // USB 2.0, control packets of 8 bytes
        0x03, 0x04, 0x01, 0x60, 0x00, 0x04,              // 0403:6001, release 4.00 (BM)
        0x01, 0x02, 0x03, 0x01,                          // strings 1 2 3, one configuration
        0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0x80, 0x2D,  // bus powered, 90 mA
        0x09, 0x04, 0x00, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0x02,
        0x07, 0x05, 0x81, 0x02, 0x40, 0x00, 0x00,
        0x07, 0x05, 0x02, 0x02, 0x40, 0x00, 0x00,
    };
}

// A USB string descriptor: a length byte, type 3, then each char as a 16-bit little-endian unit
// with a zero high byte, so "AB" gives {6, 3, 'A', 0, 'B', 0}.
std::vector<uint8_t> StringDescriptor(const std::string& s) {
    std::vector<uint8_t> d{static_cast<uint8_t>(2 + 2 * s.size()), 0x03};
    for (char c : s) {
        d.push_back(static_cast<uint8_t>(c));
        d.push_back(0);
    }
    return d;
}

// Device, configuration, interface and its interrupt endpoint of a full-speed hub.
std::vector<uint8_t> HubDescriptors() {
    return {
        0x12, 0x01, 0x00, 0x02, 0x09, 0x00, 0x00, 0x40,  // USB 2.0, hub class
        0xE3, 0x05, 0x08, 0x06, 0x00, 0x01,              // 05e3:0608
        0x00, 0x00, 0x00, 0x01,                          // no strings, one configuration
        0x09, 0x02, 0x19, 0x00, 0x01, 0x01, 0x00, 0xE0, 0x32,  // self powered
        0x09, 0x04, 0x00, 0x00, 0x01, 0x09, 0x00, 0x00, 0x00,
        0x07, 0x05, 0x81, 0x03, 0x01, 0x00, 0x0C,
    };
}

// The testbed record of a USB device at `place` (its uevent properties and sysfs attributes),
// with further attribute lines.
std::string DeviceRecord(const UsbPlace& place, int devnum, const std::string& product,
                         const std::vector<uint8_t>& descriptors, const std::string& attributes) {
    // Bus and device numbers are zero-padded to three digits for node names: bus 1, devnum 5 gives
    // "bus/usb/001/005".
    char bus[8], dnum[8];
    std::snprintf(bus, sizeof bus, "%03d", place.bus);
    std::snprintf(dnum, sizeof dnum, "%03d", devnum);
    // substr(4) drops the leading "/sys", because umockdev's P: lines are relative to it. Each
    // escaped \n ends an attribute value with a newline, as sysfs files do. The caller's extra
    // attributes go before the hex-encoded H: descriptors line.
    return "P: " + place.SysPath().substr(4) + "\n"
           "N: bus/usb/" + bus + "/" + dnum + "\n"
           "E: SUBSYSTEM=usb\n"
           "E: DEVTYPE=usb_device\n"
           "E: DRIVER=usb\n"
           "E: BUSNUM=" + bus + "\n"
           "E: DEVNUM=" + dnum + "\n"
           "E: DEVNAME=" + place.DevNode(devnum) + "\n"
           "E: PRODUCT=" + product + "\n"
           "A: busnum=" + std::to_string(place.bus) + "\\n\n"
           "A: devnum=" + std::to_string(devnum) + "\\n\n"
           "A: bConfigurationValue=1\\n\n"
           "A: speed=12\\n\n" +
           attributes +
           "H: descriptors=" + Hex(descriptors) + "\n";
}

// A record umockdev rejects becomes a runtime_error carrying GLib's message. The GError is freed
// before the throw.
void AddToTestbed(const std::string& record) {
    GError* err = nullptr;
    if (!umockdev_testbed_add_from_string(Testbed(), record.c_str(), &err)) {
        std::string what = err ? err->message : "add";
        g_clear_error(&err);
        throw std::runtime_error(what);
    }
}

// Starts at 0xAAAA and, for each little-endian 16-bit word except the last (i + 2 < size stops
// before the checksum word itself), XORs the word in and rotates left by one. For a first word of
// 0x0000: 0xAAAA ^ 0 = 0xAAAA, which rotates to 0x5555.
uint16_t EepromChecksum(const std::vector<uint8_t>& image) {
    uint16_t sum = 0xAAAA;
    for (size_t i = 0; i + 2 < image.size(); i += 2) {
        sum ^= static_cast<uint16_t>(image[i] | image[i + 1] << 8);
        sum = static_cast<uint16_t>(sum << 1 | sum >> 15);
    }
    return sum;
}

}  // namespace

// Bus, a dash, then the ports joined by dots. A place without ports gives just "1-".
std::string UsbPlace::Name() const {
    std::string name = std::to_string(bus) + "-";
    for (size_t i = 0; i < ports.size(); ++i) name += (i ? "." : "") + std::to_string(ports[i]);
    return name;
}

// Appends one component per prefix of the port list, built as a shorter UsbPlace, so every hub
// above the device gets its own directory.
std::string UsbPlace::SysPath() const {
    std::string path = "/sys/devices/usb" + std::to_string(bus);
    for (size_t depth = 1; depth <= ports.size(); ++depth)
        path += "/" + UsbPlace{bus, std::vector<int>(ports.begin(), ports.begin() + depth)}.Name();
    return path;
}

// Three-digit bus and device numbers always fit the 32-byte buffer.
std::string UsbPlace::DevNode(int devnum) const {
    char b[32];
    std::snprintf(b, sizeof b, "/dev/bus/usb/%03d/%03d", bus, devnum);
    return b;
}

// The hub record has no extra attributes. If the testbed rejects it, the constructor throws and
// nothing is left to remove.
EmulatedHub::EmulatedHub(int devnum, UsbPlace place) : place_(std::move(place)) {
    AddToTestbed(DeviceRecord(place_, devnum, "5e3/608/100", HubDescriptors(), ""));
}

// The remove uevent is sent while the device is still in the testbed, then the device is deleted.
EmulatedHub::~EmulatedHub() {
    umockdev_testbed_uevent(Testbed(), place_.SysPath().c_str(), "remove");
    umockdev_testbed_remove_device(Testbed(), place_.SysPath().c_str());
}

// Checks that LD_PRELOAD names umockdev's preload library. Calling Testbed() here also creates the
// testbed, and the result is false only if creation returned null.
bool InMockEnvironment() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "libumockdev-preload") && Testbed();
}

// Strings are laid out one after another from offset 0x14. For each string k, the byte at 0x0E +
// 2k holds its offset with the high bit set and the byte at 0x0F + 2k holds its descriptor length.
// A manufacturer "FTDI" has a 10-byte descriptor at 0x14, so it gets 0x94 and 10, and the next
// string starts at 0x1E.
std::vector<uint8_t> EmulatedFtdi::EepromImage(const std::string& manufacturer, const std::string& description,
                                               const std::string& serial) {
    std::vector<uint8_t> e(kEepromSize, 0);
    e[2] = 0x03, e[3] = 0x04;  // vendor 0403
    e[4] = 0x01, e[5] = 0x60;  // product 6001
    e[6] = 0x00, e[7] = 0x04;  // release 4.00
    e[8] = 0x80;               // bus powered
    e[9] = 45;                 // 90 mA
    e[0x0A] = 0x08;            // serial number in use
    e[0x0C] = 0x00, e[0x0D] = 0x02;
    size_t at = 0x14;
    const std::string* texts[] = {&manufacturer, &description, &serial};
    for (int k = 0; k < 3; ++k) {
        std::vector<uint8_t> d = StringDescriptor(*texts[k]);
        // The last two bytes are kept for the checksum, so all descriptors together must end by
        // byte 126.
        if (at + d.size() > kEepromSize - 2) throw std::invalid_argument("strings too long for the EEPROM");
        e[0x0E + 2 * k] = static_cast<uint8_t>(0x80 | at);
        e[0x0F + 2 * k] = static_cast<uint8_t>(d.size());
        std::memcpy(&e[at], d.data(), d.size());
        at += d.size();
    }
    // The checksum covers the finished image. Later changes through SetEeprom or write requests
    // are stored as given, without a new sum.
    const uint16_t sum = EepromChecksum(e);
    e[kEepromSize - 2] = static_cast<uint8_t>(sum);
    e[kEepromSize - 1] = static_cast<uint8_t>(sum >> 8);
    return e;
}

// Reverses EepromImage. The offset's high bit is masked off with 0x7F, and only the low byte of
// each 16-bit unit is kept. A blank image of all 0xFF gives an offset of 0x7F and a length of 255,
// which runs past the image, so all three strings come out empty.
void EmulatedFtdi::EepromStrings(const std::vector<uint8_t>& image, std::string* manufacturer,
                                 std::string* description, std::string* serial) {
    std::string* out[] = {manufacturer, description, serial};
    for (int k = 0; k < 3; ++k) {
        out[k]->clear();
        const size_t at = image[0x0E + 2 * k] & 0x7F, len = image[0x0F + 2 * k];
        // A string is skipped, and stays empty, when its length is under 2, it runs past the
        // image, or its second byte is not the string type 3. Because the length is at least 2,
        // image[at + 1] is only read inside the image.
        if (len < 2 || at + len > image.size() || image[at + 1] != 0x03) continue;
        for (size_t i = at + 2; i + 1 < at + len; i += 2) out[k]->push_back(static_cast<char>(image[i]));
    }
}

// Places the chip on bus 1 in a single root-hub port, using the device number as the port when
// port is 0.
EmulatedFtdi::EmulatedFtdi(int devnum, sim::SimDeviceConfig config, int port)
    : EmulatedFtdi(devnum, std::move(config), UsbPlace{1, {port ? port : devnum}}) {}

// A blank EEPROM is all 0xFF, the same as after an erase request. The simulated calibrator holds
// just this one config, opened as device 0, and a failed open throws. The handler is created here
// but is only attached to the node by Plug.
EmulatedFtdi::EmulatedFtdi(int devnum, sim::SimDeviceConfig config, UsbPlace place)
    : devnum_(devnum), place_(std::move(place)) {
    eeprom_ = config.blankEeprom ? std::vector<uint8_t>(kEepromSize, 0xFF)
                                 : EepromImage(config.manufacturer, config.description, config.serial);
    sim_ = std::make_shared<sim::SimCalibrator>(std::vector<sim::SimDeviceConfig>{config});
    if (sim_->Open(0, &simHandle_) != bridge::FT_OK) throw std::runtime_error("simulated calibrator");
    handler_ = umockdev_ioctl_base_new();
    // The signal carries `this` as its user data, so the object must stay at one address; copying
    // is deleted.
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&EmulatedFtdi::HandleIoctl), this);
}

// Unplug takes m_ itself, so it runs before the guard. It detaches the handler and moves held URBs
// to done_. Then the references of every URB never reaped are dropped.
EmulatedFtdi::~EmulatedFtdi() {
    Unplug();
    std::lock_guard<std::mutex> g(m_);
    for (auto* list : {&done_, &held_, &discarded_})
        for (Urb& u : *list) g_object_unref(u.data);
    g_object_unref(handler_);
}

std::string EmulatedFtdi::DevNode() const { return place_.DevNode(devnum_); }

std::string EmulatedFtdi::SysPath() const { return place_.SysPath(); }

// The tty is a file under the testbed's root directory, not a real /dev node. The root string is
// freed after it is copied.
std::string EmulatedFtdi::TtyPath() const {
    if (!serialPort_) return {};
    gchar* root = umockdev_testbed_get_root_dir(Testbed());
    std::string p = std::string(root) + "/dev/ttyUSB" + std::to_string(devnum_);
    g_free(root);
    return p;
}

// Does nothing while plugged or while still in sysfs, e.g. after UnplugOnControlCode ended the
// node and before the test called Unplug. The strings are read from eeprom_ at this moment, so
// EEPROM changes show only at the next Plug.
void EmulatedFtdi::Plug(bool serialPort) {
    std::string manufacturer, description, serial;
    {
        std::lock_guard<std::mutex> g(m_);
        if (plugged_ || inSysfs_) return;
        plugged_ = true;
        inSysfs_ = true;
        serialPort_ = serialPort;
        driverBound_ = serialPort;
        claims_ = 0;  // a new device: nothing of the one that went holds it
        // Back to the same value the field starts with.
        latency_ = 16;
        pendingReply_.clear();
        // The descriptors' strings are what the chip read from its EEPROM at power-up.
        EepromStrings(eeprom_, &manufacturer, &description, &serial);
    }
    GError* err = nullptr;
    // The handler first, so that the node answers as soon as the "add" uevent is seen.
    if (!umockdev_testbed_attach_ioctl(Testbed(), DevNode().c_str(), handler_, &err)) {
        std::string what = err ? err->message : "attach";
        g_clear_error(&err);
        throw std::runtime_error(what);
    }
    // Paths without the "/sys" prefix, for the record's P: lines.
    const std::string n = std::to_string(devnum_), name = place_.Name(), path = SysPath().substr(4);
    std::string text = DeviceRecord(place_, devnum_, "403/6001/400", Descriptors(),
                                    "A: idVendor=0403\\n\n"
                                    "A: idProduct=6001\\n\n"
                                    "A: manufacturer=" + manufacturer + "\\n\n"
                                    "A: product=" + description + "\\n\n"
                                    "A: serial=" + serial + "\\n\n");
    // Two more devices are appended to the same record text, each after a blank line: the
    // interface "<name>:1.0" bound to ftdi_sio, and its tty child.
    if (serialPort) {
        // The serial-port driver bound to the interface, with its tty.
        text += "\n"
                "P: " + path + "/" + name + ":1.0\n"
                "E: SUBSYSTEM=usb\n"
                "E: DEVTYPE=usb_interface\n"
                "E: DRIVER=ftdi_sio\n"
                "A: bInterfaceNumber=00\\n\n"
                "\n"
                "P: " + path + "/" + name + ":1.0/ttyUSB" + n + "\n"
                "N: ttyUSB" + n + "\n"
                "E: SUBSYSTEM=tty\n"
                "E: DEVNAME=/dev/ttyUSB" + n + "\n";
    }
    AddToTestbed(text);
}

// RemoveLocked runs even when the device is already out of sysfs, so the node always stops
// answering. The inSysfs_ flag makes the testbed removal happen only once, and it is done after
// the lock is released.
void EmulatedFtdi::Unplug() {
    {
        std::lock_guard<std::mutex> g(m_);
        RemoveLocked();
        if (!inSysfs_) return;
        inSysfs_ = false;
    }
    umockdev_testbed_uevent(Testbed(), SysPath().c_str(), "remove");
    umockdev_testbed_remove_device(Testbed(), SysPath().c_str());
    umockdev_testbed_detach_ioctl(Testbed(), DevNode().c_str(), nullptr);
}

// The caller holds m_. Discarded URBs stay in discarded_ and are still reaped with ENOENT.
void EmulatedFtdi::RemoveLocked() {
    plugged_ = false;
    driverBound_ = false;
    // The kernel ends every URB still in flight when the device goes.
    for (Urb& u : held_) {
        // The status goes into the URB held in the ioctl data, which is what the client sees after
        // the reap.
        reinterpret_cast<usbdevfs_urb*>(u.data->data)->status = -ESHUTDOWN;
        done_.push_back(u);
    }
    held_.clear();
}

bool EmulatedFtdi::Plugged() const {
    std::lock_guard<std::mutex> g(m_);
    return plugged_;
}

// Only vendor requests are compared against this, because ControlLocked checks it after the
// vendor-type test, so standard requests never stall this way.
void EmulatedFtdi::StallRequest(int request) {
    std::lock_guard<std::mutex> g(m_);
    stallRequest_ = request;
}
// Only affects URBs submitted later. URBs already held stay held after the hold is cleared, until
// they are discarded or the device is removed.
void EmulatedFtdi::HoldBulkOut(bool hold) {
    std::lock_guard<std::mutex> g(m_);
    holdOut_ = hold;
}
void EmulatedFtdi::HoldBulkIn(bool hold) {
    std::lock_guard<std::mutex> g(m_);
    holdIn_ = hold;
}
// Each non-empty calibrator answer uses one count and is replaced with `bytes` as given.
void EmulatedFtdi::ReplaceReplies(std::vector<uint8_t> bytes, int count) {
    std::lock_guard<std::mutex> g(m_);
    replaceCount_ = count;
    replacement_ = std::move(bytes);
}
// The limit applies per transfer. Bytes beyond it stay in pendingReply_ for later transfers.
void EmulatedFtdi::LimitBulkIn(int bytes) {
    std::lock_guard<std::mutex> g(m_);
    limitIn_ = bytes;
}
// Takes effect at the next bulk-out that reaches the calibrator, where emptyLeft_ is set from it.
void EmulatedFtdi::DelayReplies(int transfers) {
    std::lock_guard<std::mutex> g(m_);
    delay_ = transfers;
}
// Fires once and then goes back to -1.
void EmulatedFtdi::UnplugOnControlCode(int code) {
    std::lock_guard<std::mutex> g(m_);
    unplugOnCode_ = code;
}
std::vector<uint8_t> EmulatedFtdi::Eeprom() const {
    std::lock_guard<std::mutex> g(m_);
    return eeprom_;
}
// The image should be kEepromSize bytes: EEPROM reads, writes and erases address bytes up to 127.
void EmulatedFtdi::SetEeprom(std::vector<uint8_t> image) {
    std::lock_guard<std::mutex> g(m_);
    eeprom_ = std::move(image);
}
std::vector<ChipRequest> EmulatedFtdi::Requests() const {
    std::lock_guard<std::mutex> g(m_);
    return requests_;
}
void EmulatedFtdi::ClearRequests() {
    std::lock_guard<std::mutex> g(m_);
    requests_.clear();
}
int EmulatedFtdi::Claims() const {
    std::lock_guard<std::mutex> g(m_);
    return claims_;
}
// Counts done, held and discarded URBs alike.
int EmulatedFtdi::FlyingUrbs() const {
    std::lock_guard<std::mutex> g(m_);
    return static_cast<int>(done_.size() + held_.size() + discarded_.size());
}
uint8_t EmulatedFtdi::LatencyTimer() const {
    std::lock_guard<std::mutex> g(m_);
    return latency_;
}
bool EmulatedFtdi::SerialDriverBound() const {
    std::lock_guard<std::mutex> g(m_);
    return driverBound_;
}
// The request's value is the low 16 bits and its index the high 16 bits.
uint32_t EmulatedFtdi::BaudDivisor() const {
    std::lock_guard<std::mutex> g(m_);
    return baud_;
}

// The GObject signal handler. Every path through Handle returns true, so each ioctl is reported as
// handled.
int EmulatedFtdi::HandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
    return static_cast<EmulatedFtdi*>(self)->Handle(client) ? TRUE : FALSE;
}

// Capabilities, reap and discard are answered even after removal, so URBs ended by the unplug can
// still be reaped. Every other request fails with ENODEV once unplugged.
bool EmulatedFtdi::Handle(UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    // The lock covers the whole handler, so ioctls arriving from libusb's threads are serialized
    // with the test thread's setters and observers.
    std::lock_guard<std::mutex> g(m_);
    auto fail = [&](int e) {
        umockdev_ioctl_client_complete(client, -1, e);
        return true;
    };
    auto ok = [&] {
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    };
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), nullptr);
        *reinterpret_cast<uint32_t*>(d->data) = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                                USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
        g_object_unref(d);
        return ok();
    }
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY: {
        // Discarded URBs are reaped before completed ones, first in, first out within each queue.
        // Even the blocking REAPURB never waits: with nothing queued it fails with EAGAIN while
        // plugged and with ENODEV after.
        std::vector<Urb>* from = !discarded_.empty() ? &discarded_ : !done_.empty() ? &done_ : nullptr;
        if (!from) return fail(plugged_ ? EAGAIN : ENODEV);
        Urb u = from->front();
        from->erase(from->begin());
        if (from == &discarded_) reinterpret_cast<usbdevfs_urb*>(u.data->data)->status = -ENOENT;
        UMockdevIoctlData* p = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
        // Hands the URB's data back through the reap argument, so the client gets back its own URB
        // address.
        umockdev_ioctl_data_set_ptr(p, 0, u.data);
        g_object_unref(p);
        // Drops the reference the queue entry held.
        g_object_unref(u.data);
        return ok();
    }
    case USBDEVFS_DISCARDURB: {
        // The discard argument is the URB's address itself, compared with the client address
        // recorded at submission.
        const unsigned long addr = *reinterpret_cast<unsigned long*>(arg->data);
        for (auto it = held_.begin(); it != held_.end(); ++it)
            if (it->clientAddr == addr) {
                discarded_.push_back(*it);
                held_.erase(it);
                return ok();
            }
        return fail(EINVAL);  // already completed
    }
    default:
        break;
    }
    if (!plugged_) return fail(ENODEV);
    switch (request) {
    case USBDEVFS_SUBMITURB:
        return SubmitLocked(client, arg);
    case USBDEVFS_CLAIMINTERFACE:
        // Only one claim at a time, and none while the serial driver is bound: the driver must be
        // detached first.
        if (claims_ > 0) return fail(EBUSY);
        if (driverBound_) return fail(EBUSY);
        ++claims_;
        return ok();
    case USBDEVFS_RELEASEINTERFACE:
        if (claims_ == 0) return fail(EINVAL);
        --claims_;
        return ok();
    case USBDEVFS_DISCONNECT_CLAIM: {  // libusb's claim with the kernel driver detached
        if (claims_ > 0) return fail(EBUSY);
        // Unbinds the driver and claims in one step, so it succeeds where a plain claim fails with
        // EBUSY.
        driverBound_ = false;
        ++claims_;
        return ok();
    }
    case USBDEVFS_GETDRIVER: {
        if (!driverBound_) return fail(ENODATA);
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), nullptr);
        auto* gd = reinterpret_cast<usbdevfs_getdriver*>(d->data);
        std::snprintf(gd->driver, sizeof gd->driver, "ftdi_sio");
        g_object_unref(d);
        return ok();
    }
    case USBDEVFS_IOCTL: {
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), nullptr);
        const int code = reinterpret_cast<usbdevfs_ioctl*>(d->data)->ioctl_code;
        g_object_unref(d);
        // Disconnect unbinds the driver and fails when none is bound. Connect binds it again only
        // if the chip was plugged with a serial port.
        if (code == static_cast<int>(USBDEVFS_DISCONNECT)) {
            if (!driverBound_) return fail(ENODATA);
            driverBound_ = false;
            return ok();
        }
        if (code == static_cast<int>(USBDEVFS_CONNECT)) {
            driverBound_ = serialPort_;
            return ok();
        }
        return fail(ENOTTY);
    }
    // Accepted with no effect on the emulated state.
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
    case USBDEVFS_RESET:
        return ok();
    default:
        // Unknown ioctls are logged, so that a libusb call the emulation lacks shows up in the
        // test output.
        std::fprintf(stderr, "emulated chip: ioctl 0x%lx not emulated\n", request);
        return fail(ENOTTY);
    }
}

// Resolves the client's URB and its buffer through umockdev. Results are written into the URB at
// once and the submit ioctl succeeds; the client learns the outcome when it reaps. Only held URBs
// are left unfinished.
bool EmulatedFtdi::SubmitLocked(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
    UMockdevIoctlData* buf =
        umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer), static_cast<gsize>(urb->buffer_length), nullptr);
    uint8_t* data = buf->data;
    const int length = urb->buffer_length;
    urb->status = 0;
    urb->actual_length = 0;
    bool hold = false;
    // A control URB needs at least the 8-byte setup packet, and its data follows it. Shorter
    // control URBs, and endpoints other than 0x81 and 0x02, fail with EINVAL.
    if (urb->type == USBDEVFS_URB_TYPE_CONTROL && length >= 8) {
        const int r = ControlLocked(data, data + 8, length - 8);
        // Negative results are errno values such as -EPIPE for a stall.
        if (r < 0) urb->status = r;
        else urb->actual_length = r;
    } else if (urb->type == USBDEVFS_URB_TYPE_BULK && urb->endpoint == 0x81) {
        if (holdIn_) hold = true;
        else urb->actual_length = BulkInLocked(data, length);
    } else if (urb->type == USBDEVFS_URB_TYPE_BULK && urb->endpoint == 0x02) {
        if (holdOut_) {
            hold = true;
        } else {
            BulkOutLocked(data, length);
            urb->actual_length = length;
        }
    } else {
        g_object_unref(buf);
        g_object_unref(urbData);
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return true;
    }
    g_object_unref(buf);
    (hold ? held_ : done_).push_back(Urb{urbData, urbData->client_addr});
    umockdev_ioctl_client_complete(client, 0, 0);
    return true;
}

// Every control request is recorded before it is dispatched, standard ones included. The data
// length is the setup's wLength clamped to the URB's buffer, and give copies at most that many
// bytes.
int EmulatedFtdi::ControlLocked(const uint8_t* setup, uint8_t* data, int length) {
    ChipRequest q;
    q.requestType = setup[0];
    q.request = setup[1];
    q.value = static_cast<uint16_t>(setup[2] | setup[3] << 8);
    q.index = static_cast<uint16_t>(setup[4] | setup[5] << 8);
    const int wLength = std::min<int>(length, setup[6] | setup[7] << 8);
    requests_.push_back(q);
    auto give = [&](const std::vector<uint8_t>& bytes) {
        const int n = std::min<int>(wLength, static_cast<int>(bytes.size()));
        std::memcpy(data, bytes.data(), static_cast<size_t>(n));
        return n;
    };
    // Request 6 reads a descriptor: the type is the high byte of value and the index the low byte.
    // The device descriptor is the first 18 bytes; the configuration is the rest, with its
    // interface and endpoints. Strings 1 to 3 come from the EEPROM at request time, and anything
    // else stalls. Request 8 always answers configuration 1.
    if ((q.requestType & 0x60) == 0x00) {  // standard requests
        if (q.request == 0x06) {
            const uint8_t type = static_cast<uint8_t>(q.value >> 8), idx = static_cast<uint8_t>(q.value);
            const std::vector<uint8_t> all = Descriptors();
            if (type == 1) return give(std::vector<uint8_t>(all.begin(), all.begin() + 18));
            if (type == 2) return give(std::vector<uint8_t>(all.begin() + 18, all.end()));
            if (type == 3 && idx == 0) return give({4, 3, 0x09, 0x04});
            if (type == 3 && idx <= 3) {
                std::string s[3];
                EepromStrings(eeprom_, &s[0], &s[1], &s[2]);
                return give(StringDescriptor(s[idx - 1]));
            }
            return -EPIPE;
        }
        if (q.request == 0x08) return give({1});
        return -EPIPE;
    }
    // Only requests of the vendor type go further; class requests stall.
    if ((q.requestType & 0x60) != 0x40) return -EPIPE;  // only the vendor's requests otherwise
    if (stallRequest_ == q.request) return -EPIPE;
    switch (q.request) {
    case kSioReset:
        // Value 0 clears both buffers.
        if (q.value == 0 || q.value == 1) outBuf_.clear();  // what the host sent, not yet passed on
        if (q.value == 0 || q.value == 2) {  // the chip's receive buffer: what the host reads
            pendingReply_.clear();
            // The simulator's receive side is purged too, so an answer the calibrator already
            // produced is never read after the reset.
            sim_->Purge(simHandle_, bridge::FT_PURGE_RX);
        }
        return 0;
    case kSioSetModemCtrl:
    case kSioSetFlowCtrl:
    case kSioSetData:
        return 0;
    case kSioSetBaudRate:
        baud_ = static_cast<uint32_t>(q.value) | static_cast<uint32_t>(q.index) << 16;
        return 0;
    case kSioPollModemStatus:
        return give({kStatus0, kStatus1});
    case kSioSetLatencyTimer:
        latency_ = static_cast<uint8_t>(q.value);
        return 0;
    case kSioGetLatencyTimer:
        return give({latency_});
    case kSioReadEeprom: {
        // Word addresses wrap at 64: index 70 reads word 6, bytes 12 and 13.
        const size_t at = (q.index % (kEepromSize / 2)) * 2;  // the 93C46 wraps its addresses
        return give({eeprom_[at], eeprom_[at + 1]});
    }
    case kSioWriteEeprom: {
        const size_t at = (q.index % (kEepromSize / 2)) * 2;
        eeprom_[at] = static_cast<uint8_t>(q.value);
        eeprom_[at + 1] = static_cast<uint8_t>(q.value >> 8);
        return 0;
    }
    case kSioEraseEeprom:
        eeprom_.assign(kEepromSize, 0xFF);
        return 0;
    default:
        return -EPIPE;
    }
}

void EmulatedFtdi::BulkOutLocked(const uint8_t* data, int length) {
    // The chip passes a byte stream on: the host's transfers (libftdi1 cuts a long write into
    // chunks of 4 KiB) reach the calibrator as the whole frames they carry, each frame's length
    // in its bytes 1-2. A frame too short to be one goes on as it is.
    outBuf_.insert(outBuf_.end(), data, data + length);
    // Walks whole frames from the start of the buffer. A 12-byte buffer holding an 8-byte frame
    // and 4 bytes of a 10-byte frame gives whole = 8, and the 4 bytes wait for the next transfer.
    size_t whole = 0;
    while (outBuf_.size() - whole >= 3) {
        const size_t len = outBuf_[whole + 1] | outBuf_[whole + 2] << 8;
        // A length under 5 cannot be a frame, so everything buffered goes on at once, including
        // any whole frames before it.
        if (len < 5) {
            whole = outBuf_.size();
            break;
        }
        if (outBuf_.size() - whole < len) break;
        whole += len;
    }
    if (whole == 0) return;
    // The first byte of the first frame passed on is the control code that UnplugOnControlCode
    // matches. It is taken before the buffer is erased.
    const int code = outBuf_[0];
    uint32_t written = 0;
    sim_->Write(simHandle_, outBuf_.data(), static_cast<uint32_t>(whole), &written);
    outBuf_.erase(outBuf_.begin(), outBuf_.begin() + static_cast<long>(whole));
    std::vector<uint8_t> reply;
    // Collects everything the calibrator has ready until a read fails or returns nothing.
    for (;;) {
        uint8_t chunk[4096];
        uint32_t got = 0;
        if (sim_->Read(simHandle_, chunk, sizeof chunk, &got) != bridge::FT_OK || got == 0) break;
        reply.insert(reply.end(), chunk, chunk + got);
    }
    // An empty answer is never replaced and uses no count.
    if (replaceCount_ > 0 && !reply.empty()) {
        --replaceCount_;
        reply = replacement_;
    }
    pendingReply_.insert(pendingReply_.end(), reply.begin(), reply.end());
    // Every write that reaches the calibrator restarts the delay, even when it produced no answer.
    emptyLeft_ = delay_;
    if (unplugOnCode_ >= 0 && code == unplugOnCode_) {
        unplugOnCode_ = -1;
        // Removed after the calibrator has taken the frame and its answer is queued.
        RemoveLocked();  // the node fails from now on; the test removes the device from sysfs
    }
}

// With 100 bytes pending, no limit and a 512-byte buffer, the first packet carries 62 bytes (pos
// 64) and the second 38 (pos 104), which is short, so 104 is returned. With exactly 62 pending, a
// status-only packet follows the full one to end the transfer. A buffer under 2 bytes gets
// nothing.
int EmulatedFtdi::BulkInLocked(uint8_t* out, int length) {
    // Packets of 64 bytes, each with the status bytes and up to 62 data bytes; a short packet
    // ends the transfer.
    if (emptyLeft_ > 0 && length >= 2) {
        --emptyLeft_;
        out[0] = kStatus0;
        out[1] = kStatus1;
        return 2;
    }
    size_t budget = limitIn_ < 0 ? pendingReply_.size() : std::min<size_t>(pendingReply_.size(), static_cast<size_t>(limitIn_));
    size_t taken = 0;
    int pos = 0;
    for (;;) {
        if (pos + 2 > length) break;
        out[pos] = kStatus0;
        out[pos + 1] = kStatus1;
        // Limited by the bytes left within the budget, the 62 data bytes of a packet and the room
        // left in the buffer.
        const size_t n = std::min<size_t>({budget - taken, static_cast<size_t>(kPacket - 2), static_cast<size_t>(length - pos - 2)});
        std::memcpy(out + pos + 2, pendingReply_.data() + taken, n);
        taken += n;
        pos += static_cast<int>(2 + n);
        if (2 + n < static_cast<size_t>(kPacket)) break;
    }
    // Only the bytes sent leave the pending reply; the rest waits for the next bulk-in.
    pendingReply_.erase(pendingReply_.begin(), pendingReply_.begin() + static_cast<long>(taken));
    return pos;
}

}  // namespace usbtest
