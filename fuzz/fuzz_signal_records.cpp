// Signal records read from a calibrator's flash: any bytes of a standard (500-byte) or table
// (8500-byte) record taken into a signal bank, which is then played as the signal output would:
// its samples generated, its frequency and phase made DDS words.
//
// Input: [kind byte][samples per period u16 LE][the record's bytes, zero-filled to its size].
//
// Invariants:
// - a record whose kind byte its layout lacks raises exactly the empty-slot word and leaves the
//   bank as it was; an accepted record's values are its single-precision fields at their offsets;
// - an accepted record written back and read again gives the same bank, under a valid check word;
// - whatever a record holds (not-a-number, infinities, any type byte), generating its samples
//   and its DDS words ends in a result word or a value, never in an undefined conversion.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "driver/cmdcontrolunit.h"
#include "driver/objwords.h"
#include "driver/sgerror.h"
#include "driver/signalmath.h"
#include "driver/signalrecord.h"
#include "fuzz/fuzzcheck.h"

namespace {

float FloatAt(const std::vector<uint8_t>& r, size_t at) {
    float f;
    std::memcpy(&f, r.data() + at, sizeof f);  // little-endian on this host, as in the record
    return f;
}

bool Same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

bool SameBank(const sgx::SignalBank& a, const sgx::SignalBank& b) {
    if (a.signalType != b.signalType || !Same(a.frequency, b.frequency) || !Same(a.phaseAngle, b.phaseAngle) ||
        !Same(a.dutyFactor, b.dutyFactor) || !Same(a.offset, b.offset) || !Same(a.amplitude, b.amplitude) ||
        a.samples.size() != b.samples.size() || a.harmonicAmplitudes.size() != b.harmonicAmplitudes.size())
        return false;
    for (size_t i = 0; i < a.samples.size(); ++i)
        if (!Same(a.samples[i], b.samples[i])) return false;
    for (size_t h = 0; h < a.harmonicAmplitudes.size(); ++h)
        if (!Same(a.harmonicAmplitudes[h], b.harmonicAmplitudes[h]) || !Same(a.harmonicPhases[h], b.harmonicPhases[h]))
            return false;
    return true;
}

void CheckSealed(std::vector<uint8_t> r) {
    const uint16_t stored = static_cast<uint16_t>(r[r.size() - 2] | r[r.size() - 1] << 8);
    r[r.size() - 2] = r[r.size() - 1] = 0;
    FUZZ_CHECK(CMD::Crc16(r.data(), static_cast<uint16_t>(r.size())) == stored);
}

// Raises only result words of the driver.
template <typename F>
void Words(F&& f, std::initializer_list<uint32_t> allowed) {
    try {
        f();
    } catch (const SgError& e) {
        bool known = false;
        for (uint32_t w : allowed) known = known || e.word == w;
        FUZZ_CHECK(known);
    }
}

void Play(sgx::SignalBank bank, uint32_t n) {
    Words([&] { sgx::Generate(bank, n, 1); }, {sgx::kWordIndex, sgx::kWordInvalidParam});
    Words([&] { sgx::TuningWord(134217728, bank.frequency); }, {sgx::kWordFrequency});
    Words([&] { sgx::PhaseWord(sgx::ReducePhase(bank.phaseAngle)); }, {sgx::kWordInvalidParam});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Reader in(data, size);
    const bool table = in.Bool();
    const uint32_t n = in.In<uint16_t>(16, 4095);
    std::vector<uint8_t> record = in.Bytes(table ? sgx::kTableRecordSize : sgx::kStdRecordSize);
    record.resize(table ? sgx::kTableRecordSize : sgx::kStdRecordSize, 0);

    const sgx::SignalBank before;
    sgx::SignalBank bank = before;
    try {
        if (table) sgx::DecodeTableRecord(record, bank, n);
        else sgx::DecodeStdRecord(record, bank);
    } catch (const SgError& e) {
        const bool tooMany = table && n > sgx::kTableSamplesMax;
        FUZZ_CHECK(e.word == (tooMany ? sgx::kWordIndex : sgx::kWordFlashEmpty));
        FUZZ_CHECK(tooMany || record[0] != 1);
        if (!table && !tooMany) FUZZ_CHECK(record[0] != 2);
        FUZZ_CHECK(SameBank(bank, before));
        return 0;
    }

    if (table) {
        FUZZ_CHECK(record[0] == 1 && bank.signalType == 12 && bank.samples.size() == n);
        FUZZ_CHECK(Same(bank.frequency, FloatAt(record, 13)) && Same(bank.phaseAngle, FloatAt(record, 17)));
        FUZZ_CHECK(Same(bank.samples[n - 1], FloatAt(record, 21 + 4 * (n - 1))));
    } else if (record[0] == 1) {
        FUZZ_CHECK(bank.signalType == record[13] && Same(bank.amplitude, FloatAt(record, 18)));
        FUZZ_CHECK(Same(bank.frequency, FloatAt(record, 22)) && Same(bank.dutyFactor, FloatAt(record, 30)));
    } else {
        FUZZ_CHECK(record[0] == 2 && bank.signalType == 11);
        FUZZ_CHECK(Same(bank.phaseAngle, FloatAt(record, 21)) && Same(bank.harmonicPhases[39], FloatAt(record, 25 + 4 + 8 * 39)));
    }

    // Written back (what the driver would store for this bank) and read again.
    const uint32_t slot = in.Get<uint8_t>();
    // What the driver writes: a table, a parameter record of types 0..10, a harmonics record.
    const bool storable = table || record[0] == 2 || bank.signalType <= 10;
    if (storable) {
        const std::vector<uint8_t> again = table ? sgx::EncodeTableRecord(bank, slot, n) : sgx::EncodeStdRecord(bank, slot);
        CheckSealed(again);
        sgx::SignalBank reread = before;
        if (table) sgx::DecodeTableRecord(again, reread, n);
        else sgx::DecodeStdRecord(again, reread);
        FUZZ_CHECK(SameBank(reread, bank));
    }
    Play(bank, n);
    return 0;
}
