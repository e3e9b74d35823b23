// The driver's signal numbers as pure functions: waveforms, point inputs, RoundTo, ranges and DAC
// codes, blocks, DDS words and phase reduction. Expected values come from the signal tables of
// the driver's documentation, not from the code.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iomanip>
#include <string>
#include <limits>
#include <stdexcept>
#include <vector>

#include "driver/objwords.h"
#include "driver/signalmath.h"

namespace {

using namespace sgx;
using Samples = std::vector<double>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

uint32_t WordOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const SgError& e) {
        return e.word;
    }
    return 0;
}

SignalBank Bank(int type, double a = 4.0, double d = 0.5) {
    SignalBank b;
    b.signalType = type;
    b.amplitude = a;
    b.dutyFactor = d;
    return b;
}

Samples Gen(SignalBank b, uint32_t n, int useFlag = 1) {
    Generate(b, n, useFlag);
    return b.samples;
}

TEST(Waveforms, ShapesAtEightSamples) {
    struct Case {
        int type;
        Samples expected;
    } cases[] = {
        {3, {4, 4, 4, 4, -4, -4, -4, -4}}, {4, {4, 4, 4, 4, 0, 0, 0, 0}},
        {5, {0, 2, 4, 2, 0, -2, -4, -2}},  {6, {0, 2, 4, 2, 0, 0, 0, 0}},
        {7, {0, 1, 2, 3, -4, -3, -2, -1}}, {8, {0, 1, 2, 3, 0, 0, 0, 0}},
        {9, {4, 3, 2, 1, 0, -1, -2, -3}},  {10, {4, 3, 2, 1, 0, 0, 0, 0}},
        {0, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(Gen(Bank(c.type), 8), c.expected) << "type " << c.type;
}

TEST(Waveforms, OffsetAndReversal) {
    SignalBank pulse = Bank(4);
    pulse.offset = 5;
    pulse.reverse = 1;
    EXPECT_EQ(Gen(pulse, 8), (Samples{-9, -9, -9, -9, -5, -5, -5, -5}));  // the offset is reversed too
    SignalBank zero = pulse;
    zero.signalType = 0;
    for (double v : Gen(zero, 8)) {
        EXPECT_EQ(v, 0.0);
        EXPECT_FALSE(std::signbit(v));
    }
    EXPECT_EQ(Gen(Bank(3, 7.0), 4), (Samples{7, 7, -7, -7}));  // p = 0.5 is not below D
}

TEST(Waveforms, SineScaleFollowsTheFlagOnlyForTheReader) {
    SignalBank sine = Bank(1, 10.0);
    const double s2 = std::sqrt(2.0);
    struct Case {
        int flag, useFlag;
        double k;
    } cases[] = {{1, 1, s2}, {0, 1, 1.0}, {0, 0, s2}, {1, 0, s2}};
    for (const Case& c : cases) {
        sine.effectiveVoltage = c.flag;
        const Samples s = Gen(sine, 4, c.useFlag);
        ASSERT_EQ(s.size(), 4u);
        EXPECT_EQ(s[0], 0.0);
        EXPECT_DOUBLE_EQ(s[1], 10.0 * c.k);
        EXPECT_NEAR(s[2], 0.0, 1e-14 * c.k);
        EXPECT_GT(s[2], 0.0);  // sin(pi) is a little above 0
        EXPECT_DOUBLE_EQ(s[3], -10.0 * c.k);
    }
    const Samples half = Gen(Bank(2, 10.0), 4);
    EXPECT_GT(half[2], 0.0);
    EXPECT_LT(half[2], 1e-14);
    EXPECT_EQ(half[3], 0.0);
}

TEST(Waveforms, SineOfAPeriodMatchesTheFormula) {
    const Samples s = Gen(Bank(1, 57.735), 1024, 0);
    for (uint32_t i = 0; i < 1024; ++i) {
        const double expected = std::sqrt(2.0) * 57.735 * std::sin(2.0 * M_PI * i / 1024.0);
        EXPECT_NEAR(s[i], expected, 1e-12 * 57.735 * 1.5) << i;
    }
}

TEST(Waveforms, HarmonicSums) {
    SignalBank h = Bank(11, 3.0);
    h.offset = 1.5;
    for (double v : Gen(h, 16)) EXPECT_EQ(v, 1.5);  // no harmonic at all
    h.offset = 0;
    h.harmonicAmplitudes[0] = 1.0;
    const Samples one = Gen(h, 64), sine = Gen(Bank(1, 3.0), 64);
    for (size_t i = 0; i < 64; ++i) EXPECT_NEAR(one[i], sine[i], 1e-12 * 3.0) << i;
    // The second harmonic at 90 degrees: cos(2x).
    h.harmonicAmplitudes[0] = 0;
    h.harmonicAmplitudes[1] = 2.0;
    h.harmonicPhases[1] = 90.0;
    h.effectiveVoltage = 0;
    const Samples two = Gen(h, 64);
    for (size_t i = 0; i < 64; ++i) EXPECT_NEAR(two[i], 6.0 * std::cos(4.0 * M_PI * i / 64.0), 1e-12 * 6) << i;
}

TEST(Waveforms, RefusedTypesAndDutyFactorsLeaveTheTable) {
    struct Case {
        int type;
        double duty;
        uint32_t word;
    } cases[] = {
        {13, 0.5, 0x0003000A}, {99, 0.5, 0x0003000A}, {static_cast<int>(0x80000000u), 0.5, 0x0003000A},
        {-1, 0.5, 0x0003000A},
        // Where a ramp's formula is really left infinite or undefined: a duty factor that is not a
        // number, and one so small that N*D makes the slope overflow (0 * inf at the first sample).
        {5, kNaN, 0x00000009}, {7, kNaN, 0x00000009}, {9, kNaN, 0x00000009},
        {6, 5e-324, 0x00000009}, {8, 5e-324, 0x00000009}, {10, 5e-324, 0x00000009},
    };
    for (const Case& c : cases) {
        SignalBank b = Bank(c.type, 4.0, c.duty);
        b.samples = {1, 2, 3};
        EXPECT_EQ(WordOf([&] { Generate(b, 8, 1); }), c.word) << c.type << " " << c.duty;
        EXPECT_EQ(b.samples, (Samples{1, 2, 3}));
    }
    // An infinite amplitude leaves a ramp infinite.
    SignalBank infinite = Bank(7, kInf, 0.5);
    EXPECT_EQ(WordOf([&] { Generate(infinite, 8, 1); }), 0x00000009u);
    // A square or pulse has no slope: every duty factor gives samples.
    EXPECT_EQ(Gen(Bank(3, 2.0, 1.0), 4), (Samples{2, 2, 2, 2}));
    EXPECT_EQ(Gen(Bank(4, 2.0, 0.0), 4), (Samples{0, 0, 0, 0}));
    SignalBank user = Bank(12);
    user.samples = {7, 8};
    EXPECT_EQ(Gen(user, 8), (Samples{7, 8}));  // user data stay as they are
}

// Asymmetric duty factors at N = 10 (no power of two), A = 6: the generators worked out by hand in
// exact fractions. D and 1 - D give different periods; D outside (0, 1) and the ends 0 and 1
// give finite samples because the infinite slope belongs to an empty part of the period.
TEST(Waveforms, RampsAtAnyDutyFactor) {
    struct Case {
        int type;
        double duty;
        Samples expected;
    } cases[] = {
        {5, 0.3, {0.0, 4.0, 4.0, 0.0, -1.7142857142857142, -3.4285714285714284, -5.142857142857143, -5.142857142857143, -3.4285714285714284, -1.7142857142857142}},
        {6, 0.3, {0.0, 4.0, 4.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}},
        {7, 0.3, {0.0, 2.0, 4.0, -6.0, -5.142857142857143, -4.285714285714286, -3.4285714285714284, -2.5714285714285716, -1.7142857142857142, -0.8571428571428571}},
        {8, 0.3, {0.0, 2.0, 4.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}},
        {9, 0.3, {6.0, 4.0, 2.0, 0.0, -0.8571428571428571, -1.7142857142857142, -2.5714285714285716, -3.4285714285714284, -4.285714285714286, -5.142857142857143}},
        {10, 0.3, {6.0, 4.0, 2.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}},
        {5, 0.7, {0.0, 1.7142857142857142, 3.4285714285714284, 5.142857142857143, 5.142857142857143, 3.4285714285714284, 1.7142857142857142, 0.0, -4.0, -4.0}},
        {6, 0.7, {0.0, 1.7142857142857142, 3.4285714285714284, 5.142857142857143, 5.142857142857143, 3.4285714285714284, 1.7142857142857142, 0.0, 0.0, 0.0}},
        {7, 0.7, {0.0, 0.8571428571428571, 1.7142857142857142, 2.5714285714285716, 3.4285714285714284, 4.285714285714286, 5.142857142857143, -6.0, -4.0, -2.0}},
        {8, 0.7, {0.0, 0.8571428571428571, 1.7142857142857142, 2.5714285714285716, 3.4285714285714284, 4.285714285714286, 5.142857142857143, 0.0, 0.0, 0.0}},
        {9, 0.7, {6.0, 5.142857142857143, 4.285714285714286, 3.4285714285714284, 2.5714285714285716, 1.7142857142857142, 0.8571428571428571, 0.0, -2.0, -4.0}},
        {10, 0.7, {6.0, 5.142857142857143, 4.285714285714286, 3.4285714285714284, 2.5714285714285716, 1.7142857142857142, 0.8571428571428571, 0.0, 0.0, 0.0}},
        {5, 1.5, {0.0, 0.8, 1.6, 2.4, 3.2, 4.0, 4.8, 5.6, 5.6, 4.8}},
        {6, 1.5, {0.0, 0.8, 1.6, 2.4, 3.2, 4.0, 4.8, 5.6, 5.6, 4.8}},
        {7, 1.5, {0.0, 0.4, 0.8, 1.2, 1.6, 2.0, 2.4, 2.8, 3.2, 3.6}},
        {8, 1.5, {0.0, 0.4, 0.8, 1.2, 1.6, 2.0, 2.4, 2.8, 3.2, 3.6}},
        {9, 1.5, {6.0, 5.6, 5.2, 4.8, 4.4, 4.0, 3.6, 3.2, 2.8, 2.4}},
        {10, 1.5, {6.0, 5.6, 5.2, 4.8, 4.4, 4.0, 3.6, 3.2, 2.8, 2.4}},
        {5, -0.5, {-4.0, -4.8, -5.6, -5.6, -4.8, -4.0, -3.2, -2.4, -1.6, -0.8}},
        {6, -0.5, {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}},
        {7, -0.5, {-4.0, -3.6, -3.2, -2.8, -2.4, -2.0, -1.6, -1.2, -0.8, -0.4}},
        {8, -0.5, {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}},
        {9, -0.5, {-2.0, -2.4, -2.8, -3.2, -3.6, -4.0, -4.4, -4.8, -5.2, -5.6}},
        {10, -0.5, {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}},
        {5, 0, {0.0, -1.2, -2.4, -3.6, -4.8, -6.0, -4.8, -3.6, -2.4, -1.2}},
        {6, 0, {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}},
        {7, 0, {-6.0, -5.4, -4.8, -4.2, -3.6, -3.0, -2.4, -1.8, -1.2, -0.6}},
        {8, 0, {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}},
        {9, 0, {0.0, -0.6, -1.2, -1.8, -2.4, -3.0, -3.6, -4.2, -4.8, -5.4}},
        {10, 0, {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}},
        {5, 1, {0.0, 1.2, 2.4, 3.6, 4.8, 6.0, 4.8, 3.6, 2.4, 1.2}},
        {6, 1, {0.0, 1.2, 2.4, 3.6, 4.8, 6.0, 4.8, 3.6, 2.4, 1.2}},
        {7, 1, {0.0, 0.6, 1.2, 1.8, 2.4, 3.0, 3.6, 4.2, 4.8, 5.4}},
        {8, 1, {0.0, 0.6, 1.2, 1.8, 2.4, 3.0, 3.6, 4.2, 4.8, 5.4}},
        {9, 1, {6.0, 5.4, 4.8, 4.2, 3.6, 3.0, 2.4, 1.8, 1.2, 0.6}},
        {10, 1, {6.0, 5.4, 4.8, 4.2, 3.6, 3.0, 2.4, 1.8, 1.2, 0.6}},
    };
    for (const Case& c : cases) {
        const Samples got = Gen(Bank(c.type, 6.0, c.duty), 10);
        ASSERT_EQ(got.size(), 10u);
        for (size_t i = 0; i < 10; ++i)
            EXPECT_NEAR(got[i], c.expected[i], 1e-12) << "type " << c.type << " D " << c.duty << " i " << i;
    }
    // Type 9 crosses zero at floor(N*D) = 3 for N*D = 3.5: 36/7, 24/7, 12/7, 0, then -12/13 per sample.
    const Samples falling = Gen(Bank(9, 6.0, 0.35), 10);
    const double expected[] = {36.0 / 7, 24.0 / 7, 12.0 / 7, 0, -12.0 / 13, -24.0 / 13, -36.0 / 13, -48.0 / 13, -60.0 / 13, -72.0 / 13};
    ASSERT_EQ(falling.size(), 10u);
    for (size_t i = 0; i < 10; ++i) EXPECT_NEAR(falling[i], expected[i], 1e-12) << i;
}

TEST(RoundToTest, HalvesGoTowardZero) {
    struct Case {
        double x;
        int n;
        double expected;
    } cases[] = {{2.5, 0, 2},  {2.51, 0, 3}, {-2.5, 0, -2}, {-2.6, 0, -3}, {0.5, 0, 0},
                 {-0.5, 0, 0}, {3.5, 0, 3},  {1.25, 1, 1.2}, {7.0, 0, 7},   {999.5000000000001, 0, 1000}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(RoundTo(c.x, c.n), c.expected) << c.x << " " << c.n;
    EXPECT_THROW(RoundTo(1.0, -1), std::invalid_argument);
}

TEST(PointInputs, LinearAndStep) {
    const uint32_t points[] = {2, 6};
    const double values[] = {0, 4};
    Samples t;
    ApproximateLinear(t, 8, points, values, 2);
    EXPECT_EQ(t, (Samples{-2, -1, 0, 1, 2, 3, 4, 5}));
    ApproximateStep(t, 8, points, values, 2);
    EXPECT_EQ(t, (Samples{-2, -2, 0, 0, 0, 0, 4, 4}));
    const uint32_t one[] = {3};
    const double v1[] = {2.5};
    ApproximateLinear(t, 4, one, v1, 1);
    EXPECT_EQ(t, (Samples{2.5, 2.5, 2.5, 2.5}));
}

TEST(PointInputs, CountOfNCopiesTheValues) {
    const uint32_t points[] = {3, 3, 1, 0};  // not looked at beyond the index check
    const double values[] = {1, 2, 3, 4};
    Samples t;
    ApproximateLinear(t, 4, points, values, 4);
    EXPECT_EQ(t, (Samples{1, 2, 3, 4}));
}

TEST(PointInputs, Refusals) {
    const double values[] = {0, 1, 2, 3};
    Samples t = {5, 5};
    // No points at all: nothing changes.
    EXPECT_EQ(WordOf([&] { ApproximateLinear(t, 8, nullptr, values, 0); }), 0x00030009u);
    EXPECT_EQ(WordOf([&] { ApproximateStep(t, 8, nullptr, values, 0); }), 0x00030009u);
    EXPECT_EQ(t, (Samples{5, 5}));
    // An index of N or more: the table is left empty.
    const uint32_t beyond[] = {1, 8};
    EXPECT_EQ(WordOf([&] { ApproximateLinear(t, 8, beyond, values, 2); }), 0x00030009u);
    EXPECT_TRUE(t.empty());
    // Equal neighbours: linear fails with the samples built so far; step allows them.
    const uint32_t equal[] = {2, 4, 4, 6};
    EXPECT_EQ(WordOf([&] { ApproximateLinear(t, 8, equal, values, 4); }), 0x00030009u);
    EXPECT_EQ(t, (Samples{-1, -0.5, 0, 0.5}));
    ApproximateStep(t, 8, equal, values, 4);
    EXPECT_EQ(t, (Samples{-1, -1, 0, 0, 2, 2, 3, 3}));
    const uint32_t same[] = {3, 3};
    EXPECT_EQ(WordOf([&] { ApproximateStep(t, 8, same, values, 2); }), 0x00030009u);
    // Points falling back give no samples for their segment: the table is not a period long.
    const uint32_t down[] = {4, 2};
    ApproximateStep(t, 8, down, values, 2);
    EXPECT_NE(t.size(), 8u);
}

TEST(PointInputs, TimesToIndices) {
    EXPECT_EQ(TimeToIndex(0.005, 0.02, 8), 2u);
    EXPECT_EQ(TimeToIndex(0.00375, 0.02, 8), 1u);     // 1.5 rounds toward zero
    EXPECT_EQ(TimeToIndex(0.01999, 0.02, 1000), 1000u);  // 999.5000000000001 rounds up: beyond the period
    EXPECT_EQ(TimeToIndex(kNaN, 0.02, 8), 0xFFFFFFFFu);
    EXPECT_EQ(TimeToIndex(-0.01, 0.02, 8), 0xFFFFFFFFu);
    EXPECT_EQ(TimeToIndex(1e300, 0.02, 8), 0xFFFFFFFFu);
}

TEST(OutputData, StartsAtThePhaseAngle) {
    const Samples t = {0, 1, 2, 3};
    EXPECT_EQ(ShiftedPeriod(t, 4, 90, 100), (Samples{1, 2, 3, 0}));
    EXPECT_EQ(ShiftedPeriod(t, 4, 360, 100), (Samples{0, 1, 2, 3}));
    EXPECT_EQ(ShiftedPeriod(t, 4, -90, 100), (Samples{3, 0, 1, 2}));  // a loaded phase is not reduced
    EXPECT_EQ(ShiftedPeriod(t, 4, 180, 3), (Samples{2, 3, 0}));
    EXPECT_EQ(ShiftedPeriod({7, 8}, 4, 90, 100), (Samples{8, 7}));  // start reduced modulo the table
    EXPECT_TRUE(ShiftedPeriod({}, 4, 90, 100).empty());
    EXPECT_EQ(WordOf([&] { ShiftedPeriod(t, 4, kInf, 4); }), 0x00000009u);
}

// The fifteen points of an output whose ranges run from -v to +v (codes 0 and 65535).
std::vector<_SG_CalibrationPoint> Points(double v0, double v1, double v2) {
    std::vector<_SG_CalibrationPoint> p(15);
    const double v[] = {v0, v1, v2};
    for (int r = 0; r < 3; ++r) {
        p[r * 5] = {kRangeCodes[r], 0, -v[r]};
        p[r * 5 + 4] = {kRangeCodes[r], 65535, v[r]};
        p[r * 5 + 2] = {kRangeCodes[r], 1, 12345.0};  // the middle points take no part
    }
    return p;
}

TEST(Ranges, FromTheFirstAndFifthPoints) {
    const auto ranges = BuildRanges(Points(1, 10, 50).data());
    ASSERT_EQ(ranges.size(), 3u);
    EXPECT_EQ(ranges[1].nRangeCode, 0xA0u);
    EXPECT_EQ(ranges[2].dValueHigh, 50.0);
    EXPECT_EQ(ranges[2].dValueLow, -50.0);
    // C5 below C1 is a line all the same (codes widened before they are subtracted).
    std::vector<_SG_CalibrationPoint> inv = Points(1, 10, 50);
    inv[0] = {0xC0, 65535, -1};
    inv[4] = {0xC0, 0, 1};
    EXPECT_EQ(ValueFromCode(inv.data(), 0, 65535), -1.0);
    EXPECT_EQ(ValueFromCode(inv.data(), 0, 0), 1.0);
    inv[4].nCode = 65535;
    EXPECT_EQ(ValueFromCode(inv.data(), 0, 3), -1.0);  // equal codes: the first point's value
}

TEST(Ranges, Choice) {
    const auto r = BuildRanges(Points(1, 10, 50).data());
    struct Case {
        double x;
        uint32_t range;
    } cases[] = {{0.0, 0}, {-0.0, 0}, {0.999, 0}, {1.0, 1}, {-1.0, 1}, {-0.5, 0}, {49.9, 2}, {-10.0, 2}};
    for (const Case& c : cases) EXPECT_EQ(SelectRange(r, c.x), c.range) << c.x;
    for (double x : {50.0, -50.0, 1e9, kNaN, kInf, -kInf}) EXPECT_EQ(WordOf([&] { SelectRange(r, x); }), 0x00000009u) << x;
}

TEST(DacCodes, OneVoltRange) {
    const OutputRange range{0xC0, 1.0, -1.0};
    EXPECT_EQ(DacCode(0.0, range), 32768u);  // 32767.5, to the even neighbour
    EXPECT_EQ(DacCode(0.5, range), 49151u);
    EXPECT_EQ(DacCode(-0.5, range), 16384u);
    EXPECT_EQ(DacCode(-1.0, range), 0u);
    EXPECT_EQ(DacCode(1.0, range), 65535u);
    EXPECT_EQ(WordOf([&] { DacCode(-1.00002, range); }), 0x000B0009u);  // below code 0
    EXPECT_EQ(WordOf([&] { DacCode(1.00002, range); }), 0x000B0009u);   // above 65535
    const OutputRange flat{0xA0, 3.0, 3.0};
    EXPECT_EQ(DacCode(2.9, flat), 0u);
    EXPECT_EQ(DacCode(-7.0, flat), 0u);
}

TEST(DacCodes, TwoStageRounding) {
    struct Case {
        double c;
        int64_t expected;
    } cases[] = {{2.5, 2},  {3.5, 4},   {2.25, 2},  {2.50004, 2}, {3.49996, 4}, {-2.5, -2},
                 {-3.5, -4}, {2.50006, 3}, {65534.5, 65534}, {65535.49996, 65536}};
    for (const Case& k : cases) EXPECT_EQ(CurrencyRound(k.c), k.expected) << k.c;
    for (double c : {9.3e14, -9.3e14, kNaN, kInf}) EXPECT_EQ(WordOf([&] { CurrencyRound(c); }), 0x000B0009u) << c;
}

// The rule worked in decimal digits: the double's exact decimal expansion (every double has a
// finite one, which printf writes in full), rounded to four decimals by its digits, then to a
// whole number, each a tie to the even neighbour.
int64_t OracleRound(double c) {
    char text[1200];
    std::snprintf(text, sizeof text, "%.1100f", std::fabs(c));
    const std::string digits(text);
    const size_t point = digits.find('.');
    // Round a decimal (integer part, fraction digits) to `keep` fraction digits, ties to even.
    auto round = [](std::string whole, std::string fraction, size_t keep) {
        std::string kept = whole + fraction.substr(0, keep);
        const std::string rest = fraction.substr(keep);
        const size_t firstNonZero = rest.find_first_not_of('0', 1);
        const bool aboveHalf = rest[0] > '5' || (rest[0] == '5' && firstNonZero != std::string::npos);
        const bool isHalf = rest[0] == '5' && firstNonZero == std::string::npos;
        const bool odd = (kept.back() - '0') % 2 != 0;
        if (aboveHalf || (isHalf && odd)) {
            size_t i = kept.size();
            while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
            if (i == 0) kept.insert(kept.begin(), '1');
            else ++kept[i - 1];
        }
        return kept;  // the digits of value * 10^keep
    };
    const std::string four = round(digits.substr(0, point), digits.substr(point + 1), 4);
    const std::string whole = round(four.substr(0, four.size() - 4), four.substr(four.size() - 4) + "0", 0);
    const int64_t magnitude = std::stoll(whole);
    return c < 0 ? -magnitude : magnitude;
}

TEST(DacCodes, ExactNearTiesAgreeWithTheDecimalRule) {
    // The scaled value lies just above or below a half-step: c * 10^4 in double lands on an exact
    // half and must not decide the first rounding.
    struct Case {
        double c;
        int64_t expected;
    } cases[] = {
        {15370.500050000000556, 15371},  // 15370.5001 -> 15371
        {2163.49994999999989, 2163},     // 2163.4999 -> 2163
        {-15370.500050000000556, -15371},
        {-2163.49994999999989, -2163},
        {2.5, 2}, {3.5, 4}, {2.25, 2},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(OracleRound(k.c), k.expected) << std::setprecision(20) << k.c;
        EXPECT_EQ(CurrencyRound(k.c), k.expected) << std::setprecision(20) << k.c;
    }
    // Every double around the half-steps of the four-decimal grid over the DAC scale.
    for (int64_t whole = 0; whole <= 65535; whole += 97) {
        for (double step : {0.49995, 0.50005, 0.00005, 0.99995, 0.5}) {
            double c = static_cast<double>(whole) + step;
            for (int k = 0; k < 8; ++k) c = std::nextafter(c, 0.0);
            for (int k = 0; k < 16; ++k, c = std::nextafter(c, 1e9))
                ASSERT_EQ(CurrencyRound(c), OracleRound(c)) << std::setprecision(20) << c;
        }
    }
}

TEST(DacCodes, SineCodesMatchAnOracleAlsoInTheHalfBand) {
    const auto ranges = BuildRanges(Points(100, 300, 600).data());
    int band = 0;
    for (double a : {57.735, 100.0, 220.0, 219.99, 33.3}) {
        const Samples s = Gen(Bank(1, a), 1024, 0);
        for (double x : s) {
            const OutputRange& r = ranges[SelectRange(ranges, x)];
            const double c = (65535.0 * (x - r.dValueLow)) / (r.dValueHigh - r.dValueLow);
            const double frac = c - std::floor(c);
            if (std::fabs(frac - 0.5) < 0.00005 && std::fabs(frac - 0.5) > 0) ++band;
            EXPECT_EQ(static_cast<int64_t>(DacCode(x, r)), OracleRound(c)) << a << " " << x;
        }
    }
    EXPECT_GT(band, 0) << "no sample fell into the band where one-stage rounding differs";
}

TEST(DacCodes, BlocksOfAPeriod) {
    const auto ranges = BuildRanges(Points(1, 10, 50).data());
    std::vector<CMD::DacBlock> blocks;
    Samples s(1000, 0.25);
    s[17] = 5.0;
    AppendDacBlocks(blocks, s, 1000, ranges, 5);
    ASSERT_EQ(blocks.size(), 62u);  // 992 samples: the tail of 8 is not sent
    EXPECT_EQ(blocks[61].nBlock, 61u);
    EXPECT_EQ(blocks[0].nTarget, 5u);
    EXPECT_EQ(blocks[1].aEntries[1].nRangeCode, 0xA0u);
    EXPECT_EQ(blocks[1].aEntries[1].nCode, DacCode(5.0, ranges[1]));
    EXPECT_EQ(blocks[1].aEntries[0].nRangeCode, 0xC0u);
    blocks.clear();
    AppendDacBlocks(blocks, Samples(3, 0.0), 1024, ranges, 0);  // missing samples are 0.0
    ASSERT_EQ(blocks.size(), 64u);
    EXPECT_EQ(blocks[63].aEntries[15].nCode, 32768u);
    // A sample without a range ends the period; the blocks before it stay.
    blocks.clear();
    s[40] = kNaN;
    EXPECT_EQ(WordOf([&] { AppendDacBlocks(blocks, s, 1000, ranges, 0); }), 0x00000009u);
    EXPECT_EQ(blocks.size(), 2u);
}

TEST(Dds, TuningWords) {
    EXPECT_EQ(TuningWord(134217728, 50.0), 51200u);
    EXPECT_EQ(TuningWord(134217728, 60.0), 61440u);
    EXPECT_EQ(TuningWord(100000000, 50.0), 68719u);
    EXPECT_EQ(TuningWord(134217728, 0.0), 0u);
    EXPECT_EQ(TuningWord(134217728, -50.0), 0xFFFF3800u);  // the low 32 bits of -51200
    for (double f : {kNaN, kInf, 1e30}) EXPECT_EQ(WordOf([&] { TuningWord(134217728, f); }), 0x00080009u) << f;
    EXPECT_EQ(WordOf([] { TuningWord(0, 50.0); }), 0x00080009u);
}

TEST(Dds, PhaseWords) {
    struct Case {
        double phase;
        int64_t word;
    } cases[] = {{0, 0},
                 {45, 4294967296LL},
                 {90, 8589934592LL},
                 {120, 11453246122LL},
                 {240, 22906492245LL},
                 {360, 34359738368LL},
                 {-90, -8589934592LL}};
    for (const Case& c : cases) EXPECT_EQ(PhaseWord(c.phase), c.word) << c.phase;
    for (double p : {kNaN, -kInf, 1e300}) EXPECT_EQ(WordOf([&] { PhaseWord(p); }), 0x00000009u) << p;
}

TEST(Phases, ReducedByWholeTurns) {
    struct Case {
        double in, out;
    } cases[] = {{360, 360}, {720, 360}, {725, 5}, {-1, 359}, {-360, 0}, {-720, 0}, {0, 0}, {359.5, 359.5}, {1080.25, 0.25}};
    for (const Case& c : cases) {
        const double r = ReducePhase(c.in);
        EXPECT_EQ(r, c.out) << c.in;
        EXPECT_FALSE(std::signbit(r)) << c.in;
    }
    for (double p : {kNaN, kInf, -kInf}) EXPECT_EQ(WordOf([&] { ReducePhase(p); }), 0x00000009u);
    for (double big : {std::ldexp(1.0, 62), -std::ldexp(1.0, 70), 1e300}) {
        const double r = ReducePhase(big);
        EXPECT_GE(r, 0.0);
        EXPECT_LE(r, 360.0);
    }
}

}  // namespace
