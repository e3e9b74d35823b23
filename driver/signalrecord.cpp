/*
 * Builds and reads the byte images of the flash signal records: EncodeStdRecord and
 * EncodeTableRecord fill a zeroed record, write the name and the values as little-endian floats,
 * and seal it with the check word. DecodeStdRecord and DecodeTableRecord read the same offsets
 * back into a bank. The kind byte at offset 0 chooses the layout: 1 for the types 0..10 and every
 * table record, 2 for harmonics. Every check that can raise runs before the bank is changed.
 */
#include "driver/signalrecord.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "driver/cmdcontrolunit.h"
#include "driver/objwords.h"

namespace sgx {
namespace {

// The name fills bytes 1..12, between the kind byte and the first value at 13.
constexpr size_t kNameAt = 1, kNameSize = 12;

// Stores the float's bits low byte first, so the image does not depend on the host's byte order.
void PutFloat(std::vector<uint8_t>& r, size_t at, double x) {
    const float f = ToRecordFloat(x);
    uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    for (int i = 0; i < 4; ++i) r[at + i] = static_cast<uint8_t>(bits >> (8 * i));
}

double GetFloat(const std::vector<uint8_t>& r, size_t at) {
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(r[at + i]) << (8 * i);
    float f = 0;
    std::memcpy(&f, &bits, sizeof f);
    return static_cast<double>(f);
}

void PutName(std::vector<uint8_t>& r, const char* prefix, int32_t type, uint32_t slot) {
    const std::vector<uint8_t> name = RecordName(prefix, type, slot);
    std::copy(name.begin(), name.end(), r.begin() + kNameAt);
}

// The check word's own two bytes must be 0 while the CRC is computed, so that a reader can zero
// them the same way and recompute it.
void Seal(std::vector<uint8_t>& r) {
    const size_t at = r.size() - 2;
    r[at] = r[at + 1] = 0;
    const uint16_t crc = CMD::Crc16(r.data(), static_cast<uint16_t>(r.size()));
    r[at] = static_cast<uint8_t>(crc);
    r[at + 1] = static_cast<uint8_t>(crc >> 8);
}

// Offsets of kind 2: offset, amplitude, phase, then the (amplitude, phase) pairs.
constexpr size_t kHarmonicsAt = 25;

}  // namespace

std::vector<uint8_t> RecordName(const char* prefix, int32_t type, uint32_t slot) {
    char text[48];
    const int n = std::snprintf(text, sizeof text, "%s_%i_%i", prefix, type, static_cast<int32_t>(slot));
    // A negative snprintf result gives an empty name; a longer one is cut to 12 bytes, so
    // "std_11_3" keeps all of its 8.
    const size_t len = std::min<size_t>(n > 0 ? static_cast<size_t>(n) : 0, kNameSize);
    return std::vector<uint8_t>(text, text + len);
}

// A plain double-to-float cast of a value beyond the float range is undefined, hence the explicit
// infinities.
float ToRecordFloat(double x) {
    if (std::isnan(x)) return std::nanf("");
    if (x > FLT_MAX) return INFINITY;
    if (x < -FLT_MAX) return -INFINITY;
    return static_cast<float>(x);
}

std::vector<uint8_t> EncodeStdRecord(const SignalBank& bank, uint32_t slot) {
    std::vector<uint8_t> r(kStdRecordSize, 0);
    const bool harmonics = bank.signalType == 11;
    r[0] = harmonics ? 2 : 1;
    PutName(r, "std", bank.signalType, slot);
    if (!harmonics) {
        // Kind 2 has no type byte: its kind alone means type 11.
        r[13] = static_cast<uint8_t>(bank.signalType);
        PutFloat(r, 14, bank.offset);
        PutFloat(r, 18, bank.amplitude);
        PutFloat(r, 22, bank.frequency);
        PutFloat(r, 26, bank.phaseAngle);
        PutFloat(r, 30, bank.dutyFactor);
    } else {
        PutFloat(r, 13, bank.offset);
        PutFloat(r, 17, bank.amplitude);
        PutFloat(r, 21, bank.phaseAngle);
        for (size_t h = 0; h < kHarmonicsNumber; ++h) {
            // Forty 8-byte pairs from byte 25 end at byte 344, well before the check word at 498.
            PutFloat(r, kHarmonicsAt + 8 * h, h < bank.harmonicAmplitudes.size() ? bank.harmonicAmplitudes[h] : 0.0);
            PutFloat(r, kHarmonicsAt + 4 + 8 * h, h < bank.harmonicPhases.size() ? bank.harmonicPhases[h] : 0.0);
        }
    }
    Seal(r);
    return r;
}

std::vector<uint8_t> EncodeTableRecord(const SignalBank& bank, uint32_t slot, uint32_t n) {
    // Raised before anything is allocated. At n = 2119 the last sample ends at byte 8496 (21 + 4 *
    // 2118 + 3).
    if (n > kTableSamplesMax) RaiseWord(kWordIndex);
    std::vector<uint8_t> r(kTableRecordSize, 0);
    r[0] = 1;
    PutName(r, "tlb", bank.signalType, slot);
    PutFloat(r, 13, bank.frequency);
    PutFloat(r, 17, bank.phaseAngle);
    for (uint32_t i = 0; i < n; ++i) PutFloat(r, 21 + 4 * i, i < bank.samples.size() ? bank.samples[i] : 0.0);
    Seal(r);
    return r;
}

void DecodeStdRecord(const std::vector<uint8_t>& r, SignalBank& bank) {
    // The size is checked before any offset is read, so a short image cannot be read past its end.
    if (r.size() < kStdRecordSize) RaiseWord(kWordFlashEmpty);
    if (r[0] == 1) {
        bank.signalType = r[13];
        bank.offset = GetFloat(r, 14);
        bank.amplitude = GetFloat(r, 18);
        bank.frequency = GetFloat(r, 22);
        bank.phaseAngle = GetFloat(r, 26);
        bank.dutyFactor = GetFloat(r, 30);
    } else if (r[0] == 2) {
        bank.signalType = 11;
        bank.offset = GetFloat(r, 13);
        bank.amplitude = GetFloat(r, 17);
        bank.phaseAngle = GetFloat(r, 21);
        // The vectors are resized to 40 first, so the loop cannot index past a bank whose harmonic
        // vectors were shorter.
        bank.harmonicAmplitudes.assign(kHarmonicsNumber, 0.0);
        bank.harmonicPhases.assign(kHarmonicsNumber, 0.0);
        for (size_t h = 0; h < kHarmonicsNumber; ++h) {
            bank.harmonicAmplitudes[h] = GetFloat(r, kHarmonicsAt + 8 * h);
            bank.harmonicPhases[h] = GetFloat(r, kHarmonicsAt + 4 + 8 * h);
        }
    } else {
        RaiseWord(kWordFlashEmpty);
    }
}

void DecodeTableRecord(const std::vector<uint8_t>& r, SignalBank& bank, uint32_t n) {
    if (n > kTableSamplesMax) RaiseWord(kWordIndex);
    // These checks come before any field is assigned, so a refused record leaves the bank as it
    // was.
    if (r.size() < kTableRecordSize || r[0] != 1) RaiseWord(kWordFlashEmpty);
    bank.signalType = static_cast<int32_t>(kUserDataType);
    bank.frequency = GetFloat(r, 13);
    bank.phaseAngle = GetFloat(r, 17);
    bank.samples.resize(n);
    for (uint32_t i = 0; i < n; ++i) bank.samples[i] = GetFloat(r, 21 + 4 * i);
}

}  // namespace sgx
