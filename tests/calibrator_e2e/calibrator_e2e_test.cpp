#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>

#include "platform/exception.h"
#include "sim/recorder/recorderlink.h"
#include "tests/calibrator/treefixture.h"
#include "tests/calibrator_e2e/e2efixture.h"
#include "tests/sim_recorder/simtest.h"
#include "wizard/calibrator/tsgxdrv.h"
#include "wizard/measurement/measurearray.h"

using namespace e2e;
using caltest::FakeList;
using caltest::FakeProgress;
using simlink::LinkBrownout;
using simlink::LinkMessage;
using simlink::LinkPlay;

namespace {

// Standard cabling of the default calibrator: current units at 0, 1, 2, the voltage unit at 5.
struct Output {
    uint8_t address, index;
    double step;  // one DAC code of the output's first range
};
const Output kOutputs[6] = {{0, 0, 2.0 / 65535}, {1, 0, 2.0 / 65535}, {2, 0, 2.0 / 65535},
                            {5, 0, 200.0 / 65535}, {5, 1, 200.0 / 65535}, {5, 2, 200.0 / 65535}};

// One test signal: balanced currents and voltages of distinct amplitudes, and a dip of Ua and Uc.
void FillSignal(MeasurePointArray& a) {
    a.Signals.resize(1);
    const double amps[6] = {0.5, 0.4, 0.3, 57.7, 50.0, 40.0};
    const double phase[6] = {10, 250, 130, 0, 240, 120};
    for (int k = 0; k < 6; ++k) {
        SignalChannel& c = a.Signals[0].Channels[k];
        c.dFrequency = 50;
        c.dPhaseAngle = phase[k];
        c.dAmplitude = amps[k];
        c.dAmplitudeProvalPerenapr = k >= 3 ? amps[k] * 0.5 : amps[k];
        c.dTimeProvalPerenapr = 257;  // 25 periods
    }
}

const simlink::LinkOutput* Find(const LinkPlay& p, uint8_t address, uint8_t index) {
    for (const auto& o : p.Outputs)
        if (o.Address == address && o.Index == index) return &o;
    return nullptr;
}

// The picture matches the signal's steady channels (or silence) within one DAC code.
bool Plays(const LinkMessage& m, const MeasurePointArray* a) {
    const auto* p = std::get_if<LinkPlay>(&m);
    if (!p) return false;
    for (int k = 0; k < 6; ++k) {
        const auto* o = Find(*p, kOutputs[k].address, kOutputs[k].index);
        if (!o) return false;
        if (!a) {
            if (o->Rms != 0) return false;
            continue;
        }
        const SignalChannel& c = a->Signals[0].Channels[k];
        double dphase = std::fmod(std::fabs(o->Phase - c.dPhaseAngle), 360.0);
        dphase = std::min(dphase, 360.0 - dphase);
        if (std::fabs(o->Rms - c.dAmplitude) > kOutputs[k].step || std::fabs(o->Frequency - 50) > 0.01 || dphase > 0.01)
            return false;
    }
    return true;
}

// Waits (through the retry rule's timing) until the calibrator reports the synchronised mode.
void WaitForSynchronisedMode(uint32_t hCalibrator) {
    for (int i = 0; i < 3000; ++i) {
        _SG_CalibratorStatus st{};
        if (drv::SG_GetCalibratorStatus(hCalibrator, &st) == 0 && (st.nStatus & SG_SB_SYNCHRONIZATION)) return;
        GetDriverTiming().SleepMs(20);
    }
    ADD_FAILURE() << "the synchronised mode never came";
}

// Waits (through the retry rule's timing) until a call on the calibrator's handle no longer
// answers the busy word.
void WaitUntilNotBusy(uint32_t hCalibrator) {
    for (int i = 0; i < 3000; ++i) {
        _SG_CalibratorStatus st{};
        if (drv::SG_GetCalibratorStatus(hCalibrator, &st) != SG_RESULT(SG_ERROR, SG_EE_DEVICE_IS_BUSY)) return;
        GetDriverTiming().SleepMs(20);
    }
    ADD_FAILURE() << "the driver stayed busy";
}

class RealDriver : public testing::Test {
protected:
    static void SetUpTestSuite() {
        PrepareEnvironment("speed 50\ndevice SIM0001\ndevice SIM0002 blank\n");
    }
    void SetUp() override {
        listener = std::make_unique<simlink::LinkListener>(simlink::LinkSocketPath(true), [this](const std::string& t) {
            if (auto m = simlink::Decode(t)) watch.Add(*m);
        });
        SetDriverLibraryPath(RealDriverPath());
    }
    void TearDown() override { listener.reset(); }

    ShortPauseTiming timing;
    ScopedDriverTiming scope{&timing};
    FakeProgress progress;
    LinkWatch watch;
    std::unique_ptr<simlink::LinkListener> listener;
};

}  // namespace

