#pragma once
// Fixtures of the measurement-run tests: a progress window that records what the run shows and can
// cancel on cue, a calibrator that records its calls, the six parameter sets from a small settings
// file, and the simulated recorder in process on a fake clock that both sides share.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/qt/messagebox.h"
#include "sim/recorder/simrecorder.h"
#include "tests/measurement/testutil.h"
#include "tests/recorder_e2e/simport.h"
#include "wizard/measurement/paramsets.h"
#include "wizard/progress/progress.h"
#include "wizard/recorder/exchange.h"
#include "wizard/verify/calibrator.h"
#include "wizard/verify/context.h"

namespace vtest {

struct Box {
    std::string text;
    unsigned flags;
};

class FakeProgress : public MeasureProgress {
public:
    struct Range {
        std::string text;
        double min, max;
        uint64_t tick;  // clock at Begin: the start of the wait
    };
    std::vector<Range> begins;
    std::vector<Box> boxes;
    std::vector<int> answers;  // for the boxes, in order; IDOK when none is left
    int continues = 0, ends = 0, currents = 0;
    int cancelAtContinue = 0;                    // Continue number n (1-based) throws; 0 never
    std::function<void(int)> onCurrent;          // called with the count of Current calls
    std::function<int(const std::string&)> onBox;  // answers a box instead of `answers`

    void Begin(const std::string& text, double min, double max) override {
        begins.push_back({text, min, max, platform::TickCount()});
    }
    void Current(double) override {
        ++currents;
        if (onCurrent) onCurrent(currents);
    }
    void Continue() override {
        if (++continues == cancelAtContinue) throw Exception_ProgressContinue();
    }
    void End() override { ++ends; }
    int MessageBox(const std::string& text, unsigned flags) override {
        boxes.push_back({text, flags});
        if (onBox) return onBox(text);
        if (answers.empty()) return platform_qt::IDOK;
        int a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
};

class RecordingCalibrator : public VerificationCalibrator {
public:
    struct Call {
        std::string what;
        int index;
        bool dips;
        uint64_t tick;
    };
    std::vector<Call> calls;
    std::function<void()> onDip;     // what the dip does (e.g. the recorder logs it)
    bool throwOnStart = false;

