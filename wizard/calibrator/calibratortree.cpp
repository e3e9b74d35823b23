/*
 * Wraps the driver's calibrator, unit and signal-output handles in a three-level tree, filling
 * each level with the same Enumerate routine. The pool's constructor starts the driver once and
 * then enumerates calibrators. TCalibrator::Create and TUnit::Create do the same for their own
 * children when they are called. Each wrapper owns its handle from the moment it arrives. Its
 * destructor deletes its children before closing that handle, so clearing a level releases its
 * subtree bottom-up. Setters go through RetryDriverCall, while the driver start and the brownout
 * go through CallDriverOnce; closes and the driver's end are made once and only traced.
 */
#include "wizard/calibrator/calibratortree.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "platform/codepage.h"
#include "platform/exception.h"
#include "wizard/calibrator/drivercall.h"
#include "wizard/calibrator/tsgxdrv.h"
#include "wizard/progress/progress.h"
#include "wizard/trace/tracelog.h"

// Both globals start null, and nothing in this file assigns them.
TCalibratorPool* CalibratorPool = nullptr;
TCalibrator* SelectedCalibrator = nullptr;

// strnlen limits the scan to size, so a field with no NUL is cut at size bytes instead of being
// read past its end.
std::string DriverText(const char* text, size_t size) { return platform::Cp1251ToUtf8(std::string(text, strnlen(text, size))); }

namespace {

// A call whose word the wizard cannot act on (a close, the driver's end): made once, and a word
// other than success is traced as a failed attempt of the retry rule is, so a unit the driver
// could not stop shows in the trace.
void CallAndTrace(const char* callText, SG_ResultCode rc) {
    // A success word logs nothing, and a failure is only traced, not raised, so the caller goes on
    // regardless.
    if (!IsDriverSuccess(rc)) LogLine(true, "SG_FUNC ", std::string(callText) + "=" + DriverCodeNames(rc));
}

void CloseHandle(const char* callText, uint32_t handle) {
    // When the driver's close entry is null, the handle is left without a call or a trace.
    if (drv::SG_CloseHandle) CallAndTrace(callText, drv::SG_CloseHandle(handle));
}

template <typename T>
void DeleteAll(std::vector<T*>& children) {
    // Deleting a child runs its destructor, which closes its own subtree and handle. The vector is
    // then emptied, so a second Clear does nothing.
    for (T* c : children) delete c;
    children.clear();
}

// One level of the enumeration: count the children, then per index its handle and its status,
// and append a wrapper per child. The status value is not examined: the read only waits until
// the driver answers for the new object at all.
struct Level {
    const char* traceName;
    const char* countText;
    std::function<SG_ResultCode(uint32_t*)> count;
    const char* noneText;
    std::string progressText;
    int positionOffset;  // the progress position of child i is i + positionOffset
    const char* handleText;
    std::function<SG_ResultCode(uint32_t, uint32_t*)> handle;
    const char* statusText;
    std::function<SG_ResultCode(uint32_t)> status;  // on the new handle
    uint64_t statusWindowMs;                        // 0: the retry rule's own minute
};

template <typename Child>
void Enumerate(const Level& level, CalibratorProgress& progress, std::vector<Child*>& children) {
    AutoFunc trace(level.traceName);
    uint32_t n = 0;
    RetryDriverCall(level.countText, [&] { return level.count(&n); });
    // A count of zero throws the level's noneText behind AutoFailurePrefix before any handle is
    // fetched.
    if (n == 0) throw Exception(AutoFailurePrefix + level.noneText);
    // The range is 0 to n, and positions are shifted by positionOffset. For two calibrators
    // (offset 1) the positions are 1 and 2; for two units (offset 0) they are 0 and 1.
    progress.Begin(level.progressText + std::to_string(n), 0, n);
    for (uint32_t i = 0; i < n; ++i) {
        progress.Continue();
        progress.Current(double(i) + level.positionOffset);
        uint32_t handle = 0;
        RetryDriverCall(level.handleText, [&] { return level.handle(i, &handle); });
        // With a window of 0 no deadline is passed. The pool's 600000 ms window gives each
        // calibrator's status read a deadline ten minutes after its handle arrived.
        std::optional<uint64_t> deadline;
        if (level.statusWindowMs) deadline = GetDriverTiming().NowMs() + level.statusWindowMs;
        // The handle is owned from the moment it arrived: a status read that gives up closes it.
        auto child = std::make_unique<Child>(handle);
        RetryDriverCall(level.statusText, [&] { return level.status(handle); }, deadline);
        // push_back comes before release, so if push_back throws, the unique_ptr still deletes the
        // child and closes its handle.
        children.push_back(child.get());
        // From here on, the vector owns the child and Clear deletes it.
        child.release();
    }
}

}  // namespace

