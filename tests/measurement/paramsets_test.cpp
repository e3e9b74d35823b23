/*
 * Tests the parameter sets built on MeasurePointArray: the factory that picks the error kind for a
 * current set by transducer type, which phases take part, the column captions a set sends to its
 * list view, the report arrays that group a set's parameters, and the global set handles. Sets
 * read their nominals from a temporary settings text and, when given a view, add columns and rows
 * to it. RecordingListView keeps what it was sent so the tests can compare, and destroying a set
 * removes its columns.
 */
#include <gtest/gtest.h>

#include "platform/exception.h"
#include "testutil.h"
#include "wizard/measurement/datfile.h"
#include "wizard/measurement/paramsets.h"

namespace {

using mtest::RecordingListView;
using mtest::TempIni;

// Builds signal k's U4 section with the given voltage and frequency nominals. Voltages have
// tolerance 0.2, frequency 0.02, and each of the three angles is 120 with tolerance 0.1.
std::string USection(int k, const std::string& u, const std::string& f) {
    std::string s = "[U4_" + std::to_string(k) + "]\nNumber=" + std::to_string(k) + "\n";
    for (const char* p : {"A", "B", "C"}) s += std::string("U_") + p + "=" + u + "\nU_" + p + "__prec=0.2\n";
    s += "F_usr_1=" + f + "\nF_usr_1__prec=0.02\n";
    for (const char* p : {"A", "B", "C"}) s += std::string("Ph_UU_usr_") + p + "=120\nPh_UU_usr_" + p + "__prec=0.1\n";
    return s;
}

// Signal 1 has voltage nominal 220 and signal 2 has 57.735, both with frequency 50.
const std::string kU4 = "[U4]\nSignalCount=2\n" + USection(1, "220", "50") + USection(2, "57.735", "50");

// Two current sets with one signal each. IPT800_I's phases differ in nominal and tolerance, so a
// test can tell which phase was read.
const char* const kCurrents =
    "[IPT800_I]\nSignalCount=1\n[IPT800_I_1]\nNumber=1\nI_A=400\nI_A__prec=4\nI_B=401\nI_B__prec=5\nI_C=402\nI_C__prec=6\n"
    "[IPT5_I]\nSignalCount=1\n[IPT5_I_1]\nNumber=1\nI_A=5\nI_A__prec=1\nI_B=5\nI_B__prec=1\nI_C=5\nI_C__prec=1\n";

// Names of the parameters registered with a, in the order they were registered.
std::vector<std::string> Names(const MeasurePointArray& a) {
    std::vector<std::string> n;
    for (ParameterIface* p : a.Parameters) n.push_back(p->GetName());
    return n;
}

TEST(ParamSets, FactoryChoosesTheErrorKindByTransducerType) {
    TempIni ini(kCurrents);
    for (uint8_t type : {1, 2, 3, 4, 5}) {
        auto set = Params_I__Create("IPT800_I", type, true, true, true, nullptr, ini, false);
        ASSERT_TRUE(set);
        // Types 1 to 3 build an absolute set, and types 4 and 5 a relative one.
        EXPECT_EQ(set->IsAbsolute(), type <= 3) << int(type);
        EXPECT_EQ(set->TransducerType, type);
        // The kind shows in the error: 404 A against 400 A is 4 A absolute or 1 % relative.
        set->SetMeasuredA(0, 404, 1000);
        set->SetPointDone(0, true);
        // The first registered parameter is phase A.
        auto& p = static_cast<Parameter<double, 1>&>(*set->Parameters[0]);
        EXPECT_EQ(p.Points()[0].Pogreshnost, type <= 3 ? 4 : 1) << int(type);
    }
    // Any other type throws with the factory's message.
    for (uint8_t type : {0, 6, 255}) {
        RecordingListView view;
        try {
            Params_I__Create("IPT800_I", type, true, true, true, &view, ini, false);
            ADD_FAILURE() << int(type);
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message, "Params_I__Create: _TransducerType==ERROR");
        }
        EXPECT_TRUE(view.calls.empty()) << "nothing was built for type " << int(type);
    }
}

