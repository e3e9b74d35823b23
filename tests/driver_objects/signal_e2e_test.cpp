// A three-phase signal with a dip through the exports alone, as the wizard programs it: every
// output's samples, tuning and phase words as the simulated calibrator decodes them, the dip on
// the voltage unit, the end of the signal mode and one output through the flash.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "driverfixture.h"

namespace {

struct Dips : sim::SimPlayListener {
    void OnDip(const sim::SimDip& d) override {
        std::lock_guard<std::mutex> g(m);
        dips.push_back(d);
    }
    std::mutex m;
    std::vector<sim::SimDip> dips;
};

class ThreePhase : public DriverTest {};

TEST_F(ThreePhase, SignalWithADipThroughTheExports) {
    auto dips = std::make_shared<Dips>();
    sim_->SetPlayListener(dips);
    Start();
    uint32_t n = 0;
    ASSERT_EQ(SG_GetCalibratorsNumber(&n), 0u);
    ASSERT_EQ(n, 1u);
    SG_Handle cal = 0;
    ASSERT_EQ(Retry([&] { return SG_GetCalibratorHandle(0, &cal); }), 0u);
    WaitStatusIs(cal, SG_SB_POWER | SG_SB_INITIALIZATION);
    ASSERT_EQ(Retry([&] { return SG_GetUnitsNumber(cal, &n); }), 0u);
    ASSERT_EQ(n, 4u);

    // The current units (type 2) give Ia, Ib, Ic, the voltage unit (type 1) Ua, Ub, Uc.
    std::vector<SG_Handle> units(4), outs;
    std::vector<uint8_t> addresses;
    SG_Handle voltage = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        ASSERT_EQ(Retry([&] { return SG_GetUnitHandle(cal, i, &units[i]); }), 0u);
        _SG_UnitInfo info{};
        ASSERT_EQ(Retry([&] { return SG_GetUnitInfo(units[i], &info); }), 0u);
        uint32_t address = 0;
        ASSERT_EQ(Retry([&] { return SG_GetUnitLocalAddress(units[i], &address); }), 0u);
        if (info.nType == 1) voltage = units[i];
        for (uint32_t k = 0; k < info.nSignalOutputsNumber; ++k) {
            SG_Handle o = 0;
            ASSERT_EQ(Retry([&] { return SG_GetSignalOutputHandle(units[i], k, &o); }), 0u);
            outs.push_back(o);
            addresses.push_back(static_cast<uint8_t>(address));
        }
    }
    ASSERT_EQ(outs.size(), 6u);
    ASSERT_NE(voltage, 0u);

    // The start: signal mode off, bank 0 on every unit, banks 0 and 1 of all six outputs, on.
    ASSERT_EQ(Retry([&] { return SG_DisableSignalModeMultiple(cal); }), 0u);
    for (SG_Handle u : units) ASSERT_EQ(Retry([&] { return SG_SetActiveBankMultiple(u, 0); }), 0u);
    const double steady[6] = {1.0, 1.0, 1.0, 57.735, 57.735, 57.735};
    const double dip[6] = {0.5, 0.5, 0.5, 20.0, 20.0, 20.0};
    const double phase[6] = {0, 120, 240, 0, 120, 240};
    for (int i = 0; i < 6; ++i) {
        for (uint32_t bank = 0; bank < 2; ++bank) {
            const SG_Handle o = outs[i];
            ASSERT_EQ(Retry([&] { return SG_SetOpenSignalBank(o, bank); }), 0u);
            ASSERT_EQ(Retry([&] { return SG_SetSignalType(o, 1); }), 0u);
            ASSERT_EQ(Retry([&] { return SG_SetFrequency(o, 50.0); }), 0u);
            ASSERT_EQ(Retry([&] { return SG_SetPhaseAngle(o, phase[i]); }), 0u);
            ASSERT_EQ(Retry([&] { return SG_SetDutyFactor(o, 0.5); }), 0u);
            ASSERT_EQ(Retry([&] { return SG_SetOffset(o, 0.0); }), 0u);
            ASSERT_EQ(Retry([&] { return SG_SetAmplitude(o, bank == 0 ? steady[i] : dip[i]); }), 0u);
            ASSERT_EQ(Retry([&] { return SG_SetActiveRange(o, 0); }), 0u);
        }
        ASSERT_EQ(Retry([&] { return SG_SetOpenSignalBank(outs[i], 0); }), 0u);
    }
    ASSERT_EQ(Retry([&] { return SG_EnableSignalModeMultiple(cal); }), 0u);
    WaitStatusIs(cal, SG_SB_POWER | SG_SB_INITIALIZATION | SG_SB_DATA | SG_SB_SYNCHRONIZATION);

