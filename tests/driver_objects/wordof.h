#pragma once
// The result word a piece of driver code raises, 0 when it raises none.
#include <functional>

#include "driver/objwords.h"

inline uint32_t WordOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const sgx::SgError& e) {
        return e.word;
    }
    return 0;
}
