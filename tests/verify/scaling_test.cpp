// From a crafted minute record to the measured values of each set.
#include <gtest/gtest.h>

#include "platform/exception.h"
#include "tests/verify/verifyfixture.h"
#include "wizard/verify/scaling.h"

namespace {

// Each test scales this record and checks its output. The expectations show a hundredth per raw
// unit for voltages, frequency and angles: 22012 gives 220.12, 5001 gives 50.01 and 35999 gives
// 359.99.
TPointRecord Crafted() {
    TPointRecord r;
    r.U_1 = {22012, 21987, 22005};
    r.U_lin_1 = {38105, 38110, 38099};
    r.F_usr_1 = 5001;
    r.Ph_UU_usr = {12003, 11998, 11999};
    r.Ph_UI_usr = {3001, 35999, 17};
    r.I_1 = {50012, 4999, 12345};
    r.Rasm_I_P = {100, 1000, 10};
    return r;
}

// at() throws std::out_of_range for a point index the set does not have, so a wrong index fails
// the test instead of reading past the points.
double Value(Parameter<double, 1>& p, int i) { return p.Points().at(i).Value; }

TEST(ScaleRecord, VoltagesFrequencyAndAnglesOfTheFourWireSet) {
    vtest::Sets sets;
    // Handle 0 with the four-wire set writes only point 1 from the phase voltages U_1. Point 0
    // keeps its zero, as the check below shows.
    ScaleRecord(0, ParamsU4.get(), 1, Crafted());
    EXPECT_DOUBLE_EQ(Value(ParamsU4->U.A, 1), 220.12);
    EXPECT_DOUBLE_EQ(Value(ParamsU4->U.B, 1), 219.87);
    EXPECT_DOUBLE_EQ(Value(ParamsU4->U.C, 1), 220.05);
    EXPECT_DOUBLE_EQ(Value(ParamsU4->F_usr_1, 1), 50.01);
    EXPECT_DOUBLE_EQ(Value(ParamsU4->Ph_UU_usr.A, 1), 120.03);
    EXPECT_DOUBLE_EQ(Value(ParamsU4->Ph_UU_usr.C, 1), 119.99);
    EXPECT_EQ(Value(ParamsU4->U.A, 0), 0);  // other points untouched
    EXPECT_EQ(ParamsU4->U.A.Points()[1].RoundFactor, 1000);
}

TEST(ScaleRecord, TheThreeWireSetTakesTheLineVoltages) {
    vtest::Sets sets;
    // Handle 1 reads U_lin_1 instead of U_1 (38105 gives 381.05) and writes point 0 of the
    // three-wire set.
    ScaleRecord(1, ParamsU3.get(), 0, Crafted());
    EXPECT_DOUBLE_EQ(Value(ParamsU3->U.A, 0), 381.05);
    EXPECT_DOUBLE_EQ(Value(ParamsU3->U.B, 0), 381.1);
    EXPECT_DOUBLE_EQ(Value(ParamsU3->U.C, 0), 380.99);
    EXPECT_DOUBLE_EQ(Value(ParamsU3->F_usr_1, 0), 50.01);
}

TEST(ScaleRecord, CurrentsUseTheirDimensionAsRoundingFactor) {
    vtest::Sets sets;
    ScaleRecord(3, ParamsI.get(), 0, Crafted());
    // The reference dynamic_cast throws std::bad_cast if the current set is not of this type, so
    // the test fails loudly rather than reading the wrong group.
    auto& g = dynamic_cast<Params_I<AbsoluteParameter>&>(*ParamsI).Group;
    // Rasm_I_P 100: 1 mA per unit, to 1/1000; 1000: 10 mA, to 1/100; 10: 0.1 mA, to 1/10000.
    EXPECT_DOUBLE_EQ(Value(g.A, 0), 50.012);
    EXPECT_EQ(g.A.Points()[0].RoundFactor, 1000);
    EXPECT_DOUBLE_EQ(Value(g.B, 0), 49.99);
    EXPECT_EQ(g.B.Points()[0].RoundFactor, 100);
    EXPECT_DOUBLE_EQ(Value(g.C, 0), 1.2345);
    EXPECT_EQ(g.C.Points()[0].RoundFactor, 10000);
}

TEST(ScaleRecord, ABadDimensionOfAPresentPhaseFailsAndAnAbsentOneIsIgnored) {
    {
        // The sets are built without a current transducer on phase B, so B's dimension is not
        // checked.
        vtest::Sets sets(true, false, true);
        TPointRecord r = Crafted();
        r.Rasm_I_P.B = 25;  // phase B has no transducer
        EXPECT_NO_THROW(ScaleRecord(3, ParamsI.get(), 0, r));
        // Phase C is present, so a dimension of 0 must make ScaleRecord throw.
        r.Rasm_I_P.C = 0;
        EXPECT_THROW(ScaleRecord(3, ParamsI.get(), 0, r), Exception);
    }
}

TEST(ScaleRecord, TheAngleSetTakesItsPhasesFromTheCurrentSet) {
    vtest::Sets sets;
    ScaleRecord(4, ParamsPhUI.get(), 0, Crafted());
    EXPECT_DOUBLE_EQ(Value(ParamsPhUI->Group.A, 0), 30.01);
    EXPECT_DOUBLE_EQ(Value(ParamsPhUI->Group.B, 0), 359.99);
    EXPECT_DOUBLE_EQ(Value(ParamsPhUI->Group.C, 0), 0.17);
    // Without phase B in the current set its angle is left alone.
    ParamsI = Params_I__Create("IPT800_I", 3, true, false, true, nullptr, sets.ini, false);
    TPointRecord r = Crafted();
    r.Ph_UI_usr = {1, 2, 3};
    ScaleRecord(4, ParamsPhUI.get(), 0, r);
    // Raw 1 on A gives 0.01 and 3 on C gives 0.03. B keeps 359.99 from the first call.
    EXPECT_DOUBLE_EQ(Value(ParamsPhUI->Group.A, 0), 0.01);
    EXPECT_DOUBLE_EQ(Value(ParamsPhUI->Group.B, 0), 359.99);
    EXPECT_DOUBLE_EQ(Value(ParamsPhUI->Group.C, 0), 0.03);
}

TEST(ScaleRecord, AnUnknownDataHandleOrAMismatchedSetIsRefused) {
    vtest::Sets sets;
    // Handles 2, 5 and 7 get the same "unknown DataHandle" message.
    for (int handle : {2, 5, 7}) {
        SCOPED_TRACE(handle);
        try {
            ScaleRecord(handle, ParamsU4.get(), 0, Crafted());
            FAIL();
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message, "Сигнал не обработан.\n\nНеизвестный DataHandle в Execute_MeasurePointArray.");
        }
    }
    // A known handle paired with a set of the wrong kind is refused as well.
    EXPECT_THROW(ScaleRecord(0, ParamsI.get(), 0, Crafted()), Exception);
}

