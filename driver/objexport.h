#pragma once
// The common body of the exports that name an object: pointer checks first (by the export),
// then inside SgGuard the driver state, the lookup on the pinned root, the object's lock and
// state, the method.
//
// The root and the object found stay alive for the length of the call (strong references), and
// the object's lock is held around the method, so a close on another thread either waits for
// the call or has already happened, in which case the handle is reported unknown.
#include <memory>

#include "driver/monitor.h"
#include "driver/obj.h"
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

}  // namespace sgx
