#pragma once
// One signal unit of a calibrator, reached at a local address 0..15 through the control unit: its
// DDS (one tuning word for the unit, one phase word per output), its outputs, its share of the
// status changes on the monitor thread, and its bank switches and dips on callers' threads.
// Every operation holds the unit's lock.
#include <cstdint>
#include <memory>
#include <vector>

#include "driver/cmdunit.h"
#include "driver/include/sgxdrv.h"
#include "driver/obj.h"
#include "driver/stopplan.h"

namespace sgx {

class ObjCalibrator;
class ObjSignalOutput;

// The unit's own status bits (its status reply), equal in value to the power, program and data
// bits of the driver but a word of their own.
constexpr uint8_t kUnitPowered = 0x04;
constexpr uint8_t kUnitProgram = 0x08;
constexpr uint8_t kUnitData = 0x10;

constexpr uint64_t kBusyPollMs = 500;
constexpr uint64_t kBusyPollLimitMs = 60000;
constexpr uint32_t kMaxSignalOutputs = 3;  // the DDS frame holds three phase words
constexpr uint32_t kMinSamples = 16;
constexpr uint32_t kMaxSamples = 4095;     // block numbers travel as one byte
constexpr uint32_t kWordNoUnit = 0x00200001;     // SG_ERROR + SG_EE_INVALID_CRATE_MASK
constexpr uint32_t kWordPeriods = 0x00040009;    // SG_E_INVALID_PARAM + SG_EE_PERIODS_NUMBER

// Raises 0x0003000A for information that no output of this driver can be built on: more than
// three outputs, no bank (also an information reply of an unknown format, which leaves the
// record empty), samples per period outside 16..4095.
void CheckUnitInfo(const CMD::UnitInfoRecord& info);

class ObjUnit : public CMD::CmdUnit, public Obj {
public:
    // Identifies the unit at the local address of the calibrator (which is adding it) and posts
    // its power-up and its initialisation.
    ObjUnit(uint32_t localAddress, uint32_t calibratorHandle, ObjCalibrator& calibrator);
    ~ObjUnit() override;

    using Obj::GetStatus;
    using CMD::CmdUnit::GetStatus;
    using CMD::CmdUnit::GetInfo;
    uint32_t GetHandle() { return Obj::GetHandle(); }

    // Handlers in the order ERROR, PROGRAM, INITIALIZATION, POWER, DATA; the first that fails
    // ends the call with 0 and no bit recorded.
    int UpdateStatus(uint32_t bits, int set) override;

    uint32_t GetRunState();
    uint32_t GetSwitchArea();
    void SetFrequency(double frequency);
    double GetFrequency();
    uint32_t GetSignalOutputsNumber();
    bool IsSignalOutputIndex(uint32_t index);
    std::shared_ptr<ObjSignalOutput> GetSignalOutputByIndex(uint32_t index);
    std::vector<std::shared_ptr<ObjSignalOutput>> GetSignalOutputs();
    void GetInfo(_SG_UnitInfo* info);

    void MakeDdsData(ObjCalibrator& calibrator, CMD::DdsData* dds);
    void CollectDacData(ObjCalibrator& calibrator, std::vector<CMD::DacBlock>& blocks);

    // Bank switching and dips (only while the calibrator is synchronised).
    void SetActiveBankMultiple(uint32_t bank);
    void SetActiveBank(uint32_t bank, uint32_t outputIndex);
    uint32_t GetActiveBankMultiple();
    void SetBrownoutMultiple(uint32_t periods);
    void SetBrownout(uint32_t periods, uint32_t outputIndex);

    // The unit's calibrator, looked up by the parent handle without waiting.
    std::shared_ptr<ObjCalibrator> FindCalibrator();

    uint32_t nType = 0;
    uint32_t bInfoValid = 0;
    uint32_t nSignalOutputsNumber = 0;
    uint32_t nParam1 = 0;
    uint32_t nParam0 = 0;
    uint32_t nParam6 = 0;
    double dFrequency = 50.0;

private:
    // Tells the calibrator's stop plan the unit's answer to a mode command.
    CMD::CmdResult ModeCommand(uint8_t mode);
    std::shared_ptr<StopPlan> plan_;
    int ProgramHandler(int set);
    int InitializationHandler(int set);
    int PowerHandler(int set);
    int DataHandler(int set);
    void PowerUp();
    // The preamble of a dip on a running unit: every area selected, then switched in place.
    void SelectAllAreas();
};

}  // namespace sgx
