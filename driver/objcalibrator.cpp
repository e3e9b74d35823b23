#include "objcalibrator.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "driver/bridge/ftbridge.h"
#include "driver/cmdunit.h"
#include "driver/commentstore.h"
#include "driver/monitor.h"
#include "driver/objunit.h"
#include "driver/objwords.h"
#include "platform/clock.h"

namespace sgx {
namespace {

using CMD::kLocalAddresses;
using CMD::kNoUnit;

constexpr uint64_t kRestartPauseMs = 6000;
constexpr uint64_t kPowerOnPauseMs = 4000;
constexpr int kProbeRounds = 3;
constexpr int kProbesPerKind = 10;
constexpr size_t kCommentMax = 255;

std::mutex& FactoryLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}

UnitFactory& Factory() {
    static UnitFactory* f = new UnitFactory;
    return *f;
}

void Check(CMD::CmdResult r) {
    if (r != CMD::CMD_OK) RaiseWord(CommandWord(r));
}

void CheckFt(bridge::FtStatus s) {
    if (s != bridge::FT_OK) RaiseWord(FtdiWord(s));
}

// The text of a fixed 8-bit field: up to its first zero, and never past the field's end less
// the one byte its terminating zero needs.
std::string FieldText(const char* field, size_t size) {
    const size_t n = strnlen(field, size - 1);
    return std::string(field, n);
}

void CopyField(char* field, size_t size, const std::string& text) {
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), n);
    field[n] = 0;
}

bool UnitAddress(Obj& unit, uint32_t* address) {
    auto* u = dynamic_cast<CMD::CmdUnit*>(&unit);
    if (!u) return false;
    *address = u->GetLocalAddress();
    return true;
}

}  // namespace

UnitFactory SetUnitFactory(UnitFactory factory) {
    std::lock_guard<std::mutex> guard(FactoryLock());
    std::swap(Factory(), factory);
    return factory;
}

ObjCalibrator::ObjCalibrator(uint32_t deviceIndex, uint32_t parentHandle)
    : Obj(ObjKind::Calibrator, deviceIndex, parentHandle) {
    uint32_t device = 0;
    CheckFt(bridge::GetBridge()->Open(deviceIndex, &device));
    SetHandle(device);
    deviceOpen_ = true;
    PostObjUpdate(GetHandle(), SG_SB_POWER, true);
    PostObjUpdate(GetHandle(), SG_SB_INITIALIZATION, true);
}

ObjCalibrator::~ObjCalibrator() {
    // An object that was never closed through the tree still gives its device back.
    if (deviceOpen_) bridge::GetBridge()->Close(CMD::CmdControlUnit::GetHandle());
}

int ObjCalibrator::UpdateStatus(uint32_t bits, int set) {
    ObjLock guard(Mutex());
    if ((bits & SG_SB_ERROR) && !ErrorSequence(set)) return 0;
    if ((bits & SG_SB_INITIALIZATION) && !Initialize(set)) return 0;
    if ((bits & SG_SB_POWER) && !PowerSequence(set)) return 0;
    if ((bits & SG_SB_DATA) && !DataSequence(set)) return 0;
    if ((bits & SG_SB_SYNCHRONIZATION) && !SynchronizationSequence(set)) return 0;
    return Obj::UpdateStatus(bits, set);
}

