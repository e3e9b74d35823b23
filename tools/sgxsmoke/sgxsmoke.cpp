// sgxsmoke: a smoke test of real calibrators through the driver's bridge and command layer.
//
//   sgxsmoke list            number of calibrators and the identification of each
//   sgxsmoke probe [index]   open one calibrator (default: every one) and show its ping, loader
//                            ping, crystal frequency, power mode, unit types and EEPROM strings
//
// It uses the installed bridge backend: libftdi1, or the simulated calibrator when
// SGXDRV_SIMULATOR is set. It only reads; it changes nothing on the device.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/bridge/ftbridge.h"
#include "driver/cmdcontrolunit.h"
#include "platform/codepage.h"

namespace {

// Maps the command layer's result words to short text. Any value besides the four named ones falls
// to "device status", so the hex value printed beside it by PrintResult is the only detail shown.
const char* ResultText(uint32_t r) {
    switch (r) {
    case CMD::CMD_OK: return "ok";
    case CMD::CMD_FAILED: return "failed";
    case CMD::CMD_SHORT_WRITE: return "short write";
    case CMD::CMD_SHORT_READ: return "no answer (short read)";
    default: return "device status";
    }
}

// The value is printed in hex with at least two digits: a result of 5 shows as "(0x05)".
void PrintResult(const char* what, uint32_t r) { std::printf("  %-22s %s (0x%02X)\n", what, ResultText(r), r); }

// An EEPROM that was never programmed counts as success and prints no strings. Any other status
// except FT_OK makes the probe fail. The three strings are converted from Windows-1251 to UTF-8
// before printing.
bool PrintIdentification(bridge::IFtBridge& b, uint32_t h) {
    bridge::ProgramData d;
    bridge::FtStatus s = b.EeRead(h, &d);
    if (s == bridge::FT_EEPROM_NOT_PROGRAMMED) {
        std::printf("  EEPROM                 not programmed (status 15)\n");
        return true;
    }
    if (s != bridge::FT_OK) {
        std::printf("  EEPROM                 read failed, status %u\n", s);
        return false;
    }
    std::printf("  serial number          %s\n", platform::Cp1251ToUtf8(d.SerialNumber).c_str());
    std::printf("  description            %s\n", platform::Cp1251ToUtf8(d.Description).c_str());
    std::printf("  manufacturer           %s\n", platform::Cp1251ToUtf8(d.Manufacturer).c_str());
    return true;
}

// Once the open succeeds, the handle is closed on every path. The result is true only if
// identification, the ping (in full mode) and the close all succeeded. Failures of the loader
// ping, crystal frequency, power mode and unit queries are printed but never change it.
bool Probe(bridge::IFtBridge& b, uint32_t index, bool full) {
    std::printf("calibrator %u\n", index);
    uint32_t h = 0;
    bridge::FtStatus s = b.Open(index, &h);
    if (s != bridge::FT_OK) {
        std::printf("  open failed, status %u%s\n", s,
                    s == bridge::FT_DEVICE_NOT_OPENED ? " (permissions? see data/udev)" : "");
        return false;
    }
    bool ok = PrintIdentification(b, h);
    if (full) {
        CMD::CmdControlUnit cu;
        // The command unit is given the bridge handle opened above, so its commands go to this
        // calibrator.
        cu.SetHandle(h);
        uint32_t r = cu.Ping();
        PrintResult("ping", r);
        // The loader ping is tried only when the normal ping failed. Its word is printed and does
        // not count toward ok.
        if (r != CMD::CMD_OK) PrintResult("loader ping", cu.PingLoader());
        ok = ok && r == CMD::CMD_OK;
        uint32_t f = 0;
        r = cu.GetCrystalFrequency(&f);
        if (r == CMD::CMD_OK) std::printf("  crystal frequency      %u Hz\n", f);
        else PrintResult("crystal frequency", r);
        uint32_t mode = 0;
        r = cu.GetPowerMode(&mode);
        // Only bit 0 is read: a mode of 0x03 prints "powered" and 0x02 prints "off".
        if (r == CMD::CMD_OK) std::printf("  power mode             0x%02X (%s)\n", mode, mode & 1 ? "powered" : "off");
        else PrintResult("power mode", r);
        // Unit addresses 0 to 15 are each queried. A failed query is printed, and the loop goes on
        // to the next address.
        for (uint8_t a = 0; a < 16; ++a) {
            uint32_t t = 0;
            r = cu.GetUnitType(a, &t);
            if (r != CMD::CMD_OK) {
                std::printf("  unit %2u                %s\n", a, ResultText(r));
                continue;
            }
            // A unit reporting type 255 is left out of the listing.
            if (t == 255) continue;
            std::printf("  unit %2u                type %u%s\n", a, t, t == 1 ? " (voltage)" : t == 2 ? " (current)" : "");
        }
    }
    s = b.Close(h);
    if (s != bridge::FT_OK) std::printf("  close failed, status %u\n", s);
    return ok && s == bridge::FT_OK;
}

int Usage() {
    std::fprintf(stderr, "usage: sgxsmoke list | probe [index]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::string cmd = argv[1];
    // The listing runs before the command word is checked. So when the listing fails, even an
    // unknown command exits with 1 rather than the usage code 2.
    auto b = bridge::GetBridge();
    uint32_t n = 0;
    bridge::FtStatus s = b->ListDevices(&n);
    if (s != bridge::FT_OK) {
        std::printf("listing failed, status %u\n", s);
        return 1;
    }
    if (cmd == "list") {
        std::printf("%u calibrator(s)\n", n);
        bool ok = true;
        // Probe comes first in the && so it runs for every calibrator even after an earlier one
        // failed. With ok first, the rest would be skipped.
        for (uint32_t i = 0; i < n; ++i) ok = Probe(*b, i, false) && ok;
        return ok ? 0 : 1;
    }
    if (cmd == "probe") {
        if (argc > 3) return Usage();
        if (argc == 3) {
            char* end = nullptr;
            unsigned long i = std::strtoul(argv[2], &end, 10);
            // This rejects an empty argument, trailing non-digits and an index at or past the
            // count. With two attached, "", "1x" and "2" all fail, while "1" probes the second
            // calibrator.
            if (!*argv[2] || *end || i >= n) {
                std::fprintf(stderr, "no calibrator %s (%u attached)\n", argv[2], n);
                return 1;
            }
            return Probe(*b, static_cast<uint32_t>(i), true) ? 0 : 1;
        }
        if (n == 0) std::printf("no calibrator attached\n");
        // With nothing attached, probing every calibrator still exits with 1.
        bool ok = n > 0;
        for (uint32_t i = 0; i < n; ++i) ok = Probe(*b, i, true) && ok;
        return ok ? 0 : 1;
    }
    return Usage();
}
