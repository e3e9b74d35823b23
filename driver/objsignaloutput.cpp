/*
 * Manages one signal output of a unit: its banks of signal parameters, its calibration points and
 * the ranges built from them, and the moves of its signal between the device's flash and memory.
 * The constructor reads the unit's info and calibration points and posts the output's data-RAM bit
 * cleared, then its initialisation set. Setters change the open bank under the output's lock and
 * clear a data bit, which tells the next dip to send new values. Operations that also touch the
 * unit take the unit's lock first, then the output's. MakeDacData turns the active bank into DAC
 * blocks.
 */
#include "driver/objsignaloutput.h"

#include <cstring>

#include "driver/monitor.h"
#include "driver/objunit.h"
#include "driver/objwords.h"
#include "driver/signalrecord.h"

namespace sgx {
// Only a unit can own outputs; any other kind raises the handle word, which is why the static_cast
// after it is valid.
std::shared_ptr<ObjSignalOutput> Obj::AddSignalOutput(uint32_t index) {
    if (Kind() != ObjKind::Unit) RaiseWord(kWordHandle);
    ObjUnit& unit = static_cast<ObjUnit&>(*this);
    return AddChild<ObjSignalOutput>(
        [&](uint32_t parent) { return std::make_shared<ObjSignalOutput>(index, parent, unit); });
}

// Each device read goes through CheckCommand. The data-RAM bit is posted cleared before the
// calibration points are read, and initialisation is posted set only once the ranges exist.
ObjSignalOutput::ObjSignalOutput(uint32_t index, uint32_t unitHandle, ObjUnit& unit)
    : Obj(ObjKind::SignalOutput, index, unitHandle) {
    CMD::UnitInfoRecord info{};
    CheckCommand(unit.CMD::CmdUnit::GetInfo(&info));
    CheckUnitInfo(info);
    rangesNumber_ = kRangesNumber;
    banksNumber_ = info.nBanksNumber;
    harmonicsNumber_ = kHarmonicsNumber;
    samplesNumber_ = info.nSamplesNumber;
    // Every bank starts with the unit's current frequency, since frequency is set for the whole
    // unit.
    SignalBank bank;
    bank.frequency = unit.GetFrequency();
    banks_.assign(banksNumber_, bank);
    PostObjUpdate(GetHandle(), SG_SB_DATA_RAM, false);
    for (uint32_t j = 0; j < kCalibrationPoints; ++j) {
        _SG_CalibrationPoint point{};
        // Each output reads its own run of points: output 1 starts at point number
        // kCalibrationPoints, output 2 at twice that.
        CheckCommand(unit.ReadCalibrationPoint(static_cast<uint8_t>(index * kCalibrationPoints + j), &point));
        points_.push_back(point);
    }
    ranges_ = BuildRanges(points_.data());
    PostObjUpdate(GetHandle(), SG_SB_INITIALIZATION, true);
}

ObjSignalOutput::~ObjSignalOutput() {
    ObjLock guard(Mutex());  // an operation still running on another thread ends first
}

int ObjSignalOutput::UpdateStatus(uint32_t bits, int set) { return Obj::UpdateStatus(bits, set); }

// at() checks the open bank against banks_, so an index outside it throws instead of reading past
// the vector.
SignalBank& ObjSignalOutput::Open() { return banks_.at(openBank_); }

void ObjSignalOutput::ClearDataBit(uint32_t bit) {
    // Cleared here, under the output's lock, so a dip that follows this setter sends the new
    // samples. Nothing is posted: these bits have no device work, and a posted clear would only
    // hold the tree's locks at the monitor against the caller's next calls (the next signal's
    // setters right after a dip met the busy word that way).
    Obj::UpdateStatus(bit, 0);
}

void ObjSignalOutput::ClearDataRam() { ClearDataBit(SG_SB_DATA_RAM); }

// banksNumber_ comes from the unit's info: with 4 banks, bank 3 passes and bank 4 raises the index
// word.
void ObjSignalOutput::CheckBank(uint32_t bank) {
    if (bank >= banksNumber_) RaiseWord(kWordIndex);
}

namespace {

// The locks of an operation that reaches the output's unit: the unit's first, then the output's,
// the order every path of the tree keeps (a close holds a unit while it closes its outputs).
struct UnitThenOutput {
    // Members are built in the order they are declared, so unitLock is always taken before
    // outputLock, whatever order the initialiser list gives.
    UnitThenOutput(ObjUnit& unit, ObjSignalOutput& output) : unitLock(unit.Mutex()), outputLock(output.Mutex()) {}
    ObjLock unitLock;
    ObjLock outputLock;
};

}  // namespace

// The frequency belongs to the unit, so every bank of this output takes the new value. Only the
// DDS bit is cleared, because the samples stay the same.
void ObjSignalOutput::SetFrequency(ObjUnit& unit, double frequency) {
    const UnitThenOutput guard(unit, *this);
    unit.SetFrequency(frequency);
    for (SignalBank& b : banks_) b.frequency = frequency;
    ClearDataBit(SG_SB_DATA_DDS);
}

double ObjSignalOutput::GetFrequency(ObjUnit& unit) {
    const UnitThenOutput guard(unit, *this);
    return unit.GetFrequency();
}

void ObjSignalOutput::SetPeriod(ObjUnit& unit, double period) {
    const UnitThenOutput guard(unit, *this);
    // A period of 0 gives frequency 0, and any other period gives its inverse: 0.02 gives 50. The
    // nested SetFrequency takes the same two locks again on this thread. Unlike SetFrequency, this
    // also clears the data-RAM bit.
    SetFrequency(unit, period == 0.0 ? 0.0 : 1.0 / period);
    ClearDataRam();
}

// Returns the inverse of the unit's frequency, and 0 when the frequency is 0, so no division by
// zero happens.
double ObjSignalOutput::GetPeriod(ObjUnit& unit) {
    const UnitThenOutput guard(unit, *this);
    const double f = unit.GetFrequency();
    return f == 0.0 ? 0.0 : 1.0 / f;
}

// A phase change clears only the DDS bit, not the data-RAM bit.
void ObjSignalOutput::SetPhaseAngle(double phase) {
    ObjLock guard(Mutex());
    Open().phaseAngle = ReducePhase(phase);
    ClearDataBit(SG_SB_DATA_DDS);
}

double ObjSignalOutput::GetPhaseAngle() {
    ObjLock guard(Mutex());
    return Open().phaseAngle;
}

// Each use makes a getter and a setter on the open bank, both under the output's lock; the setter
// casts to the stored type and clears the data-RAM bit.
#define SGX_OPEN_BANK_FIELD(Name, Type, field, Stored)  \
    void ObjSignalOutput::Set##Name(Type v) {           \
        ObjLock guard(Mutex());                         \
        Open().field = static_cast<Stored>(v);          \
        ClearDataRam();                                 \
    }                                                   \
    Type ObjSignalOutput::Get##Name() {                 \
        ObjLock guard(Mutex());                         \
        return static_cast<Type>(Open().field);         \
    }