// ---- TSignalOutput ----

TSignalOutput::~TSignalOutput() { CloseHandle("SG_CloseHandle(hSignalOutput)", hSignalOutput); }

// Each setter passes its value to the matching driver call on this output's handle through
// RetryDriverCall, traced under the text shown.
void TSignalOutput::SetFrequency(double dFrequency) {
    RetryDriverCall("::SG_SetFrequency(hSignalOutput,dFrequency)", [&] { return drv::SG_SetFrequency(hSignalOutput, dFrequency); });
}
void TSignalOutput::SetPhaseAngle(double dPhaseAngle) {
    RetryDriverCall("::SG_SetPhaseAngle(hSignalOutput,dPhaseAngle)", [&] { return drv::SG_SetPhaseAngle(hSignalOutput, dPhaseAngle); });
}
void TSignalOutput::SetDutyFactor(double dDutyFactor) {
    RetryDriverCall("::SG_SetDutyFactor(hSignalOutput,dDutyFactor)", [&] { return drv::SG_SetDutyFactor(hSignalOutput, dDutyFactor); });
}
void TSignalOutput::SetOffset(double dOffset) {
    RetryDriverCall("::SG_SetOffset(hSignalOutput,dOffset)", [&] { return drv::SG_SetOffset(hSignalOutput, dOffset); });
}
void TSignalOutput::SetAmplitude(double dAmplitude) {
    RetryDriverCall("::SG_SetAmplitude(hSignalOutput,dAmplitude)", [&] { return drv::SG_SetAmplitude(hSignalOutput, dAmplitude); });
}
void TSignalOutput::SetActiveRange(uint32_t nRangeIndex) {
    RetryDriverCall("::SG_SetActiveRange(hSignalOutput,nRangeIndex)", [&] { return drv::SG_SetActiveRange(hSignalOutput, nRangeIndex); });
}
void TSignalOutput::SetSignalType(uint32_t nSignalType) {
    RetryDriverCall("::SG_SetSignalType(hSignalOutput,nSignalType)", [&] { return drv::SG_SetSignalType(hSignalOutput, nSignalType); });
}
void TSignalOutput::SetOpenSignalBank(uint32_t nBankIndex) {
    RetryDriverCall("::SG_SetOpenSignalBank(hSignalOutput,nBankIndex)", [&] { return drv::SG_SetOpenSignalBank(hSignalOutput, nBankIndex); });
}

void TSignalOutput::SetSignal(double f, double phase, double offset, double amplitude) {
    // The signal type is set first and the range last. The duty factor is always 0.5 and the range
    // index always 0 for signals set this way.
    SetSignalType(1);  // sine
    SetFrequency(f);
    SetPhaseAngle(phase);
    SetDutyFactor(0.5);
    SetOffset(offset);
    SetAmplitude(amplitude);
    SetActiveRange(0);
}

// ---- TUnit ----

TUnit::~TUnit() {
    // The outputs are deleted first, so each output handle is closed before the unit's own handle.
    Clear();
    CloseHandle("SG_CloseHandle(hUnit)", hUnit);
}

void TUnit::Clear() { DeleteAll(*this); }

void TUnit::Create(CalibratorProgress& progress, uint32_t) {
    // The handle is copied so the lambdas capture a value instead of this.
    const uint32_t h = hUnit;
    Enumerate(Level{"TUnit::Create", "SG_GetSignalOutputsNumber(hUnit,&nSignalOutputsNumber)",
                    [h](uint32_t* n) { return drv::SG_GetSignalOutputsNumber(h, n); },
                    "Ни одного канала не найдено в модуле.", "К модулю подключено каналов: ", 1,
                    "SG_GetSignalOutputHandle(hUnit,i, &hSignalOutput)",
                    [h](uint32_t i, uint32_t* out) { return drv::SG_GetSignalOutputHandle(h, i, out); },
                    "SG_GetSignalOutputStatus(hSignalOutput, &stSignalOutputStatus)",
                    [](uint32_t child) {
                        uint32_t stSignalOutputStatus = 0;
                        return drv::SG_GetSignalOutputStatus(child, &stSignalOutputStatus);
                    },
                    0},
              progress, *this);
}