    const int64_t phaseWords[3] = {0, 11453246122LL, 22906492245LL};
    for (int i = 0; i < 6; ++i) {
        const uint8_t a = addresses[i];
        const int k = i < 3 ? 0 : i - 3;
        const sim::SimUnitView view = sim_->Unit(0, a);
        EXPECT_EQ(view.tuningWord, 51200u) << i;
        EXPECT_EQ(view.phaseWords[k], phaseWords[i % 3]) << i;
        // What plays (area 0) decodes to sqrt(2) A sin(2 pi j / N) within half a step of the range
        // used.
        const std::vector<double> v = sim_->Playing(0, a).steady[k].values;
        const double step = (i < 3 ? 20.0 : 200.0) / 65535;  // the larger current samples need range 1
        ASSERT_EQ(v.size(), 1024u);
        for (size_t j = 0; j < 1024; ++j)
            ASSERT_NEAR(v[j], std::sqrt(2.0) * steady[i] * std::sin(2 * M_PI * j / 1024), step / 2 + 1e-9) << i << " " << j;
        EXPECT_NEAR(sim_->Playing(0, a).steady[k].rms, steady[i], step);
    }

    // A dip of 15 periods on the voltage unit: the preamble of a running unit, bank 1's blocks
    // beside what plays, the switch.
    sim_->ClearLog();
    ASSERT_EQ(Retry([&] { return SG_SetBrownoutMultiple(voltage, 15); }), 0u);
    {
        std::lock_guard<std::mutex> g(dips->m);
        ASSERT_EQ(dips->dips.size(), 1u);
        const sim::SimDip& d = dips->dips[0];
        EXPECT_EQ(d.periods, 15);
        EXPECT_EQ(d.play.address, 5);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(d.play.alternate[k].rms, 20.0, 200.0 / 65535);
            EXPECT_NEAR(d.play.steady[k].rms, 57.735, 200.0 / 65535);
        }
    }
    const sim::SimUnitView v5 = sim_->Unit(0, 5);
    ASSERT_GE(v5.selectAreas.size(), 3u);
    EXPECT_EQ(v5.selectAreas[0], std::make_pair(uint8_t(4), uint8_t(0)));
    EXPECT_EQ(v5.switchBank.back(), std::make_pair(uint8_t(1), uint16_t(15)));
    uint32_t bank = 9;
    ASSERT_EQ(Retry([&] { return SG_GetActiveBankMultiple(voltage, &bank); }), 0u);
    EXPECT_EQ(bank, 0u);

    // Off: every unit back to mode 1.
    sim_->ClearLog();
    ASSERT_EQ(Retry([&] { return SG_DisableSignalModeMultiple(cal); }), 0u);
    WaitStatusIs(cal, SG_SB_POWER | SG_SB_INITIALIZATION);
    std::vector<std::string> modes;
    for (const std::string& s : Steps())
        if (s.find(" 20 ") != std::string::npos) modes.push_back(s);
    EXPECT_EQ(modes, (std::vector<std::string>{"u0 20 01", "u1 20 01", "u2 20 01", "u5 20 01"}));
    for (uint8_t a : {0, 1, 2, 5}) EXPECT_FALSE(sim_->Playing(0, a).running);

    // One output through the flash: stored, changed, loaded back.
    const SG_Handle ub = outs[4];
    ASSERT_EQ(Retry([&] { return SG_WriteSignalToFlash(ub, 21); }), 0u);
    ASSERT_EQ(Retry([&] { return SG_SetAmplitude(ub, 1.0); }), 0u);
    ASSERT_EQ(Retry([&] { return SG_SetPhaseAngle(ub, 10.0); }), 0u);
    ASSERT_EQ(Retry([&] { return SG_ReadSignalFromFlash(ub, 1, 21); }), 0u);
    double amplitude = 0, ph = 0;
    ASSERT_EQ(Retry([&] { return SG_GetAmplitude(ub, &amplitude); }), 0u);
    ASSERT_EQ(Retry([&] { return SG_GetPhaseAngle(ub, &ph); }), 0u);
    EXPECT_EQ(amplitude, static_cast<double>(57.735f));
    EXPECT_EQ(ph, 120.0);
    EXPECT_TRUE(sim_->Violations().empty());
    sim_->SetPlayListener(nullptr);
}

}  // namespace