int ObjCalibrator::PowerSequence(int set) {
    ObjLock guard(Mutex());
    if (set) {
        try {
            CMD::CmdResult r = CMD::CMD_FAILED;
            for (int round = 0; round < kProbeRounds; ++round) {
                for (int i = 0; i < kProbesPerKind; ++i) {
                    r = Ping();
                    if (r == CMD::CMD_OK) break;
                }
                if (r == CMD::CMD_OK) break;
                for (int i = 0; i < kProbesPerKind; ++i) {
                    r = PingLoader();
                    if (r == CMD::CMD_OK) break;
                }
                if (r == CMD::CMD_OK) {
                    Restart();
                    platform::Sleep(kRestartPauseMs);
                }
            }
            if (r != CMD::CMD_OK) RaiseWord(kWordNoPower);
            uint32_t mode = 0;
            Check(GetPowerMode(&mode));
            if (!(mode & 1)) Check(SetPowerMode(CMD::POWER_MODE_ON));
            platform::Sleep(kPowerOnPauseMs);
            return 1;
        } catch (const SgError&) {
            return 0;
        }
    }

    for (const ObjPtr& unit : GetChildren()) {
        try {
            uint32_t address = 0;
            if (unit->UpdateStatus(SG_SB_POWER, 0) && UnitAddress(*unit, &address))
                plan_->ModeAnswer(address, CMD::CMD_OK);  // mode 0 stops it too
        } catch (const SgError&) {
            break;
        }
    }
    try {
        uint32_t mode = 0;
        Check(GetPowerMode(&mode));
        if (mode & 1) Check(SetPowerMode(CMD::POWER_MODE_OFF));
        Check(CMD::CmdControlUnit::Resume());
        return 1;
    } catch (const SgError&) {
        return 0;
    }
}

int ObjCalibrator::Initialize(int set) {
    ObjLock guard(Mutex());
    if (!set) return 1;
    TellPlanDevice();
    try {
        uint32_t frequency = 0;
        Check(CMD::CmdControlUnit::GetCrystalFrequency(&frequency));
        crystalFrequency_ = frequency;
        for (uint32_t address = 0; address < kLocalAddresses; ++address) {
            if (GetUnitType(address) != kNoUnit) AddUnit(address);
        }
        // An address can read empty for a moment while a unit sits there, and a unit left playing
        // by an earlier object would then play on with nothing of the driver to stop it. The
        // addresses without a unit are asked once more; a unit found now is built like the others
        // (its power-up brings it to rest), and one that cannot be built fails the open with its
        // word, as it would have in the first walk.
        for (uint32_t address = 0; address < kLocalAddresses; ++address) {
            if (!UnitAt(address) && GetUnitType(address) != kNoUnit) AddUnit(address);
        }
        OrderUnitsByAddress();
        TellPlanOpened(true);
        // The device comes to rest at its open: the synchronised mode off here (whatever left it
        // on), the units by their power-up. A refusal fails nothing; the mode then stays not
        // known to be off, and the next stop switches it off.
        SwitchSynchronisationOff();
        return 1;
    } catch (const SgError& e) {
        SetErrorCode(e.word);
    } catch (...) {
    }
    // A calibrator whose open failed stays in error until it is closed, and nothing switches its
    // synchronised mode off later (it was never recorded as on): off now, where the device still
    // answers. Its close still reaches what the device may play. The units it kept take their
    // indexes by address like those of an open that completed.
    OrderUnitsByAddress();
    TellPlanOpened(false);
    SwitchSynchronisationOff();
    UpdateStatus(SG_SB_ERROR, 1);
    return 0;
}

void ObjCalibrator::TellPlanDevice() {
    bridge::ProgramData data;
    const bool known = bridge::GetBridge()->EeRead(CMD::CmdControlUnit::GetHandle(), &data) == bridge::FT_OK;
    plan_->Identify(StopPlan::DeviceKey(known && !data.SerialNumber.empty(), data.SerialNumber, GetIndex()));
}

void ObjCalibrator::TellPlanOpened(bool scanned) {
    plan_->Opened(AddressesWithObject(), scanned ? (1u << kLocalAddresses) - 1 : 0);
}

bool ObjCalibrator::SwitchSynchronisationOff() {
    ObjLock guard(Mutex());
    if (CMD::CmdControlUnit::TestCrystalFrequency(0) != CMD::CMD_OK) return false;
    plan_->SynchronisationOff();
    return true;
}

int ObjCalibrator::ErrorSequence(int set) {
    ObjLock guard(Mutex());
    if (set) PowerSequence(0);
    return 1;
}

bool ObjCalibrator::IsAtRest() {
    ObjLock guard(Mutex());
    return !plan_->Owed() && !(GetStatus() & (SG_SB_DATA | SG_SB_SYNCHRONIZATION)) && !MonitorHasPending(GetHandle());
}