SG_ResultCode INIT_SG_GetUnitInfo(uint32_t hUnit, _SG_UnitInfo* pUnitInfo) {
    // Every field named here is set to 999, and nParam6 to 0, so a field the driver leaves
    // unwritten keeps that value.
    pUnitInfo->nParam0 = pUnitInfo->nParam1 = pUnitInfo->nIndex = pUnitInfo->nType = 999;
    pUnitInfo->nSignalOutputsNumber = pUnitInfo->bInfoValid = 999;
    pUnitInfo->nParam6 = 0;
    return drv::SG_GetUnitInfo(hUnit, pUnitInfo);
}

SG_ResultCode TUnit::GetUnitInfo(_SG_UnitInfo& info) {
    // The pre-fill runs inside the lambda, so each attempt starts from the 999 values. The retry
    // call's final word is returned to the caller.
    return RetryDriverCall("INIT_SG_GetUnitInfo(hUnit,pUnitInfo)", [&] { return INIT_SG_GetUnitInfo(hUnit, &info); });
}

void TUnit::SetActiveSignalBank(uint32_t nBankIndex) {
    AutoFunc trace("TUnit::SetActiveSignalBank");
    LogLine(true, "nBankIndex=", nBankIndex);
    RetryDriverCall("::SG_SetActiveBankMultiple(hUnit,nBankIndex)", [&] { return drv::SG_SetActiveBankMultiple(hUnit, nBankIndex); });
}

uint32_t BrownoutPeriods(double dTime) {
    // Formed in extended precision, as the count always was.
    const long double x = static_cast<long double>(dTime) * static_cast<long double>(0.1);
    // The bound is 2^63. A NaN, an infinity, or a product of that magnitude or more throws before
    // the conversion to int64_t. The factor is the double 0.1 widened, not an exact long double
    // tenth.
    if (!std::isfinite(x) || std::fabs(x) >= 9223372036854775808.0L) throw Exception("Invalid floating point operation");
    // A dTime of 25 gives 2.5, which truncates to 2 periods. A dTime of -15 gives -1.5, which
    // truncates to -1, and its low 32 bits are 4294967295.
    return static_cast<uint32_t>(static_cast<int64_t>(x));  // low 32 bits of the truncated count
}

void TUnit::SetBrownout(double dTime) {
    AutoFunc trace("TUnit::SetBrownout");
    const uint32_t nPeriodsNumber = BrownoutPeriods(dTime);
    LogLine(true, "nPeriodsNumber=", nPeriodsNumber);
    // Unlike the bank setting above, this call is made once and not retried.
    CallDriverOnce("::SG_SetBrownoutMultiple(hUnit,nPeriodsNumber)",
                   [&] { return drv::SG_SetBrownoutMultiple(hUnit, nPeriodsNumber); });
}

// ---- TCalibrator ----

TCalibrator::~TCalibrator() {
    // As in TUnit, the units and their outputs are closed before the calibrator handle.
    Clear();
    CloseHandle("SG_CloseHandle(hCalibrator)", hCalibrator);
}

void TCalibrator::Clear() { DeleteAll(*this); }

void TCalibrator::Create(CalibratorProgress& progress, uint32_t) {
    const uint32_t h = hCalibrator;
    // Units are counted from progress position 0, and their status reads use the retry rule's own
    // window.
    Enumerate(Level{"TCalibrator::Create", "SG_GetUnitsNumber(hCalibrator,&nUnitsNumber)",
                    [h](uint32_t* n) { return drv::SG_GetUnitsNumber(h, n); },
                    "Ни одного модуля не обнаружено в калибраторе.", "Число модулей в калибраторе: ", 0,
                    "SG_GetUnitHandle(hCalibrator,i, &hUnit)",
                    [h](uint32_t i, uint32_t* out) { return drv::SG_GetUnitHandle(h, i, out); },
                    "SG_GetUnitStatus(hUnit, &stUnitStatus)",
                    [](uint32_t child) {
                        uint32_t stUnitStatus = 0;
                        return drv::SG_GetUnitStatus(child, &stUnitStatus);
                    },
                    0},
              progress, *this);
}