SGX_OPEN_BANK_FIELD(DutyFactor, double, dutyFactor, double)
SGX_OPEN_BANK_FIELD(Offset, double, offset, double)
SGX_OPEN_BANK_FIELD(Amplitude, double, amplitude, double)
SGX_OPEN_BANK_FIELD(SignalType, uint32_t, signalType, int32_t)
SGX_OPEN_BANK_FIELD(ReverseMode, uint32_t, reverse, int32_t)
SGX_OPEN_BANK_FIELD(EffectiveVoltage, uint32_t, effectiveVoltage, int32_t)
#undef SGX_OPEN_BANK_FIELD

void ObjSignalOutput::SetHarmonicParameters(const double* values) {
    // values holds the amplitudes from index 0 and the phases from index kHarmonicsNumber, so the
    // caller's array must hold 2 * kHarmonicsNumber doubles.
    ObjLock guard(Mutex());
    SignalBank& b = Open();
    b.harmonicAmplitudes.assign(values, values + harmonicsNumber_);
    b.harmonicPhases.assign(values + kHarmonicsNumber, values + kHarmonicsNumber + harmonicsNumber_);
    ClearDataRam();
}

void ObjSignalOutput::GetHarmonicParameters(double* values) {
    ObjLock guard(Mutex());
    const SignalBank& b = Open();
    // The loop stops at the bank's stored amplitude count, so for a bank never given harmonics the
    // caller's array is left untouched.
    for (uint32_t i = 0; i < harmonicsNumber_ && i < b.harmonicAmplitudes.size(); ++i) {
        values[i] = b.harmonicAmplitudes[i];
        values[kHarmonicsNumber + i] = b.harmonicPhases[i];
    }
}

