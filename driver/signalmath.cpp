/*
 * Computes sample tables and device words for the signal outputs. Generate fills a bank's samples
 * from its type, amplitude, duty factor, offset and reversal, while ApproximateLinear and
 * ApproximateStep build a table from given points, and ShiftedPeriod rotates a table by a phase.
 * BuildRanges derives each range's span from calibration points, and AppendDacBlocks picks a range
 * for each sample and turns it into a 16-bit code rounded half to even through CurrencyRound.
 * TuningWord, PhaseWord and ReducePhase turn frequency and phase into device words. Input that
 * cannot be represented is raised as a result word.
 */
#include "driver/signalmath.h"

#include <cmath>
#include <algorithm>
#include <stdexcept>

#include "driver/objwords.h"

namespace sgx {
namespace {

// 10^n for n >= 0 by repeated squaring.
double Pow10(int n) {
    double result = 1.0, base = 10.0;
    // n = 5 (binary 101): result picks up 10 at bit 0 and 10^4 at bit 2, giving 10^5. A negative n
    // would turn into a huge unsigned exponent; RoundTo refuses those first.
    for (unsigned e = static_cast<unsigned>(n); e != 0; e >>= 1) {
        if (e & 1) result *= base;
        base *= base;
    }
    return result;
}

// The generator of one sample, before offset and reversal.
double Sample(const SignalBank& b, uint32_t type, uint32_t index, uint32_t n, double k) {
    const double i = static_cast<double>(index);
    const double N = static_cast<double>(n);
    const double p = i / N;
    const double A = b.amplitude;
    const double D = b.dutyFactor;
    // p is the sample's fraction of the period. For type 5 with N = 100, D = 0.5, A = 1: i = 10
    // gives 0.4, i = 40 gives 0.4, i = 60 gives -0.4 and i = 90 gives -0.4, a triangle.
    switch (type) {
    case 1:
        // Only the sine-based types 1, 2 and 11 are scaled by k; the square and ramp types use A
        // as it is.
        return std::sin((kTwoPi * i) / N) * (k * A);
    case 2: {
        const double s = std::sin((i * kTwoPi) / N);
        return s > 0.0 ? s * (k * A) : 0.0;
    }
    case 3:
        return p < D ? A : -A;
    case 4:
        return p < D ? A : 0.0;
    case 5:
    case 6: {
        const double s1 = (2.0 * A) / (N * D);
        if (p < D) return D / 2.0 > p ? i * s1 : (i - N * D) * (-s1);
        if (type == 6) return 0.0;
        const double s2 = (2.0 * A) / ((1.0 - D) * N);
        const double turn = (1.0 - D) / 2.0 + D;
        return turn > p ? (i - N * D) * (-s2) : (i - turn * N) * s2 - A;
    }
    case 7:
        if (p < D) return i * (A / (N * D));
        return (i - N * D) * (A / ((1.0 - D) * N)) - A;
    case 8:
        return p < D ? i * (A / (N * D)) : 0.0;
    case 9: {
        const double m = std::floor(N * D);
        if (p < D) return (i - m) * (-A / (N * D));
        return (i - m) * (-A / ((1.0 - D) * N));
    }
    case 10:
        return p < D ? (-A / (N * D)) * i + A : 0.0;
    case 11: {
        double sum = 0.0;
        // Harmonic j is order j + 1; the count stops at the shorter vector and at
        // kHarmonicsNumber, and phases are given in degrees.
        const size_t h = std::min<size_t>({b.harmonicAmplitudes.size(), b.harmonicPhases.size(), size_t{kHarmonicsNumber}});
        for (size_t j = 0; j < h; ++j) {
            const double order = static_cast<double>(j + 1);
            sum += std::sin((b.harmonicPhases[j] * kPi) / 180.0 + (order * 2.0 * kPi * i) / N) * b.harmonicAmplitudes[j];
        }
        return (k * A) * sum;
    }
    default:
        return 0.0;
    }
}

double Slope(const uint32_t* points, const double* values, uint32_t a, uint32_t b) {
    // Only equal points raise here; a decreasing pair wraps, so points 3 then 1 give d = 2^32 - 2
    // and a tiny slope.
    const uint32_t d = points[b] - points[a];  // deliberately unsigned
    if (d == 0) RaiseWord(kWordPointIndex);
    return (values[b] - values[a]) / static_cast<double>(d);
}

// The steps both point inputs share: the count, the index check, a full table, one value.
// Returns true when the table is complete.
bool StartTable(std::vector<double>& table, uint32_t n, const uint32_t* points, const double* values, uint32_t count) {
    table.clear();
    for (uint32_t k = 0; k < count; ++k)
        if (points[k] >= n) RaiseWord(kWordPointIndex);
    // With one value per sample the points are only range-checked, not used to place the values.
    if (count == n) {
        table.assign(values, values + n);
        return true;
    }
    if (count == 1) {
        table.assign(n, values[0]);
        return true;
    }
    // Returns false with an empty table, which the caller fills by appending in order.
    return false;
}

// c * 10^4 rounded to the nearest whole number, a tie to the even one, decided on the exact
// product: a rounded double product can land on an exact half (or leave it) and so hide on which
// side of the half-step c lies. |c| must be below 2^63 / 10^4.
int64_t FourDecimals(double c) {
    int exponent = 0;
    const double mantissa = std::frexp(std::fabs(c), &exponent);  // |c| = mantissa * 2^exponent
    // frexp gives a mantissa in [0.5, 1), so m is an integer below 2^53; c = 0.5 gives m = 2^52
    // and shift 53, and the product shifted down is 5000.
    const auto m = static_cast<uint64_t>(std::ldexp(mantissa, 53));  // exact: 53 bits
    const int shift = 53 - exponent;                                 // |c| = m / 2^shift
    const unsigned __int128 product = static_cast<unsigned __int128>(m) * 10000u;  // below 2^67
    uint64_t whole;
    if (shift <= 0) {
        whole = static_cast<uint64_t>(product << -shift);
    } else if (shift >= 69) {
        // The product is below 2^67, so a shift of 69 or more leaves less than a quarter.
        whole = 0;  // below a half
    } else {
        const unsigned __int128 one = static_cast<unsigned __int128>(1) << shift;
        const unsigned __int128 rest = product & (one - 1), half = one >> 1;
        whole = static_cast<uint64_t>(product >> shift);
        // A remainder of exactly half goes up only when whole is odd: 2.5 ticks stay 2 and 3.5
        // ticks become 4.
        if (rest > half || (rest == half && (whole & 1) != 0)) ++whole;
    }
    const auto signedWhole = static_cast<int64_t>(whole);
    return c < 0 ? -signedWhole : signedWhole;
}

}  // namespace

int64_t TruncToInt64(double x, uint32_t word) {
    const double t = std::trunc(x);
    // 2^63 is exact in double; every value below it in magnitude converts.
    if (!(t > -9223372036854775808.0 - 1.0 && t < 9223372036854775808.0)) RaiseWord(word);
    return static_cast<int64_t>(t);
}

void Generate(SignalBank& bank, uint32_t n, int useEffectiveFlag) {
    const uint32_t type = static_cast<uint32_t>(bank.signalType);
    // The user data type keeps the samples loaded by the approximation calls.
    if (type == kUserDataType) return;
    if (type > kHighestSignalType) RaiseWord(kWordIndex);
    // k is sqrt 2 unless the flag is set and effectiveVoltage is 0.
    const double k = useEffectiveFlag ? (bank.effectiveVoltage ? kSqrt2 : 1.0) : kSqrt2;
    std::vector<double> table;
    table.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        if (type == 0) {
            // Type 0 gives zeros with no offset or reversal applied.
            table.push_back(0.0);
            continue;
        }
        double y = Sample(bank, type, i, n, k);
        // The slopes of the ramp types divide by N*D and (1-D)*N; a duty factor of 0 or 1 makes one
        // of them infinite, which is harmless where that part of the period is empty. A sample that
        // the formulas really leave infinite or undefined is refused.
        if (type >= 5 && type <= 10 && !std::isfinite(y)) RaiseWord(kWordInvalidParam);
        y += bank.offset;
        if (bank.reverse) y = -y;
        table.push_back(y);
    }
    // The samples are replaced only after every one has been computed, so a raise leaves the
    // previous table intact.
    bank.samples = std::move(table);
}

