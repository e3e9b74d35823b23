/*
 * Converts numbers to and from text without using the process locale. Formatting rounds the
 * absolute value to a set number of significant digits through std::to_chars in scientific form,
 * strips trailing zeros, and then picks exponent or fixed layout from the decimal exponent.
 * FormatG and FormatGeneral differ only in that threshold, the precision and how the exponent is
 * spelled. Parsing funnels into ParseLf, which checks the leading characters by hand and leaves
 * the digits to std::from_chars; ParseGeneral and PointSyntax first rewrite their input into
 * ParseLf's syntax. The user's separators come from a locale built from environment variables and
 * freed after one lookup.
 */
#include "platform/numbers.h"

#include <langinfo.h>
#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The classic "C" locale, for the one strtod call (the process locale may write a decimal comma).
locale_t CLocale() {
    // Built once, on the first call, and kept for the life of the process.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return c;
}

// Decimal exponent and digits of |value| rounded to `precision` significant digits.
// Returns the digit string (no trailing zeros stripped) and the exponent.
void Digits(double value, int precision, std::string& digits, int& exponent) {
    char buf[64];
    // With precision 6, 123456789 gives "1.23457e+08"; with precision 1 there is no point, as in
    // "1e+08".
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, precision - 1);
    std::string s(buf, r.ptr);
    // s: d.ddddde[+-]XX
    size_t e = s.find('e');
    // atoi reads the signed exponent after 'e', so "+08" gives 8.
    exponent = std::atoi(s.c_str() + e + 1);
    digits.clear();
    for (size_t i = 0; i < e; ++i)
        if (s[i] != '.') digits.push_back(s[i]);
}

std::string StripZeros(std::string digits) {
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    return digits;
}

std::string FixedFromDigits(const std::string& d, int exponent, char sep) {
    std::string out;
    // A negative exponent puts -exponent-1 zeros after "0.", so digits "1234" with exponent -4
    // give "0.0001234".
    if (exponent < 0) {
        out = "0";
        out.push_back(sep);
        out.append(static_cast<size_t>(-exponent - 1), '0');
        out += d;
    } else {
        size_t intLen = static_cast<size_t>(exponent) + 1;
        // Digits "15" with exponent 2 are padded to "150"; with exponent 0 the separator splits
        // them into "1.5".
        if (d.size() <= intLen) {
            out = d + std::string(intLen - d.size(), '0');
        } else {
            out = d.substr(0, intLen);
            out.push_back(sep);
            out += d.substr(intLen);
        }
    }
    return out;
}

}  // namespace

std::string FormatG(double value, int precision) {
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // A precision of zero or below counts as 1, as printf's %g treats it.
    if (precision <= 0) precision = 1;
    std::string sign = std::signbit(value) ? "-" : "";
    // signbit keeps the sign of -0, which prints "-0" here, unlike FormatGeneral.
    if (value == 0) return sign + "0";
    std::string d;
    int x;
    Digits(value, precision, d, x);
    d = StripZeros(d);
    // 123456789 at precision 6 has exponent 8, which is at least 6, so it prints "1.23457e+08";
    // 0.0001234 has exponent -4 and stays fixed.
    if (x < -4 || x >= precision) {
        std::string out = sign + d.substr(0, 1);
        if (d.size() > 1) out += "." + d.substr(1);
        char eb[16];
        std::snprintf(eb, sizeof eb, "e%c%02d", x < 0 ? '-' : '+', std::abs(x));
        return out + eb;
    }
    return sign + FixedFromDigits(d, x, '.');
}

std::string FormatLg(double value) { return FormatG(value, 6); }