void ObjSignalOutput::SetActiveRange(uint32_t r) {
    ObjLock guard(Mutex());
    if (r >= kRangesNumber) RaiseWord(kWordIndex);
    activeRange_ = r;
}

uint32_t ObjSignalOutput::GetActiveRange() {
    ObjLock guard(Mutex());
    return activeRange_;
}

// The open bank is the one the setters, getters and flash moves work on. It is separate from the
// active bank, which MakeDacData sends to the device.
void ObjSignalOutput::SetOpenBank(uint32_t bank) {
    ObjLock guard(Mutex());
    CheckBank(bank);
    openBank_ = bank;
}

uint32_t ObjSignalOutput::GetOpenBank() {
    ObjLock guard(Mutex());
    return openBank_;
}

void ObjSignalOutput::SetActiveBank(uint32_t bank) {
    ObjLock guard(Mutex());
    CheckBank(bank);
    activeBank_ = bank;
}

uint32_t ObjSignalOutput::GetActiveBank() {
    ObjLock guard(Mutex());
    return activeBank_;
}

uint32_t ObjSignalOutput::GetBanksNumber() {
    ObjLock guard(Mutex());
    return banksNumber_;
}

uint32_t ObjSignalOutput::GetSamplesNumber() {
    ObjLock guard(Mutex());
    return samplesNumber_;
}

bool ObjSignalOutput::IsBankIndex(uint32_t bank) {
    ObjLock guard(Mutex());
    return bank < banksNumber_;
}

void ObjSignalOutput::GetInfo(ObjUnit& unit, _SG_SignalOutputInfo* info) {
    ObjLock guard(Mutex());
    std::memset(info, 0, sizeof *info);
    info->nIndex = GetIndex();
    info->nRangesNumber = rangesNumber_;
    info->nBanksNumber = banksNumber_;
    info->nHarmonicsNumber = harmonicsNumber_;
    info->nSamplesNumber = samplesNumber_;
    CMD::UnitInfoRecord reply{};
    CheckCommand(unit.CMD::CmdUnit::GetInfo(&reply));
    // The reply's values go out in a new order: values 4 to 7 come first, then 0 to 3, then 8 to
    // 11. So dParam0 is aValues[4] and dParam4 is aValues[0]. The dParam fields are written as 12
    // doubles in a row.
    double* d = &info->dParam0;
    static constexpr int kOrder[12] = {4, 5, 6, 7, 0, 1, 2, 3, 8, 9, 10, 11};
    for (int k = 0; k < 12; ++k) d[k] = static_cast<double>(reply.aValues[kOrder[k]]);
}

void ObjSignalOutput::GetRangeInfo(uint32_t r, _SG_RangeInfo* info) {
    ObjLock guard(Mutex());
    if (r >= kRangesNumber) RaiseWord(kWordPointIndex);
    std::memset(info, 0, sizeof *info);
    info->nRangeCode = ranges_[r].nRangeCode;
    // The calibration points are split evenly over the ranges, so every range reports the same
    // count.
    info->nPointsNumber = kCalibrationPoints / rangesNumber_;
    info->dValueHigh = ranges_[r].dValueHigh;
    info->dValueLow = ranges_[r].dValueLow;
}

// The source's lock is let go before this output's lock is taken. The two outputs' locks are never
// held together, so no lock order between outputs is needed. Only the harmonics, the active range
// and the open bank are copied.
void ObjSignalOutput::Assign(ObjSignalOutput& source) {
    std::vector<double> amplitudes, phases;
    uint32_t range = 0, open = 0;
    {
        ObjLock guard(source.Mutex());
        const SignalBank& b = source.Open();
        amplitudes = b.harmonicAmplitudes;
        phases = b.harmonicPhases;
        range = source.activeRange_;
        open = source.openBank_;
    }
    ObjLock guard(Mutex());
    // An open bank this output does not have would leave every setter without a bank.
    CheckBank(open);
    SignalBank& b = Open();
    b.harmonicAmplitudes = std::move(amplitudes);
    b.harmonicPhases = std::move(phases);
    activeRange_ = range;
    openBank_ = open;
    ClearDataRam();
}

double ObjSignalOutput::ValueFromCode(uint32_t r, double code) {
    ObjLock guard(Mutex());
    return sgx::ValueFromCode(points_.data(), r, code);
}

