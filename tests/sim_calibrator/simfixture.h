/*
 * Provides a test fixture that installs a simulated calibrator as the driver's bridge, opens its
 * first device, and attaches a control unit to that handle. TearDown fails the test for every
 * protocol violation the simulator logged.
 */
#pragma once
#include <gtest/gtest.h>

#include "driver/cmdunit.h"
#include "platform/clock.h"
#include "sim/calibrator/simcalibrator.h"

namespace simtest {

// The default calibrator installed as the bridge, opened, with a fake clock.
class SimTest : public ::testing::Test {
protected:
    explicit SimTest(std::vector<sim::SimDeviceConfig> devices = {sim::DefaultDevice()})
        : sim(std::make_shared<sim::SimCalibrator>(devices)), installed(sim) {}
    void SetUp() override {
        ASSERT_EQ(sim->Open(0, &handle), bridge::FT_OK);
        cu.SetHandle(handle);
    }
    void TearDown() override {
        for (const auto& v : sim->Violations()) ADD_FAILURE() << v.Text();
    }
    CMD::CmdUnit Unit(uint8_t address) {
        CMD::CmdUnit u;
        u.SetHandle(handle);
        u.SetLocalAddress(address);
        return u;
    }
    std::shared_ptr<sim::SimCalibrator> sim;
    // installed is declared after sim, so sim is already built when installed(sim) runs.
    bridge::ScopedBridge installed;
    platform::FakeClock clock;
    platform::ScopedClock scopedClock{&clock};
    uint32_t handle = 0;
    CMD::CmdControlUnit cu;
};

}  // namespace simtest