double RoundTo(double x, int n) {
    if (n < 0) throw std::invalid_argument("RoundTo: negative digit count");
    const double t = std::trunc(x);
    const double f = x - t;
    if (f == 0.0) return t;
    const double y = f * Pow10(n);
    double u = std::trunc(y);
    const double r = y - u;
    // Only a remainder beyond one half rounds away from zero: RoundTo(1.25, 1) gives y = 2.5, r =
    // 0.5 and so 1.2.
    if (r > 0.5) u += 1.0;
    if (r < -0.5) u -= 1.0;
    return t + u * (1.0 / Pow10(n));
}

void ApproximateLinear(std::vector<double>& table, uint32_t n, const uint32_t* points, const double* values,
                       uint32_t count) {
    if (count == 0) RaiseWord(kWordPointIndex);
    if (StartTable(table, n, points, values, count)) return;
    auto run = [&](uint32_t from, uint32_t to, double start, double slope) {
        double v = start;
        for (uint32_t i = from; i < to; ++i) {
            table.push_back(v);
            v += slope;
        }
    };
    const double lead = Slope(points, values, 0, 1);
    // count is at least 2 here, so the slope of the first two points exists; the run before
    // points[0] is extrapolated back along it. n = 10, points {2, 5}, values {4, 10}: slope 2
    // gives 0, 2, then 4, 6, 8, then 10 up to 18.
    run(0, points[0], values[0] - static_cast<double>(points[0]) * lead, lead);
    for (uint32_t k = 0; k + 1 < count; ++k) run(points[k], points[k + 1], values[k], Slope(points, values, k, k + 1));
    // The tail after the last point continues along the slope of the last two points.
    run(points[count - 1], n, values[count - 1], Slope(points, values, count - 2, count - 1));
}

