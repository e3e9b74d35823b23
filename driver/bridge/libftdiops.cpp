// The libftdi1 backend's lower layer over the real libftdi1 1.5 and libusb-1.0.
#include <dirent.h>
#include <libftdi1/ftdi.h>
#include <libusb-1.0/libusb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "driver/bridge/ftdiops.h"

namespace bridge {
namespace {

ftdi_context* C(void* ctx) { return static_cast<ftdi_context*>(ctx); }

// Where a device sits: its bus number, then the ports from the root hub down to it.
std::vector<uint8_t> PhysicalPosition(libusb_device* dev) {
    std::vector<uint8_t> position{libusb_get_bus_number(dev)};
    uint8_t ports[8];
    const int n = libusb_get_port_numbers(dev, ports, sizeof ports);
    if (n > 0) position.insert(position.end(), ports, ports + n);
    return position;
}

// Names of the tty devices that the serial-port driver made of the device's interfaces, found
// through sysfs: /sys/bus/usb/devices/<bus>-<port.port...>:1.<n>/ttyUSB<k>.
std::vector<std::string> TtysOf(libusb_device* dev) {
    std::vector<std::string> ttys;
    const std::vector<uint8_t> position = PhysicalPosition(dev);
    if (position.size() < 2) return ttys;
    std::string name = std::to_string(position[0]) + "-";
    for (size_t i = 1; i < position.size(); ++i) name += (i > 1 ? "." : "") + std::to_string(position[i]);
    for (int iface = 0; iface < 4; ++iface) {
        std::string dir = "/sys/bus/usb/devices/" + name + ":1." + std::to_string(iface);
        DIR* d = opendir(dir.c_str());
        if (!d) continue;
        while (dirent* e = readdir(d))
            if (std::strncmp(e->d_name, "tty", 3) == 0 && std::strcmp(e->d_name, "tty") != 0)
                ttys.push_back(e->d_name);
        closedir(d);
    }
    return ttys;
}

// True when some process we can see holds /dev/<tty> open. An open file is the tty when it is
// the same node (device and inode), whatever name it was opened by.
bool TtyOpenSomewhere(const std::vector<std::string>& ttys) {
    std::vector<std::pair<dev_t, ino_t>> nodes;
    for (const auto& t : ttys) {
        struct stat st{};
        if (stat(("/dev/" + t).c_str(), &st) == 0) nodes.emplace_back(st.st_dev, st.st_ino);
    }
    if (nodes.empty()) return false;
    DIR* proc = opendir("/proc");
    if (!proc) return true;  // cannot tell: leave the device alone
    bool found = false;
    while (!found) {
        dirent* p = readdir(proc);
        if (!p) break;
        if (p->d_name[0] < '0' || p->d_name[0] > '9') continue;
        std::string fdDir = std::string("/proc/") + p->d_name + "/fd";
        DIR* fds = opendir(fdDir.c_str());
        if (!fds) continue;
        while (dirent* f = readdir(fds)) {
            if (f->d_name[0] == '.') continue;
            struct stat st{};
            if (stat((fdDir + "/" + f->d_name).c_str(), &st) != 0) continue;
            for (const auto& n : nodes)
                if (n.first == st.st_dev && n.second == st.st_ino) found = true;
            if (found) break;
        }
        closedir(fds);
    }
    closedir(proc);
    return found;
}

class LibFtdiOps : public FtdiOps {
public:
    int Enumerate(std::vector<void*>* devices) override {
        std::lock_guard<std::mutex> g(m_);
        // One listing context for the life of the process: the devices it lists (and the
        // handles opened on them) belong to its library context.
        if (!enumCtx_) enumCtx_ = ftdi_new();
        if (!enumCtx_) return -1;
        ftdi_device_list* list = nullptr;
        int n = ftdi_usb_find_all(enumCtx_, &list, kVendorId, kProductId);
        std::vector<std::pair<std::vector<uint8_t>, void*>> found;
        if (n >= 0)
            for (ftdi_device_list* l = list; l; l = l->next) found.emplace_back(PhysicalPosition(l->dev), libusb_ref_device(l->dev));
        ftdi_list_free(&list);
        // libusb lists the device that arrived last first; the bridges' index must not change
        // when another one comes or goes, so they are listed by where they sit.
        std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& f : found) devices->push_back(f.second);
        return n < 0 ? n : 0;
    }

