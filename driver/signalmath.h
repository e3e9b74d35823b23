#pragma once
// The numbers behind what a signal output plays, apart from objects, locks and the device:
// one period of samples per signal type, the point inputs, the decimal rounding RoundTo, the
// measuring ranges and the DAC codes with their block packing, the DDS tuning and phase words,
// and phase reduction. Every function is pure; failures are raised as result words (SgError).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver/cmdunit.h"
#include "driver/include/sgxdrv.h"

namespace sgx {

constexpr uint32_t kHarmonicsNumber = 40;
constexpr uint32_t kRangesNumber = 3;
constexpr uint32_t kPointsPerRange = 5;
constexpr uint32_t kCalibrationPoints = kRangesNumber * kPointsPerRange;  // 15 per output
constexpr uint32_t kSamplesPerBlock = 16;
constexpr uint32_t kHighestSignalType = 12;
constexpr uint32_t kUserDataType = 12;

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kSqrt2 = 1.4142135623730951;

// Result words of the signal numbers.
constexpr uint32_t kWordInvalidParam = 0x00000009;  // SG_E_INVALID_PARAM, no extended code
constexpr uint32_t kWordPointIndex = 0x00030009;    // SG_E_INVALID_PARAM + SG_EE_INDEX
constexpr uint32_t kWordFrequency = 0x00080009;     // SG_E_INVALID_PARAM + SG_EE_FREQUENCY
constexpr uint32_t kWordPeriod = 0x00090009;        // SG_E_INVALID_PARAM + SG_EE_PERIOD
constexpr uint32_t kWordOverflow = 0x000B0009;      // SG_E_INVALID_PARAM + SG_EE_VOLTAGE_OVERFLOW

// One bank's signal definition of an output.
struct SignalBank {
    std::vector<double> harmonicAmplitudes = std::vector<double>(kHarmonicsNumber, 0.0);
    std::vector<double> harmonicPhases = std::vector<double>(kHarmonicsNumber, 0.0);  // degrees
    int32_t signalType = 1;     // 0 zero ... 11 harmonics, 12 user data
    double frequency = 50.0;    // Hz
    double phaseAngle = 0.0;    // degrees
    double dutyFactor = 0.5;    // fraction of the period
    double offset = 0.0;
    double amplitude = 220.0;
    int32_t effectiveVoltage = 1;
    int32_t reverse = 0;
    std::vector<double> samples;  // one period, rebuilt for types 0..11
};

// Rebuilds bank.samples with n samples of the bank's signal type. The scale of types 1, 2 and 11
// is sqrt(2) when useEffectiveFlag is 0; when it is 1, sqrt(2) only while the bank's
// effective-voltage flag is set. Type 12 keeps its table. Raises 0x0003000A for a type above 12
// and 0x00000009 for a duty factor outside (0, 1) with the types 5..10 (their slopes divide by
// it); the table is untouched then.
void Generate(SignalBank& bank, uint32_t n, int useEffectiveFlag);

// x rounded to n decimal places, an exact half going toward zero. Throws std::invalid_argument
// for n < 0 (not a result word).
double RoundTo(double x, int n);

// The point inputs into a bank's table for n samples per period. Each raises 0x00030009 for a
// count of 0 before it changes anything, for a point index of n or more (the table is then
// empty) and, where a slope is needed, for equal neighbouring indices (the samples built so far
// stay).
void ApproximateLinear(std::vector<double>& table, uint32_t n, const uint32_t* points, const double* values,
                       uint32_t count);
void ApproximateStep(std::vector<double>& table, uint32_t n, const uint32_t* points, const double* values,
                     uint32_t count);
// The sample index of a time within a period of `period` seconds: trunc(RoundTo(n*t/period, 0))
// as an unsigned 32-bit number; a value that is not a number, negative or beyond 32 bits gives
// 0xFFFFFFFF (which every point input refuses).
uint32_t TimeToIndex(double time, double period, uint32_t n);

// The table read from its phase angle on: start = trunc(n*phase/360) reduced modulo the table's
// length, then the samples from start to the end and from 0 up to start - 1; at most nMax of
// them. Raises 0x00000009 for a phase whose start is not a finite number.
std::vector<double> ShiftedPeriod(const std::vector<double>& table, uint32_t n, double phase, uint32_t nMax);

// ---- Ranges and DAC codes --------------------------------------------------------------------

struct OutputRange {
    uint32_t nRangeCode = 0;
    double dValueHigh = 0.0;  // at DAC code 65535
    double dValueLow = 0.0;   // at DAC code 0
};

// The unit's codes of the ranges 0, 1, 2 (also their search order).
constexpr uint32_t kRangeCodes[kRangesNumber] = {0xC0, 0xA0, 0xB0};

// The value of DAC code `code` in range r: the line through the range's first and fifth
// calibration points (elements r*5 and r*5+4 of the output's fifteen).
double ValueFromCode(const _SG_CalibrationPoint* points, uint32_t r, double code);
std::vector<OutputRange> BuildRanges(const _SG_CalibrationPoint* points);
// The first range (0, 1, 2) whose high value lies above x (x >= 0), or whose low value lies below
// x (x < 0); 0x00000009 when none does or x is not a number.
uint32_t SelectRange(const std::vector<OutputRange>& ranges, double x);
// A scaled value rounded as a fixed-point currency with four decimals is: to four decimal places,
// then to a whole number, both ties to even. Raises 0x000B0009 beyond the currency's range.
int64_t CurrencyRound(double c);
// The rounded code of x in a range (not limited to 0..65535).
int64_t ScaledCode(double x, const OutputRange& range);
// The DAC code of x in a range: 0x000B0009 below 0 or above 65535.
uint32_t DacCode(double x, const OutputRange& range);
// Appends the blocks of one period (n / 16 of them; the last n mod 16 samples are not sent) for
// RAM area `target`. A sample the table lacks is 0.0. Raises at the first sample without a range
// or code; the blocks finished before it stay appended.
void AppendDacBlocks(std::vector<CMD::DacBlock>& blocks, const std::vector<double>& samples, uint32_t n,
                     const std::vector<OutputRange>& ranges, uint32_t target);

// ---- DDS words and phases --------------------------------------------------------------------

// The low 32 bits of trunc((2^37 / crystal) * frequency). 0x00080009 for a crystal of 0 or a
// product that is not a finite 64-bit number.
uint32_t TuningWord(uint32_t crystal, double frequency);
// trunc(2^35 * phase / 360). 0x00000009 for a product that is not a finite 64-bit number.
int64_t PhaseWord(double phase);
// A phase reduced by whole turns into 0..360: above 360 it ends in (0, 360] (720 gives 360), below
// 0 in [0, 360) (-360 gives +0). 0x00000009 for a value that is not finite.
double ReducePhase(double phase);

// ---- Guarded conversions ---------------------------------------------------------------------

// trunc(x) as a signed 64-bit number; `word` raised when it is not finite or does not fit.
int64_t TruncToInt64(double x, uint32_t word);

}  // namespace sgx