uint32_t ObjSignalOutput::SelectRange(double x) {
    ObjLock guard(Mutex());
    return sgx::SelectRange(ranges_, x);
}

// Unlike GetRangeInfo, a range out of bounds here raises the invalid-parameter word.
uint32_t ObjSignalOutput::GetRangeCode(uint32_t r) {
    ObjLock guard(Mutex());
    if (r >= kRangesNumber) RaiseWord(kWordInvalidParam);
    return ranges_[r].nRangeCode;
}

std::vector<_SG_CalibrationPoint> ObjSignalOutput::GetCalibrationPoints() {
    ObjLock guard(Mutex());
    return points_;
}

void ObjSignalOutput::MakeDacData(ObjUnit& unit, bool synchronised, std::vector<CMD::DacBlock>& blocks) {
    const UnitThenOutput guard(unit, *this);
    // Synchronised mode writes to the unit's switch area, and otherwise to its run-state area.
    // Each area spans four outputs, so output 1 in area 2 is addressed as 1 + 4*2 = 9.
    const uint32_t area = synchronised ? unit.GetSwitchArea() : unit.GetRunState();
    SignalBank& bank = banks_.at(activeBank_);
    // The active bank is generated with the effective flag 0 before its samples are split into
    // blocks.
    sgx::Generate(bank, samplesNumber_, 0);
    AppendDacBlocks(blocks, bank.samples, samplesNumber_, ranges_, GetIndex() + 4 * area);
}

void ObjSignalOutput::Generate(uint32_t bank, int useEffectiveFlag) {
    ObjLock guard(Mutex());
    CheckBank(bank);
    sgx::Generate(banks_[bank], samplesNumber_, useEffectiveFlag);
}

// Generates the open bank with the effective flag set, then returns one period shifted by the
// phase angle, at most nMax values. out must have room for nMax.
void ObjSignalOutput::GetOutputData(double* out, uint32_t nMax, uint32_t* written) {
    ObjLock guard(Mutex());
    SignalBank& b = Open();
    sgx::Generate(b, samplesNumber_, 1);
    const std::vector<double> data = ShiftedPeriod(b.samples, samplesNumber_, b.phaseAngle, nMax);
    std::copy(data.begin(), data.end(), out);
    *written = static_cast<uint32_t>(data.size());
}

void ObjSignalOutput::GetOutputDataDac(uint32_t* out, uint32_t nMax, uint32_t* written) {
    ObjLock guard(Mutex());
    SignalBank& b = Open();
    sgx::Generate(b, samplesNumber_, 0);
    // At most samplesNumber_ codes are written. Each sample picks its own range, and a sample past
    // the end of the bank reads as 0.0.
    const uint32_t count = std::min(samplesNumber_, nMax);
    std::vector<uint32_t> words(count);
    for (uint32_t i = 0; i < count; ++i) {
        const double x = i < b.samples.size() ? b.samples[i] : 0.0;
        const OutputRange& range = ranges_[sgx::SelectRange(ranges_, x)];
        words[i] = static_cast<uint32_t>(static_cast<uint64_t>(ScaledCode(x, range)));
    }
    std::copy(words.begin(), words.end(), out);
    *written = count;
}

void ObjSignalOutput::ApproximateLinear(const uint32_t* points, const double* values, uint32_t count) {
    ObjLock guard(Mutex());
    if (count == 0) RaiseWord(kWordPointIndex);  // there is no first value to fill with
    // The bit is cleared before the approximation runs, so it stays cleared even when that raises.
    ClearDataRam();
    sgx::ApproximateLinear(Open().samples, samplesNumber_, points, values, count);
}

void ObjSignalOutput::ApproximateStep(const uint32_t* points, const double* values, uint32_t count) {
    ObjLock guard(Mutex());
    if (count == 0) RaiseWord(kWordPointIndex);
    ClearDataRam();
    sgx::ApproximateStep(Open().samples, samplesNumber_, points, values, count);
}

