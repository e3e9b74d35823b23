// SGXDRV_SIMULATOR: the description file of the simulated calibrators.
#include "sim/calibrator/simconfig.h"

#include <iostream>
#include <mutex>
#include <sstream>

#include "platform/clock.h"
#include "platform/numbers.h"
#include "platform/regularfile.h"
#include "sim/link/calibratorlink.h"

namespace sim {
namespace {

bool ParseNumber(const std::string& s, unsigned long max, unsigned long* out) {
    if (s.empty() || s.size() > 10) return false;
    unsigned long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned long>(c - '0');
    }
    if (v > max) return false;
    *out = v;
    return true;
}

std::string Rest(std::istringstream& in) {
    std::string r;
    std::getline(in, r);
    size_t a = r.find_first_not_of(" \t");
    size_t b = r.find_last_not_of(" \t\r");
    return a == std::string::npos ? std::string() : r.substr(a, b - a + 1);
}

struct Holder {
    std::mutex m;
    std::shared_ptr<SimCalibrator> sim;
};
Holder& State() {
    static Holder* h = new Holder;  // never destroyed, like the backend it names
    return *h;
}

// A description holds a few lines per calibrator; a file far larger than any is not read at all
// (a disk image named by mistake would take its size in memory and a long parse).
constexpr size_t kDescriptionMax = 1 << 20;

// Every calibrator is a device on a USB bus, which holds at most 127 (its addresses 1 to 127). A
// description of more is refused before any of them is built: each costs its units' memory.
constexpr size_t kDevicesMax = 127;

}  // namespace

bool ParseDescription(const std::string& text, SimDescription* out, std::string* error) {
    SimDescription d;
    std::istringstream lines(text);
    std::string line;
    int no = 0;
    std::vector<bool> hasUnits;
    auto fail = [&](const std::string& why) {
        *error = "line " + std::to_string(no) + ": " + why;
        return false;
    };
    while (std::getline(lines, line)) {
        ++no;
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream in(line);
        std::string key;
        if (!(in >> key)) continue;
        if (key == "speed") {
            // With a point whatever the locale of the process that loads the driver.
            const auto speed = platform::ParseLf(Rest(in));
            if (!speed || !(*speed > 0 && *speed <= 1e6)) return fail("bad speed");
            d.speed = *speed;
            continue;
        }
        if (key == "device") {
            std::string serial, flag;
            if (!(in >> serial)) return fail("device without a serial number");
            SimDeviceConfig c;
            c.serial = serial;
            c.units.clear();
            if (in >> flag) {
                if (flag != "blank") return fail("unknown device flag " + flag);
                c.blankEeprom = true;
            }
            d.devices.push_back(c);
            hasUnits.push_back(false);
            continue;
        }
        if (d.devices.empty()) return fail(key + " before the first device line");
        SimDeviceConfig& c = d.devices.back();
        if (key == "description") {
            c.description = Rest(in);
        } else if (key == "manufacturer") {
            c.manufacturer = Rest(in);
        } else if (key == "crystal") {
            unsigned long v;
            std::string s;
            in >> s;
            if (!ParseNumber(s, 0xFFFFFFFFul, &v)) return fail("bad crystal frequency");
            c.crystal = static_cast<uint32_t>(v);
        } else if (key == "loader") {
            c.loaderMode = true;
        } else if (key == "unit") {
            std::string a, t, o;
            unsigned long addr, type, outs;
            in >> a >> t >> o;
            if (!ParseNumber(a, 15, &addr) || !ParseNumber(t, 255, &type) || !ParseNumber(o, 255, &outs))
                return fail("unit needs an address 0..15, a type and an output count");
            SimUnitConfig u = type == 1 ? VoltageUnit(static_cast<uint8_t>(addr)) : CurrentUnit(static_cast<uint8_t>(addr));
            u.type = static_cast<uint8_t>(type);
            u.outputs = static_cast<uint8_t>(outs);
            std::string k, v;
            while (in >> k) {
                unsigned long x;
                if (!(in >> v) || !ParseNumber(v, 65535, &x)) return fail("bad value for " + k);
                if (k == "banks" && x <= 255) u.banks = static_cast<uint8_t>(x);
                else if (k == "samples") u.samples = static_cast<uint16_t>(x);
                else return fail("unknown unit item " + k);
            }
            for (const auto& other : c.units)
                if (other.address == u.address) return fail("two units at one address");
            c.units.push_back(u);
            hasUnits.back() = true;
        } else {
            return fail("unknown item " + key);
        }
    }
    if (d.devices.size() > kDevicesMax) {
        *error = std::to_string(d.devices.size()) + " devices, more than the " + std::to_string(kDevicesMax) +
                 " a USB bus can hold";
        return false;
    }
    if (d.devices.empty()) d.devices.push_back(DefaultDevice());
    for (size_t i = 0; i < d.devices.size(); ++i)
        if (!hasUnits.empty() && !hasUnits[i]) d.devices[i].units = DefaultDevice().units;
    *out = d;
    return true;
}

std::shared_ptr<bridge::IFtBridge> CreateSimulatorFromSpec(const std::string& value) {
    SimDescription d;
    if (value == "1") {
        d.devices.push_back(DefaultDevice());
    } else {
        // Only a regular file is a description; a folder (or a FIFO) by that name cannot be read.
        std::string text;
        std::string error;
        const platform::FileRead read = platform::ReadRegularFileUpTo(value, &text, kDescriptionMax);
        if (read == platform::FileRead::TooLarge) {
            std::cerr << "SGXDRV_SIMULATOR: " << value << " is larger than " << kDescriptionMax
                      << " bytes, far more than any description; using the default calibrator\n";
            d.devices.push_back(DefaultDevice());
        } else if (read != platform::FileRead::Read) {
            std::cerr << "SGXDRV_SIMULATOR: cannot read " << value << "; using the default calibrator\n";
            d.devices.push_back(DefaultDevice());
        } else {
            if (!ParseDescription(text, &d, &error)) {
                std::cerr << "SGXDRV_SIMULATOR: " << value << ", " << error << "; using the default calibrator\n";
                d = SimDescription{};
                d.devices.push_back(DefaultDevice());
            }
        }
    }
    if (d.speed > 0) platform::SetClock(new platform::FastClock(d.speed));  // lives for the process
    auto sim = std::make_shared<SimCalibrator>(d.devices);
    // With TLV_SIM_LINK set, the simulated recorder hears what the outputs play.
    if (auto link = simlink::CalibratorLinkFromEnvironment()) sim->SetPlayListener(link);
    Holder& h = State();
    std::lock_guard<std::mutex> g(h.m);
    h.sim = sim;
    return sim;
}

std::shared_ptr<SimCalibrator> Installed() {
    Holder& h = State();
    std::lock_guard<std::mutex> g(h.m);
    return h.sim;
}

}  // namespace sim