std::optional<double> ParseLf(std::string_view t) {
    size_t i = 0;
    while (i < t.size() && IsBlank(t[i])) ++i;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        neg = t[i] == '-';
        ++i;
    }
    // Only decimal forms: digits, point, exponent. Refuse nan, inf and 0x.
    size_t start = i;
    // A hex prefix is refused here, before from_chars, since it would otherwise read the leading
    // "0" and stop at the 'x'.
    if (i + 1 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) return std::nullopt;
    // Only a digit or a point may follow the sign, so "nan", "inf" and a second sign are refused
    // here.
    if (i >= t.size() || !(std::isdigit(static_cast<unsigned char>(t[i])) || t[i] == '.')) return std::nullopt;
    double v = 0;
    auto r = std::from_chars(t.data() + start, t.data() + t.size(), v, std::chars_format::general);
    if (r.ec == std::errc::invalid_argument) return std::nullopt;
    size_t end = static_cast<size_t>(r.ptr - t.data());
    // strtod_l gives HUGE_VAL on overflow, which is refused, and a denormal or 0 on underflow,
    // which is kept.
    if (r.ec == std::errc::result_out_of_range) {
        // scanf gives HUGE_VAL or a denormal/0 here; keep it finite-or-refused
        std::string tmp(t.substr(start, end - start));
        v = strtod_l(tmp.c_str(), nullptr, CLocale());
        if (!std::isfinite(v)) return std::nullopt;
    }
    // Only blanks may follow the number, so "1.5x" is refused.
    for (size_t k = end; k < t.size(); ++k)
        if (!IsBlank(t[k])) return std::nullopt;
    if (!std::isfinite(v)) return std::nullopt;
    return neg ? -v : v;
}

std::optional<std::string> PointSyntax(std::string_view text) {
    if (ParseLf(text)) return std::string(text);
    // A decimal comma, as a technician with a comma locale types it.
    const auto comma = text.find(',');
    // Exactly one comma and no point: "1,5" becomes "1.5", while "1,5,0" and "1.000,5" give
    // nothing.
    if (comma == std::string_view::npos || text.find(',', comma + 1) != std::string_view::npos ||
        text.find('.') != std::string_view::npos)
        return std::nullopt;
    std::string point(text);
    point[comma] = '.';
    if (ParseLf(point)) return point;
    return std::nullopt;
}

std::optional<double> ParseLfCommaOrPoint(std::string_view text) {
    const auto t = PointSyntax(text);
    return t ? ParseLf(*t) : std::nullopt;
}

std::string FormatGeneral(double value, char sep) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    // This catches -0 as well, so the sign is never printed for zero.
    if (value == 0) return "0";
    std::string sign = value < 0 ? "-" : "";
    std::string d;
    int x;
    Digits(value, 15, d, x);
    d = StripZeros(d);
    // The exponent form is used below 1e-5 or from 1e15 up, with "E" and a plain signed integer,
    // such as "1.5E-6" or "1E20".
    if (x < -5 || x >= 15) {
        std::string out = sign + d.substr(0, 1);
        if (d.size() > 1) {
            out.push_back(sep);
            out += d.substr(1);
        }
        return out + "E" + std::to_string(x);
    }
    return sign + FixedFromDigits(d, x, sep);
}

std::optional<double> ParseGeneral(std::string_view t, char sep) {
    std::string s;
    size_t i = 0, n = t.size();
    while (i < n && IsBlank(t[i])) ++i;
    while (n > i && IsBlank(t[n - 1])) --n;
    if (i >= n) return std::nullopt;
    if (t[i] == '+' || t[i] == '-') s.push_back(t[i++]);
    bool digits = false, seenSep = false;
    while (i < n) {
        char c = t[i];
        if (std::isdigit(static_cast<unsigned char>(c))) {
            digits = true;
            s.push_back(c);
        } else if (c == sep && !seenSep) {
            seenSep = true;
            s.push_back('.');
        } else {
            break;
        }
        ++i;
    }
    if (!digits) return std::nullopt;
    // An exponent marker needs at least one digit, so "1E" and "1E+" are refused.
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        s.push_back('e');
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-')) s.push_back(t[i++]);
        bool ed = false;
        while (i < n && std::isdigit(static_cast<unsigned char>(t[i]))) {
            s.push_back(t[i++]);
            ed = true;
        }
        if (!ed) return std::nullopt;
    }
    if (i != n) return std::nullopt;
    auto v = ParseLf(s);
    return v;
}

