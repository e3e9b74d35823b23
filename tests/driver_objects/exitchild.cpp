// A host of libsgxdrv.so that starts the driver, opens a calibrator and returns from main while
// the monitor thread is still at work, as the wizard does (it never calls SG_Uninitialize).
#include <dlfcn.h>

#include <cstdio>

#include "driver/include/sgxdrv.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 3;
    }
    auto init = reinterpret_cast<decltype(&SG_Initialize)>(dlsym(lib, "SG_Initialize"));
    auto status = reinterpret_cast<decltype(&SG_GetDriverStatus)>(dlsym(lib, "SG_GetDriverStatus"));
    auto handle = reinterpret_cast<decltype(&SG_GetCalibratorHandle)>(dlsym(lib, "SG_GetCalibratorHandle"));
    if (!init || !status || !handle) return 4;
    if (init() != 0) return 5;
    uint32_t state = 0;
    while (status(&state) == 0 && state != 2) {
    }
    SG_Handle h = 0;
    uint32_t word;
    while ((word = handle(0, &h)) == 0x000F0001) {
    }
    std::printf("opened %u word %u\n", h, word);
    std::fflush(stdout);
    return 0;  // the monitor thread is powering the calibrator up meanwhile
}
