// The simulated calibrator's description file (named by SGXDRV_SIMULATOR, read inside whatever
// process loads the driver, the wizard with its user's locale among them), on any text.
//
// Invariants: a description reads the same under the C locale and under a locale that writes a
// decimal comma; a refusal names its line, or the number of calibrators when they are more than a
// USB bus holds; an accepted one holds 1 to 127 calibrators, a speed of 0 (none) or within
// (0, 1e6], and units at distinct addresses 0..15.
#include <locale.h>

#include <cstdint>
#include <set>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "sim/calibrator/simconfig.h"

namespace {

struct Reading {
    bool ok = false;
    std::string error;
    sim::SimDescription d;
};

Reading Parse(const std::string& text, locale_t locale) {
    const locale_t previous = uselocale(locale);
    Reading r;
    r.ok = sim::ParseDescription(text, &r.d, &r.error);
    uselocale(previous);
    return r;
}

locale_t Locale(const char* name) {
    locale_t l = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0));
    return l ? l : newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const locale_t classic = Locale("C");
    static const locale_t comma = Locale("ru_RU.UTF-8");
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Reading a = Parse(text, classic);
    const Reading b = Parse(text, comma);
    FUZZ_CHECK(a.ok == b.ok && a.error == b.error);
    if (!a.ok) {
        FUZZ_CHECK(a.error.rfind("line ", 0) == 0 ||
                   a.error.find(" devices, more than the 127 a USB bus can hold") != std::string::npos);
        return 0;
    }
    FUZZ_CHECK(a.d.speed == b.d.speed && a.d.devices.size() == b.d.devices.size());
    FUZZ_CHECK(a.d.speed == 0 || (a.d.speed > 0 && a.d.speed <= 1e6));
    FUZZ_CHECK(!a.d.devices.empty() && a.d.devices.size() <= 127);
    for (const sim::SimDeviceConfig& dev : a.d.devices) {
        FUZZ_CHECK(!dev.serial.empty() && !dev.units.empty());
        std::set<uint8_t> addresses;
        for (const sim::SimUnitConfig& u : dev.units) {
            FUZZ_CHECK(u.address <= 15);
            FUZZ_CHECK(addresses.insert(u.address).second);
        }
    }
    return 0;
}
