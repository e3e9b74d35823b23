/*
 * Implements the fake calibrator driver. Free functions with the driver's signatures are written
 * into the drv function table, and each reaches the live FakeDriver through the static current
 * pointer. Each function logs its call text and takes its answer word from the scripts. Only when
 * that word is 0 does it check the handle against the tree and fill its out-parameters. Handles
 * come from one counter in the constructor, so a test can predict them. The destructor clears the
 * table and current, so only one FakeDriver can serve the table at a time.
 */
#include "tests/calibrator/fakedriver.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>

#include "wizard/calibrator/tsgxdrv.h"

namespace caltest {

// Set by the constructor and cleared by the destructor; the table functions dereference it without
// a check, so they may only run while a FakeDriver is alive.
FakeDriver* FakeDriver::current = nullptr;

FakeCalibratorSpec GoodCalibrator(const std::string& serial) {
    FakeCalibratorSpec c;
    c.serial = serial;
    // Each triple is type, output count and serial, in FakeUnitSpec's field order.
    c.units = {{2, 1, 101}, {2, 1, 102}, {2, 1, 103}, {1, 3, 104}};
    return c;
}

namespace {

using F = FakeDriver;

// Logs first, so onCall sees the text and can throw before any scripted word is taken.
SG_ResultCode Answer(const char* name, const std::string& call) {
    F::current->Log(call);
    return F::current->Take(name);
}

// Handles and indices appear in call texts in decimal, e.g. CloseHandle(5).
std::string H(uint32_t h) { return std::to_string(h); }

// Handle-checked answers: an unknown handle answers as the driver does.
constexpr SG_ResultCode kBadHandle = 0x0002000A;

SG_ResultCode Initialize() {
    // Counted apart from the call log, so it survives calls.clear().
    ++F::current->initializeCalls;
    return Answer("Initialize", "Initialize()");
}
SG_ResultCode Uninitialize() { return Answer("Uninitialize", "Uninitialize()"); }
SG_ResultCode CloseHandle(SG_Handle h) {
    // Recorded before the answer, so a close that fails still shows in closed.
    F::current->closed.push_back(h);
    return Answer("CloseHandle", "CloseHandle(" + H(h) + ")");
}
SG_ResultCode GetCalibratorsNumber(uint32_t* n) {
    SG_ResultCode r = Answer("GetCalibratorsNumber", "GetCalibratorsNumber()");
    // Out-parameters are written only on a 0 word; after a scripted failure they keep whatever the
    // caller put there.
    if (r == 0) *n = uint32_t(F::current->calibrators.size());
    return r;
}
SG_ResultCode GetCalibratorHandle(uint32_t i, SG_Handle* h) {
    SG_ResultCode r = Answer("GetCalibratorHandle", "GetCalibratorHandle(" + H(i) + ")");
    if (r == 0) {
        // An index past the list answers 0x0003000A, which the name tables give as
        // SG_E_INVALID_ARG SG_EE_INDEX, and hands out no handle.
        if (i >= F::current->calibrators.size()) return 0x0003000A;
        *h = F::current->calibrators[i].handle;
        F::current->given.push_back(*h);
    }
    return r;
}
SG_ResultCode GetCalibratorStatus(SG_Handle h, _SG_CalibratorStatus* s) {
    SG_ResultCode r = Answer("GetCalibratorStatus", "GetCalibratorStatus(" + H(h) + ")");
    // A scripted nonzero word is returned before the handle is looked up; only a 0 word can become
    // the handle error.
    if (r == 0 && !F::current->FindCalibrator(h)) return kBadHandle;
    if (r == 0) *s = {SG_SB_POWER | SG_SB_INITIALIZATION, 0};
    return r;
}
SG_ResultCode GetCalibratorInfo(SG_Handle h, _SG_CalibratorInfo* info) {
    SG_ResultCode r = Answer("GetCalibratorInfo", "GetCalibratorInfo(" + H(h) + ")");
    const auto* c = F::current->FindCalibrator(h);
    // The hook runs before the handle check, so it can answer for any handle, unknown ones
    // included, and it may rewrite both the record and the word.
    if (F::current->onCalibratorInfo && F::current->onCalibratorInfo(info, r)) return r;
    if (r == 0 && !c) return kBadHandle;
    if (r == 0) {
        // Fields are zeroed first, so shorter strings end in zeros; a longer string is cut to the
        // field's size.
        std::memset(info->sSerialNumber, 0, sizeof info->sSerialNumber);
        std::memset(info->sDescription, 0, sizeof info->sDescription);
        std::memset(info->sComment, 0, sizeof info->sComment);
        info->nCalibratorIndex = 0;
        std::memcpy(info->sSerialNumber, c->spec.serial.data(), std::min(c->spec.serial.size(), sizeof info->sSerialNumber));
        std::memcpy(info->sDescription, c->spec.description.data(), std::min(c->spec.description.size(), sizeof info->sDescription));
        std::memcpy(info->sComment, c->spec.comment.data(), std::min(c->spec.comment.size(), sizeof info->sComment));
    }
    return r;
}
SG_ResultCode EnableSignalModeMultiple(SG_Handle h) { return Answer("EnableSignalModeMultiple", "EnableSignalModeMultiple(" + H(h) + ")"); }
SG_ResultCode DisableSignalModeMultiple(SG_Handle h) { return Answer("DisableSignalModeMultiple", "DisableSignalModeMultiple(" + H(h) + ")"); }
SG_ResultCode GetUnitsNumber(SG_Handle h, uint32_t* n) {
    SG_ResultCode r = Answer("GetUnitsNumber", "GetUnitsNumber(" + H(h) + ")");
    const auto* c = F::current->FindCalibrator(h);
    if (r == 0 && !c) return kBadHandle;
    if (r == 0) *n = uint32_t(c->units.size());
    return r;
}
SG_ResultCode GetUnitHandle(SG_Handle h, uint32_t i, SG_Handle* out) {
    SG_ResultCode r = Answer("GetUnitHandle", "GetUnitHandle(" + H(h) + "," + H(i) + ")");
    const auto* c = F::current->FindCalibrator(h);
    if (r == 0 && (!c || i >= c->units.size())) return kBadHandle;
    // The handle is both written out and appended to given.
    if (r == 0) F::current->given.push_back(*out = c->units[i].handle);
    return r;
}
SG_ResultCode GetUnitStatus(SG_Handle h, uint32_t* s) {
    // The unit and output status reads never check the handle.
    SG_ResultCode r = Answer("GetUnitStatus", "GetUnitStatus(" + H(h) + ")");
    if (r == 0) *s = SG_SB_POWER;
    return r;
}
SG_ResultCode GetUnitInfo(SG_Handle h, _SG_UnitInfo* info) {
    SG_ResultCode r = Answer("GetUnitInfo", "GetUnitInfo(" + H(h) + ")");
    const auto* u = F::current->FindUnit(h);
    if (F::current->onUnitInfo && F::current->onUnitInfo(info, r)) return r;
    if (r == 0 && !u) return kBadHandle;
    // Serial, index, type and output count come from the tree; the other fields are fixed values.
    if (r == 0) *info = {0x55, u->spec.serial, u->index, u->spec.type, u->spec.outputs, 1, 0x36};
    return r;
}
SG_ResultCode SetActiveBankMultiple(SG_Handle h, uint32_t b) { return Answer("SetActiveBankMultiple", "SetActiveBankMultiple(" + H(h) + "," + H(b) + ")"); }
SG_ResultCode SetBrownoutMultiple(SG_Handle h, uint32_t n) { return Answer("SetBrownoutMultiple", "SetBrownoutMultiple(" + H(h) + "," + H(n) + ")"); }
SG_ResultCode GetSignalOutputsNumber(SG_Handle h, uint32_t* n) {
    SG_ResultCode r = Answer("GetSignalOutputsNumber", "GetSignalOutputsNumber(" + H(h) + ")");
    const auto* u = F::current->FindUnit(h);
    if (r == 0 && !u) return kBadHandle;
    if (r == 0) *n = uint32_t(u->outputs.size());
    return r;
}
SG_ResultCode GetSignalOutputHandle(SG_Handle h, uint32_t i, SG_Handle* out) {
    SG_ResultCode r = Answer("GetSignalOutputHandle", "GetSignalOutputHandle(" + H(h) + "," + H(i) + ")");
    const auto* u = F::current->FindUnit(h);
    if (r == 0 && (!u || i >= u->outputs.size())) return kBadHandle;
    if (r == 0) F::current->given.push_back(*out = u->outputs[i]);
    return r;
}
SG_ResultCode GetSignalOutputStatus(SG_Handle h, uint32_t* s) {
    SG_ResultCode r = Answer("GetSignalOutputStatus", "GetSignalOutputStatus(" + H(h) + ")");
    if (r == 0) *s = 0;
    return r;
}

// Each setter logs Name(handle,value), with the value passed to N as a double, so integer settings
// appear as e.g. SetActiveRange(12,0). A 0 word for a handle that is not an output becomes the
// handle error.
#define FAKE_SETTER(Name, Type)                                                                   \
    SG_ResultCode Name(SG_Handle h, Type v) {                                                     \
        SG_ResultCode r = Answer(#Name, std::string(#Name) + "(" + H(h) + "," + N(double(v)) + ")"); \
        if (r == 0 && !F::current->IsOutput(h)) return kBadHandle;                                \
        return r;                                                                                 \
    }
FAKE_SETTER(SetFrequency, double)
FAKE_SETTER(SetPhaseAngle, double)
FAKE_SETTER(SetDutyFactor, double)
FAKE_SETTER(SetOffset, double)
FAKE_SETTER(SetAmplitude, double)
FAKE_SETTER(SetActiveRange, uint32_t)
FAKE_SETTER(SetSignalType, uint32_t)
FAKE_SETTER(SetOpenSignalBank, uint32_t)
FAKE_SETTER(SetActiveSignalBank, uint32_t)
FAKE_SETTER(SetBrownout, uint32_t)
#undef FAKE_SETTER

}  // namespace

// With GoodCalibrator the counter gives 2 to the calibrator, 3 to the first unit and 4 to its
// output, then 5 to 8 in turn to the next two units and their outputs, and 9 to the voltage unit
// with outputs 10, 11 and 12. A unit's index counts from 0 within its calibrator.
FakeDriver::FakeDriver(std::vector<FakeCalibratorSpec> specs) {
    uint32_t next = 2;  // the root is handle 1
    for (auto& s : specs) {
        Calibrator c{next++, s, {}};
        uint32_t index = 0;
        for (auto& us : s.units) {
            Unit u{next++, us, index++, {}};
            for (uint32_t k = 0; k < us.outputs; ++k) u.outputs.push_back(next++);
            c.units.push_back(u);
        }
        calibrators.push_back(c);
    }
    current = this;
    // The table is cleared before it is filled, so every entry not set below stays empty.
    ClearDriverTable();
    drv::SG_Initialize = Initialize;
    drv::SG_Uninitialize = Uninitialize;
    drv::SG_CloseHandle = CloseHandle;
    drv::SG_GetCalibratorsNumber = GetCalibratorsNumber;
    drv::SG_GetCalibratorHandle = GetCalibratorHandle;
    drv::SG_GetCalibratorStatus = GetCalibratorStatus;
    drv::SG_GetCalibratorInfo = GetCalibratorInfo;
    drv::SG_EnableSignalModeMultiple = EnableSignalModeMultiple;
    drv::SG_DisableSignalModeMultiple = DisableSignalModeMultiple;
    drv::SG_GetUnitsNumber = GetUnitsNumber;
    drv::SG_GetUnitHandle = GetUnitHandle;
    drv::SG_GetUnitStatus = GetUnitStatus;
    drv::SG_GetUnitInfo = GetUnitInfo;
    drv::SG_SetActiveBankMultiple = SetActiveBankMultiple;
    drv::SG_SetBrownoutMultiple = SetBrownoutMultiple;
    drv::SG_GetSignalOutputsNumber = GetSignalOutputsNumber;
    drv::SG_GetSignalOutputHandle = GetSignalOutputHandle;
    drv::SG_GetSignalOutputStatus = GetSignalOutputStatus;
    drv::SG_SetFrequency = SetFrequency;
    drv::SG_SetPhaseAngle = SetPhaseAngle;
    drv::SG_SetDutyFactor = SetDutyFactor;
    drv::SG_SetOffset = SetOffset;
    drv::SG_SetAmplitude = SetAmplitude;
    drv::SG_SetActiveRange = SetActiveRange;
    drv::SG_SetSignalType = SetSignalType;
    drv::SG_SetOpenSignalBank = SetOpenSignalBank;
    drv::SG_SetActiveSignalBank = SetActiveSignalBank;
    drv::SG_SetBrownout = SetBrownout;
    DriverBound = true;  // LoadDriver finds the table bound
}

FakeDriver::~FakeDriver() {
    // Leaves the table empty for whatever binds it next.
    ClearDriverTable();
    current = nullptr;
}

void FakeDriver::Fail(const std::string& function, std::vector<SG_ResultCode> words) {
    // Appends, so repeated Fail calls queue their words behind any not yet taken.
    script_[function].insert(script_[function].end(), words.begin(), words.end());
}

void FakeDriver::FailAlways(const std::string& function, SG_ResultCode word) { always_[function] = word; }

SG_ResultCode FakeDriver::Take(const char* function) {
    // An always-word takes precedence over the script, and the script is not consumed while it is
    // set.
    if (auto a = always_.find(function); a != always_.end()) return a->second;
    // operator[] adds an empty queue for a function never scripted, and an empty queue answers 0.
    auto& q = script_[function];
    if (q.empty()) return 0;
    SG_ResultCode w = q.front();
    q.pop_front();
    return w;
}

// Linear search; the pointer stays valid only while calibrators is not resized.
const FakeDriver::Calibrator* FakeDriver::FindCalibrator(uint32_t h) const {
    for (auto& c : calibrators)
        if (c.handle == h) return &c;
    return nullptr;
}

const FakeDriver::Unit* FakeDriver::FindUnit(uint32_t h) const {
    for (auto& c : calibrators)
        for (auto& u : c.units)
            if (u.handle == h) return &u;
    return nullptr;
}

// Only output handles match; a unit or calibrator handle gives false.
bool FakeDriver::IsOutput(uint32_t h) const {
    for (auto& c : calibrators)
        for (auto& u : c.units)
            for (uint32_t o : u.outputs)
                if (o == h) return true;
    return false;
}

std::vector<std::string> FakeDriver::CallsOf(const std::string& prefix) const {
    std::vector<std::string> out;
    for (auto& c : calls)
        if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
    return out;
}

}  // namespace caltest
