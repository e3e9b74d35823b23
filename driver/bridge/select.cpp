// Choice of the installed bridge backend.
#include <cstdlib>
#include <mutex>

#include "driver/bridge/ftbridge.h"
#include "sim/calibrator/simconfig.h"

namespace bridge {
namespace {

struct Installed {
    std::mutex m;
    std::shared_ptr<IFtBridge> backend;
};

// Allocated once and never destroyed: the driver's threads may outlive static destruction.
Installed& State() {
    static Installed* s = new Installed;
    return *s;
}

}  // namespace

std::shared_ptr<IFtBridge> GetBridge() {
    Installed& s = State();
    std::lock_guard<std::mutex> g(s.m);
    if (!s.backend) {
        const char* sim = std::getenv("SGXDRV_SIMULATOR");
        if (sim && *sim)
            s.backend = sim::CreateSimulatorFromSpec(sim);
        else
            s.backend = CreateLibFtdiBridge();
    }
    return s.backend;
}

std::shared_ptr<IFtBridge> InstallBridge(std::shared_ptr<IFtBridge> backend) {
    Installed& s = State();
    std::lock_guard<std::mutex> g(s.m);
    std::swap(s.backend, backend);
    return backend;
}

}  // namespace bridge
