// A host of libsgxdrv.so. With the library's path alone, it starts the driver, opens a calibrator
// and returns from main while the monitor thread is still at work, as the wizard does (it never
// calls SG_Uninitialize). With "info" after the path, it waits until the calibrator is
// initialised, reads its information record (which opens the comment store in the current
// folder), prints the comment and stops the driver.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "driver/include/sgxdrv.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const bool readInfo = argc > 2 && std::strcmp(argv[2], "info") == 0;
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 3;
    }
    auto init = reinterpret_cast<decltype(&SG_Initialize)>(dlsym(lib, "SG_Initialize"));
    auto uninit = reinterpret_cast<decltype(&SG_Uninitialize)>(dlsym(lib, "SG_Uninitialize"));
    auto status = reinterpret_cast<decltype(&SG_GetDriverStatus)>(dlsym(lib, "SG_GetDriverStatus"));
    auto handle = reinterpret_cast<decltype(&SG_GetCalibratorHandle)>(dlsym(lib, "SG_GetCalibratorHandle"));
    auto info = reinterpret_cast<decltype(&SG_GetCalibratorInfo)>(dlsym(lib, "SG_GetCalibratorInfo"));
    auto calStatus = reinterpret_cast<decltype(&SG_GetCalibratorStatus)>(dlsym(lib, "SG_GetCalibratorStatus"));
    if (!init || !uninit || !status || !handle || !info || !calStatus) return 4;
    if (init() != 0) return 5;
    uint32_t state = 0;
    while (status(&state) == 0 && state != 2) {
    }
    constexpr uint32_t kBusy = 0x000F0001;
    SG_Handle h = 0;
    uint32_t word;
    while ((word = handle(0, &h)) == kBusy) {
    }
    if (!readInfo) {
        std::printf("opened %u word %u\n", h, word);
        std::fflush(stdout);
        return 0;  // the monitor thread is powering the calibrator up meanwhile
    }
    if (word != 0) return 6;
    _SG_CalibratorStatus st{};
    for (;;) {  // until powered up and initialised
        if (calStatus(h, &st) != 0) continue;
        if (st.nStatus & SG_SB_ERROR) return 8;
        if (st.nStatus & SG_SB_INITIALIZATION) break;
    }
    _SG_CalibratorInfo record{};
    while ((word = info(h, &record)) == kBusy) {
    }
    std::printf("word %u comment %s\n", word, record.sComment);
    return uninit() == 0 ? 0 : 7;
}