TEST(MeasureMinutes, TwoMinutesFromA40000MsDurationOnAnyPhase) {
    vtest::Sets sets;
    // MeasureMinutes returns 2 when any phase's nominal Time of the point is at least 40000 ms,
    // otherwise 1. For point 1, B at 40000 is enough. Lowering B to 39999 gives 1, and raising C
    // to 40000 gives 2 again.
    EXPECT_EQ(MeasureMinutes(5, ParamsProval.get(), 0), 1);  // 1000 ms everywhere
    EXPECT_EQ(MeasureMinutes(5, ParamsProval.get(), 1), 2);  // 39999 on A and C, 40000 on B
    ParamsProval->Time.B.Points()[1].NominalValue = 39999;
    EXPECT_EQ(MeasureMinutes(5, ParamsProval.get(), 1), 1);
    ParamsProval->Time.C.Points()[1].NominalValue = 40000;
    EXPECT_EQ(MeasureMinutes(5, ParamsProval.get(), 1), 2);
    ParamsPerenapr->Time.A.Points()[0].NominalValue = 50000;
    EXPECT_EQ(MeasureMinutes(6, ParamsPerenapr.get(), 0), 2);
    // A voltage set has no duration, so handle 0 measures one minute.
    EXPECT_EQ(MeasureMinutes(0, ParamsU4.get(), 0), 1);
}

}  // namespace