    void SignalStart(MeasurePointArray*, int index, bool bProvalPerenapr) override {
        calls.push_back({"start", index, bProvalPerenapr, platform::TickCount()});
        if (throwOnStart) throw Exception("calibrator start failed");
    }
    void SignalStop() override { calls.push_back({"stop", -1, false, platform::TickCount()}); }
    void ProvalPerenaprExecute(MeasurePointArray*, int index) override {
        calls.push_back({"dip", index, false, platform::TickCount()});
        if (onDip) onDip();
    }
    std::vector<std::string> Whats() const {
        std::vector<std::string> w;
        for (const Call& c : calls) w.push_back(c.what);
        return w;
    }
};

// One test signal per set (two for U4 and Proval), nominal values that the balanced 220 V, 5 A,
// 50 Hz signal meets, tolerances as a technician would set them.
inline std::string SetsIni() {
    auto u = [](const std::string& name, int k, const std::string& volts) {
        return "[" + name + "_" + std::to_string(k) + "]\nNumber=" + std::to_string(k) + "\nU_A=" + volts +
               "\nU_A__prec=0.2\nU_B=" + volts + "\nU_B__prec=0.2\nU_C=" + volts +
               "\nU_C__prec=0.2\nF_usr_1=50\nF_usr_1__prec=0.01\nPh_UU_usr_A=120\nPh_UU_usr_A__prec=0.1\n"
               "Ph_UU_usr_B=120\nPh_UU_usr_B__prec=0.1\nPh_UU_usr_C=120\nPh_UU_usr_C__prec=0.1\n";
    };
    auto dip = [](const std::string& name, int k, const std::string& depth, const std::string& timeA,
                  const std::string& timeB) {
        return "[" + name + "_" + std::to_string(k) + "]\nNumber=" + std::to_string(k) + "\nValue_A=" + depth +
               "\nValue_A__prec=1\nValue_B=" + depth + "\nValue_B__prec=1\nValue_C=" + depth +
               "\nValue_C__prec=1\nTime_A=" + timeA + "\nTime_A__prec=20\nTime_B=" + timeB +
               "\nTime_B__prec=20\nTime_C=" + timeA + "\nTime_C__prec=20\n";
    };
    return "[U4]\nSignalCount=3\n" + u("U4", 1, "220") + u("U4", 2, "220") + u("U4", 3, "220") +
           "[U3]\nSignalCount=1\n" + u("U3", 1, "381.051") +
           "[IPT800_I]\nSignalCount=1\n[IPT800_I_1]\nNumber=1\nI_A=5\nI_A__prec=0.05\nI_B=5\nI_B__prec=0.05\nI_C=5\n"
           "I_C__prec=0.05\n"
           "[IPT800_Ph_UI]\nSignalCount=1\n[IPT800_Ph_UI_1]\nNumber=1\nPh_UI_usr_A=0\nPh_UI_usr_A__prec=1\n"
           "Ph_UI_usr_B=0\nPh_UI_usr_B__prec=1\nPh_UI_usr_C=0\nPh_UI_usr_C__prec=1\n"
           "[Proval]\nSignalCount=2\n" + dip("Proval", 1, "50", "1000", "1000") + dip("Proval", 2, "50", "39999", "40000") +
           "[Perenapr]\nSignalCount=1\n" + dip("Perenapr", 1, "1.2", "1000", "1000");
}

// The six sets built from SetsIni (current transducers on phases A, B, C unless told otherwise);
// they go with the object.
struct Sets {
    mtest::TempIni ini{SetsIni()};
    explicit Sets(bool a = true, bool b = true, bool c = true) {
        ParamsU4 = std::make_unique<Params_U>("U4", nullptr, ini, false);
        ParamsU3 = std::make_unique<Params_U>("U3", nullptr, ini, false);
        ParamsI = Params_I__Create("IPT800_I", 3, a, b, c, nullptr, ini, false);
        ParamsPhUI = std::make_unique<Params_Ph_UI>("IPT800_Ph_UI", a, b, c, nullptr, ini, false);
        ParamsProval = std::make_unique<Params_ProvalPerenapr>("Proval", ProvalValueCaption, ProvalTimeCaption, nullptr,
                                                               ini, false);
        ParamsPerenapr = std::make_unique<Params_ProvalPerenapr>("Perenapr", PerenaprValueCaption,
                                                                 PerenaprTimeCaption, nullptr, ini, false);
    }
    ~Sets() { ReleaseParameterSets(); }
};

inline platform::WallTime Dec15(int h, int m, int s) { return platform::WallTime{2024, 12, 15, h, m, s, 0, 0}; }

inline simrec::SimRecorderConfig RecorderConfig() {
    simrec::SimRecorderConfig c;
    c.SerialNumber = 4321;
    for (int p = 0; p < 3; ++p) c.Transducers[p] = {3, 0, 100001u + p, 1.0};
    return c;
}

// The simulated recorder, recording, on a fake clock shared with the code under test.
struct RecorderBench {
    platform::FakeClock clock;
    platform::ScopedClock scoped{&clock};
    simrec::SimRecorder sim{RecorderConfig()};
    SimPort port{sim};
    uint32_t timeout = 5000;
    ScopedExchangeTarget target{&port, &timeout};

    explicit RecorderBench(uint64_t startMs = 5000000) : clock(startMs, Dec15(10, 0, 0)) {
        sim.ApplySignal(simrec::SimSignal::Balanced(220, 5));
    }

    // The "rpnt" payloads sent, in order.
    std::vector<std::vector<uint8_t>> Payloads(const std::string& word) {
        std::vector<std::vector<uint8_t>> out;
        for (const auto& e : sim.Log())
            if (e.What == simrec::LogEntry::Request && e.Word == word) out.push_back(e.Bytes);
        return out;
    }
    void Fault(const std::string& word, simrec::ReplyFaultKind kind) {
        simrec::SimFaults f = sim.Faults();
        f.Replies[word] = simrec::ReplyFault{kind, 0, false};
        sim.SetFaults(f);
    }
};

}  // namespace vtest
