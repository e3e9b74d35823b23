#pragma once
// Numeric helpers of the measurement code: rounding, number texts and numbers in the settings file.
// Every text here is independent of the process locale.
#include <cstdint>
#include <string>

namespace platform {
class IniFile;
}

// Rounds x to a multiple of 1/N, halves away from zero. The product is formed in extended precision
// and rounded to double before the floor. N == 0 raises "Invalid floating point operation", a
// product beyond the double range "Floating point overflow".
double RoundToFactor(double x, uint32_t N);
double AbsValue(double x);
// x > y; false when either is not a number.
bool IsGreater(double x, double y);
// "%lg" with a point.
std::string FormatDouble(double x);
// True only for exactly one number in C "%lf" syntax, optionally followed by white space;
// otherwise out = 0 and false. "nan", "inf" and hexadecimal forms are refused.
bool StrToDouble(const std::string& text, double& out);
bool StrToDouble(const char* text, double& out);  // null reads as ""
double ParseDouble(const char* text);
double ParseDouble(const std::string& text);
// Reads the key with the default "#" and parses it: a missing or unreadable value gives 0.
void IniReadDouble(const platform::IniFile& ini, const std::string& section, const std::string& key, double& out);
double IniReadDouble(const platform::IniFile& ini, const std::string& section, const std::string& key);
void IniWriteDouble(platform::IniFile& ini, const std::string& section, const std::string& key, double value);

// The decimal separator of the user's regional settings, used by the list cells and the report data
// file. Taken from the environment's locale data (the process locale is never changed); a test or
// the program may set it explicitly (0 goes back to the user's).
char RegionalDecimalSeparator();
void SetRegionalDecimalSeparator(char separator);
// The general 15-digit format with the regional separator.
std::string FormatRegional(double x);

// The floating-point faults that the computations raise from explicit operand checks.
[[noreturn]] void RaiseZeroDivide();
[[noreturn]] void RaiseInvalidOp();
[[noreturn]] void RaiseOverflow();
// The value of an expression on finite operands, evaluated in double (`value`) and in extended
// precision (`extended`), as the error computation stores it to a double: `value` while it is
// finite; otherwise the extended value rounded to double, and "Floating point overflow" when a
// finite extended value lies beyond the double range.
double StoredDouble(double value, long double extended);
