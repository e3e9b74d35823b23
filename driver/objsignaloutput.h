#pragma once
// One signal output of a unit: a signal definition per bank, the three measuring ranges with the
// fifteen calibration points the unit keeps for the output, and the active range, active bank
// and open bank.
//
// The setters only store and post status changes to the monitor; nothing here talks to the
// device except creation, the information request, the flash records and (through the unit's
// operations) the sample data. Every operation holds the output's lock. Operations that need the
// output's unit take it as an argument from a caller that already holds the unit's lock, so the
// locks are always taken unit before output.
#include <cstdint>
#include <vector>

#include "driver/cmdunit.h"
#include "driver/include/sgxdrv.h"
#include "driver/obj.h"
#include "driver/signalmath.h"

namespace sgx {

class ObjUnit;

class ObjSignalOutput : public Obj {
public:
    // Talks to the unit: one information request, fifteen calibration-point reads. Raises the
    // command's word on a refused command, 0x0003000A for a unit without banks or with samples
    // per period outside 16..4095.
    ObjSignalOutput(uint32_t index, uint32_t unitHandle, ObjUnit& unit);
    ~ObjSignalOutput() override;

    // Every bit is accepted at once (no device work), then recorded.
    int UpdateStatus(uint32_t bits, int set) override;

    // The unit's common frequency (and every bank's of this output); the unit's lock is held.
    void SetFrequency(ObjUnit& unit, double frequency);
    double GetFrequency(ObjUnit& unit);
    void SetPeriod(ObjUnit& unit, double period);
    double GetPeriod(ObjUnit& unit);

    // Parameters of the open bank.
    void SetPhaseAngle(double phase);  // reduced into 0..360; 0x00000009 when not finite
    double GetPhaseAngle();
    void SetDutyFactor(double d);
    double GetDutyFactor();
    void SetOffset(double o);
    double GetOffset();
    void SetAmplitude(double a);
    double GetAmplitude();
    void SetSignalType(uint32_t type);  // any value is stored
    uint32_t GetSignalType();
    void SetReverseMode(uint32_t on);
    uint32_t GetReverseMode();
    void SetEffectiveVoltage(uint32_t on);
    uint32_t GetEffectiveVoltage();
    void SetHarmonicParameters(const double* values);  // 80 doubles: amplitudes, then phases
    void GetHarmonicParameters(double* values);

    // Selectors: 0x0003000A for an index out of range, nothing changed then.
    void SetActiveRange(uint32_t r);
    uint32_t GetActiveRange();
    void SetOpenBank(uint32_t bank);
    uint32_t GetOpenBank();
    void SetActiveBank(uint32_t bank);
    uint32_t GetActiveBank();

    uint32_t GetBanksNumber();
    uint32_t GetSamplesNumber();
    bool IsBankIndex(uint32_t bank);
    bool IsRangeIndex(uint32_t r) { return r < kRangesNumber; }
    bool IsCalibrationPointIndex(uint32_t p) { return p < kPointsPerRange; }

    // One UNIT_GET_INFO through the unit's channel.
    void GetInfo(ObjUnit& unit, _SG_SignalOutputInfo* info);
    // 0x00030009 for a range index of 3 or more.
    void GetRangeInfo(uint32_t r, _SG_RangeInfo* info);
    // The open bank's harmonics of the source into this output's open bank, then the source's
    // active range and open bank. The source is read under its own lock alone.
    void Assign(ObjSignalOutput& source);

    // Ranges and codes.
    double ValueFromCode(uint32_t r, double code);
    uint32_t SelectRange(double x);
    uint32_t GetRangeCode(uint32_t r);  // 0x00000009 for a range index of 3 or more
    std::vector<_SG_CalibrationPoint> GetCalibrationPoints();

    // Appends the blocks of the active bank, addressed to the output's index plus 4 times the
    // area: the unit's switch area while the calibrator is synchronised (as the caller read its
    // status), else its run state. The unit's lock is held by the caller.
    void MakeDacData(ObjUnit& unit, bool synchronised, std::vector<CMD::DacBlock>& blocks);

    // Samples of a bank (waveform synthesis).
    void Generate(uint32_t bank, int useEffectiveFlag);
    void GetOutputData(double* out, uint32_t nMax, uint32_t* written);
    void GetOutputDataDac(uint32_t* out, uint32_t nMax, uint32_t* written);
    void ApproximateLinear(const uint32_t* points, const double* values, uint32_t count);
    void ApproximateStep(const uint32_t* points, const double* values, uint32_t count);
    void ApproximateByTime(ObjUnit& unit, const double* times, const double* values, uint32_t count);

    // Signal records in the calibrator's flash, through the control unit behind `channel` (the
    // output's unit reaches it on the same device). Slots travel as 16-bit record numbers: a slot
    // above 0xFFFF is refused with 0x0003000A before anything is sent. Storing a type above 12
    // stores nothing and succeeds; loading a kind other than 1 or 2 loads nothing and succeeds.
    void WriteSignalToFlash(CMD::CmdControlUnit& channel, uint32_t slot);
    void ReadSignalFromFlash(CMD::CmdControlUnit& channel, uint32_t kind, uint32_t slot);
    void WriteStdRecord(CMD::CmdControlUnit& channel, uint32_t slot);
    void WriteTableRecord(CMD::CmdControlUnit& channel, uint32_t slot);
    void ReadStdRecord(CMD::CmdControlUnit& channel, uint32_t slot);
    void ReadTableRecord(CMD::CmdControlUnit& channel, uint32_t slot);

    // A copy of a bank (for inspection).
    SignalBank GetBank(uint32_t bank);

private:
    SignalBank& Open();
    // Clears the bit at once (SG_SB_DATA_RAM, SG_SB_DATA_DDS); nothing is left to the monitor.
    void ClearDataBit(uint32_t bit);
    void ClearDataRam();
    void CheckBank(uint32_t bank);

    std::vector<_SG_CalibrationPoint> points_;
    std::vector<SignalBank> banks_;
    std::vector<OutputRange> ranges_;
    uint32_t rangesNumber_ = 0;
    uint32_t banksNumber_ = 0;
    uint32_t harmonicsNumber_ = 0;
    uint32_t samplesNumber_ = 0;
    uint32_t activeRange_ = 0;
    uint32_t activeBank_ = 0;
    uint32_t openBank_ = 0;
};

}  // namespace sgx