// Times are turned into sample indices over one period of the unit's frequency. A frequency of 0
// raises the period word after the data-RAM bit was already cleared. The nested ApproximateLinear
// takes this output's lock again.
void ObjSignalOutput::ApproximateByTime(ObjUnit& unit, const double* times, const double* values, uint32_t count) {
    const UnitThenOutput guard(unit, *this);
    if (count == 0) RaiseWord(kWordPointIndex);
    ClearDataRam();
    const double f = unit.GetFrequency();
    const double period = f == 0.0 ? 0.0 : 1.0 / f;
    if (period == 0.0) RaiseWord(kWordPeriod);
    std::vector<uint32_t> indices(count);
    for (uint32_t k = 0; k < count; ++k) indices[k] = TimeToIndex(times[k], period, samplesNumber_);
    ApproximateLinear(indices.data(), values, count);
}

namespace {

void CheckSlot(uint32_t slot) {
    // The record number travels as 16 bits: a larger slot would land on another record. Only the
    // operations that move a record check it; a call that moves none succeeds whatever the slot.
    if (slot > 0xFFFF) RaiseWord(kWordIndex);
}

}  // namespace

// Signal types 0 to 11 go to the standard area and the user-data type to the table area. Any other
// type writes nothing and still succeeds.
void ObjSignalOutput::WriteSignalToFlash(CMD::CmdControlUnit& channel, uint32_t slot) {
    ObjLock guard(Mutex());
    const uint32_t type = static_cast<uint32_t>(Open().signalType);
    if (type <= 11) WriteStdRecord(channel, slot);
    else if (type == kUserDataType) WriteTableRecord(channel, slot);
}

void ObjSignalOutput::WriteStdRecord(CMD::CmdControlUnit& channel, uint32_t slot) {
    ObjLock guard(Mutex());
    CheckSlot(slot);
    const std::vector<uint8_t> record = EncodeStdRecord(Open(), slot);
    CheckCommand(channel.WriteFlash(kStdArea, static_cast<uint16_t>(slot), record.data(), kStdRecordSize));
}

void ObjSignalOutput::WriteTableRecord(CMD::CmdControlUnit& channel, uint32_t slot) {
    ObjLock guard(Mutex());
    CheckSlot(slot);
    const std::vector<uint8_t> record = EncodeTableRecord(Open(), slot, samplesNumber_);
    CheckCommand(channel.WriteFlash(kTableArea, static_cast<uint16_t>(slot), record.data(), kTableRecordSize));
}

// A kind that is neither area reads nothing. It only clears the data-RAM bit.
void ObjSignalOutput::ReadSignalFromFlash(CMD::CmdControlUnit& channel, uint32_t kind, uint32_t slot) {
    ObjLock guard(Mutex());
    ClearDataRam();
    if (kind == kStdArea) ReadStdRecord(channel, slot);
    else if (kind == kTableArea) ReadTableRecord(channel, slot);
}

void ObjSignalOutput::ReadStdRecord(CMD::CmdControlUnit& channel, uint32_t slot) {
    ObjLock guard(Mutex());
    CheckSlot(slot);
    ClearDataRam();
    std::vector<uint8_t> record(kStdRecordSize, 0);
    CheckCommand(channel.ReadFlash(kStdArea, static_cast<uint16_t>(slot), record.data(), kStdRecordSize));
    // The record is decoded into a copy of the open bank, so a decode that raises leaves the bank
    // as it was. The data-RAM bit was cleared anyway.
    SignalBank loaded = Open();
    DecodeStdRecord(record, loaded);  // an empty slot raises before the bank changes
    Open() = std::move(loaded);
}

void ObjSignalOutput::ReadTableRecord(CMD::CmdControlUnit& channel, uint32_t slot) {
    ObjLock guard(Mutex());
    CheckSlot(slot);
    ClearDataRam();
    // The table record has room for kTableSamplesMax samples, so an output with more samples is
    // refused before the flash is read.
    if (samplesNumber_ > kTableSamplesMax) RaiseWord(kWordIndex);  // the record cannot hold them
    std::vector<uint8_t> record(kTableRecordSize, 0);
    CheckCommand(channel.ReadFlash(kTableArea, static_cast<uint16_t>(slot), record.data(), kTableRecordSize));
    SignalBank loaded = Open();
    DecodeTableRecord(record, loaded, samplesNumber_);
    Open() = std::move(loaded);
}

// Returns a copy taken under the lock, so the caller can read it after the lock is let go.
SignalBank ObjSignalOutput::GetBank(uint32_t bank) {
    ObjLock guard(Mutex());
    CheckBank(bank);
    return banks_[bank];
}

}  // namespace sgx