std::vector<uint32_t> ObjCalibrator::PendingChanges() {
    ObjLock guard(Mutex());
    std::vector<uint32_t> handles{GetHandle()};
    for (const ObjPtr& unit : GetChildren()) handles.push_back(unit->GetHandle());
    for (uint32_t h : handles)
        if (MonitorHasPending(h)) return handles;
    return {};
}

uint32_t ObjCalibrator::Stop() {
    ObjLock guard(Mutex());
    StopUnitsWithoutObject(true);
    if (IsAtRest()) return 0;
    const bool unitsStopped = UpdateStatus(SG_SB_DATA, 0);
    const bool synchronisationOff = UpdateStatus(SG_SB_SYNCHRONIZATION, 0);
    if (!unitsStopped) return plan_->Word();
    return synchronisationOff ? 0 : synchronisationWord_;
}

ObjPtr ObjCalibrator::UnitAt(uint32_t localAddress) {
    ObjLock guard(Mutex());
    for (const ObjPtr& unit : GetChildren()) {
        uint32_t address = 0;
        if (!unit->IsClosed() && UnitAddress(*unit, &address) && address == localAddress) return unit;
    }
    return nullptr;
}

uint32_t ObjCalibrator::AddressesWithObject() {
    ObjLock guard(Mutex());
    uint32_t with = 0;
    for (const ObjPtr& unit : GetChildren()) {
        uint32_t address = 0;
        if (!unit->IsClosed() && UnitAddress(*unit, &address) && address < kLocalAddresses) with |= 1u << address;
    }
    return with;
}

void ObjCalibrator::OrderUnitsByAddress() {
    ObjLock guard(Mutex());
    auto key = [](const ObjPtr& unit) {
        uint32_t address = kLocalAddresses;
        UnitAddress(*unit, &address);
        return address;
    };
    SortChildren([&](const ObjPtr& a, const ObjPtr& b) { return key(a) < key(b); });
    uint32_t index = 0;
    for (const ObjPtr& unit : GetChildren())
        if (key(unit) < kLocalAddresses) unit->SetIndex(index++);
}

// The stop's way to the addresses without an object: mode 1 and the type query of the address.
class ObjCalibrator::StopDevice : public StopPlan::Device {
public:
    explicit StopDevice(ObjCalibrator& c) : c_(c) {}
    CMD::CmdResult SetMode1(uint32_t address) override {
        CMD::CmdUnit unit;
        unit.SetHandle(c_.CMD::CmdControlUnit::GetHandle());
        unit.SetLocalAddress(address);
        return unit.SetMode(1);
    }
    uint32_t TypeAt(uint32_t address) override { return c_.GetUnitType(address); }

private:
    ObjCalibrator& c_;
};

bool ObjCalibrator::StopUnitsWithoutObject(bool asksOnly) {
    ObjLock guard(Mutex());
    StopDevice device(*this);
    return plan_->StopWithoutObject(device, AddressesWithObject(), asksOnly);
}

int ObjCalibrator::DataSequence(int set) {
    ObjLock guard(Mutex());
    if (set) plan_->Started(AddressesWithObject());
    for (const ObjPtr& unit : GetChildren()) {
        int ok = 0;
        try {
            ok = unit->UpdateStatus(SG_SB_DATA, set);
        } catch (const SgError&) {
        }
        uint32_t address = 0;
        if (ok && !set && UnitAddress(*unit, &address)) plan_->ModeAnswer(address, CMD::CMD_OK);
        // A unit whose data handler failed without raising stops the start as well, so the
        // calibrator never records a signal that is not playing. A stop goes on to every unit:
        // one that refused matters only when it may play (the plan keeps it).
        if (!ok && set) return 0;
    }
    if (set) return 1;
    // The stop reaches the units the device may play without an object here as well.
    const bool done = StopUnitsWithoutObject();
    // A unit that may still play keeps the signal-data bit, recorded or not.
    if (!done || plan_->UnitsOwed()) {
        Obj::UpdateStatus(SG_SB_DATA, 1);
        return 0;
    }
    return 1;
}

