// A stand-in for the driver library with every looked-up function (doing nothing) and the range
// read also under its C++ name; the build hides some names per variant with a version script.
// The symbols get their names through asm labels, so no prototype of the driver's header stands
// in the way of these argument-less bodies.
#include <cstdint>

#include "wizard/calibrator/sgxdrvfunctions.h"

#define STUB_FUNCTION(number, name, bound)                                                          \
    extern "C" __attribute__((visibility("default"))) uint32_t stub_##name() __asm__(#name); \
    extern "C" uint32_t stub_##name() { return 0; }
SGXDRV_FUNCTIONS(STUB_FUNCTION)
#undef STUB_FUNCTION

namespace stub {
__attribute__((visibility("default"))) uint32_t SG_GetRangeInfo(uint32_t, uint32_t, void*) __asm__("_Z15SG_GetRangeInfojjP13_SG_RangeInfo");
uint32_t SG_GetRangeInfo(uint32_t, uint32_t, void*) { return 0; }
}  // namespace stub