    void Release(const std::vector<void*>& devices) override {
        for (void* d : devices) libusb_unref_device(static_cast<libusb_device*>(d));
    }

    bool InUseAsSerialPort(void* device) override {
        return TtyOpenSomewhere(TtysOf(static_cast<libusb_device*>(device)));
    }

    void* NewContext() override {
        ftdi_context* ctx = ftdi_new();
        if (ctx) ctx->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
        return ctx;
    }
    void FreeContext(void* ctx) override { ftdi_free(C(ctx)); }
    int OpenDevice(void* ctx, void* device) override {
        return ftdi_usb_open_dev(C(ctx), static_cast<libusb_device*>(device));
    }
    int CloseDevice(void* ctx) override { return ftdi_usb_close(C(ctx)); }
    void SetTimeouts(void* ctx, int readMs, int writeMs) override {
        C(ctx)->usb_read_timeout = readMs;
        C(ctx)->usb_write_timeout = writeMs;
    }
    int SetLatencyTimer(void* ctx, unsigned char ms) override { return ftdi_set_latency_timer(C(ctx), ms); }
    int PurgeRx(void* ctx) override { return ftdi_tciflush(C(ctx)); }
    int WriteData(void* ctx, const uint8_t* data, int size) override { return ftdi_write_data(C(ctx), data, size); }
    int ReadData(void* ctx, uint8_t* data, int size) override { return ftdi_read_data(C(ctx), data, size); }
    int Reset(void* ctx) override { return ftdi_usb_reset(C(ctx)); }

    int ReadEepromImage(void* ctx, std::vector<uint8_t>* image) override {
        constexpr int kMaxImage = 256;
        int r = ftdi_read_eeprom(C(ctx));
        if (r < 0) return r;
        image->assign(kMaxImage, 0);
        r = ftdi_get_eeprom_buf(C(ctx), image->data(), kMaxImage);
        if (r < 0) return r;
        // A 93C46 holds 128 bytes; the library reports the size it detected (-1 when blank).
        int size = -1;
        if (ftdi_get_eeprom_value(C(ctx), CHIP_SIZE, &size) < 0 || size <= 0 || size > kMaxImage) size = 128;
        image->resize(static_cast<size_t>(size));
        return 0;
    }

    int DecodeEeprom(void* ctx) override { return ftdi_eeprom_decode(C(ctx), 0); }

    int BuildEeprom(void* ctx, const ProgramData& p) override {
        ftdi_context* c = C(ctx);
        std::string m = p.Manufacturer, d = p.Description, s = p.SerialNumber;
        int r = ftdi_eeprom_initdefaults(c, m.data(), d.data(), s.data());
        if (r < 0) return r;
        struct { ftdi_eeprom_value v; int x; } values[] = {
            {VENDOR_ID, p.VendorId},
            {PRODUCT_ID, p.ProductId},
            {MAX_POWER, p.MaxPower},
            {SELF_POWERED, p.SelfPowered},
            {REMOTE_WAKEUP, p.RemoteWakeup},
            {IN_IS_ISOCHRONOUS, p.IsoIn},
            {OUT_IS_ISOCHRONOUS, p.IsoOut},
            {SUSPEND_PULL_DOWNS, p.PullDownEnable},
            {USE_SERIAL, p.SerNumEnable},
            {USE_USB_VERSION, p.USBVersionEnable},
            {USB_VERSION, p.USBVersion},
            {IS_NOT_PNP, p.PnP == 0 ? 1 : 0},
        };
        for (const auto& v : values)
            if ((r = ftdi_set_eeprom_value(c, v.v, v.x)) < 0) return r;
        return ftdi_eeprom_build(c);
    }

    int WriteEeprom(void* ctx) override { return ftdi_write_eeprom(C(ctx)); }

private:
    std::mutex m_;
    ftdi_context* enumCtx_ = nullptr;  // never freed: devices listed through it may stay open
};

}  // namespace

std::unique_ptr<FtdiOps> CreateLibFtdiOps() { return std::make_unique<LibFtdiOps>(); }

}  // namespace bridge
