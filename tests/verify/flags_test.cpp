// Which flags of a minute record fail which set, with the exact message; the current dimension.
#include <gtest/gtest.h>

#include "platform/exception.h"
#include "tests/verify/verifyfixture.h"
#include "wizard/verify/flags.h"
#include "wizard/verify/scaling.h"

namespace {

const std::string kOpening = "Сигнал не обработан.\n\nЗарегистрированная прибором информация некорректна.\nПричины:";

// The message of a record, or "" when it passes.
std::string Verdict(int DataHandle, PresentPhases phases, uint16_t error, uint16_t incorrect) {
    TPointRecord r;
    r.Flags_error = error;
    r.Flags_incorrect = incorrect;
    try {
        CheckRecordFlags(DataHandle, phases, r);
        return "";
    } catch (const Exception& e) {
        return e.Message;
    }
}

TEST(CheckRecordFlags, TableOfSetsPhasesAndFlags) {
    const PresentPhases all{true, true, true}, onlyA{true, false, false}, onlyB{false, true, false}, none{};
    struct Case {
        int handle;
        PresentPhases phases;
        uint16_t error, incorrect;
        std::string expected;  // after the opening; "" passes
        bool fails;
    } cases[] = {
        // Unnamed error bit 3 passes every set; bit 15 fails every set.
        {0, all, 0x0008, 0, "", false},
        {1, all, 0x0008, 0, "", false},
        {3, all, 0x0008, 0, "", false},
        {4, all, 0x0008, 0, "", false},
        {5, all, 0x0008, 0, "", false},
        {6, all, 0x0008, 0, "", false},
        {0, all, 0x8000, 0, "\n  Аппаратная ошибка при измерениях", true},
        {3, all, 0x8000, 0, "\n  Аппаратная ошибка при измерениях", true},
        {4, all, 0x8000, 0, "\n  Аппаратная ошибка при измерениях", true},
        {6, all, 0x8000, 0, "\n  Аппаратная ошибка при измерениях", true},
        // Only the failing bits are listed: 3, 4, 5 and 14 never fail.
        {0, all, 0x4079 | 0x0200, 0, "\n  Критическое переохлаждение/перегрев\n  Переполнение АЦП фазы UC", true},
        {5, all, 0x0400, 0, "", false},  // current ADC bits do not concern the dips
        // Currents: the clamp bit of a present phase only.
        {3, onlyA, 0x0002, 0, "", false},
        {3, onlyB, 0x0002, 0, "\n  Отключены или переключались клещи фазы B", true},
        {3, onlyA, 0x0801, 0,
         "\n  Отключены или переключались клещи фазы A\n  Переполнение АЦП фазы IB", true},
        {3, all, 0x0080, 0, "", false},  // voltage ADC does not concern the currents
        // Angles: the phase's voltage and current ADC bits.
        {4, onlyA, 0x0080, 0, "\n  Переполнение АЦП фазы UA", true},
        {4, onlyA, 0x0100 | 0x0800, 0, "", false},
        {4, onlyB, 0x0100 | 0x0800, 0, "\n  Переполнение АЦП фазы UB\n  Переполнение АЦП фазы IB", true},
        // Reliability bit 0 passes the voltage sets; bit 14 fails the voltage and angle sets only.
        {0, all, 0, 0x0001, "", false},
        {1, all, 0, 0x0001, "", false},
        {0, all, 0, 0x4000, "\n  Подозрение на провал или перенапряжение", true},
        {1, all, 0, 0xC001, "\n  Подозрение на провал или перенапряжение\n  Зафиксирован провал или перенапряжение", true},
        {4, onlyA, 0, 0x4000, "\n  Подозрение на провал или перенапряжение", true},
        {3, all, 0, 0x4000, "", false},
        {5, all, 0, 0xC000, "", false},
        {6, all, 0, 0xC000, "", false},
        // The error word is checked first.
        {0, all, 0x8000, 0x4000, "\n  Аппаратная ошибка при измерениях", true},
        // No mask: the report run, unknown sets, and the current sets without any phase fail with
        // every set bit listed.
        {2, all, 0x0009, 0, "\n  Отключены или переключались клещи фазы A\n  ", true},
        {9, all, 0, 0, "", true},
        {3, none, 0x0001, 0, "\n  Отключены или переключались клещи фазы A", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.handle << " " << std::hex << c.error << " " << c.incorrect);
        const std::string v = Verdict(c.handle, c.phases, c.error, c.incorrect);
        if (!c.fails) {
            EXPECT_EQ(v, "");
        } else {
            EXPECT_EQ(v, kOpening + c.expected);
        }
    }
}

TEST(CheckRecordFlags, TheCurrentAndAngleSetsTakeThePhasesOfTheCurrentSet) {
    vtest::Sets sets(false, true, false);  // a transducer on phase B only
    TPointRecord r;
    r.Flags_error = 0x0001;  // clamp A
    EXPECT_NO_THROW(CheckRecordFlags(3, r));
    EXPECT_NO_THROW(CheckRecordFlags(4, r));
    r.Flags_error = 0x0002;  // clamp B
    EXPECT_THROW(CheckRecordFlags(3, r), Exception);
    EXPECT_THROW(CheckRecordFlags(4, r), Exception);
    uint16_t word = 0x0002 | 0x0008;
    EXPECT_FALSE(CheckFlagsError(3, word));
    EXPECT_EQ(word, 0x0002);  // left with its failing bits
}

TEST(CurrentRoundFactor, MultiplesOfTenOnly) {
    EXPECT_EQ(CurrentRoundFactor(100), 1000);
    EXPECT_EQ(CurrentRoundFactor(10), 10000);
    EXPECT_EQ(CurrentRoundFactor(30), 3333);
    EXPECT_EQ(CurrentRoundFactor(10000), 10);
    for (uint16_t bad : {0, 25, 65535}) {
        SCOPED_TRACE(bad);
        try {
            CurrentRoundFactor(bad);
            FAIL();
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message, kOpening + "ошибка размерностей токов и мощностей");
        }
    }
}

}  // namespace