TEST(ParamSets, OnlyPresentPhasesTakePart) {
    TempIni ini(kCurrents);
    RecordingListView view;
    // The three flags select phases A, B and C in that order. With B off, neither its column nor
    // its parameter exists.
    auto ac = Params_I__Create("IPT800_I", 3, true, false, true, &view, ini, false);
    EXPECT_EQ(view.columns, (std::vector<std::string>{"N", "I a", "I c"}));
    EXPECT_EQ(Names(*ac), (std::vector<std::string>{"I_A", "I_C"}));
    // Destroying the set takes its columns out of the view.
    ac.reset();
    EXPECT_TRUE(view.columns.empty());

    // The direct constructor takes the transducer type before the phase flags. Only B is present
    // here, reading 401 and 5 from IPT800_I_1.
    auto b = std::make_unique<Params_I<AbsoluteParameter>>("IPT800_I", &view, 3, false, true, false, ini, false);
    EXPECT_EQ(view.columns, (std::vector<std::string>{"N", "I b"}));
    EXPECT_EQ(b->Group.B.Points()[0].NominalValue, 401);
    EXPECT_EQ(b->Group.B.Points()[0].NominalPogreshnost, 5);
    EXPECT_TRUE(b->Group.A.Points().empty());  // absent phases read nothing and have no points
    EXPECT_TRUE(b->Group.C.Points().empty());
    // SetMeasuredB stores both the value and the round factor. Phase A has no points, so setting
    // it throws.
    b->SetMeasuredB(0, 402, 100);
    EXPECT_EQ(b->Group.B.Points()[0].Value, 402);
    EXPECT_EQ(b->Group.B.Points()[0].RoundFactor, 100);
    EXPECT_ANY_THROW(b->SetMeasuredA(0, 1, 1));
}

// Captions follow the N column in parameter order. Dip and surge sets take their captions from the
// value and time caption arguments.
TEST(ParamSets, NamesCaptionsAndColumnOrder) {
    TempIni ini(kU4 + kCurrents);
    RecordingListView uv, dv, pv, ov;
    Params_U u("U4", &uv, ini, false);
    EXPECT_EQ(uv.columns, (std::vector<std::string>{"N", "U a", "U b", "U c", "F", "φU ab", "φU bc", "φU ca"}));
    EXPECT_EQ(Names(u), (std::vector<std::string>{"U_A", "U_B", "U_C", "F_usr_1", "Ph_UU_usr_A", "Ph_UU_usr_B",
                                                  "Ph_UU_usr_C"}));
    EXPECT_EQ(u.U.B.Description(), "Действующее значение фазного напряжения фазы B");
    EXPECT_EQ(u.F_usr_1.Description(), "Усредненное значение частоты за первые 20 сек ");
    EXPECT_EQ(Names(u.G_U), (std::vector<std::string>{"U_A", "U_B", "U_C"}));
    EXPECT_EQ(Names(u.G_F_usr_1), (std::vector<std::string>{"F_usr_1"}));
    EXPECT_EQ(Names(u.G_Ph_UU_usr), (std::vector<std::string>{"Ph_UU_usr_A", "Ph_UU_usr_B", "Ph_UU_usr_C"}));
    // Report arrays hold no signals until PrepareReport.
    EXPECT_TRUE(u.G_U.Signals.empty());

    Params_ProvalPerenapr dip("Proval", ProvalValueCaption, ProvalTimeCaption, &dv, ini, false);
    EXPECT_EQ(dv.columns, (std::vector<std::string>{"N", "δUn a", "δUn b", "δUn c", "Δtп a", "Δtп b", "Δtп c"}));
    EXPECT_EQ(dip.G_Value.Name, "G_Proval_Value");
    EXPECT_EQ(dip.G_Time.Name, "G_Proval_Time");
    EXPECT_EQ(dip.Time.C.GetName(), "Time_C");
    EXPECT_EQ(dip.Value.A.Description(), "Величина фазы A");
    Params_ProvalPerenapr over("Perenapr", PerenaprValueCaption, PerenaprTimeCaption, &ov, ini, false);
    EXPECT_EQ(ov.columns[1], "KперU a");
    EXPECT_EQ(ov.columns[6], "ΔtперU c");

    Params_Ph_UI phi("IPT800_Ph_UI", true, true, true, &pv, ini, false);
    EXPECT_EQ(pv.columns, (std::vector<std::string>{"N", "φ aa", "φ bb", "φ cc"}));
    // The phase-angle set has transducer type 0 and is absolute.
    EXPECT_EQ(phi.TransducerType, 0);
    EXPECT_TRUE(phi.IsAbsolute());
    EXPECT_EQ(phi.Group.A.GetName(), "Ph_UI_usr_A");
    EXPECT_EQ(phi.Group.A.Description(), "Усредненное значение фазового угла между напряжением и током фазы A");
}