void ApproximateStep(std::vector<double>& table, uint32_t n, const uint32_t* points, const double* values,
                     uint32_t count) {
    if (count == 0) RaiseWord(kWordPointIndex);
    if (StartTable(table, n, points, values, count)) return;
    auto hold = [&](uint32_t from, uint32_t to, double v) {
        for (uint32_t i = from; i < to; ++i) table.push_back(v);
    };
    const double lead = Slope(points, values, 0, 1);
    // The lead-in uses the same extrapolated start as the linear case, then holds it; the example
    // above gives 0, 0, 4, 4, 4 and 10 five times.
    hold(0, points[0], values[0] - static_cast<double>(points[0]) * lead);
    for (uint32_t k = 0; k + 1 < count; ++k) hold(points[k], points[k + 1], values[k]);
    hold(points[count - 1], n, values[count - 1]);
}

uint32_t TimeToIndex(double time, double period, uint32_t n) {
    // n = 1000, period 0.02 and time 0.005 give x = 250.
    const double x = (static_cast<double>(n) * time) / period;
    if (!std::isfinite(x)) return 0xFFFFFFFFu;
    const double r = std::trunc(RoundTo(x, 0));
    // 0xFFFFFFFF is returned for a non-finite x or one outside the uint32 range, including
    // negative times.
    if (!(r >= 0.0 && r < 4294967296.0)) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(r);
}

std::vector<double> ShiftedPeriod(const std::vector<double>& table, uint32_t n, double phase, uint32_t nMax) {
    const size_t s = table.size();
    if (s == 0 || nMax == 0) return {};
    const double v = std::trunc((static_cast<double>(n) * phase) / 360.0);
    if (!std::isfinite(v)) RaiseWord(kWordInvalidParam);
    double r = std::fmod(v, static_cast<double>(s));
    // fmod keeps the sign of v, so a negative shift is moved into [0, s): s = n = 100 and phase
    // -90 give v = -25 and start 75.
    if (r < 0.0) r += static_cast<double>(s);
    const size_t start = static_cast<size_t>(r) % s;
    // At most one period is returned, cut to nMax values.
    const size_t count = std::min<size_t>(s, nMax);
    std::vector<double> out;
    out.reserve(count);
    for (size_t j = 0; j < count; ++j) out.push_back(table[(start + j) % s]);
    return out;
}

double ValueFromCode(const _SG_CalibrationPoint* points, uint32_t r, double code) {
    const _SG_CalibrationPoint& a = points[r * kPointsPerRange];
    const _SG_CalibrationPoint& b = points[r * kPointsPerRange + 4];
    const double c1 = static_cast<double>(a.nCode), c5 = static_cast<double>(b.nCode);
    // Equal codes at both ends would divide by zero, so the first point's value is used alone.
    if (c5 == c1) return a.dValue;
    // Straight line through the range's first point and the point at offset 4, evaluated at code.
    return a.dValue + ((b.dValue - a.dValue) * (code - c1)) / (c5 - c1);
}

