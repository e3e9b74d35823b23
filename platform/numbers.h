#pragma once
// Numbers as text, independent of the process locale.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// printf "%lg" with a point: 6 significant digits, shortest of fixed and exponent form,
// exponent written "e+NN"/"e-NN" (at least two digits).
std::string FormatLg(double value);

// printf "%.<precision>g" with a point (same rules as FormatLg with another precision).
std::string FormatG(double value, int precision);

// scanf "%lf%1s" acceptance: leading white space and a sign are allowed, trailing white space
// passes, anything else after the number fails, "" fails. "nan", "inf" and hexadecimal forms are
// refused. Returns the number, or nothing.
std::optional<double> ParseLf(std::string_view text);

// The text in ParseLf's syntax: as it is when ParseLf reads it, else with its one decimal comma made
// a point when that reads (and no point besides); nothing when it is no number either way.
std::optional<std::string> PointSyntax(std::string_view text);
// ParseLf of PointSyntax: a decimal comma or a decimal point.
std::optional<double> ParseLfCommaOrPoint(std::string_view text);

// The class library's general format: up to 15 significant digits, no trailing zeros,
// the given decimal separator, exponent "E-6"/"E20" outside 1e-5 .. 1e15. -0 prints as "0".
std::string FormatGeneral(double value, char decimalSeparator);

// The general format's reverse: an optional sign, digits with at most one `decimalSeparator`,
// an optional exponent "E"/"e" with sign; surrounding blanks allowed. Nothing else.
std::optional<double> ParseGeneral(std::string_view text, char decimalSeparator);

// A decimal integer and nothing else: an optional sign and digits ("" , blanks, "0x1F" and "+" alone
// are refused).
std::optional<long long> ParseDecimalInteger(std::string_view text);

// Decimal integer as the profile API reads it: optional blanks and sign, digits; "0x" hex allowed.
std::optional<long long> ParseInteger(std::string_view text);

// The user's decimal separator (from the LC_NUMERIC locale data of the environment, not the
// process locale); ',' or '.'.
char UserDecimalSeparator();

// The separator between hours and minutes in a strftime time format ("%H:%M:%S" gives ':',
// "%H.%M.%S" gives '.', "%T" and "%R" give ':'); ':' when the format shows none.
char TimeSeparatorOfFormat(const std::string& timeFormat);
// The user's time separator (from the LC_TIME locale data of the environment, as the decimal
// separator is read).
char UserTimeSeparator();

}  // namespace platform
