// The number rules on any text, in a process whose locale writes a decimal comma (as the wizard's
// does for a Russian user): the settings file's "%lf%1s" and "%lg", the general format and its
// reverse, and the profile integers.
//
// Invariants:
// - "%lf%1s" accepts exactly what the C locale's strtod takes whole (trailing blanks aside),
//   with the same value, never nan, inf or a hexadecimal form;
// - an accepted number round-trips: 17 significant digits give it back exactly; "%lg" and the
//   general format give a text that reads back and formats to the same text;
// - the general format's reverse accepts only digits, one separator and an exponent.
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "platform/numbers.h"

namespace {

locale_t CLocale() {
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return c;
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The C locale's reading: the number strtod takes, if the rest is only blanks and the form is a
// decimal one.
bool Reference(const std::string& t, double& value) {
    const char* s = t.c_str();
    char* end = nullptr;
    value = strtod_l(s, &end, CLocale());
    if (end == s) return false;
    for (const char* p = end; *p; ++p)
        if (!Blank(*p)) return false;
    for (const char* p = s; p < end; ++p)
        if (*p == 'x' || *p == 'X' || *p == 'n' || *p == 'N' || *p == 'i' || *p == 'I') return false;
    return std::isfinite(value);
}

void RoundTrip(double v) {
    FUZZ_CHECK(std::isfinite(v));
    auto exact = platform::ParseLf(platform::FormatG(v, 17));
    FUZZ_CHECK(exact && *exact == v);
    const std::string lg = platform::FormatLg(v);
    auto back = platform::ParseLf(lg);
    FUZZ_CHECK(back && platform::FormatLg(*back) == lg);
    // Fifteen digits of the largest numbers round above the largest double.
    if (std::fabs(v) > 1e308) return;
    for (char sep : {',', '.'}) {
        const std::string g = platform::FormatGeneral(v, sep);
        auto gb = platform::ParseGeneral(g, sep);
        FUZZ_CHECK(gb && platform::FormatGeneral(*gb, sep) == g);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The wizard runs with the user's locale; prove the rules do not follow it.
    if (!std::setlocale(LC_ALL, "ru_RU.UTF-8")) std::setlocale(LC_ALL, "C.UTF-8");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    const bool hasNul = text.find('\0') != std::string::npos;

    const auto lf = platform::ParseLf(text);
    double ref = 0;
    if (!hasNul) {
        const bool accepted = Reference(text, ref);
        FUZZ_CHECK(lf.has_value() == accepted);
        if (accepted) FUZZ_CHECK(*lf == ref || (std::isnan(*lf) && std::isnan(ref)));
    }
    if (lf) RoundTrip(*lf);

    for (char sep : {',', '.'}) {
        const auto g = platform::ParseGeneral(text, sep);
        if (!g) continue;
        RoundTrip(*g);
        for (char c : text)
            FUZZ_CHECK(Blank(c) || (c >= '0' && c <= '9') || c == sep || c == '+' || c == '-' || c == 'e' || c == 'E');
    }

    if (const auto i = platform::ParseInteger(text)) {
        const std::string decimal = std::to_string(*i);
        FUZZ_CHECK(platform::ParseInteger(decimal) == *i);
    }
    return 0;
}