TEST_F(RealDriver, TheVerificationCalibratorPlaysTheTestSignal) {
    CreateCalibratorPool(progress, 600000);
    ASSERT_EQ(CalibratorPool->size(), 2u);
    FakeList list;
    CalibratorPool->CreateListView(list);
    ASSERT_EQ(list.items.size(), 2u);
    EXPECT_EQ(list.items[0].first, "SIM0001");
    EXPECT_EQ(list.items[1].first, "");  // its bridge was never programmed

    SelectCalibrator((*CalibratorPool)[0], progress, 600000);
    CreatePoverkaCalibrator(SelectedCalibrator);
    MeasurePointArray set("E2E", nullptr);
    FillSignal(set);

    PoverkaCalibrator->SignalStart(&set, 0, false);
    EXPECT_TRUE(watch.WaitFor([&](const LinkMessage& m) { return Plays(m, &set); })) << "the six outputs never played the signal";
    PoverkaCalibrator->SignalStop();
    EXPECT_TRUE(watch.WaitFor([&](const LinkMessage& m) { return Plays(m, nullptr); })) << "the outputs never stopped";

    // With the dip bank: the steady signal plays, and the dip runs on the voltage unit only.
    watch.Clear();
    PoverkaCalibrator->SignalStart(&set, 0, true);
    EXPECT_TRUE(watch.WaitFor([&](const LinkMessage& m) { return Plays(m, &set); }));
    // The wizard triggers the dip long after the start (ProvalPerenaprStartWait); here it waits
    // until the driver has finished switching the synchronised mode on, since the dip call is
    // made once and a unit still busy with the start refuses it.
    WaitForSynchronisedMode(SelectedCalibrator->hCalibrator);
    PoverkaCalibrator->ProvalPerenaprExecute(&set, 0);
    LinkMessage dip;
    ASSERT_TRUE(watch.WaitFor([](const LinkMessage& m) { return std::holds_alternative<LinkBrownout>(m); }, &dip));
    const auto& b = std::get<LinkBrownout>(dip);
    EXPECT_EQ(b.Address, 5);
    EXPECT_EQ(b.Periods, 25u);  // floor(257 / 10)
    ASSERT_EQ(b.Levels.size(), 3u);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(b.Levels[k].Rms, set.Signals[0].Channels[3 + k].dAmplitudeProvalPerenapr, 200.0 / 65535) << k;
    PoverkaCalibrator->SignalStop();
}

TEST_F(RealDriver, TheLinkedRecorderMeasuresWhatTheCalibratorPlays) {
    simtest::Harness h;  // the recorder on its own fake clock
    simrec::RecorderLink recorderEnd(h.sim);
    listener.reset();  // the recorder end takes the socket over
    listener = std::make_unique<simlink::LinkListener>(simlink::LinkSocketPath(true), [&](const std::string& t) {
        recorderEnd.Apply(t);
        if (auto m = simlink::Decode(t)) watch.Add(*m);
    });
    CreateCalibratorPool(progress, 600000);
    SelectCalibrator((*CalibratorPool)[0], progress, 600000);
    CreatePoverkaCalibrator(SelectedCalibrator);
    MeasurePointArray set("E2E", nullptr);
    FillSignal(set);
    PoverkaCalibrator->SignalStart(&set, 0, false);
    ASSERT_TRUE(watch.WaitFor([&](const LinkMessage& m) { return Plays(m, &set); }));
    const auto s = h.sim.Signal();
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(s.Outputs[k].Amplitude, set.Signals[0].Channels[k].dAmplitude, kOutputs[k].step) << k;
    PoverkaCalibrator->SignalStop();
}

TEST_F(RealDriver, ACalibratorUnpluggedMidRunEndsTheNextCallAtOnceOnFakeTime) {
    CreateCalibratorPool(progress, 600000);
    SelectCalibrator((*CalibratorPool)[0], progress, 600000);
    CreatePoverkaCalibrator(SelectedCalibrator);
    // Its handles are gone once the driver closed the calibrator: the same as unplugging it.
    const uint32_t h = SelectedCalibrator->hCalibrator;
    ASSERT_EQ(drv::SG_CloseHandle(h), 0u);
    // The driver's monitor may still be carrying out the open's own work (the units' power-ups)
    // and holds the tree meanwhile, so a call then meets the busy word. The run is started once
    // the driver has settled: a call on the closed handle answers without it.
    WaitUntilNotBusy(h);
    caltest::UseFakeTiming fake;
    MeasurePointArray set("E2E", nullptr);
    FillSignal(set);
    try {
        PoverkaCalibrator->SignalStart(&set, 0, false);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, caltest::kPrefix + "Исчерпаны попытки вызова функции драйвера:\n"
                                                "::SG_DisableSignalModeMultiple(hCalibrator)=SG_E_INVALID_ARG SG_EE_HANDLE");
    }
}

TEST(RealDriverExit, AProgramThatReturnsFromMainDuringARunEndsCleanly) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string helper = std::string(std::getenv("TLV_E2E_EXIT_CHILD"));
        ::execl(helper.c_str(), helper.c_str(), nullptr);
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);  // the test's watchdog catches a hang
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
