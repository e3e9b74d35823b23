#pragma once
// A fake driver bound into the wizard's function table: a tree of calibrators, units and outputs
// with handles from one counter, scripted failure words per function, and a log of every call
// and every closed handle.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "driver/include/sgxdrv.h"
#include "tests/calibrator/calibratorfixture.h"

namespace caltest {

struct FakeUnitSpec {
    uint32_t type = 2;
    uint32_t outputs = 1;
    uint32_t serial = 0;
};

struct FakeCalibratorSpec {
    std::string serial = "SG0001";
    std::string description = "Fake calibrator";
    std::string comment = "";
    std::vector<FakeUnitSpec> units;
};

// The good calibrator: three one-output current units, then the three-output voltage unit.
FakeCalibratorSpec GoodCalibrator(const std::string& serial = "SG0001");

class FakeDriver {
public:
    explicit FakeDriver(std::vector<FakeCalibratorSpec> calibrators = {GoodCalibrator()});
    ~FakeDriver();  // clears the table again
    FakeDriver(const FakeDriver&) = delete;
    FakeDriver& operator=(const FakeDriver&) = delete;

    // Words answered by the next calls of a function (its name without "SG_"), before it works.
    void Fail(const std::string& function, std::vector<SG_ResultCode> words);
    // Every call of the function answers the word from now on.
    void FailAlways(const std::string& function, SG_ResultCode word);

    struct Unit {
        uint32_t handle;
        FakeUnitSpec spec;
        uint32_t index;
        std::vector<uint32_t> outputs;
    };
    struct Calibrator {
        uint32_t handle;
        FakeCalibratorSpec spec;
        std::vector<Unit> units;
    };
    std::vector<Calibrator> calibrators;

    std::vector<std::string> calls;   // "SetAmplitude(12,1.5)", in order
    std::vector<uint32_t> closed;     // handles passed to CloseHandle, in order
    std::vector<uint32_t> given;      // handles the handle calls answered with, in order
    int initializeCalls = 0;
    // Called with the record on each SG_GetCalibratorInfo / SG_GetUnitInfo before the fake fills
    // it, with the scripted word (or 0); may change the record and the word. Returning true
    // answers the call as it stands, without the fake's own filling.
    std::function<bool(_SG_CalibratorInfo*, SG_ResultCode&)> onCalibratorInfo;
    std::function<bool(_SG_UnitInfo*, SG_ResultCode&)> onUnitInfo;

    // Called with each call's text before it is answered (a test may throw from here, as a
    // cancelled run would from between two calls).
    std::function<void(const std::string&)> onCall;

    // The calls whose text begins with the prefix.
    std::vector<std::string> CallsOf(const std::string& prefix) const;

    // ---- used by the table's functions ----
    static FakeDriver* current;
    SG_ResultCode Take(const char* function);
    void Log(const std::string& call) {
        calls.push_back(call);
        if (onCall) onCall(call);
    }
    const Calibrator* FindCalibrator(uint32_t h) const;
    const Unit* FindUnit(uint32_t h) const;
    bool IsOutput(uint32_t h) const;

private:
    std::map<std::string, std::deque<SG_ResultCode>> script_;
    std::map<std::string, SG_ResultCode> always_;
};

}  // namespace caltest
