// Runs of the measurement over the simulated recorder on a fake clock: prompts, attempts, the
// calibrator around each attempt, failures of the recorder and of the record, and what each leaves
// in the set.
#include <gtest/gtest.h>

#include <climits>

#include "platform/exception.h"
#include "tests/verify/verifyfixture.h"
#include "wizard/verify/run.h"

using platform_qt::IDCANCEL;
using platform_qt::IDOK;
using platform_qt::MB_ICONERROR;
using platform_qt::MB_ICONWARNING;
using platform_qt::MB_OKCANCEL;
using simrec::ReplyFaultKind;
using vtest::Box;

namespace {

// Shown for every way of getting no record: silence, a bad CRC, or a minute counter of 0.
const std::string kNoRecord =
    "Сигнал не обработан.\n\nВозможно нет связи с прибором,\n либо прибор не смог зарегистрировать требуемые данные.";
// The prompt is followed by the item's name, which Items makes the 1-based index.
const std::string kPrompt = "Подайте на входы испытательный сигнал № ";

struct Run : ::testing::Test, vtest::RecorderBench {
    vtest::Sets sets;
    vtest::FakeProgress progress;
    vtest::RecordingCalibrator calibrator;
    MeasureContext ctx;

    Run() {
        ctx.Progress = &progress;
        ctx.Calibrator = &calibrator;
    }
    // Builds n unselected items named i+1. The selected indices are not bounds-checked, so each
    // must be below n.
    static std::vector<MeasureItem> Items(int n, std::initializer_list<int> selected = {}) {
        std::vector<MeasureItem> items;
        for (int i = 0; i < n; ++i) items.push_back({i, std::to_string(i + 1), false});
        for (int s : selected) items[s].Selected = true;
        return items;
    }
    // Measures one selected item of the given set directly and returns its MeasureDone,
    // MeasureFailed or MeasureStop code.
    int Point(uint32_t handle, int index) {
        MeasureItem item{index, std::to_string(index + 1), true};
        return Execute_MeasurePointArray(ctx, &item, handle);
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> t;
        for (const Box& b : progress.boxes) t.push_back(b.text);
        return t;
    }
    // The call to at() throws for an index past the set's signals.
    bool Done(MeasurePointArray* set, int i) { return set->Signals.at(i).IsDone; }
};

TEST_F(Run, AManualRunPromptsMeasuresAndMarksTheSelectedPoint) {
    // Set 0 with item 1 selected gives one prompt naming "2". The values come from the simulated
    // 220 V, 50 Hz, 120° signal.
    MeasureExecute(ctx, 0, Items(3, {1}));
    ASSERT_EQ(progress.boxes.size(), 1u);
    EXPECT_EQ(progress.boxes[0].text, kPrompt + "2");
    EXPECT_EQ(progress.boxes[0].flags, MB_OKCANCEL | MB_ICONWARNING);
    EXPECT_FALSE(Done(ParamsU4.get(), 0));
    EXPECT_TRUE(Done(ParamsU4.get(), 1));
    EXPECT_FALSE(ParamsU4->Signals[1].IsError);
    EXPECT_DOUBLE_EQ(ParamsU4->U.B.Points()[1].Value, 220);
    EXPECT_DOUBLE_EQ(ParamsU4->F_usr_1.Points()[1].Value, 50);
    EXPECT_DOUBLE_EQ(ParamsU4->Ph_UU_usr.A.Points()[1].Value, 120);
    EXPECT_EQ(progress.ends, 1);
    EXPECT_TRUE(calibrator.calls.empty());  // manual mode never calls the calibrator
}

TEST_F(Run, WithoutASelectionEveryItemIsMeasuredInListOrder) {
    MeasureExecute(ctx, 0, Items(3));
    EXPECT_EQ(Texts(), (std::vector<std::string>{kPrompt + "1", kPrompt + "2", kPrompt + "3"}));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(Done(ParamsU4.get(), i)) << i;
}

TEST_F(Run, CancelAtTheSecondOfThreePromptsMeasuresOnlyTheFirst) {
    // OK at the first prompt and Cancel at the second end the run, so the third item is never
    // prompted.
    progress.answers = {IDOK, IDCANCEL};
    MeasureExecute(ctx, 0, Items(3, {0, 1, 2}));
    EXPECT_EQ(Texts(), (std::vector<std::string>{kPrompt + "1", kPrompt + "2"}));
    EXPECT_TRUE(Done(ParamsU4.get(), 0));
    EXPECT_FALSE(Done(ParamsU4.get(), 1));
    EXPECT_FALSE(Done(ParamsU4.get(), 2));
}

TEST_F(Run, AutomaticModeRetriesASilentRecorderWithTheCalibratorAroundEachAttempt) {
    ctx.Stage_Auto = true;
    // Two repeats give three attempts per item. Two selected items therefore make six failed
    // attempts, each wrapped in a calibrator start and stop. Call 6 is the first start for item 2.
    ctx.ErrorRepeatCount = 2;
    Fault("rtime", ReplyFaultKind::NoReply);
    Fault("rinfo", ReplyFaultKind::NoReply);
    MeasureExecute(ctx, 0, Items(3, {0, 2}));
    EXPECT_EQ(Texts(), std::vector<std::string>(6, kNoRecord));  // no prompt in automatic mode
    for (const Box& b : progress.boxes) EXPECT_EQ(b.flags, MB_ICONERROR);
    std::vector<std::string> pairs;
    for (int k = 0; k < 6; ++k) {
        pairs.push_back("start");
        pairs.push_back("stop");
    }
    EXPECT_EQ(calibrator.Whats(), pairs);
    EXPECT_EQ(calibrator.calls[0].index, 0);
    EXPECT_EQ(calibrator.calls[6].index, 2);  // the run went on to the next item
    EXPECT_FALSE(calibrator.calls[0].dips);
    EXPECT_FALSE(Done(ParamsU4.get(), 0));
    EXPECT_FALSE(Done(ParamsU4.get(), 2));
}

TEST_F(Run, ANegativeRepeatCountGivesOneAttempt) {
    ctx.Stage_Auto = true;
    // Cases traced: -5 → 1, 2 → 3, INT_MAX → INT_MAX, manual mode → 1. With -1, a failing item
    // gets exactly one start/stop pair.
    ctx.ErrorRepeatCount = -5;
    EXPECT_EQ(MeasureAttempts(ctx), 1);
    ctx.ErrorRepeatCount = 2;
    EXPECT_EQ(MeasureAttempts(ctx), 3);
    ctx.ErrorRepeatCount = INT_MAX;
    EXPECT_EQ(MeasureAttempts(ctx), INT_MAX);
    ctx.Stage_Auto = false;
    EXPECT_EQ(MeasureAttempts(ctx), 1);
    ctx.Stage_Auto = true;
    ctx.ErrorRepeatCount = -1;
    Fault("rtime", ReplyFaultKind::NoReply);
    MeasureExecute(ctx, 0, Items(1));
    EXPECT_EQ(calibrator.Whats(), (std::vector<std::string>{"start", "stop"}));
}

TEST_F(Run, AutomaticModeMeasuresADipThatTheCalibratorTriggers) {
    ctx.Stage_Auto = true;
    // Set 5 is the dip set. Amplitude 110 of 220 is 50 % deep, and 500 half-periods last 1000 ms.
    // The calibrator's dip call fires the simulated dip, and start is told that dips are on.
    ctx.ProvalPerenaprStartWait = 20000;
    simrec::SimSignal s = simrec::SimSignal::Balanced(220, 0);
    for (int p = simrec::SimSignal::Ua; p <= simrec::SimSignal::Uc; ++p) {
        s.Outputs[p].AmplitudeProvalPerenapr = 110;  // 50 % deep
        s.Outputs[p].TimeProvalPerenapr = 500;       // 50 periods: 1000 ms
    }
    sim.ApplySignal(s);
    calibrator.onDip = [&] { sim.TriggerProvalPerenapr(); };
    EXPECT_EQ(Point(5, 0), MeasureDone);
    EXPECT_TRUE(Texts().empty());
    EXPECT_EQ(calibrator.Whats(), (std::vector<std::string>{"start", "dip", "stop"}));
    EXPECT_TRUE(calibrator.calls[0].dips);
    EXPECT_TRUE(Done(ParamsProval.get(), 0));
    for (int p = 0; p < 3; ++p) {
        EXPECT_DOUBLE_EQ(ParamsProval->Value[p].Points()[0].Value, 50) << p;
        EXPECT_DOUBLE_EQ(ParamsProval->Time[p].Points()[0].Value, 1000) << p;
    }
    EXPECT_FALSE(ParamsProval->Signals[0].IsError);
}

TEST_F(Run, ACalibratorThatFailsToStartIsStoppedAndThePointFails) {
    ctx.Stage_Auto = true;
    // The calibrator is stopped even when its start throws. The exception text becomes the box,
    // and the recorder is never contacted.
    calibrator.throwOnStart = true;
    EXPECT_EQ(Point(0, 0), MeasureFailed);
    EXPECT_EQ(calibrator.Whats(), (std::vector<std::string>{"start", "stop"}));
    EXPECT_EQ(Texts(), std::vector<std::string>{"calibrator start failed"});
    EXPECT_TRUE(sim.Log().empty());  // nothing reached the recorder
}

TEST_F(Run, AutomaticModeWithoutACalibratorFailsWithAMessage) {
    ctx.Stage_Auto = true;
    ctx.Calibrator = nullptr;
    EXPECT_EQ(Point(0, 0), MeasureFailed);
    EXPECT_EQ(Texts(), std::vector<std::string>{"Сигнал не обработан.\n\nКалибратор не подключён."});
}

TEST_F(Run, CancelDuringTheWaitEndsTheRunWithAWarning) {
    // The fourth Continue cancels during the first item's wait. That item stays not done, a
    // warning box follows the prompt, and End is called once.
    progress.cancelAtContinue = 4;
    MeasureExecute(ctx, 0, Items(3, {0, 1}));
    ASSERT_EQ(progress.boxes.size(), 2u);
    EXPECT_EQ(progress.boxes[1].text, "Процесс вычислений прерван пользователем.");
    EXPECT_EQ(progress.boxes[1].flags, MB_ICONWARNING);
    EXPECT_FALSE(Done(ParamsU4.get(), 0));
    EXPECT_EQ(progress.ends, 1);
}

TEST_F(Run, NoSignalEndsTheRun) {
    // A null item, index -1 and index 3, one past the three signals, all stop the run before the
    // recorder is used.
    EXPECT_EQ(Execute_MeasurePointArray(ctx, nullptr, 0), MeasureStop);
    EXPECT_EQ(Point(0, -1), MeasureStop);
    EXPECT_EQ(Point(0, 3), MeasureStop);  // beyond the set's signals
    EXPECT_EQ(Texts(), std::vector<std::string>(3, "Сигнал не указан"));
    for (const Box& b : progress.boxes) EXPECT_EQ(b.flags, MB_ICONERROR);
    EXPECT_TRUE(sim.Log().empty());
}

TEST_F(Run, AnUnknownDataHandleGivesItsMessage) {
    EXPECT_EQ(Point(2, 0), MeasureFailed);
    EXPECT_EQ(Point(9, 0), MeasureFailed);
    EXPECT_EQ(Texts(), std::vector<std::string>(
                           2, "Сигнал не обработан.\n\nНеизвестный DataHandle в Execute_MeasurePointArray."));
    EXPECT_TRUE(sim.Log().empty());
}

TEST_F(Run, AFailedRecorderCheckShowsItsMessageWithTheConnectionType) {
    std::vector<uint8_t> types;
    // Set 1 checks with connection type 1 and every other set with 0. The check's message is shown
    // as given, and nothing is sent.
    ctx.CheckRecorder = [&](uint8_t type, std::string& message) {
        types.push_back(type);
        message = "Регистратор не отвечает.";
        return false;
    };
    for (uint32_t handle : {0u, 1u, 3u, 4u, 5u, 6u}) EXPECT_EQ(Point(handle, 0), MeasureFailed);
    EXPECT_EQ(types, (std::vector<uint8_t>{0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(Texts(), std::vector<std::string>(6, "Регистратор не отвечает."));
    EXPECT_TRUE(sim.Log().empty());
}

// Bad input from the recorder: each failure has its message, leaves its point not done, keeps what
// was measured before, and the next point can still be measured.
TEST_F(Run, RecorderFaultsFailOnlyTheirPoint) {
    // Point 0 is measured first, so each case can show that its failure leaves the earlier value
    // alone.
    ASSERT_EQ(Point(0, 0), MeasureDone);
    const double measured = ParamsU4->U.A.Points()[0].Value;
    const std::string kFlags = "Сигнал не обработан.\n\nЗарегистрированная прибором информация некорректна.\nПричины:";
    struct Case {
        const char* what;
        std::function<void(simrec::SimFaults&)> fault;
        std::string message;
    } cases[] = {
        {"silent mid-run", [](simrec::SimFaults&) {}, kNoRecord},
        {"bad CRC", [](simrec::SimFaults& f) { f.Replies["rpnt"] = {ReplyFaultKind::BadCrc, 0, false}; }, kNoRecord},
        {"minute counter 0",
         [](simrec::SimFaults& f) { f.Patches["rinfo"] = {{44, 0}, {45, 0}, {46, 0}}; }, kNoRecord},
        {"hardware error", [](simrec::SimFaults& f) { f.FlagsError = 0x8000; },
         kFlags + "\n  Аппаратная ошибка при измерениях"},
        {"dip recorded", [](simrec::SimFaults& f) { f.FlagsIncorrect = 0x8001; },
         kFlags + "\n  Зафиксирован провал или перенапряжение"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        progress.boxes.clear();
        simrec::SimFaults f;
        c.fault(f);
        sim.SetFaults(f);
        // Silence is injected mid-run from the 30th update. The counter is reset so that it counts
        // from this point.
        if (std::string(c.what) == "silent mid-run") {
            progress.onCurrent = [&](int n) {
                if (n == 30) Fault("rinfo", ReplyFaultKind::NoReply);
            };
        }
        progress.currents = 0;
        EXPECT_EQ(Point(0, 1), MeasureFailed);
        progress.onCurrent = nullptr;
        EXPECT_EQ(Texts(), std::vector<std::string>{c.message});
        EXPECT_FALSE(Done(ParamsU4.get(), 1));
        EXPECT_TRUE(Done(ParamsU4.get(), 0));
        EXPECT_EQ(ParamsU4->U.A.Points()[0].Value, measured);
    }
    // With the faults cleared, a third point still measures normally.
    sim.SetFaults({});
    progress.boxes.clear();
    EXPECT_EQ(Point(0, 2), MeasureDone);
    EXPECT_TRUE(Texts().empty());
}

TEST_F(Run, AFailedRemeasurementUnticksAPointMeasuredBefore) {
    ASSERT_EQ(Point(4, 0), MeasureDone);
    ASSERT_TRUE(Done(ParamsPhUI.get(), 0));
    simrec::SimFaults f;
    // The clamp-A flag fails the angle set, and the failure clears the tick left by the earlier
    // success.
    f.FlagsError = 0x0001;  // clamp A
    sim.SetFaults(f);
    EXPECT_EQ(Point(4, 0), MeasureFailed);
    EXPECT_FALSE(Done(ParamsPhUI.get(), 0));
}

TEST_F(Run, AnEvaluationThatThrowsLeavesThePointNotDoneAndEndsTheRunWithItsMessage) {
    // A relative error against 0, and one whose quotient lies beyond the double range.
    const struct {
        double nominal;
        const char* message;
    } cases[] = {{0, "Floating point division by zero"}, {1e-310, "Floating point overflow"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        progress.boxes.clear();
        progress.ends = 0;
        ParamsU4->U.A.Points()[0].NominalValue = c.nominal;
        MeasureExecute(ctx, 0, Items(2));
        ASSERT_EQ(progress.boxes.size(), 2u);  // the prompt, then the error; no prompt for item 2
        EXPECT_EQ(progress.boxes[1].text, c.message);
        EXPECT_EQ(progress.boxes[1].flags, MB_ICONERROR);
        EXPECT_FALSE(Done(ParamsU4.get(), 0));
        EXPECT_FALSE(Done(ParamsU4.get(), 1));
        EXPECT_EQ(progress.ends, 1);
    }
}

TEST_F(Run, CurrentsAndAnglesOfEveryPresentPhaseAreMeasured) {
    ASSERT_EQ(Point(3, 0), MeasureDone);
    auto& g = dynamic_cast<Params_I<AbsoluteParameter>&>(*ParamsI).Group;
    // The simulated signal gives 5 A and 0° on every phase.
    for (int p = 0; p < 3; ++p) EXPECT_DOUBLE_EQ(g[p].Points()[0].Value, 5) << p;
    ASSERT_EQ(Point(4, 0), MeasureDone);
    for (int p = 0; p < 3; ++p) EXPECT_DOUBLE_EQ(ParamsPhUI->Group[p].Points()[0].Value, 0) << p;
    simrec::SimFaults f;
    // A dimension of 25 is not a multiple of ten, so CurrentRoundFactor rejects it, and the
    // message ends with its text.
    f.RasmIP = std::array<uint16_t, 3>{100, 25, 100};
    sim.SetFaults(f);
    EXPECT_EQ(Point(3, 0), MeasureFailed);
    EXPECT_EQ(Texts(), std::vector<std::string>{"Сигнал не обработан.\n\nЗарегистрированная прибором информация "
                                                "некорректна.\nПричины:ошибка размерностей токов и мощностей"});
}

}  // namespace
