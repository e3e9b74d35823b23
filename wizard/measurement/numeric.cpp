/*
 * Numeric helpers: rounding with explicit checks for overflow and invalid operations, number texts
 * with a point or with the regional separator, and doubles stored as settings-file strings. The
 * Raise functions turn failed checks into Exceptions.
 */
#include "wizard/measurement/numeric.h"

#include <atomic>
#include <cmath>

#include "platform/exception.h"
#include "platform/inifile.h"
#include "platform/numbers.h"

void RaiseZeroDivide() { throw Exception("Floating point division by zero"); }
void RaiseInvalidOp() { throw Exception("Invalid floating point operation"); }
void RaiseOverflow() { throw Exception("Floating point overflow"); }

double StoredDouble(double value, long double extended) {
    if (!std::isinf(value)) return value;
    const double stored = static_cast<double>(extended);
    // An infinite extended value, which comes from an infinite operand, is returned without
    // raising.
    if (std::isinf(stored) && std::isfinite(extended)) RaiseOverflow();
    return stored;
}

double RoundToFactor(double x, uint32_t N) {
    if (N == 0) RaiseInvalidOp();  // floor(0.5) / 0
    const bool negative = x < 0;
    // The sign is removed first and put back at the end, so halves round away from zero: x = -2.5
    // with N = 1 gives y = 3 and the result -3.
    const long double y = static_cast<long double>(N) * static_cast<long double>(negative ? -x : x) + 0.5L;
    const double yd = static_cast<double>(y);  // rounded to double before the floor, as the x87 store did
    if (std::isinf(yd) && std::isfinite(x)) RaiseOverflow();  // N * x beyond the double range
    const double r = std::floor(yd) / N;
    return negative ? -r : r;
}

double AbsValue(double x) { return x >= 0 ? x : -x; }

bool IsGreater(double x, double y) { return x > y; }

std::string FormatDouble(double x) { return platform::FormatLg(x); }

bool StrToDouble(const std::string& text, double& out) {
    auto v = platform::ParseLf(text);
    // A failed parse always leaves out at 0, which ParseDouble and IniReadDouble rely on for their
    // results.
    out = v ? *v : 0.0;
    return v.has_value();
}

bool StrToDouble(const char* text, double& out) { return StrToDouble(std::string(text ? text : ""), out); }

double ParseDouble(const char* text) {
    double v;
    StrToDouble(text, v);
    return v;
}

double ParseDouble(const std::string& text) {
    double v;
    StrToDouble(text, v);
    return v;
}

void IniReadDouble(const platform::IniFile& ini, const std::string& section, const std::string& key, double& out) {
    out = ParseDouble(ini.ReadString(section, key, "#"));
}

double IniReadDouble(const platform::IniFile& ini, const std::string& section, const std::string& key) {
    double v;
    IniReadDouble(ini, section, key, v);
    return v;
}

void IniWriteDouble(platform::IniFile& ini, const std::string& section, const std::string& key, double value) {
    ini.WriteString(section, key, FormatDouble(value));
}

namespace {
std::atomic<char> g_separator{0};
}

char RegionalDecimalSeparator() {
    char c = g_separator.load();
    if (c) return c;
    // Zero means no override. The user's separator is read from the environment only once, on the
    // first call without an override, so later changes there are not seen.
    static const char user = platform::UserDecimalSeparator();
    return user;
}

// Takes effect on the next call of RegionalDecimalSeparator or FormatRegional, from any thread.
void SetRegionalDecimalSeparator(char separator) { g_separator = separator; }

std::string FormatRegional(double x) { return platform::FormatGeneral(x, RegionalDecimalSeparator()); }