int ObjCalibrator::SynchronizationSequence(int set) {
    ObjLock guard(Mutex());
    if (set) plan_->SynchronisationMayBeOn();
    const CMD::CmdResult r = CMD::CmdControlUnit::TestCrystalFrequency(set ? 1 : 0);
    if (r == CMD::CMD_OK) {
        if (!set) plan_->SynchronisationOff();
        return 1;
    }
    if (!set) {
        // The mode may still be on: the bit is kept, recorded or not.
        synchronisationWord_ = CommandWord(r);
        Obj::UpdateStatus(SG_SB_SYNCHRONIZATION, 1);
    }
    return 0;
}

void ObjCalibrator::GetInfo(_SG_CalibratorInfo* info) {
    ObjLock guard(Mutex());
    std::memset(info, 0, sizeof *info);
    info->nCalibratorIndex = GetIndex();
    bridge::ProgramData data;
    CheckFt(bridge::GetBridge()->EeRead(CMD::CmdControlUnit::GetHandle(), &data));
    CopyField(info->sSerialNumber, sizeof info->sSerialNumber, data.SerialNumber);
    CopyField(info->sDescription, sizeof info->sDescription, data.Description);
    const std::string comment = ReadIniValue(kCommentFileName, kCommentSection,
                                             FieldText(info->sSerialNumber, sizeof info->sSerialNumber));
    CopyField(info->sComment, kCommentMax + 1, comment);
}

void ObjCalibrator::SetInfo(const _SG_CalibratorInfo* info) {
    ObjLock guard(Mutex());
    const std::string serial = FieldText(info->sSerialNumber, sizeof info->sSerialNumber);
    const std::string description = FieldText(info->sDescription, sizeof info->sDescription);
    WriteIniValue(kCommentFileName, kCommentSection, serial, FieldText(info->sComment, sizeof info->sComment));

    auto b = bridge::GetBridge();
    bridge::ProgramData current;
    CheckFt(b->EeRead(CMD::CmdControlUnit::GetHandle(), &current));
    const std::string manufacturer = current.Manufacturer.substr(0, bridge::kManufacturerSize - 1);
    CheckFt(b->EeProgram(CMD::CmdControlUnit::GetHandle(),
                         bridge::CalibratorProgramData(manufacturer, description, serial)));
    plan_->Renamed(StopPlan::DeviceKey(!serial.empty(), serial, GetIndex()));
}

void ObjCalibrator::GetStatusRecord(_SG_CalibratorStatus* status) {
    ObjLock guard(Mutex());
    status->nStatus = GetStatus();
    status->nErrorCode = GetErrorCode();
}

uint32_t ObjCalibrator::GetUnitType(uint32_t localAddress) {
    ObjLock guard(Mutex());
    uint32_t type = 0;
    Check(CMD::CmdControlUnit::GetUnitType(static_cast<uint8_t>(localAddress), &type));
    plan_->TypeRead(localAddress, type);
    return type;
}

void ObjCalibrator::SetUnitType(uint32_t localAddress, uint32_t type) {
    ObjLock guard(Mutex());
    Check(CMD::CmdControlUnit::SetUnitType(static_cast<uint8_t>(localAddress), type));
    plan_->TypeWritten(localAddress, type);
}

uint32_t ObjCalibrator::GetUnitsNumber() {
    ObjLock guard(Mutex());
    uint32_t n = 0;
    for (uint32_t address = 0; address < kLocalAddresses; ++address) {
        if (GetUnitType(address) != kNoUnit) ++n;
    }
    return n;
}

uint32_t ObjCalibrator::GetUnitIndex(uint32_t localAddress) {
    ObjLock guard(Mutex());
    if (!IsLocalAddressValid(localAddress)) RaiseWord(kWordLocalAddress);
    uint32_t index = 0;
    for (uint32_t address = 0; address < localAddress; ++address)
        if (GetUnitType(address) != kNoUnit) ++index;
    return index;
}

