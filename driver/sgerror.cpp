/*
 * Keeps the handle counter and the driver state as process-wide atomics and turns a caught
 * exception into a result word: an SgError gives its own word, anything else kSgUnexpectedFailure.
 */
#include "driver/sgerror.h"

#include <type_traits>

std::atomic<uint32_t> g_nHandleCounter{0};

namespace {
std::atomic<uint32_t> g_nDriverState{SG_DRIVER_STOPPED};
}

void SgRaise(uint32_t word) { throw SgError{word}; }

uint32_t SgCurrentExceptionWord() noexcept {
    try {
        // Rethrows the exception now being handled so the catch clauses below can sort it by type.
        throw;
    } catch (const SgError& e) {
        return e.word;
    } catch (...) {
        return kSgUnexpectedFailure;
    }
}

uint32_t NewHandle() { return g_nHandleCounter.fetch_add(1) + 1; }

uint32_t GetDriverState() { return g_nDriverState.load(); }
void SetDriverState(uint32_t state) { g_nDriverState.store(state); }

void CheckDriverState() {
    if (GetDriverState() != SG_DRIVER_RUNNING) SgRaise(SG_E_DLL_STATE, SG_DRIVER_RUNNING);
}
