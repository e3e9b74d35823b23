#pragma once
// The common body of the exports that name an object: pointer checks first (by the export),
// then inside SgGuard the driver state, the lookup on the pinned root, the object's lock and
// state, the method.
//
// The root and the object found stay alive for the length of the call (strong references), and
// the object's lock is held around the method, so a close on another thread either waits for
// the call or has already happened, in which case the handle is reported unknown.
#include <memory>
#include <utility>

#include "driver/monitor.h"
#include "driver/obj.h"
#include "driver/objcalibrator.h"
#include "driver/objsignaloutput.h"
#include "driver/objunit.h"
#include "driver/objwords.h"

namespace sgx {

// The running root, or the word 0x00020002 raised.
inline std::shared_ptr<ObjManager> RunningRoot() {
    CheckDriverState();
    std::shared_ptr<ObjManager> root = GetObjManager();
    if (!root) RaiseWord(kWordNotRunning);
    return root;
}

// Runs method(object) under the object's lock; 0x0002000A when there is no object or it was
// closed meanwhile. The method returns a result word (or nothing for SG_OK).
template <class T, class Method>
uint32_t WithObject(const std::shared_ptr<T>& object, Method&& method) {
    if (!object) return kWordHandle;
    ObjLock lock(object->Mutex());
    if (object->IsClosed()) return kWordHandle;
    if constexpr (std::is_void_v<decltype(method(*object))>) {
        method(*object);
        return 0;
    } else {
        return method(*object);
    }
}

// The calibrator family's body after the pointer checks.
template <class Method>
uint32_t CalibratorCall(SG_Handle hCalibrator, bool needsInitialization, Method&& method) {
    return SgGuard([&]() -> uint32_t {
        std::shared_ptr<ObjManager> root = RunningRoot();
        return WithObject(root->FindCalibrator(hCalibrator, true), [&](ObjCalibrator& c) -> uint32_t {
            if (needsInitialization && !c.TestStatus(SG_SB_INITIALIZATION)) return kWordNotInitialised;
            method(c);
            return SG_OK;
        });
    });
}

// The unit and the signal output named by a handle (null: no object of that kind).
inline std::shared_ptr<ObjUnit> FindUnitObject(ObjManager& root, uint32_t handle) {
    return std::dynamic_pointer_cast<ObjUnit>(root.FindUnit(handle, true));
}
inline std::shared_ptr<ObjSignalOutput> FindOutputObject(ObjManager& root, uint32_t handle) {
    return std::dynamic_pointer_cast<ObjSignalOutput>(root.FindSignalOutput(handle, true));
}

// The body of an export on one object found by handle: method(object) under its lock.
template <class T, class Method>
uint32_t ObjectCall(SG_Handle handle, std::shared_ptr<T> (*find)(ObjManager&, uint32_t), Method&& method) {
    return SgGuard([&]() -> uint32_t {
        std::shared_ptr<ObjManager> root = RunningRoot();
        return WithObject(find(*root, handle), [&](T& object) -> uint32_t {
            method(object);
            return SG_OK;
        });
    });
}

// The unit family's body after the pointer checks.
template <class Method>
uint32_t UnitCall(SG_Handle hUnit, Method&& method) {
    return ObjectCall<ObjUnit>(hUnit, FindUnitObject, std::forward<Method>(method));
}

// The signal-output family's body (the output's lock only).
template <class Method>
uint32_t OutputCall(SG_Handle hOutput, Method&& method) {
    return ObjectCall<ObjSignalOutput>(hOutput, FindOutputObject, std::forward<Method>(method));
}

// The body of an output export that needs the output's unit (0x0002000A when it is not found):
// method(unit, output) with the unit's lock taken before the output's.
template <class Method>
uint32_t OutputUnitCall(SG_Handle hOutput, Method&& method) {
    return SgGuard([&]() -> uint32_t {
        std::shared_ptr<ObjManager> root = RunningRoot();
        std::shared_ptr<ObjSignalOutput> output = FindOutputObject(*root, hOutput);
        if (!output) return kWordHandle;
        return WithObject(FindUnitObject(*root, output->GetParentHandle()), [&](ObjUnit& u) -> uint32_t {
            return WithObject(output, [&](ObjSignalOutput& o) -> uint32_t {
                method(u, o);
                return SG_OK;
            });
        });
    });
}

// The body of an output export carried out by its unit (bank switch, dip on one output):
// method(unit, output index) under the unit's lock only. An output is closed under its unit's
// lock, so the output's state is looked at once that lock is held.
template <class Method>
uint32_t OutputByUnitCall(SG_Handle hOutput, Method&& method) {
    return SgGuard([&]() -> uint32_t {
        std::shared_ptr<ObjManager> root = RunningRoot();
        std::shared_ptr<ObjSignalOutput> output = FindOutputObject(*root, hOutput);
        if (!output) return kWordHandle;
        return WithObject(FindUnitObject(*root, output->GetParentHandle()), [&](ObjUnit& u) -> uint32_t {
            if (output->IsClosed()) return kWordHandle;
            const uint32_t index = output->GetIndex();
            method(u, index);
            return SG_OK;
        });
    });
}

}  // namespace sgx
