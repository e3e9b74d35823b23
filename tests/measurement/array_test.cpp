/*
 * Checks how measurement signals and point arrays load from INI text, evaluate measured points and
 * show them in a list view. SignalIface reads 36 channel keys into six channels. MeasurePointArray
 * reads a signal count, then per-signal nominals and limits for each registered parameter. It then
 * builds list columns and rows in a RecordingListView, which records what the array draws.
 * SetPointDone evaluates one signal's points against their limits, sets the done and error flags,
 * and rewrites that row's cells. RecalcQuality and IsQuality then judge the whole set.
 */
#include <gtest/gtest.h>

#include "platform/exception.h"
#include "testutil.h"
#include "wizard/measurement/measurearray.h"

namespace {

using mtest::RecordingListView;
using mtest::TempIni;

// The order here must match the order of values in Field, since both are indexed by the same f.
const char* const kFields[6] = {"dFrequency", "dPhaseAngle", "dOffset", "dAmplitude", "dAmplitudeProvalPerenapr",
                                "dTimeProvalPerenapr"};

double Field(const SignalChannel& c, int f) {
    const double values[6] = {c.dFrequency, c.dPhaseAngle, c.dOffset, c.dAmplitude, c.dAmplitudeProvalPerenapr,
                              c.dTimeProvalPerenapr};
    // f must be 0 to 5.
    return values[f];
}

TEST(SignalLoad, EachOfThe36KeysLandsInItsChannelAndField) {
    const char* prefixes[6] = {"I_A_", "I_B_", "I_C_", "U_A_", "U_B_", "U_C_"};
    std::string text = "[S_1]\nNumber=7\n";
    for (int c = 0; c < 6; ++c)
        for (int f = 0; f < 6; ++f) text += std::string(prefixes[c]) + kFields[f] + "=" + std::to_string(c * 10 + f + 1) + "\n";
    TempIni ini(text);
    SignalIface s;
    s.Load(ini, "S_1");
    EXPECT_EQ(s.Number, 7);
    const SignalChannel* byName[6] = {&s.Channels.Ia, &s.Channels.Ib, &s.Channels.Ic,
                                      &s.Channels.Ua, &s.Channels.Ub, &s.Channels.Uc};
    for (int c = 0; c < 6; ++c)
        for (int f = 0; f < 6; ++f) {
            EXPECT_EQ(Field(*byName[c], f), c * 10 + f + 1) << prefixes[c] << kFields[f];
            // Indexing Channels by number must reach the same channel as the named member, in the
            // order Ia, Ib, Ic, Ua, Ub, Uc.
            EXPECT_EQ(Field(s.Channels[c], f), c * 10 + f + 1);
        }
    s.Clear();
    for (int c = 0; c < 6; ++c)
        for (int f = 0; f < 6; ++f) EXPECT_EQ(Field(s.Channels[c], f), 0);
    // Clear zeroes the channel fields but leaves the signal number alone.
    EXPECT_EQ(s.Number, 7);
}

TEST(SignalLoad, DefaultsOfANewAndOfAnEmptySignal) {
    SignalIface fresh;
    EXPECT_EQ(fresh.Number, 999);
    EXPECT_FALSE(fresh.IsDone);
    EXPECT_FALSE(fresh.IsError);
    TempIni ini("[S_1]\nI_A_dAmplitude=0,5\n");
    SignalIface s;
    s.Load(ini, "S_1");
    // A loaded section without a Number key gives -1, unlike the 999 of a never-loaded signal.
    EXPECT_EQ(s.Number, -1);
    // The comma-written value is not read as 0.5 here, and the field stays 0.
    EXPECT_EQ(s.Channels.Ia.dAmplitude, 0);
}

// A small array: one relative and one absolute parameter.
struct Fixture {
    RecordingListView view;
    // The parameters register themselves with the array on construction. The array must therefore
    // be declared before them, so it exists when they do.
    MeasurePointArray a{"T", &view};
    RelativeParameter u{&a, "U_A", "U a", ""};
    AbsoluteParameter f{&a, "F_usr_1", "F", ""};