std::vector<OutputRange> BuildRanges(const _SG_CalibrationPoint* points) {
    std::vector<OutputRange> ranges;
    for (uint32_t r = 0; r < kRangesNumber; ++r)
        ranges.push_back(OutputRange{kRangeCodes[r], ValueFromCode(points, r, 65535.0), ValueFromCode(points, r, 0.0)});
    return ranges;
}

uint32_t SelectRange(const std::vector<OutputRange>& ranges, double x) {
    for (uint32_t r = 0; r < ranges.size(); ++r) {
        // The first match wins, so the order of the ranges decides: a value of 0 or more needs a
        // high above it, a negative value a low below it.
        if (x >= 0.0 ? ranges[r].dValueHigh > x : ranges[r].dValueLow < x) return r;
    }
    RaiseWord(kWordInvalidParam);  // also for a value that is not a number
}

int64_t CurrencyRound(double c) {
    // The currency type holds +-922337203685477.5807.
    if (!(std::fabs(c) < 922337203685477.0)) RaiseWord(kWordOverflow);
    const int64_t cy = FourDecimals(c);
    int64_t q = cy / 10000;
    const int64_t r = cy % 10000;
    const int64_t ar = r < 0 ? -r : r;
    // Ties go to the even neighbour on both signs: 2.5 gives 2, 3.5 gives 4, -2.5 gives -2.
    if (ar > 5000 || (ar == 5000 && (q & 1) != 0)) q += cy < 0 ? -1 : 1;
    return q;
}

int64_t ScaledCode(double x, const OutputRange& range) {
    const double hi = range.dValueHigh, lo = range.dValueLow;
    // lo = -10, hi = 10, x = 0 gives 32767.5, which rounds to 32768 because 32767 is odd.
    const double c = hi == lo ? 0.0 : (65535.0 * (x - lo)) / (hi - lo);
    return CurrencyRound(c);
}

uint32_t DacCode(double x, const OutputRange& range) {
    const int64_t code = ScaledCode(x, range);
    if (code < 0 || code > 65535) RaiseWord(kWordOverflow);
    return static_cast<uint32_t>(code);
}

void AppendDacBlocks(std::vector<CMD::DacBlock>& blocks, const std::vector<double>& samples, uint32_t n,
                     const std::vector<OutputRange>& ranges, uint32_t target) {
    // Only whole blocks are built: a tail of n shorter than kSamplesPerBlock is left out, and
    // samples past the table's end are sent as 0.
    for (uint32_t b = 0; b < n / kSamplesPerBlock; ++b) {
        CMD::DacBlock block;
        block.nTarget = target;
        block.nBlock = b;
        for (uint32_t k = 0; k < kSamplesPerBlock; ++k) {
            const size_t i = static_cast<size_t>(b) * kSamplesPerBlock + k;
            const double x = i < samples.size() ? samples[i] : 0.0;
            const OutputRange& range = ranges[SelectRange(ranges, x)];
            block.aEntries[k].nRangeCode = range.nRangeCode;
            block.aEntries[k].nCode = DacCode(x, range);
        }
        blocks.push_back(block);
    }
}

uint32_t TuningWord(uint32_t crystal, double frequency) {
    // A zero crystal is refused before the division; a non-finite word is refused by TruncToInt64
    // with kWordFrequency.
    if (crystal == 0) RaiseWord(kWordFrequency);
    const double word = (137438953472.0 / static_cast<double>(crystal)) * frequency;
    return static_cast<uint32_t>(static_cast<uint64_t>(TruncToInt64(word, kWordFrequency)));
}

// The phase is in degrees; a non-finite word raises kWordInvalidParam.
int64_t PhaseWord(double phase) { return TruncToInt64((34359738368.0 * phase) / 360.0, kWordInvalidParam); }

double ReducePhase(double phase) {
    if (!std::isfinite(phase)) RaiseWord(kWordInvalidParam);
    // Phases above 360 land in (0, 360]: 720 gives 360 and 450 gives 90.
    if (phase > 360.0) {
        const double r = std::fmod(phase, 360.0);
        return r == 0.0 ? 360.0 : r;
    }
    if (phase < 0.0) {
        // Negative phases land in [0, 360): -90 gives 270 and -360 gives 0; values from 0 to 360
        // pass unchanged.
        const double r = std::fmod(phase, 360.0);
        return r == 0.0 ? 0.0 : r + 360.0;
    }
    return phase;
}

}  // namespace sgx
