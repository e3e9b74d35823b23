// Depth and duration of dips and overvoltages from the record's events.
#include <gtest/gtest.h>

#include "platform/exception.h"
#include "tests/verify/verifyfixture.h"
#include "wizard/verify/dips.h"

namespace {

// The codes go into the top two bits of an event's first word, so code 3 is the one value left
// over; the last dip test feeds it in as an invalid phase.
constexpr uint8_t A = 2, B = 1, C = 0;  // phase codes of an event

struct Ev {
    uint8_t phase;
    uint16_t time;  // x 10 ms
    uint8_t type;
    uint16_t depth;
};

// Each event becomes two 16-bit words, phase<<14|time and type<<14|depth, stored from entry 0
// upward. For example, {A, 150, 1, 512} gives 0x8096 and 0x4200. Time and depth must stay below
// 16384, or they would spill into the phase or type bits.
TPointRecord WithEvents(std::initializer_list<Ev> events) {
    TPointRecord r;
    size_t k = 0;
    for (const Ev& e : events) {
        r.Buf_osob_sob.Entries[k++] =
            MakeEventEntry(static_cast<uint16_t>(e.phase << 14 | e.time), static_cast<uint16_t>(e.type << 14 | e.depth));
    }
    return r;
}

const std::string kOpening = "Сигнал не обработан.\n\n";

// Returns "" when the evaluation passes and the exception's message otherwise. Dips are evaluated
// against ParamsProval and every other kind against ParamsPerenapr.
std::string Evaluate(int kind, const TPointRecord& r) {
    try {
        EvaluateProvalPerenapr(0, kind, kind == KindProval ? *ParamsProval : *ParamsPerenapr, r);
        return "";
    } catch (const Exception& e) {
        return e.Message;
    }
}

struct Dips : ::testing::Test {
    vtest::Sets sets;
    // Reads the first point of a phase of the dip set, as written by the evaluation.
    double Depth(int phase) { return ParamsProval->Value[phase].Points()[0].Value; }
    double Duration(int phase) { return ParamsProval->Time[phase].Points()[0].Value; }
};

TEST_F(Dips, OnePhaseADipAndTheMissingPhasesNamed) {
    EXPECT_EQ(Evaluate(KindProval, WithEvents({{A, 150, 1, 512}})),
              kOpening + "Не были зарегистрированы провалы или перенапряжения по фазам: B C .\r\nПроверьте надёжность "
                         "подключения генератора провалов/перенапряжений по указанным фазам.");
    // The depth of 512 is in tenths of a percent, giving 51.2. The time of 150 is in 10 ms units,
    // giving 1500 ms.
    EXPECT_DOUBLE_EQ(Depth(0), 51.2);
    EXPECT_DOUBLE_EQ(Duration(0), 1500);
    EXPECT_EQ(ParamsProval->Value.A.Points()[0].RoundFactor, 10);
    // Phase A gets a RoundFactor of 10, matching the tenths.
    EXPECT_EQ(ParamsProval->Value.B.Points()[0].RoundFactor, 1000);  // not found: untouched
}

TEST_F(Dips, TheFarthestDepthAndDurationAreKeptFromDifferentEvents) {
    // Phase B: 50.0 % for 1000 ms, then 48.5 % for 1200 ms, against 50 % and 1000 ms.
    EXPECT_EQ(Evaluate(KindProval, WithEvents({{A, 100, 1, 500}, {B, 100, 1, 500}, {C, 100, 1, 500}, {B, 120, 1, 485}})),
              "");
    EXPECT_DOUBLE_EQ(Depth(1), 48.5);
    EXPECT_DOUBLE_EQ(Duration(1), 1200);
    // Depth from the second event, duration from the first.
    EXPECT_EQ(Evaluate(KindProval, WithEvents({{A, 130, 1, 500}, {A, 100, 1, 470}, {B, 100, 1, 500}, {C, 100, 1, 500}})),
              "");
    EXPECT_DOUBLE_EQ(Depth(0), 47);
    EXPECT_DOUBLE_EQ(Duration(0), 1300);
}

// Depths 52 and 48 are both 2 from 50, and durations 900 and 1100 are both 100 from 1000, so the
// first event's 52 and 900 stay.
TEST_F(Dips, AnEqualDeviationKeepsTheFirstEvent) {
    EXPECT_EQ(Evaluate(KindProval, WithEvents({{A, 90, 1, 520}, {A, 110, 1, 480}, {B, 100, 1, 500}, {C, 100, 1, 500}})),
              "");
    EXPECT_DOUBLE_EQ(Depth(0), 52);
    EXPECT_DOUBLE_EQ(Duration(0), 900);
}

TEST_F(Dips, OvervoltagesIgnoreDipEntriesAndScaleToThousandths) {
    // Only the type-2 entries count. The depth of 1203 is read in thousandths, giving 1.203. Times
    // of 101 and 99 become 1010 and 990 ms.
    EXPECT_EQ(Evaluate(KindPerenapr, WithEvents({{A, 100, 1, 300}, {A, 100, 2, 1203}, {B, 101, 2, 1199}, {C, 99, 2, 1200}})),
              "");
    MeasurePoint<double>& a = ParamsPerenapr->Value.A.Points()[0];
    EXPECT_DOUBLE_EQ(a.Value, 1.203);
    EXPECT_EQ(a.RoundFactor, 1000);
    EXPECT_DOUBLE_EQ(ParamsPerenapr->Time.B.Points()[0].Value, 1010);
    EXPECT_DOUBLE_EQ(ParamsPerenapr->Time.C.Points()[0].Value, 990);
}

TEST_F(Dips, APhaseCodeOfThreeOrNoEventFailsThePoint) {
    EXPECT_EQ(Evaluate(KindProval, WithEvents({{A, 100, 1, 500}, {3, 100, 1, 500}})),
              kOpening + "Неверно зарегистрирован провал или перенапряжение.\r\n(Phase=ERROR)");
    // A phase code 3 of another kind is skipped before the phase is looked at.
    EXPECT_EQ(Evaluate(KindProval, WithEvents({{3, 100, 2, 500}, {A, 100, 1, 500}, {B, 100, 1, 500}, {C, 100, 1, 500}})),
              "");
    // An empty record and an overvoltage run that sees only dip entries both give the same
    // no-events message.
    EXPECT_EQ(Evaluate(KindProval, TPointRecord{}),
              kOpening + "Не были зарегистрированы провалы или перенапряжения.\n\nВозможно, испытательный сигнал с "
                         "генератора не был подан за время ожидания,\n или не поступает на входные клеммы регистратора.");
    EXPECT_EQ(Evaluate(KindPerenapr, WithEvents({{B, 100, 1, 500}})),
              kOpening + "Не были зарегистрированы провалы или перенапряжения.\n\nВозможно, испытательный сигнал с "
                         "генератора не был подан за время ожидания,\n или не поступает на входные клеммы регистратора.");
}

TEST(PickFarthest, TheValueFarthestFromTheNominalWins) {
    struct Case {
        double kept, value, nominal, expected;
    } cases[] = {{50, 48.5, 50, 48.5}, {48.5, 51, 50, 48.5}, {52, 48, 50, 52}, {-1, 3, 0, 3}, {1000, 1200, 1000, 1200}};
    for (const Case& c : cases) {
        double kept = c.kept;
        PickFarthest(kept, c.value, c.nominal);
        EXPECT_EQ(kept, c.expected) << c.kept << " " << c.value;
    }
}

}  // namespace