uint32_t ObjCalibrator::GetUnitLocalAddress(uint32_t unitIndex) {
    ObjLock guard(Mutex());
    if (unitIndex >= kLocalAddresses) RaiseWord(kWordIndex);
    uint32_t seen = 0;
    for (uint32_t address = 0; address < kLocalAddresses; ++address) {
        if (GetUnitType(address) == kNoUnit) continue;
        if (seen == unitIndex) return address;
        ++seen;
    }
    RaiseWord(kWordIndex);
}

uint32_t ObjCalibrator::GetCrystalFrequency() {
    ObjLock guard(Mutex());
    return crystalFrequency_;
}

void ObjCalibrator::SetCrystalFrequency(uint32_t frequency) {
    ObjLock guard(Mutex());
    Check(CMD::CmdControlUnit::SetCrystalFrequency(frequency));
    crystalFrequency_ = frequency;
}

void ObjCalibrator::TestCrystalFrequency(uint8_t on) {
    ObjLock guard(Mutex());
    if (on) plan_->SynchronisationMayBeOn();
    Check(CMD::CmdControlUnit::TestCrystalFrequency(on));
    if (!on) plan_->SynchronisationOff();
}

void ObjCalibrator::Resume() {
    ObjLock guard(Mutex());
    Check(CMD::CmdControlUnit::Resume());
}

ObjPtr ObjCalibrator::AddUnit(uint32_t localAddress) {
    UnitFactory factory;
    {
        std::lock_guard<std::mutex> g(FactoryLock());
        factory = Factory();
    }
    ObjPtr unit = AddChild<Obj>([&](uint32_t parent) -> ObjPtr {
        return factory ? factory(localAddress, parent) : std::make_shared<ObjUnit>(localAddress, parent, *this);
    });
    plan_->UnitBuilt(localAddress);
    return unit;
}

void ObjCalibrator::OnClose() {
    // A bridge that is gone is not asked (each exchange would only run into its time-outs); what
    // its hidden units still owe stays known to the device.
    const bool present = deviceOpen_ && IsDevicePresent();
    uint32_t word = 0;
    try {
        if (TestStatus(SG_SB_SYNCHRONIZATION) || (present && plan_->SynchronisationOwed()))
            if (!UpdateStatus(SG_SB_SYNCHRONIZATION, 0)) word = synchronisationWord_;
    } catch (...) {
    }
    try {
        if (present && !StopUnitsWithoutObject()) word = plan_->Word();
    } catch (...) {
    }
    try {
        if (TestStatus(SG_SB_POWER)) UpdateStatus(SG_SB_POWER, 0);
    } catch (...) {
    }
    if (present && plan_->UnitsOwed()) word = plan_->Word();
    plan_->Ended();
    if (!deviceOpen_) return;
    deviceOpen_ = false;
    const uint32_t device = CMD::CmdControlUnit::GetHandle();
    SetHandle(0);
    CheckFt(bridge::GetBridge()->Close(device));
    if (word && present) RaiseWord(word);
}

// ---- The root's calibrator operations --------------------------------------------------------

std::shared_ptr<ObjCalibrator> ObjManager::FindCalibrator(uint32_t key, bool byHandle) {
    return std::static_pointer_cast<ObjCalibrator>(Find(key, byHandle, ObjKind::Calibrator, false));
}

std::shared_ptr<ObjCalibrator> ObjManager::AddCalibrator(uint32_t deviceIndex) {
    return AddChild<ObjCalibrator>(
        [deviceIndex](uint32_t parent) { return std::make_shared<ObjCalibrator>(deviceIndex, parent); });
}

void ObjManager::ScanDevices() {
    ObjLock guard(Mutex());
    for (const ObjPtr& child : GetChildren()) {
        if (child->Kind() != ObjKind::Calibrator) continue;
        auto* calibrator = static_cast<ObjCalibrator*>(child.get());
        if (!calibrator->IsDevicePresent()) PostObjClose(calibrator->GetHandle());
    }
}

}  // namespace sgx