// The report arrays G_U, G_F_usr_1 and G_Ph_UU_usr group the set's parameters and receive its
// signals in PrepareReport. Each judges a signal only on its own parameters, so signal 1, which
// fails only on F, is in error only in G_F_usr_1.
TEST(ParamSets, ReportArraysSharePointsAndJudgeOnlyTheirOwnQuantity) {
    TempIni ini(kU4);
    Params_U u("U4", nullptr, ini, false);
    for (int k = 0; k < 3; ++k) {
        // 0.1 / 220 * 100 = 0.04545 gives 0.045 %, within 0.2, and an angle of 120.05 is within
        // 0.1 of 120.
        u.U[k].Points()[0].Value = 220.1;
        u.Ph_UU_usr[k].Points()[0].Value = 120;
        u.U[k].Points()[1].Value = 57.8;
        u.Ph_UU_usr[k].Points()[1].Value = 120.05;
    }
    // 50.05 against 50 is 0.05 out, beyond the 0.02 tolerance.
    u.F_usr_1.Points()[0].Value = 50.05;  // signal 1 fails on F only
    u.F_usr_1.Points()[1].Value = 50;
    u.SetPointDone(0, true);
    u.SetPointDone(1, true);
    ASSERT_TRUE(u.Signals[0].IsError);
    // Set before PrepareReport, so a report array must carry the signal's channel data.
    u.Signals[1].Channels.Uc.dAmplitude = 33.3;
    u.PrepareReport();

    ASSERT_EQ(u.G_U.Signals.size(), 2u);
    EXPECT_EQ(u.G_U.Signals[1].Number, 2);
    EXPECT_EQ(u.G_Ph_UU_usr.Signals[1].Channels.Uc.dAmplitude, 33.3);
    EXPECT_TRUE(u.G_F_usr_1.Signals[1].IsDone);
    EXPECT_TRUE(u.G_U.Signals[0].IsDone);
    EXPECT_FALSE(u.G_U.Signals[0].IsError);
    EXPECT_TRUE(u.G_U.IsQuality());
    EXPECT_TRUE(u.G_F_usr_1.Signals[0].IsError);
    EXPECT_FALSE(u.G_F_usr_1.IsQuality());
    EXPECT_FALSE(u.G_Ph_UU_usr.Signals[0].IsError);
    EXPECT_TRUE(u.G_Ph_UU_usr.IsQuality());

    // The comma separator shows in the report numbers. DatMemory collects what PrintPrefixedRows
    // writes while the scoped stream is in use.
    mtest::ScopedSeparator sep(',');
    DatMemory out;
    ScopedDatStream use(&out);
    u.G_U.PrintPrefixedRows();
    u.G_F_usr_1.PrintPrefixedRows();
    // The report rows carry the points of the shared parameters.
    EXPECT_NE(out.Bytes.find("|1:G_U__N:1|1:G_U__U_A__NominalValue:220|1:G_U__NominalPogreshnost:0,2"
                             "|1:G_U__U_A__NominalPogreshnost:0,2|1:G_U__U_A__Value:220,1|1:G_U__U_A__Pogreshnost:0,045|"),
              std::string::npos)
        << out.Bytes;
    // G_F_usr_1 reports signal 1's error flag and signal 2's number.
    EXPECT_NE(out.Bytes.find("|1:G_F_usr_1__N__Error:1|"), std::string::npos);
    EXPECT_NE(out.Bytes.find("|1:G_F_usr_1__N:2|"), std::string::npos);
}

