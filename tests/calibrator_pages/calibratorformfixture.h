#pragma once
// The main window over the fake driver; the calibrator tree that a test built goes at its end.
#include <memory>

#include "formfixture.h"
#include "tests/calibrator/fakedriver.h"
#include "wizard/calibrator/calibratortree.h"
#include "wizard/calibrator/poverkacalibrator.h"

struct CalibratorFormFixture : FormFixture {
    void TearDown() override {
        DropPoverkaCalibrator();
        SelectedCalibrator = nullptr;
        delete CalibratorPool;
        CalibratorPool = nullptr;
        FormFixture::TearDown();
        driver.reset();
    }
    std::unique_ptr<caltest::FakeDriver> driver;
};
