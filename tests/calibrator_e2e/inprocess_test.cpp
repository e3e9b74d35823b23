// The wrappers over the driver's code linked into the test, with its simulated calibrator
// installed directly, so the test can throw the simulator's switches: a calibrator unplugged in
// the middle of a run, and units that answer busy.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "driver/bridge/ftbridge.h"
#include "driver/monitor.h"
#include "platform/clock.h"
#include "platform/exception.h"
#include "sim/calibrator/simcalibrator.h"
#include "tests/calibrator/treefixture.h"
#include "tests/calibrator_e2e/e2efixture.h"
#include "wizard/calibrator/tsgxdrv.h"
#include "wizard/measurement/measurearray.h"

namespace {

const std::string kExhausted = "Исчерпаны попытки вызова функции драйвера:\n";

class InProcessDriver : public testing::Test {
protected:
    void SetUp() override {
        char t[] = "/tmp/calibrator-inproc-XXXXXX";
        dir_ = ::mkdtemp(t);
        cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);  // the driver's comment store
#define BIND_IN_PROCESS(number, name, bound) \
    if (bound) drv::name = &::name;
        SGXDRV_FUNCTIONS(BIND_IN_PROCESS)
#undef BIND_IN_PROCESS
        DriverBound = true;
        CreateCalibratorPool(progress, 600000);
        SelectCalibrator((*CalibratorPool)[0], progress, 600000);
        CreatePoverkaCalibrator(SelectedCalibrator);
        set.Signals.resize(1);
        for (int k = 0; k < 6; ++k) {
            SignalChannel& c = set.Signals[0].Channels[k];
            c.dFrequency = 50;
            c.dPhaseAngle = 120.0 * (k % 3);
            c.dAmplitude = k < 3 ? 0.5 : 57.7;
            c.dAmplitudeProvalPerenapr = k < 3 ? 0.5 : 30;
            c.dTimeProvalPerenapr = 150;
        }
    }
    void TearDown() override {
        DropPoverkaCalibrator();
        SelectedCalibrator = nullptr;
        delete CalibratorPool;  // closes every handle, then SG_Uninitialize
        CalibratorPool = nullptr;
        ClearDriverTable();
        std::filesystem::current_path(cwd_);
        std::filesystem::remove_all(dir_);
    }

    std::shared_ptr<sim::SimCalibrator> sim = std::make_shared<sim::SimCalibrator>();
    bridge::ScopedBridge bridge{sim};
    platform::FastClock fast{50};  // the driver's power-on pauses pass quickly
    platform::ScopedClock clock{&fast};
    e2e::ShortPauseTiming timing;
    ScopedDriverTiming scope{&timing};
    caltest::FakeProgress progress;
    MeasurePointArray set{"InProcess", nullptr};
    std::string dir_;
    std::filesystem::path cwd_;
};

}  // namespace

TEST_F(InProcessDriver, ACalibratorUnpluggedMidRunFailsTheNextCallWithItsHandleText) {
    PoverkaCalibrator->SignalStart(&set, 0, false);
    sgx::WaitMonitorIdle();
    sim->Unplug(0);
    sgx::WaitMonitorIdle();  // the monitor has closed the calibrator whose bridge went
    caltest::UseFakeTiming fake;
    EXPECT_EQ(caltest::MessageOf([&] { PoverkaCalibrator->SignalStop(); }),
              caltest::kPrefix + kExhausted + "::SG_DisableSignalModeMultiple(hCalibrator)=SG_E_INVALID_ARG SG_EE_HANDLE");
}

TEST_F(InProcessDriver, ABusyUnitDelaysTheBankSwitchButFailsTheDipAtOnce) {
    PoverkaCalibrator->SignalStart(&set, 0, true);
    sgx::WaitMonitorIdle();
    caltest::TraceCapture trace;
    caltest::UseFakeTiming fake;
    TUnit* u = PoverkaCalibrator->pUnitU;
    sim->ScriptStatusBits(0, 5, {0x04, 0x04, 0x04});  // between two states for three polls
    EXPECT_NO_THROW(u->SetActiveSignalBank(1));
    EXPECT_FALSE(trace.Starting("SG_FUNC ::SG_SetActiveBankMultiple(hUnit,nBankIndex)=SG_ERROR SG_EE_DEVICE_IS_BUSY").empty());
    sim->ScriptStatusBits(0, 5, {0x04});
    EXPECT_EQ(caltest::MessageOf([&] { u->SetBrownout(150); }),
              caltest::kPrefix + "::SG_SetBrownoutMultiple(hUnit,nPeriodsNumber)=SG_ERROR SG_EE_DEVICE_IS_BUSY");
    EXPECT_TRUE(fake.timing.sleeps.size() >= 1u);  // the pauses were the bank call's, not the dip's
    EXPECT_TRUE(trace.Starting("SG_FUNC ::SG_SetBrownoutMultiple").empty());
}