    explicit Fixture(const platform::IniFile& ini, bool primary = false) {
        // The count is loaded first because it sizes the signals and every parameter's points,
        // which LoadSignals then fills.
        a.LoadSignalCount(ini);
        a.LoadSignals(ini, primary);
        a.BuildListView();
    }
    void Measure(int i, double uValue, double fValue) {
        u.Points()[i].Value = uValue;
        f.Points()[i].Value = fValue;
    }
};

// Each parameter's nominal comes from the key of its name, and its limit from that name plus
// "__prec".
const char* const kTwoSignals =
    "[T]\nSignalCount=2\n"
    "[T_1]\nNumber=1\nU_A=57.735\nU_A__prec=0.2\nF_usr_1=50\nF_usr_1__prec=0.02\n"
    "[T_2]\nNumber=2\nU_A=220\nU_A__prec=0.2\nF_usr_1=50\nF_usr_1__prec=0.02\n";

TEST(ArrayLoad, SignalCountAndList) {
    TempIni ini(kTwoSignals);
    Fixture x(ini);
    ASSERT_EQ(x.a.Signals.size(), 2u);
    EXPECT_EQ(x.a.Signals[1].Number, 2);
    EXPECT_EQ(x.u.Points()[1].NominalValue, 220);
    EXPECT_EQ(x.f.Points()[0].NominalPogreshnost, 0.02);
    EXPECT_EQ(x.view.columns, (std::vector<std::string>{"N", "U a", "F"}));
    ASSERT_EQ(x.view.items.size(), 2u);
    EXPECT_EQ(x.view.items[0].caption, "1");
    EXPECT_FALSE(x.view.items[0].checked);
    // The cells of a fresh list show the nominals as written with "%lg", before any row is
    // refreshed.
    EXPECT_EQ(x.view.items[0].sub, (std::vector<std::string>{"57.735", "50"}));  // "%lg" before the first refresh
}

TEST(ArrayLoad, CountsOutsideTheValidRange) {
    struct Case {
        const char* text;
        size_t count;
    } cases[] = {{"", 0}, {"[T]\nSignalCount=-3\n", 0}, {"[T]\nSignalCount=abc\n", 0},
                 {"[T]\nSignalCount=1000000\n", MeasurePointArray::MaxSignalCount}};
    for (const Case& c : cases) {
        TempIni ini(c.text);
        Fixture x(ini);
        EXPECT_EQ(x.a.Signals.size(), c.count) << c.text;
        EXPECT_EQ(x.u.Points().size(), c.count);
        // The columns are built even when there are no rows.
        EXPECT_EQ(x.view.columns.size(), 3u);
        EXPECT_EQ(x.view.items.size(), c.count);
    }
}

TEST(ArrayLoad, MissingKeysGiveDefaults) {
    TempIni ini("[T]\nSignalCount=1\n[T_1]\nU_A=1\n");
    Fixture x(ini);
    EXPECT_EQ(x.a.Signals[0].Number, -1);
    EXPECT_EQ(x.view.items[0].caption, "-1");
    EXPECT_EQ(x.f.Points()[0].NominalValue, 0);
    EXPECT_EQ(x.f.Points()[0].NominalPogreshnost, 0);
}

TEST(SetPointDone, ChecksMarksAndCellTextsWithBothSeparators) {
    for (char sep : {',', '.'}) {
        mtest::ScopedSeparator s(sep);
        TempIni ini(kTwoSignals);
        Fixture x(ini);
        // For U, the relative error is (57.8 - 57.735) / 57.735 * 100 = 0.113 %, within 0.2. For
        // F, the absolute error is 50.03 - 50 = 0.03, above 0.02.
        x.Measure(0, 57.8, 50.03);  // U passes (0.113 %), F fails (0.03 Hz)
        x.a.SetPointDone(0, true);
        const std::string n = sep == ',' ? "57,735" : "57.735";
        EXPECT_TRUE(x.a.Signals[0].IsDone);
        EXPECT_TRUE(x.a.Signals[0].IsError);
        EXPECT_TRUE(x.view.items[0].checked);
        EXPECT_TRUE(x.view.items[0].mark);
        // A done cell reads nominal/value/error. Only the nominal follows the regional separator.
        // The row mark is set because one cell failed.
        EXPECT_EQ(x.view.items[0].sub, (std::vector<std::string>{n + "/57.8/0.113%", "50/50.03/0.03"}));
        EXPECT_EQ(x.view.items[0].subMark, (std::vector<bool>{false, true}));
        EXPECT_EQ(x.view.calls.back().text, "repaint");
        EXPECT_FALSE(x.view.items[1].checked);
        EXPECT_TRUE(x.a.AnyExceeded);
        EXPECT_TRUE(x.a.AnyMeasured);
    }
}

TEST(SetPointDone, APassingRemeasureClearsTheRowButNotTheSetFlag) {
    TempIni ini(kTwoSignals);
    Fixture x(ini);
    // 1 / 220 * 100 = 0.455 %, so the row is marked. The re-measure at 220.2 gives 0.091 % and
    // passes.
    x.Measure(1, 221, 50);  // 0.455 % > 0.2 %
    x.a.SetPointDone(1, true);
    ASSERT_TRUE(x.view.items[1].mark);
    x.Measure(1, 220.2, 50.01);
    x.a.SetPointDone(1, true);
    EXPECT_FALSE(x.a.Signals[1].IsError);
    EXPECT_FALSE(x.view.items[1].mark);
    EXPECT_EQ(x.view.items[1].subMark, (std::vector<bool>{false, false}));
    // SetPointDone only ever sets AnyExceeded; only RecalcQuality recomputes it from all the
    // signals.
    EXPECT_TRUE(x.a.AnyExceeded);  // until the next RecalcQuality
    x.a.RecalcQuality();
    EXPECT_FALSE(x.a.AnyExceeded);
    EXPECT_TRUE(x.a.IsQuality());
}

TEST(SetPointDone, UndoneShowsTheNominalAloneAndKeepsTheErrorFlag) {
    mtest::ScopedSeparator s(',');
    TempIni ini(kTwoSignals);
    Fixture x(ini);
    x.Measure(0, 60, 50);
    x.a.SetPointDone(0, true);
    x.a.SetPointDone(0, false);
    EXPECT_FALSE(x.a.Signals[0].IsDone);
    // Undoing a point clears the row mark and cell marks but keeps the signal's IsError.
    EXPECT_TRUE(x.a.Signals[0].IsError);
    EXPECT_FALSE(x.view.items[0].checked);
    EXPECT_FALSE(x.view.items[0].mark);
    EXPECT_EQ(x.view.items[0].sub, (std::vector<std::string>{"57,735", "50"}));
    EXPECT_EQ(x.view.items[0].subMark, (std::vector<bool>{false, false}));
}

TEST(SetPointDone, AFailedEvaluationLeavesThePointNotDone) {
    mtest::ScopedSeparator s('.');
    // Signal 2 has no U_A key: a relative nominal of 0.
    TempIni ini("[T]\nSignalCount=2\n[T_1]\nNumber=1\nU_A=220\nU_A__prec=0.2\nF_usr_1=50\nF_usr_1__prec=0.02\n"
                "[T_2]\nNumber=2\nF_usr_1=50\nF_usr_1__prec=0.02\n");
    Fixture x(ini);
    x.Measure(1, 219, 50);
    x.f.Points()[1].Value = 50;
    try {
        x.a.SetPointDone(1, true);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        // A relative error against a nominal of 0 throws with this message instead of producing an
        // infinite percentage.
        EXPECT_EQ(e.Message, "Floating point division by zero");
    }
    EXPECT_FALSE(x.a.Signals[1].IsDone);
    EXPECT_FALSE(x.view.items[1].checked);
    EXPECT_FALSE(x.view.items[1].mark);
    // The row keeps the cells it had when the list was built.
    EXPECT_EQ(x.view.items[1].sub, (std::vector<std::string>{"0", "50"}));
    x.a.RecalcQuality();
    EXPECT_FALSE(x.a.AnyMeasured);
    EXPECT_FALSE(x.a.IsQuality());

    // A point that was done before is not done after a failed attempt.
    x.Measure(0, 220.1, 50);
    x.a.SetPointDone(0, true);
    ASSERT_TRUE(x.a.Signals[0].IsDone);
    // Zeroing the nominal of a point that passed makes the next evaluation throw. That attempt
    // clears the done flag and checkbox instead of keeping the earlier result.
    x.u.Points()[0].NominalValue = 0;
    x.u.Points()[0].Value = 0;
    EXPECT_THROW(x.a.SetPointDone(0, true), Exception);
    EXPECT_FALSE(x.a.Signals[0].IsDone);
    EXPECT_FALSE(x.view.items[0].checked);
    x.a.RecalcQuality();
    EXPECT_FALSE(x.a.AnyMeasured);
}

TEST(Quality, VerdictOfASet) {
    TempIni ini(kTwoSignals);
    {
        Fixture x(ini);
        x.a.RecalcQuality();
        // A set with no done point is not a quality set.
        EXPECT_FALSE(x.a.IsQuality());  // nothing done
    }
    {
        Fixture x(ini);
        x.Measure(0, 57.8, 50);
        // An F of 50.02 passes, while 50.03 in the next block fails. That one failing point
        // decides the whole set.
        x.Measure(1, 220, 50.02);
        x.a.SetPointDone(0, true);
        x.a.SetPointDone(1, true);
        x.a.RecalcQuality();
        EXPECT_TRUE(x.a.IsQuality());
    }
    {
        Fixture x(ini);
        x.Measure(0, 57.8, 50);
        x.Measure(1, 220, 50.03);
        x.a.SetPointDone(0, true);
        x.a.SetPointDone(1, true);
        x.a.RecalcQuality();
        EXPECT_FALSE(x.a.IsQuality());
        EXPECT_TRUE(x.a.Signals[1].IsError);
        EXPECT_FALSE(x.a.Signals[0].IsError);
    }
}

TEST(Quality, CollectingNeverClearsFlags) {
    TempIni ini(kTwoSignals);
    Fixture x(ini);
    x.a.Signals[0].IsError = true;  // left by an earlier attempt
    // RecalcQuality only reads the error flags; clearing one takes ClearPointError.
    x.a.RecalcQuality();
    EXPECT_TRUE(x.a.Signals[0].IsError);
    x.a.ClearPointError(0);
    EXPECT_FALSE(x.a.Signals[0].IsError);
}

TEST(ArrayList, BuildingTwiceAppendsAndDestructionClears) {
    TempIni ini(kTwoSignals);
    auto x = std::make_unique<Fixture>(ini);
    // A second build appends another set of columns and rows instead of replacing the first.
    x->a.BuildListView();
    EXPECT_EQ(x->view.columns, (std::vector<std::string>{"N", "U a", "F", "N", "U a", "F"}));
    EXPECT_EQ(x->view.items.size(), 4u);
    RecordingListView survivor;
    {
        MeasurePointArray a("T", &survivor);
        a.BuildListView();
        // An array with no parameters and no signals still gets the "N" column.
        EXPECT_EQ(survivor.columns.size(), 1u);
    }
    // The array's destructor empties the view it drew into, and its last call is a clear.
    EXPECT_TRUE(survivor.columns.empty());
    EXPECT_EQ(survivor.calls.back().text, "clear");
}

TEST(ArrayIteration, OrdersOfTheThreeLoops) {
    TempIni ini(kTwoSignals);
    Fixture x(ini);
    std::vector<std::string> seen;
    auto op = [&](ParameterIface& p, int i, int j) { seen.push_back(p.GetName() + ":" + std::to_string(i) + ":" + std::to_string(j)); };
    x.a.ForEachPoint(op);
    // ForEachPoint runs over signals in the outer loop and parameters in the inner. It passes the
    // signal index as i and the parameter's position in the array as j.
    EXPECT_EQ(seen, (std::vector<std::string>{"U_A:0:0", "F_usr_1:0:1", "U_A:1:0", "F_usr_1:1:1"}));
    seen.clear();
    x.a.ForEachSignal(1, op);
    // ForEachSignal visits only the parameter at the given position, for each signal in turn.
    EXPECT_EQ(seen, (std::vector<std::string>{"F_usr_1:0:1", "F_usr_1:1:1"}));
}

}  // namespace

namespace {

TEST(ArrayList, FirstCellsUseLgAndRefreshedCellsTheRegionalFormat) {
    mtest::ScopedSeparator s(',');
    TempIni ini("[T]\nSignalCount=1\n[T_1]\nNumber=12\nU_A=127.017059\nU_A__prec=0.2\nF_usr_1=42.5\nF_usr_1__prec=0.02\n");
    Fixture x(ini);
    // "%lg" keeps six significant digits and a point, so 127.017059 shows as 127.017.
    EXPECT_EQ(x.view.items[0].sub, (std::vector<std::string>{"127.017", "42.5"}));
    x.a.SetPointDone(0, false);
    // A refresh rewrites the nominal in full precision with the regional comma.
    EXPECT_EQ(x.view.items[0].sub, (std::vector<std::string>{"127,017059", "42,5"}));
    x.Measure(0, 127.1, 42.51);
    x.a.SetPointDone(0, true);
    // (127.1 - 127.017059) / 127.017059 * 100 = 0.065 %. The absolute F error 42.51 - 42.5 shows
    // as 0.01.
    EXPECT_EQ(x.view.items[0].sub, (std::vector<std::string>{"127,017059/127.1/0.065%", "42,5/42.51/0.01"}));
}

}  // namespace
