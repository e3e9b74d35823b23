/*
 * Drives one signal unit of a calibrator. The constructor identifies the unit through the
 * calibrator and checks its information. UpdateStatus sends each status bit through a handler that
 * does the device work before Obj records the bit. Setting the data bit gathers DAC blocks from
 * every output and sends them, then sends the DDS frame built from the unit's frequency and each
 * output's phase. Bank switches and dips act only while the calibrator is synchronised, and they
 * hold the unit's lock while they call into outputs. A BankRestore decides which output banks
 * survive a failed or finished step.
 */
#include "driver/objunit.h"

#include <utility>

#include "driver/monitor.h"
#include "driver/objcalibrator.h"
#include "driver/objsignaloutput.h"
#include "driver/objwords.h"
#include "driver/signalmath.h"
#include "platform/clock.h"

namespace sgx {
namespace {

// Swaps banks 0 and 1 and returns any other bank unchanged, e.g. 1 gives 0 and 2 gives 2.
uint32_t OtherBank(uint32_t bank) { return bank == 0 ? 1 : bank == 1 ? 0 : bank; }

// Puts outputs back on the banks they had, unless dismissed: every way out of a bank switch or
// dip that did not complete leaves the driver's banks as the device plays them.
class BankRestore {
public:
    // Call once per output before changing its bank, passing the bank it had; the destructor
    // restores them in the order remembered.
    void Remember(const std::shared_ptr<ObjSignalOutput>& output, uint32_t bank) { saved_.emplace_back(output, bank); }
    void Dismiss() { saved_.clear(); }
    ~BankRestore() {
        for (auto& [output, bank] : saved_) {
            // Errors are swallowed because this runs in a destructor, often while another
            // exception unwinds; a throw escaping a destructor ends the program.
            try {
                output->SetActiveBank(bank);
            } catch (...) {
            }
        }
    }

private:
    std::vector<std::pair<std::shared_ptr<ObjSignalOutput>, uint32_t>> saved_;
};

}  // namespace

// Example: 3 outputs, 2 banks and 4096 samples per period raise kWordIndex because 4096 exceeds
// kMaxSamples; 0 outputs is not refused here.
void CheckUnitInfo(const CMD::UnitInfoRecord& info) {
    if (info.nSignalOutputsNumber > kMaxSignalOutputs || info.nBanksNumber == 0 ||
        info.nSamplesNumber < kMinSamples || info.nSamplesNumber > kMaxSamples)
        RaiseWord(kWordIndex);
}

ObjUnit::ObjUnit(uint32_t localAddress, uint32_t calibratorHandle, ObjCalibrator& calibrator)
    : Obj(ObjKind::Unit, localAddress, calibratorHandle), plan_(calibrator.Plan()) {
    // Handle, index and type all come from the calibrator, looked up by the local address.
    SetHandle(calibrator.CMD::CmdControlUnit::GetHandle());
    SetIndex(calibrator.GetUnitIndex(localAddress));
    SetLocalAddress(localAddress);
    nType = calibrator.GetUnitType(localAddress);

    CMD::UnitStateRecord state{};
    // A unit that does not answer the state request is reported as absent with kWordNoUnit before
    // any other command is sent.
    if (GetState(&state) != CMD::CMD_OK) RaiseWord(kWordNoUnit);
    UpdateStatus(SG_SB_PROGRAM, 1);  // a failed program start leaves the bit clear; creation goes on

    CMD::UnitInfoRecord info{};
    CheckCommand(CMD::CmdUnit::GetInfo(&info));
    CheckUnitInfo(info);
    bInfoValid = 1;
    nSignalOutputsNumber = info.nSignalOutputsNumber;
    nParam6 = info.nReply5;

    CMD::UnitStatusRecord status{};
    CheckCommand(CMD::CmdUnit::GetStatus(&status));
    nParam0 = status.nReply14;
    nParam1 = status.nReply18;

    PostObjUpdate(GetHandle(), SG_SB_POWER, true);
    PostObjUpdate(GetHandle(), SG_SB_INITIALIZATION, true);
}

ObjUnit::~ObjUnit() = default;

int ObjUnit::UpdateStatus(uint32_t bits, int set) {
    ObjLock guard(Mutex());
    // SG_SB_ERROR has no device work.
    if ((bits & SG_SB_PROGRAM) && !ProgramHandler(set)) return 0;
    if ((bits & SG_SB_INITIALIZATION) && !InitializationHandler(set)) return 0;
    if ((bits & SG_SB_POWER) && !PowerHandler(set)) return 0;
    if ((bits & SG_SB_DATA) && !DataHandler(set)) return 0;
    return Obj::UpdateStatus(bits, set);
}

// Acts only when the unit's state differs from the request. State 1 with set checks and runs the
// program, and state 0 with clear leaves it; every other pairing succeeds without a command. A
// failure returns 0 without setting the error bit.
int ObjUnit::ProgramHandler(int set) {
    try {
        CMD::UnitStateRecord state{};
        CheckCommand(GetState(&state));
        if (set && state.nState == 1) {
            CheckCommand(ProgramCheck());
            CheckCommand(ProgramRun());
        } else if (!set && state.nState == 0) {
            // ProgramLeave takes 16 bits, so only the low 16 bits of nReply13 are sent.
            CheckCommand(ProgramLeave(static_cast<uint16_t>(state.nReply13)));
        }
        return 1;
    } catch (const SgError&) {
        return 0;
    }
}

// Clearing the bit does no device work. Setting it adds one output per index from 0 to
// nSignalOutputsNumber - 1, and the first failure stops the loop, sets the error bit and returns
// 0.
int ObjUnit::InitializationHandler(int set) {
    if (!set) return 1;
    try {
        for (uint32_t i = 0; i < nSignalOutputsNumber; ++i) AddSignalOutput(i);
        return 1;
    } catch (const SgError&) {
    }
    UpdateStatus(SG_SB_ERROR, 1);
    return 0;
}

void ObjUnit::PowerUp() {
    // Waits for the unit to finish what it is busy with, then switches it to mode 1. The wait is
    // bounded: a unit that stays busy fails the power-up instead of holding the driver for ever.
    const uint64_t deadline = platform::TickCount() + kBusyPollLimitMs;
    for (;;) {
        CMD::UnitStatusRecord status{};
        CheckCommand(CMD::CmdUnit::GetStatus(&status));
        if (status.nBusyCount == 0) break;
        if (platform::TickCount() >= deadline) RaiseWord(kWordBusy);
        platform::Sleep(kBusyPollMs);
    }
    CheckCommand(ModeCommand(1));
}

// The answer goes to the stop plan whether or not it is CMD_OK; a unit without a plan skips that
// step.
CMD::CmdResult ObjUnit::ModeCommand(uint8_t mode) {
    const CMD::CmdResult r = SetMode(mode);
    if (plan_) plan_->ModeAnswer(GetLocalAddress(), r);
    return r;
}

// Set powers the unit up (wait, then mode 1) and clear sends mode 0; either failure sets the error
// bit and returns 0.
int ObjUnit::PowerHandler(int set) {
    try {
        if (set) PowerUp();
        else CheckCommand(ModeCommand(0));
        return 1;
    } catch (const SgError&) {
    }
    UpdateStatus(SG_SB_ERROR, 1);
    return 0;
}

// Clearing the data bit sends mode 1 and fails quietly with 0. Setting it sends every output's DAC
// blocks first and the DDS frame second. A failure stores the raised word as the unit's error code
// and sets the error bit.
int ObjUnit::DataHandler(int set) {
    try {
        if (!set) {
            CheckCommand(ModeCommand(1));
            return 1;
        }
        std::shared_ptr<ObjCalibrator> calibrator = FindCalibrator();
        std::vector<CMD::DacBlock> blocks;
        CollectDacData(*calibrator, blocks);
        CheckCommand(SendBatch(blocks));
        CMD::DdsData dds;
        MakeDdsData(*calibrator, &dds);
        CheckCommand(SetDdsData(&dds));
        return 1;
    } catch (const SgError& e) {
        if (!set) return 0;
        // A signal that could not be sent is an error of the unit, never a silent success.
        SetErrorCode(e.word);
    }
    UpdateStatus(SG_SB_ERROR, 1);
    return 0;
}

// Returns 1 only when the powered, program and data bits are all set. Any one of them alone means
// the unit is between states and raises kWordBusy. Example: 0x1C gives 1, 0x08 raises, and 0x0C or
// 0x00 gives 0.
uint32_t ObjUnit::GetRunState() {
    ObjLock guard(Mutex());
    CMD::UnitStatusRecord status{};
    CheckCommand(CMD::CmdUnit::GetStatus(&status));
    const uint8_t b = status.nStatusBits;
    constexpr uint8_t all = kUnitPowered | kUnitProgram | kUnitData;
    if ((b & all) == all) return 1;
    if (b == kUnitPowered || b == kUnitProgram || b == kUnitData) RaiseWord(kWordBusy);  // between states
    return 0;
}

// A running unit switches in area 0 and any other unit in area 1; a busy unit raises through
// GetRunState.
uint32_t ObjUnit::GetSwitchArea() { return 1 - GetRunState(); }

// Only stored; the device sees it in the next DDS frame built by MakeDdsData.
void ObjUnit::SetFrequency(double frequency) {
    ObjLock guard(Mutex());
    dFrequency = frequency;
}

double ObjUnit::GetFrequency() {
    ObjLock guard(Mutex());
    return dFrequency;
}

uint32_t ObjUnit::GetSignalOutputsNumber() {
    ObjLock guard(Mutex());
    return nSignalOutputsNumber;
}

bool ObjUnit::IsSignalOutputIndex(uint32_t index) { return index < GetSignalOutputsNumber(); }

// Takes no lock of its own. The static cast holds because only children of kind SignalOutput are
// kept.
std::vector<std::shared_ptr<ObjSignalOutput>> ObjUnit::GetSignalOutputs() {
    std::vector<std::shared_ptr<ObjSignalOutput>> out;
    for (const ObjPtr& child : GetChildren())
        if (child->Kind() == ObjKind::SignalOutput) out.push_back(std::static_pointer_cast<ObjSignalOutput>(child));
    return out;
}

// Matches on each output's own index, not its place among the children, and returns nullptr when
// none has it.
std::shared_ptr<ObjSignalOutput> ObjUnit::GetSignalOutputByIndex(uint32_t index) {
    ObjLock guard(Mutex());
    for (auto& output : GetSignalOutputs())
        if (output->GetIndex() == index) return output;
    return nullptr;
}

void ObjUnit::GetInfo(_SG_UnitInfo* info) {
    ObjLock guard(Mutex());
    *info = _SG_UnitInfo{nParam0, nParam1, GetIndex(), nType, nSignalOutputsNumber, bInfoValid, nParam6};
}

// Phase words follow the children's order and are padded with zeros to three, e.g. two outputs
// give a third word of 0.
void ObjUnit::MakeDdsData(ObjCalibrator& calibrator, CMD::DdsData* dds) {
    ObjLock guard(Mutex());
    dds->nTuningWord = TuningWord(calibrator.GetCrystalFrequency(), dFrequency);
    dds->aPhaseWords.clear();
    for (auto& output : GetSignalOutputs()) dds->aPhaseWords.push_back(PhaseWord(output->GetPhaseAngle()));
    while (dds->aPhaseWords.size() < kMaxSignalOutputs) dds->aPhaseWords.push_back(0);
}

void ObjUnit::CollectDacData(ObjCalibrator& calibrator, std::vector<CMD::DacBlock>& blocks) {
    ObjLock guard(Mutex());
    // Synchronisation is read once so that every output addresses its blocks to the same area.
    const bool synchronised = calibrator.TestStatusOrBusy(SG_SB_SYNCHRONIZATION) != 0;
    for (auto& output : GetSignalOutputs()) output->MakeDacData(*this, synchronised, blocks);
}

// Raises kWordNotRunning without an object manager and kWordHandle when the parent calibrator is
// missing or closed.
std::shared_ptr<ObjCalibrator> ObjUnit::FindCalibrator() {
    std::shared_ptr<ObjManager> root = GetObjManager();
    if (!root) RaiseWord(kWordNotRunning);
    std::shared_ptr<ObjCalibrator> calibrator = root->FindCalibrator(GetParentHandle(), true);
    if (!calibrator || calibrator->IsClosed()) RaiseWord(kWordHandle);
    return calibrator;
}

// ---- Bank switching and dips -----------------------------------------------------------------

void ObjUnit::SetActiveBankMultiple(uint32_t bank) {
    ObjLock guard(Mutex());
    std::shared_ptr<ObjCalibrator> calibrator = FindCalibrator();
    if (!calibrator->TestStatusOrBusy(SG_SB_SYNCHRONIZATION)) return;  // outside the mode nothing happens
    BankRestore restore;  // the new banks hold only once their data went out
    std::vector<CMD::DacBlock> blocks;
    for (auto& output : GetSignalOutputs()) {
        // Every output's data-RAM bit is cleared, even for outputs already on the bank, so a later
        // dip resends their other bank.
        output->UpdateStatus(SG_SB_DATA_RAM, 0);
        const uint32_t old = output->GetActiveBank();
        if (old == bank) continue;
        output->SetActiveBank(bank);
        restore.Remember(output, old);
        output->MakeDacData(*this, true, blocks);
    }
    if (blocks.empty()) return;
    CheckCommand(SendBatch(blocks));
    CheckCommand(SwitchBank(static_cast<uint8_t>(GetSwitchArea()), 0));
    // Dismissed only after the data and the switch were both accepted; a failure of either puts
    // the remembered outputs back on their old banks.
    restore.Dismiss();
}

void ObjUnit::SetActiveBank(uint32_t bank, uint32_t outputIndex) {
    ObjLock guard(Mutex());
    std::shared_ptr<ObjCalibrator> calibrator = FindCalibrator();
    if (!calibrator->TestStatusOrBusy(SG_SB_SYNCHRONIZATION)) return;  // outside the mode nothing happens
    // Data-RAM bits are cleared before the index check, so an unknown index or an unchanged bank
    // still clears them.
    for (auto& output : GetSignalOutputs()) output->UpdateStatus(SG_SB_DATA_RAM, 0);
    std::shared_ptr<ObjSignalOutput> output = GetSignalOutputByIndex(outputIndex);
    if (!output) return;
    const uint32_t old = output->GetActiveBank();
    if (old == bank) return;
    output->SetActiveBank(bank);
    BankRestore restore;
    restore.Remember(output, old);
    const uint32_t area = GetSwitchArea();
    // Each other output slot 0..2 gets its areas selected, whether or not the unit has that
    // output, and the pair's order follows the area. Example: area 1 with output 1 selects (0, 4)
    // and (2, 6), while area 0 gives (4, 0) and (6, 2).
    for (uint32_t f = 0; f < kMaxSignalOutputs; ++f) {
        if (f == outputIndex) continue;
        const uint8_t a = static_cast<uint8_t>(f), b = static_cast<uint8_t>(f + 4);
        CheckCommand(area == 0 ? SelectAreas(b, a) : SelectAreas(a, b));
    }
    std::vector<CMD::DacBlock> blocks;
    output->MakeDacData(*this, true, blocks);
    CheckCommand(SendBatch(blocks));
    CheckCommand(SwitchBank(static_cast<uint8_t>(area), 0));
    restore.Dismiss();
}

// Returns 0 for a unit without outputs and 0xFFFFFFFF when the outputs are on different banks.
uint32_t ObjUnit::GetActiveBankMultiple() {
    ObjLock guard(Mutex());
    const auto outputs = GetSignalOutputs();
    if (outputs.empty()) return 0;
    const uint32_t first = outputs.front()->GetActiveBank();
    for (auto& output : outputs)
        if (output->GetActiveBank() != first) return 0xFFFFFFFFu;
    return first;
}

void ObjUnit::SelectAllAreas() {
    for (uint8_t f = 0; f < kMaxSignalOutputs; ++f) CheckCommand(SelectAreas(static_cast<uint8_t>(f + 4), f));
    CheckCommand(SwitchBank(0, 0));
}

void ObjUnit::SetBrownoutMultiple(uint32_t periods) {
    // Checked before taking the lock, allowing 1..0xFFFE periods: 0, 0xFFFF or 0x10000 all raise
    // kWordPeriods.
    if (periods == 0 || periods > 0xFFFE) RaiseWord(kWordPeriods);
    ObjLock guard(Mutex());
    std::shared_ptr<ObjCalibrator> calibrator = FindCalibrator();
    if (!calibrator->TestStatusOrBusy(SG_SB_SYNCHRONIZATION)) return;  // outside the mode nothing happens
    if (GetSwitchArea() == 0) SelectAllAreas();
    std::vector<CMD::DacBlock> blocks;
    std::vector<std::shared_ptr<ObjSignalOutput>> sent;
    for (auto& output : GetSignalOutputs()) {
        if (output->TestStatus(SG_SB_DATA_RAM)) continue;  // its other bank is in the unit already
        const uint32_t bank = output->GetActiveBank();
        // Declared inside the loop, so each output goes back to its bank at the end of its own
        // iteration, once its other bank's blocks are built.
        BankRestore restore;
        restore.Remember(output, bank);
        output->SetActiveBank(OtherBank(bank));
        output->MakeDacData(*this, true, blocks);
        sent.push_back(output);
    }
    if (!blocks.empty()) CheckCommand(SendBatch(blocks));
    // Only data that reached the unit counts as held there.
    for (auto& output : sent) output->UpdateStatus(SG_SB_DATA_RAM, 1);
    // The dip switches area 1 for the given number of periods, even when no output needed new
    // data.
    CheckCommand(SwitchBank(1, static_cast<uint16_t>(periods)));
}

void ObjUnit::SetBrownout(uint32_t periods, uint32_t outputIndex) {
    if (periods == 0 || periods > 0xFFFE) RaiseWord(kWordPeriods);
    ObjLock guard(Mutex());
    std::shared_ptr<ObjCalibrator> calibrator = FindCalibrator();
    if (!calibrator->TestStatusOrBusy(SG_SB_SYNCHRONIZATION)) return;  // outside the mode nothing happens
    std::shared_ptr<ObjSignalOutput> output = GetSignalOutputByIndex(outputIndex);
    if (!output) return;
    if (GetSwitchArea() == 0) SelectAllAreas();
    if (!output->TestStatus(SG_SB_DATA_RAM)) {
        std::vector<CMD::DacBlock> blocks;
        {
            const uint32_t bank = output->GetActiveBank();
            BankRestore restore;
            restore.Remember(output, bank);
            output->SetActiveBank(OtherBank(bank));
            output->MakeDacData(*this, true, blocks);
        }
        // The same blocks are sent once per other output slot, each after selecting (slot, slot +
        // 4); e.g. output 0 sends after (1, 5) and again after (2, 6).
        for (uint32_t f = 0; f < kMaxSignalOutputs; ++f) {
            if (f == outputIndex) continue;
            CheckCommand(SelectAreas(static_cast<uint8_t>(f), static_cast<uint8_t>(f + 4)));
            CheckCommand(SendBatch(blocks));
        }
        output->UpdateStatus(SG_SB_DATA_RAM, 1);
    }
    CheckCommand(SwitchBank(1, static_cast<uint16_t>(periods)));
}

}  // namespace sgx
