// Binds the real driver over its simulated calibrator, starts a test signal and returns from
// main while the driver's monitor thread still runs: the process must end with code 0.
#include <cstdio>

#include "platform/exception.h"
#include "tests/calibrator/treefixture.h"
#include "tests/calibrator_e2e/e2efixture.h"
#include "wizard/calibrator/tsgxdrv.h"
#include "wizard/measurement/measurearray.h"

int main() {
    e2e::PrepareEnvironment("speed 50\ndevice SIM0001\n");
    e2e::ShortPauseTiming timing;
    ScopedDriverTiming scope(&timing);
    SetDriverLibraryPath(e2e::RealDriverPath());
    caltest::FakeProgress progress;
    try {
        CreateCalibratorPool(progress, 600000);
        SelectCalibrator((*CalibratorPool)[0], progress, 600000);
        CreatePoverkaCalibrator(SelectedCalibrator);
        MeasurePointArray set("Exit", nullptr);
        set.Signals.resize(1);
        for (int k = 0; k < 6; ++k) {
            set.Signals[0].Channels[k].dFrequency = 50;
            set.Signals[0].Channels[k].dAmplitude = k < 3 ? 0.5 : 50;
        }
        PoverkaCalibrator->SignalStart(&set, 0, false);
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", e.Message.c_str());
        return 1;
    }
    return 0;  // without SG_Uninitialize, as the wizard ends
}