TEST(ParamSets, DipReportTablesJudgeValueAndTimeApart) {
    TempIni ini(
        "[Proval]\nSignalCount=1\n[Proval_1]\nNumber=4\nValue_A=50\nValue_A__prec=1\nValue_B=50\nValue_B__prec=1\n"
        "Value_C=50\nValue_C__prec=1\nTime_A=1000\nTime_A__prec=20\nTime_B=1000\nTime_B__prec=20\nTime_C=1000\n"
        "Time_C__prec=20\n");
    Params_ProvalPerenapr dip("Proval", ProvalValueCaption, ProvalTimeCaption, nullptr, ini, true);
    EXPECT_EQ(dip.Time.A.Points()[0].NominalPogreshnost, 16);  // primary: 80 %
    for (int k = 0; k < 3; ++k) {
        dip.Value[k].Points()[0].Value = 50.5;
        dip.Value[k].Points()[0].RoundFactor = 10;
        // 1030 against 1000 is 30, beyond the reduced time tolerance of 16, so only G_Time is in
        // error; the values stay within their tolerance.
        dip.Time[k].Points()[0].Value = 1030;
    }
    dip.SetPointDone(0, true);
    dip.PrepareReport();
    EXPECT_FALSE(dip.G_Value.Signals[0].IsError);
    EXPECT_TRUE(dip.G_Value.IsQuality());
    EXPECT_TRUE(dip.G_Time.Signals[0].IsError);
    EXPECT_FALSE(dip.G_Time.IsQuality());
}

// The global sets are reached through GetParamsByDataHandle: handles 0, 1 and 3 to 6 give the
// sets, while 2, 7 and -1 give null.
TEST(ParamSets, DataHandlesAndRebuilding) {
    TempIni ini(kU4 + kCurrents);
    RecordingListView view;
    ParamsU4 = std::make_unique<Params_U>("U4", &view, ini, false);
    ParamsU3 = std::make_unique<Params_U>("U3", nullptr, ini, false);
    ParamsI = Params_I__Create("IPT800_I", 3, true, true, true, nullptr, ini, false);
    ParamsPhUI = std::make_unique<Params_Ph_UI>("IPT800_Ph_UI", true, true, true, nullptr, ini, false);
    ParamsProval = std::make_unique<Params_ProvalPerenapr>("Proval", "a", "b", nullptr, ini, false);
    ParamsPerenapr = std::make_unique<Params_ProvalPerenapr>("Perenapr", "a", "b", nullptr, ini, false);
    const struct {
        int handle;
        MeasurePointArray* set;
    } cases[] = {{0, ParamsU4.get()},     {1, ParamsU3.get()},       {2, nullptr},
                 {3, ParamsI.get()},      {4, ParamsPhUI.get()},     {5, ParamsProval.get()},
                 {6, ParamsPerenapr.get()}, {7, nullptr},            {-1, nullptr}};
    for (const auto& c : cases) EXPECT_EQ(GetParamsByDataHandle(c.handle), c.set) << c.handle;

    // Rebuilding: the old set goes first and takes its columns with it.
    ParamsU4.reset();
    ParamsU4 = std::make_unique<Params_U>("U4", &view, ini, false);
    // The view holds only the new set's 8 columns and 2 rows.
    EXPECT_EQ(view.columns.size(), 8u);
    EXPECT_EQ(view.items.size(), 2u);
    // Releasing the global sets leaves handle 0 with no set.
    ReleaseParameterSets();
    EXPECT_EQ(GetParamsByDataHandle(0), nullptr);
}

}  // namespace