std::optional<long long> ParseDecimalInteger(std::string_view t) {
    size_t i = 0;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        neg = t[i] == '-';
        ++i;
    }
    // This check keeps from_chars from reading a sign of its own, so "--5" and "+-5" are refused.
    if (i >= t.size() || t[i] < '0' || t[i] > '9') return std::nullopt;
    long long v = 0;
    auto r = std::from_chars(t.data() + i, t.data() + t.size(), v, 10);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
    return neg ? -v : v;
}

std::optional<long long> ParseInteger(std::string_view t) {
    size_t i = 0, n = t.size();
    while (i < n && IsBlank(t[i])) ++i;
    while (n > i && IsBlank(t[n - 1])) --n;
    bool neg = false;
    if (i < n && (t[i] == '+' || t[i] == '-')) {
        neg = t[i] == '-';
        ++i;
    }
    int base = 10;
    // Both "0x1F" and "$1F" read as 31; a prefix with nothing after it, such as "0x", is refused
    // below.
    if (i + 1 < n && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
        base = 16;
        i += 2;
    } else if (i < n && t[i] == '$') {
        base = 16;
        ++i;
    }
    if (i >= n) return std::nullopt;
    long long v = 0;
    auto r = std::from_chars(t.data() + i, t.data() + n, v, base);
    if (r.ec != std::errc() || r.ptr != t.data() + n) return std::nullopt;
    return neg ? -v : v;
}

namespace {

// The locale that the environment names for a category (LC_ALL, then the category's own
// variable, then LANG), or null.
locale_t UserLocale(const char* categoryVariable, int mask) {
    // The first variable that is set and not empty decides. When newlocale cannot load its name,
    // the result is null and the later variables are not tried.
    const char* names[] = {"LC_ALL", categoryVariable, "LANG"};
    for (const char* n : names) {
        const char* v = std::getenv(n);
        if (v && *v) return newlocale(mask, v, static_cast<locale_t>(0));
    }
    return static_cast<locale_t>(0);
}

}  // namespace

char UserDecimalSeparator() {
    locale_t loc = UserLocale("LC_NUMERIC", LC_NUMERIC_MASK);
    if (loc == static_cast<locale_t>(0)) return '.';
    const char* dp = nl_langinfo_l(RADIXCHAR, loc);
    // Any radix other than a comma is reported as '.'.
    char c = (dp && *dp == ',') ? ',' : '.';
    freelocale(loc);
    return c;
}

char TimeSeparatorOfFormat(const std::string& f) {
    for (size_t i = 0; i + 1 < f.size(); ++i) {
        if (f[i] != '%') continue;
        size_t c = i + 1;
        while (c < f.size() && (f[c] == 'E' || f[c] == 'O' || f[c] == '-' || f[c] == '_' || f[c] == '0')) ++c;
        if (c >= f.size()) break;
        const char conv = f[c];
        if (conv == 'T' || conv == 'R') return ':';
        // The character after an hour conversion is the separator, unless it is another conversion
        // or a blank, as in "%I %p". For example, "%H.%M.%S" gives '.'.
        if ((conv == 'H' || conv == 'I' || conv == 'k' || conv == 'l') && c + 1 < f.size() && f[c + 1] != '%' &&
            f[c + 1] != ' ')
            return f[c + 1];
        i = c;
    }
    return ':';
}

char UserTimeSeparator() {
    locale_t loc = UserLocale("LC_TIME", LC_TIME_MASK);
    if (loc == static_cast<locale_t>(0)) return ':';
    const char* format = nl_langinfo_l(T_FMT, loc);
    char c = TimeSeparatorOfFormat(format ? format : "");
    freelocale(loc);
    return c;
}

}  // namespace platform