SG_ResultCode INIT_SG_GetCalibratorInfo(uint32_t hCalibrator, _SG_CalibratorInfo* pCalibratorInfo) {
    // "undefined" and its NUL (10 bytes) are copied into each string field, so a field the driver
    // does not write reads "undefined". Each of these fields must hold at least 10 bytes.
    static const char undefined[] = "undefined";
    pCalibratorInfo->nCalibratorIndex = 999;
    std::memcpy(pCalibratorInfo->sSerialNumber, undefined, sizeof undefined);
    std::memcpy(pCalibratorInfo->sDescription, undefined, sizeof undefined);
    std::memcpy(pCalibratorInfo->sComment, undefined, sizeof undefined);
    return drv::SG_GetCalibratorInfo(hCalibrator, pCalibratorInfo);
}

void TCalibrator::GetCalibratorInfo(_SG_CalibratorInfo& info) {
    AutoFunc trace("TCalibrator::GetCalibratorInfo");
    RetryDriverCall("INIT_SG_GetCalibratorInfo(hCalibrator,pCalibratorInfo)",
                    [&] { return INIT_SG_GetCalibratorInfo(hCalibrator, &info); });
    // The last byte of each field is forced to NUL. A driver string that fills its whole field
    // loses its final byte before it is logged or shown.
    info.sSerialNumber[sizeof info.sSerialNumber - 1] = 0;
    info.sDescription[sizeof info.sDescription - 1] = 0;
    info.sComment[sizeof info.sComment - 1] = 0;
    LogLine(true, "for sSerialNumber=", DriverText(info.sSerialNumber, sizeof info.sSerialNumber));
    LogLine(true, "for sDescription=", DriverText(info.sDescription, sizeof info.sDescription));
    LogLine(true, "for sComment=", DriverText(info.sComment, sizeof info.sComment));
}

void TCalibrator::EnableSignalModeMultiple() {
    RetryDriverCall("::SG_EnableSignalModeMultiple(hCalibrator)", [&] { return drv::SG_EnableSignalModeMultiple(hCalibrator); });
}

void TCalibrator::DisableSignalModeMultiple() {
    RetryDriverCall("::SG_DisableSignalModeMultiple(hCalibrator)", [&] { return drv::SG_DisableSignalModeMultiple(hCalibrator); });
}

// ---- TCalibratorPool ----

TCalibratorPool::TCalibratorPool(CalibratorProgress& progress, uint32_t window) {
    CallDriverOnce("SG_Initialize()", [] { return drv::SG_Initialize(); });
    // The constructor has not finished when Create throws, so ~TCalibratorPool will not run and
    // SG_Uninitialize is not called. The catch below closes what was found.
    try {
        Create(progress, window);
    } catch (...) {
        Clear();  // a pool that is never stored closes what it had found
        throw;
    }
}

TCalibratorPool::~TCalibratorPool() {
    Clear();
    // The driver is ended only after every calibrator handle has been closed by Clear. When the
    // entry pointer is null, this step is skipped.
    if (drv::SG_Uninitialize) CallAndTrace("SG_Uninitialize()", drv::SG_Uninitialize());
}

void TCalibratorPool::Clear() { DeleteAll(*this); }

void TCalibratorPool::Create(CalibratorProgress& progress, uint32_t) {
    Enumerate(Level{"TCalibratorPool::Create", "SG_GetCalibratorsNumber(&nCalibratorsNumber)",
                    [](uint32_t* n) { return drv::SG_GetCalibratorsNumber(n); },
                    "Ни одного калибратора не подключено к компьютеру.",
                    "К компьютеру подключено калибраторов \"Сигмер\": ", 1, "SG_GetCalibratorHandle(i, &hCalibrator)",
                    [](uint32_t i, uint32_t* out) { return drv::SG_GetCalibratorHandle(i, out); },
                    "SG_GetCalibratorStatus(hCalibrator, &stCalibratorStatus)",
                    [](uint32_t child) {
                        _SG_CalibratorStatus stCalibratorStatus{};
                        return drv::SG_GetCalibratorStatus(child, &stCalibratorStatus);
                    },
                    600000},
              progress, *this);
}

void TCalibratorPool::CreateListView(CalibratorList& list) {
    AutoFunc trace("TCalibratorPool::CreateListView");
    // The list is emptied first, so item k matches pool element k. If an info read throws, the
    // list stays partly filled and Changed is not called.
    list.Clear();
    for (TCalibrator* c : *this) {
        _SG_CalibratorInfo info{};
        c->GetCalibratorInfo(info);
        // Each item is keyed by its serial number as UTF-8. Calibrators with equal serials are
        // each added as separate items.
        list.Add(DriverText(info.sSerialNumber, sizeof info.sSerialNumber), c);
    }
    list.Changed();
}
