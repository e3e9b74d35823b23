// The driver's exports: set-up and lifecycle, and the calibrator family.
#include "driver/include/sgxdrv.h"

#include <cstring>
#include <vector>

#include "driver/bridge/ftbridge.h"
#include "driver/monitor.h"
#include "driver/objcalibrator.h"
#include "driver/objexport.h"
#include "driver/objwords.h"

using namespace sgx;

namespace {

constexpr uint32_t kDriverVersion = 0x00010002;

uint32_t CountDevices() {
    uint32_t count = 0;
    const bridge::FtStatus s = bridge::GetBridge()->ListDevices(&count);
    if (s != bridge::FT_OK) RaiseWord(FtdiWord(s));
    return count;
}

}  // namespace

extern "C" {

SG_ResultCode SG_Initialize(void) { return SgGuard([] { return StartMonitor(); }); }

SG_ResultCode SG_Uninitialize(void) { return SgGuard([] { return StopMonitor(); }); }

SG_ResultCode SG_GetDriverVersion(uint32_t* pVersion) {
    if (!pVersion) return kWordPointer;
    *pVersion = kDriverVersion;
    return SG_OK;
}

SG_ResultCode SG_GetDriverStatus(uint32_t* pStatus) {
    if (!pStatus) return kWordPointer;
    *pStatus = GetDriverState();
    return SG_OK;
}

SG_ResultCode SG_CloseHandle(SG_Handle hObject) {
    return SgGuard([&]() -> uint32_t {
        std::shared_ptr<ObjManager> root = RunningRoot();
        return root->CloseObject(hObject) ? 0u : kWordHandle;
    });
}

SG_ResultCode SG_GetCalibratorsNumber(uint32_t* nCalibratorsNumber) {
    if (!nCalibratorsNumber) return kWordPointer;
    return SgGuard([&] {
        RunningRoot();
        *nCalibratorsNumber = CountDevices();
    });
}

SG_ResultCode SG_GetCalibratorHandle(uint32_t nIndex, SG_Handle* pCalibrator) {
    if (!pCalibrator) return kWordPointer;
    return SgGuard([&]() -> uint32_t {
        std::shared_ptr<ObjManager> root = RunningRoot();
        if (CountDevices() == 0) return kWordNoDevice;
        // One try of the root's lock for the search and the insertion, so two callers cannot
        // build two objects for one device.
        std::unique_lock<std::recursive_mutex> lock(root->Mutex(), std::try_to_lock);
        if (!lock.owns_lock()) return kWordBusy;
        std::shared_ptr<ObjCalibrator> c = root->FindCalibrator(nIndex, false);
        if (!c) c = root->AddCalibrator(nIndex);
        *pCalibrator = c->GetHandle();
        return SG_OK;
    });
}

SG_ResultCode SG_GetCalibratorInfo(SG_Handle hCalibrator, _SG_CalibratorInfo* pCalibratorInfo) {
    if (!pCalibratorInfo) return kWordPointer;
    return CalibratorCall(hCalibrator, true, [&](ObjCalibrator& c) { c.GetInfo(pCalibratorInfo); });
}

SG_ResultCode SG_SetCalibratorInfo(SG_Handle hCalibrator, const _SG_CalibratorInfo* pCalibratorInfo) {
    if (!pCalibratorInfo) return kWordPointer;
    return CalibratorCall(hCalibrator, true, [&](ObjCalibrator& c) { c.SetInfo(pCalibratorInfo); });
}

SG_ResultCode SG_SetCalibratorComment(SG_Handle hCalibrator, const char* sComment) {
    if (!sComment) return kWordPointer;
    return CalibratorCall(hCalibrator, true, [&](ObjCalibrator& c) {
        _SG_CalibratorInfo info;
        std::memset(&info, 0, sizeof info);
        c.GetInfo(&info);
        std::memset(info.sComment, 0, sizeof info.sComment);
        std::strncpy(info.sComment, sComment, sizeof info.sComment - 1);
        c.SetInfo(&info);
    });
}

SG_ResultCode SG_GetLocalAddressesNumber(SG_Handle hCalibrator, uint32_t* pNumber) {
    if (!pNumber) return kWordPointer;
    return CalibratorCall(hCalibrator, true, [&](ObjCalibrator& c) { *pNumber = c.GetLocalAddressesNumber(); });
}

SG_ResultCode SG_GetCalibratorStatus(SG_Handle hCalibrator, _SG_CalibratorStatus* pStatus) {
    if (!pStatus) return kWordPointer;
    return CalibratorCall(hCalibrator, false, [&](ObjCalibrator& c) { c.GetStatusRecord(pStatus); });
}

SG_ResultCode SG_SendPacketDirect(SG_Handle hCalibrator, const uint8_t* pOutPacket, uint32_t nOutPacketLength,
                                  uint8_t* pInPacket, uint32_t* pInPacketLength, uint32_t nWait) {
    if (!pOutPacket || !pInPacket || !pInPacketLength) return kWordPointer;
    uint32_t word = SG_OK;
    const uint32_t call = CalibratorCall(hCalibrator, true, [&](ObjCalibrator& c) {
        c.Plan()->RawFrame(pOutPacket, nOutPacketLength);  // it can start a unit, whatever its answer
        const CMD::CmdResult r = c.SendUnitPacket(pOutPacket, nOutPacketLength, pInPacket, pInPacketLength,
                                                  static_cast<uint16_t>(nWait), true);
        c.Plan()->RawAnswer(pOutPacket, nOutPacketLength, r);
        if (r != CMD::CMD_OK) word = CommandWord(r);
    });
    return call != SG_OK ? call : word;
}

SG_ResultCode SG_GetCrystalFrequency(SG_Handle hCalibrator, uint32_t* pFrequency) {
    if (!pFrequency) return kWordPointer;
    return CalibratorCall(hCalibrator, true, [&](ObjCalibrator& c) { *pFrequency = c.GetCrystalFrequency(); });
}

SG_ResultCode SG_SetCrystalFrequency(SG_Handle hCalibrator, uint32_t nFrequency) {
    return CalibratorCall(hCalibrator, true, [&](ObjCalibrator& c) { c.SetCrystalFrequency(nFrequency); });
}

SG_ResultCode SG_TestCrystalFrequency(SG_Handle hCalibrator, uint32_t bOn) {
    return CalibratorCall(hCalibrator, true, [&](ObjCalibrator& c) {
        c.TestCrystalFrequency(static_cast<uint8_t>(bOn & 0xFF));
    });
}

SG_ResultCode SG_GetUnitType(SG_Handle hCalibrator, uint32_t nLocalAddress, uint32_t* pType) {
    if (!pType) return kWordPointer;
    return CalibratorCall(hCalibrator, true, [&](ObjCalibrator& c) {
        if (!c.IsLocalAddressValid(nLocalAddress)) RaiseWord(kWordLocalAddress);
        *pType = c.GetUnitType(nLocalAddress);
    });
}

SG_ResultCode SG_SetUnitType(SG_Handle hCalibrator, uint32_t nLocalAddress, uint32_t nType) {
    return CalibratorCall(hCalibrator, true, [&](ObjCalibrator& c) {
        if (!c.IsLocalAddressValid(nLocalAddress)) RaiseWord(kWordLocalAddress);
        c.SetUnitType(nLocalAddress, nType);
    });
}

SG_ResultCode SG_EnableSignalModeMultiple(SG_Handle hCalibrator) {
    return CalibratorCall(hCalibrator, true, [&](ObjCalibrator& c) {
        PostObjUpdate(c.GetHandle(), SG_SB_DATA, true);
        PostObjUpdate(c.GetHandle(), SG_SB_SYNCHRONIZATION, true);
    });
}

// The calibrator-wide stop (driver/stopplan.h). It runs on the caller's thread under the
// calibrator's lock only, so the tree stays free for the caller's next calls; when a change of the
// calibrator or of one of its units still waits at the monitor (a start, a unit's power-up), the
// caller first waits, holding no lock, until the monitor has carried it out, so the stop returns
// when its own work is done, with its word.
SG_ResultCode SG_DisableSignalModeMultiple(SG_Handle hCalibrator) {
    for (;;) {
        uint32_t word = SG_OK;
        std::vector<uint32_t> pending;
        const uint32_t call = CalibratorCall(hCalibrator, true, [&](ObjCalibrator& c) {
            pending = c.PendingChanges();
            if (pending.empty()) word = c.Stop();
        });
        if (call != SG_OK) return call;
        if (pending.empty()) return word;
        // A start or a unit's power-up still waits at the monitor: the stop comes after it, and
        // returns when its own work is done, with its word. The wait holds no lock of the tree.
        WaitMonitorDone(pending);
    }
}

SG_ResultCode SG_Resume(SG_Handle hCalibrator) {
    return CalibratorCall(hCalibrator, true, [&](ObjCalibrator& c) { c.Resume(); });
}

}  // extern "C"
