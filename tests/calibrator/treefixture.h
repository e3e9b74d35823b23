#pragma once
// Fixtures of the wrapper-tree tests: a progress dialog that records and can cancel, a list that
// records, and a test base that leaves no pool, selection or verification calibrator behind.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/exception.h"
#include "tests/calibrator/calibratorfixture.h"
#include "tests/calibrator/fakedriver.h"
#include "wizard/calibrator/calibratortree.h"
#include "wizard/calibrator/poverkacalibrator.h"
#include "wizard/progress/progress.h"

namespace caltest {

class FakeProgress : public CalibratorProgress {
public:
    std::vector<std::string> log;
    int cancelAfter = -1;  // Continue throws once it was called this many times
    int continues = 0;
    void Begin(const std::string& text, double min, double max) override {
        log.push_back("Begin " + text + " " + N(min) + ".." + N(max));
    }
    void Current(double v) override { log.push_back("Current " + N(v)); }
    void Continue() override {
        if (cancelAfter >= 0 && continues >= cancelAfter) throw Exception_ProgressContinue();
        ++continues;
    }
    void End() override { log.push_back("End"); }
    int MessageBox(const std::string& text, unsigned) override {
        log.push_back("MessageBox " + text);
        return 1;
    }
};

class FakeList : public CalibratorList {
public:
    std::vector<std::pair<std::string, TCalibrator*>> items;
    int clears = 0, changes = 0;
    void Clear() override {
        ++clears;
        items.clear();
    }
    void Add(const std::string& s, TCalibrator* c) override { items.emplace_back(s, c); }
    void Changed() override { ++changes; }
};

// Runs on fake time with a fake driver; forgets every global of the tree afterwards.
class TreeTest : public testing::Test {
protected:
    void TearDown() override { Reset(); }
    void Reset() {
        DropPoverkaCalibrator();
        SelectedCalibrator = nullptr;
        delete CalibratorPool;
        CalibratorPool = nullptr;
    }
    // Makes the fake driver (replacing an earlier one).
    FakeDriver& Driver(std::vector<FakeCalibratorSpec> specs = {GoodCalibrator()}) {
        Reset();
        driver_.reset();
        driver_ = std::make_unique<FakeDriver>(std::move(specs));
        return *driver_;
    }
    std::string Message(const std::function<void()>& f) { return MessageOf(f); }

    UseFakeTiming timing_;
    FakeProgress progress;
    std::unique_ptr<FakeDriver> driver_;
};

inline const std::string kPrefix = "Автоматизированная поверка невозможна.\nПричина:\n ";

}  // namespace caltest
