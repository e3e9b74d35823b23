/*
 * Tests of the calibrator tree. CreateCalibratorPool initialises the driver and lists the
 * calibrators, SelectCalibrator enumerates the chosen calibrator's units and their signal outputs,
 * and CreatePoverkaCalibrator builds on that selection. The TreeTest fixture supplies a scripted
 * fake driver and fake timing, so retries pass in no real time. Its Fail and FailAlways set result
 * words per function, and it records the calls, the handles given out and the handles closed. The
 * checks cover call order, progress logs, the texts raised when the retry rule gives up, the order
 * and uniqueness of handle closes, and that SelectedCalibrator and PoverkaCalibrator never outlive
 * the tree they point into.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/calibrator/treefixture.h"

using namespace caltest;

namespace {
// The heading of every message raised once the retry rule has run out of attempts; the call text
// and its result words follow it, as the call-texts test shows.
const std::string kExhausted = "Исчерпаны попытки вызова функции драйвера:\n";
}

TEST_F(TreeTest, TwoCalibratorsAreCountedAndListedInDriverOrder) {
    auto& d = Driver({GoodCalibrator("SG0001"), GoodCalibrator("SG0002")});
    // The progress starts with a Begin naming the count and the range 0..2, then one Current per
    // calibrator counted from 1.
    CreateCalibratorPool(progress, 600000);
    ASSERT_TRUE(CalibratorPool);
    ASSERT_EQ(CalibratorPool->size(), 2u);
    // The pool keeps driver order and stores each handle as the driver gave it.
    EXPECT_EQ((*CalibratorPool)[0]->hCalibrator, d.calibrators[0].handle);
    EXPECT_EQ((*CalibratorPool)[1]->hCalibrator, d.calibrators[1].handle);
    EXPECT_EQ(progress.log, (std::vector<std::string>{"Begin К компьютеру подключено калибраторов \"Сигмер\": 2 0..2",
                                                      "Current 1", "Current 2"}));
    // Each handle's status is read before the next handle is asked for.
    EXPECT_EQ(d.calls, (std::vector<std::string>{"Initialize()", "GetCalibratorsNumber()", "GetCalibratorHandle(0)",
                                                 "GetCalibratorStatus(" + std::to_string(d.calibrators[0].handle) + ")",
                                                 "GetCalibratorHandle(1)",
                                                 "GetCalibratorStatus(" + std::to_string(d.calibrators[1].handle) + ")"}));
    FakeList list;
    // A stale entry checks that CreateListView empties the list once before filling it with each
    // calibrator's serial and pool pointer, and signals one change.
    list.items.push_back({"stale", nullptr});
    CalibratorPool->CreateListView(list);
    ASSERT_EQ(list.items.size(), 2u);
    EXPECT_EQ(list.items[0], std::make_pair(std::string("SG0001"), (*CalibratorPool)[0]));
    EXPECT_EQ(list.items[1], std::make_pair(std::string("SG0002"), (*CalibratorPool)[1]));
    EXPECT_EQ(list.clears, 1);
    EXPECT_EQ(list.changes, 1);
}

TEST_F(TreeTest, UnitPositionsStartAtZeroOutputPositionsAtOne) {
    FakeCalibratorSpec c = GoodCalibrator();
    Driver({c});
    CreateCalibratorPool(progress, 600000);
    // Drops the search's own progress lines so only the selection's are compared.
    progress.log.clear();
    SelectCalibrator((*CalibratorPool)[0], progress, 600000);
    // Units count from Current 0 while each unit's outputs count from Current 1; GoodCalibrator
    // gives four units with 1, 1, 1 and 3 outputs.
    EXPECT_EQ(progress.log, (std::vector<std::string>{
                                "Begin Число модулей в калибраторе: 4 0..4", "Current 0", "Current 1", "Current 2", "Current 3",
                                "Begin К модулю подключено каналов: 1 0..1", "Current 1",
                                "Begin К модулю подключено каналов: 1 0..1", "Current 1",
                                "Begin К модулю подключено каналов: 1 0..1", "Current 1",
                                "Begin К модулю подключено каналов: 3 0..3", "Current 1", "Current 2", "Current 3"}));
    ASSERT_EQ(SelectedCalibrator->size(), 4u);
    EXPECT_EQ((*SelectedCalibrator)[3]->size(), 3u);
}

TEST_F(TreeTest, ALevelWithNoChildrenIsRefused) {
    struct Case {
        FakeCalibratorSpec spec;
        bool none;  // no calibrator at all
        std::string text;
    } cases[] = {
        {GoodCalibrator(), true, "Ни одного калибратора не подключено к компьютеру."},
        {FakeCalibratorSpec{"SG1", "d", "", {}}, false, "Ни одного модуля не обнаружено в калибраторе."},
        {FakeCalibratorSpec{"SG1", "d", "", {{2, 1, 1}, {1, 0, 2}}}, false, "Ни одного канала не найдено в модуле."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // An empty driver list hits the calibrator level; the two hand-made specs reach the unit
        // and output levels, which fail only when the calibrator is opened.
        Driver(c.none ? std::vector<FakeCalibratorSpec>{} : std::vector<FakeCalibratorSpec>{c.spec});
        if (c.none) {
            // The search fails before a pool exists, so CalibratorPool stays null.
            EXPECT_EQ(Message([&] { CreateCalibratorPool(progress, 600000); }), kPrefix + c.text);
            EXPECT_EQ(CalibratorPool, nullptr);
            continue;
        }
        CreateCalibratorPool(progress, 600000);
        EXPECT_EQ(Message([&] { SelectCalibrator((*CalibratorPool)[0], progress, 600000); }), kPrefix + c.text);
        EXPECT_EQ(SelectedCalibrator, (*CalibratorPool)[0]);  // the parent stays
    }
}

TEST_F(TreeTest, AnExistingPoolIsEmptiedAndStaysWhenNoCalibratorIsFound) {
    auto& d = Driver();
    CreateCalibratorPool(progress, 600000);
    TCalibratorPool* pool = CalibratorPool;
    // Opens the calibrator so that the emptying has units and outputs to close.
    SelectCalibrator((*pool)[0], progress, 600000);
    d.calibrators.clear();  // unplugged
    d.closed.clear();
    EXPECT_EQ(Message([&] { CreateCalibratorPool(progress, 600000); }),
              kPrefix + "Ни одного калибратора не подключено к компьютеру.");
    // The same pool object is kept and emptied rather than deleted.
    EXPECT_EQ(CalibratorPool, pool);
    EXPECT_TRUE(pool->empty());
    // The emptying closes one calibrator, its four units and their six outputs (1+1+1+3).
    EXPECT_EQ(d.closed.size(), 1u + 4u + 6u);
    EXPECT_EQ(SelectedCalibrator, nullptr);
    // A second search does not make Initialize again after one succeeded.
    EXPECT_EQ(d.initializeCalls, 1);
}

TEST_F(TreeTest, ARebuildClosesEveryHandleChildrenFirstOnceAndDoesNotInitialiseAgain) {
    auto& d = Driver({GoodCalibrator("A"), GoodCalibrator("B")});
    CreateCalibratorPool(progress, 600000);
    SelectCalibrator((*CalibratorPool)[1], progress, 600000);
    CreatePoverkaCalibrator(SelectedCalibrator);
    // Only the closes made by the rebuild are compared below.
    d.closed.clear();
    CreateCalibratorPool(progress, 600000);
    // A first (no units), then B: each unit's outputs before the unit, the units before B.
    std::vector<uint32_t> expected{d.calibrators[0].handle};
    for (const auto& u : d.calibrators[1].units) {
        for (uint32_t o : u.outputs) expected.push_back(o);
        expected.push_back(u.handle);
    }
    expected.push_back(d.calibrators[1].handle);
    EXPECT_EQ(d.closed, expected);
    EXPECT_EQ(d.initializeCalls, 1);
    // Both calibrators are found again after the rebuild.
    EXPECT_EQ(CalibratorPool->size(), 2u);
    // Nothing points into the old tree any more.
    EXPECT_EQ(SelectedCalibrator, nullptr);
    EXPECT_EQ(PoverkaCalibrator, nullptr);
    // The next pass selects and builds afresh (clean under the address sanitizer).
    SelectCalibrator((*CalibratorPool)[0], progress, 600000);
    CreatePoverkaCalibrator(SelectedCalibrator);
    // The poverka object now points into the new tree.
    EXPECT_EQ(PoverkaCalibrator->pCalibrator, (*CalibratorPool)[0]);
}

TEST_F(TreeTest, ARebuildThatFailsAfterEmptyingLeavesNoStalePointers) {
    auto& d = Driver();
    CreateCalibratorPool(progress, 600000);
    SelectCalibrator((*CalibratorPool)[0], progress, 600000);
    CreatePoverkaCalibrator(SelectedCalibrator);
    // From here each handle request fails on every attempt. The rebuild therefore throws after the
    // old tree, together with the selection and poverka object built on it, is already gone.
    d.FailAlways("GetCalibratorHandle", 0x0002000A);
    EXPECT_THROW(CreateCalibratorPool(progress, 600000), Exception);
    EXPECT_EQ(SelectedCalibrator, nullptr);
    EXPECT_EQ(PoverkaCalibrator, nullptr);
    // The pool object survives, empty, rather than being left half-filled.
    EXPECT_TRUE(CalibratorPool->empty());
}

TEST_F(TreeTest, SelectingAThenBThenAEnumeratesAfreshAndClosesEachHandleOnce) {
    auto& d = Driver({GoodCalibrator("A"), GoodCalibrator("B")});
    CreateCalibratorPool(progress, 600000);
    TCalibrator* a = (*CalibratorPool)[0];
    TCalibrator* b = (*CalibratorPool)[1];
    SelectCalibrator(a, progress, 600000);
    CreatePoverkaCalibrator(SelectedCalibrator);
    d.closed.clear();
    SelectCalibrator(b, progress, 600000);
    EXPECT_EQ(PoverkaCalibrator, nullptr);  // it pointed into A's units
    std::vector<uint32_t> aUnits;
    for (const auto& u : d.calibrators[0].units) {
        for (uint32_t o : u.outputs) aUnits.push_back(o);
        aUnits.push_back(u.handle);
    }
    // Moving to B closes only A's units, each unit's outputs before the unit, and leaves A in the
    // pool with no children.
    EXPECT_EQ(d.closed, aUnits);
    EXPECT_TRUE(a->empty());
    d.calls.clear();
    SelectCalibrator(a, progress, 600000);
    // Reselecting A asks the driver for the unit count once more, so the earlier enumeration was
    // not cached; B in turn is emptied.
    EXPECT_EQ(d.CallsOf("GetUnitsNumber"), (std::vector<std::string>{"GetUnitsNumber(" + std::to_string(a->hCalibrator) + ")"}));
    EXPECT_EQ(a->size(), 4u);
    EXPECT_TRUE(b->empty());
    // Every handle closed so far was closed once.
    std::vector<uint32_t> sorted = d.closed;
    std::sort(sorted.begin(), sorted.end());
    // adjacent_find on the sorted list finds no repeat, so no handle was closed twice.
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

TEST_F(TreeTest, CancelDuringTheUnitsKeepsTheUnitsSoFar) {
    Driver();
    CreateCalibratorPool(progress, 600000);
    // With these settings the fake progress cancels during the units; the assertions show two
    // units were taken before the throw.
    progress.continues = 0;
    progress.cancelAfter = 2;
    EXPECT_THROW(SelectCalibrator((*CalibratorPool)[0], progress, 600000), Exception_ProgressContinue);
    ASSERT_EQ(SelectedCalibrator->size(), 2u);
    EXPECT_TRUE((*SelectedCalibrator)[0]->empty());  // outputs not yet enumerated
    EXPECT_TRUE((*SelectedCalibrator)[1]->empty());
}

TEST_F(TreeTest, StatusReadsWaitForAnAnswerButNotForAState) {
    auto& d = Driver();
    // Five busy answers to the unit-status read cost five extra calls over the four units. One
    // failing output-status answer costs one extra call over the six outputs. The opening still
    // completes.
    d.Fail("GetUnitStatus", std::vector<SG_ResultCode>(5, 0x000F0001));
    d.Fail("GetSignalOutputStatus", {0x00020004});
    CreateCalibratorPool(progress, 600000);
    SelectCalibrator((*CalibratorPool)[0], progress, 600000);
    EXPECT_EQ(d.CallsOf("GetUnitStatus").size(), 4u + 5u);
    EXPECT_EQ(d.CallsOf("GetSignalOutputStatus").size(), 6u + 1u);
    EXPECT_EQ(SelectedCalibrator->size(), 4u);
}

TEST_F(TreeTest, TheCalibratorStatusWindowRunsTenMinutesFromTheHandle) {
    auto& d = Driver();
    // The handle arrives after 50 s of busy answers; the status is busy for 595 s more.
    d.Fail("GetCalibratorHandle", std::vector<SG_ResultCode>(50, 0x000F0001));
    d.Fail("GetCalibratorStatus", std::vector<SG_ResultCode>(595, 0x000F0001));
    CreateCalibratorPool(progress, 600000);
    // Each busy answer costs one second of fake time. The handle's 50 and the status's 595 busy
    // answers together pass ten minutes, yet the search succeeds because the status window starts
    // at the handle and has 5 s to spare.
    EXPECT_EQ(CalibratorPool->size(), 1u);
    // Without end it gives up after the ten minutes, naming the call.
    Driver();
    // A fresh driver whose calibrator status never stops answering busy.
    driver_->FailAlways("GetCalibratorStatus", 0x000F0001);
    const uint64_t start = timing_.timing.now;
    EXPECT_EQ(Message([&] { CreateCalibratorPool(progress, 600000); }),
              kPrefix + kExhausted + "SG_GetCalibratorStatus(hCalibrator, &stCalibratorStatus)=SG_ERROR SG_EE_DEVICE_IS_BUSY");
    // The give-up takes 601000 ms of fake time for the 600000 passed in, and no pool is left.
    EXPECT_EQ(timing_.timing.now - start, 601000u);
    EXPECT_EQ(CalibratorPool, nullptr);
}

TEST_F(TreeTest, CallTextsOfTheEnumeration) {
    struct Case {
        const char* function;
        const char* text;
    } cases[] = {
        {"GetCalibratorsNumber", "SG_GetCalibratorsNumber(&nCalibratorsNumber)"},
        {"GetCalibratorHandle", "SG_GetCalibratorHandle(i, &hCalibrator)"},
        {"GetUnitsNumber", "SG_GetUnitsNumber(hCalibrator,&nUnitsNumber)"},
        {"GetUnitHandle", "SG_GetUnitHandle(hCalibrator,i, &hUnit)"},
        {"GetUnitStatus", "SG_GetUnitStatus(hUnit, &stUnitStatus)"},
        {"GetSignalOutputsNumber", "SG_GetSignalOutputsNumber(hUnit,&nSignalOutputsNumber)"},
        {"GetSignalOutputHandle", "SG_GetSignalOutputHandle(hUnit,i, &hSignalOutput)"},
        {"GetSignalOutputStatus", "SG_GetSignalOutputStatus(hSignalOutput, &stSignalOutputStatus)"},
        {"GetCalibratorInfo", "INIT_SG_GetCalibratorInfo(hCalibrator,pCalibratorInfo)"},
        {"GetUnitInfo", "INIT_SG_GetUnitInfo(hUnit,pUnitInfo)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        auto& d = Driver();
        // Only the named function fails. The body goes as far as the unit information so each call
        // is reached, and Message returns the text of the first call whose attempts ran out.
        d.FailAlways(c.function, 0x0002000A);
        const std::string text = Message([&] {
            CreateCalibratorPool(progress, 600000);
            SelectCalibrator((*CalibratorPool)[0], progress, 600000);
            FakeList list;
            CalibratorPool->CreateListView(list);
            _SG_UnitInfo info;
            (*SelectedCalibrator)[0]->GetUnitInfo(info);
        });
        // 0x0002000A is written as SG_E_INVALID_ARG SG_EE_HANDLE; the two information reads carry
        // an INIT_ prefix in their call text.
        EXPECT_EQ(text, kPrefix + kExhausted + c.text + "=SG_E_INVALID_ARG SG_EE_HANDLE");
    }
}

TEST_F(TreeTest, InitializeIsMadeOnceAndAFailureLeavesNoPool) {
    auto& d = Driver();
    d.Fail("Initialize", {0x000F0006});
    // A failed Initialize is not retried: one call, no pause taken, and its message lacks the
    // exhaustion heading.
    EXPECT_EQ(Message([&] { CreateCalibratorPool(progress, 600000); }), kPrefix + "SG_Initialize()=SG_E_FTDI SG_EE_DEVICE_IS_BUSY");
    EXPECT_EQ(d.initializeCalls, 1);
    EXPECT_EQ(CalibratorPool, nullptr);
    EXPECT_TRUE(timing_.timing.sleeps.empty());
    // The next attempt starts again and succeeds.
    CreateCalibratorPool(progress, 600000);
    // The earlier Initialize failed, so the second search makes it again.
    EXPECT_EQ(d.initializeCalls, 2);
    ASSERT_TRUE(CalibratorPool);
    EXPECT_EQ(CalibratorPool->size(), 1u);
}

TEST_F(TreeTest, APoolThatFailsWhileBeingBuiltClosesWhatItFound) {
    auto& d = Driver({GoodCalibrator("A"), GoodCalibrator("B")});
    // Successive Fail lists for one function are used in turn: A's handle request succeeds with
    // word 0, then B's fails on each of 100 attempts, enough for the search to throw.
    d.Fail("GetCalibratorHandle", {0});
    d.Fail("GetCalibratorHandle", std::vector<SG_ResultCode>(100, 0x0003000A));  // the second keeps failing
    EXPECT_THROW(CreateCalibratorPool(progress, 600000), Exception);
    EXPECT_EQ(CalibratorPool, nullptr);
    // Only A's handle, obtained before the failure, is closed, and no pool is kept.
    EXPECT_EQ(d.closed, (std::vector<uint32_t>{d.calibrators[0].handle}));
}

TEST_F(TreeTest, AHandleWhoseStatusReadKeepsFailingIsClosed) {
    // The status read of one child keeps failing after `goodReads` reads of its level succeeded.
    // That child's handle is closed at once (with what a pool that failed had found), and once the
    // tree goes every handle the driver gave out has been closed exactly once.
    using Handle = uint32_t (*)(const FakeDriver&);
    struct Case {
        const char* name;
        const char* status;
        size_t goodReads;
        bool opening;  // the failure comes while the calibrator is opened, not in the search
        Handle failing;
    } cases[] = {
        {"the first calibrator", "GetCalibratorStatus", 0, false, [](const FakeDriver& d) { return d.calibrators[0].handle; }},
        {"the second calibrator", "GetCalibratorStatus", 1, false, [](const FakeDriver& d) { return d.calibrators[1].handle; }},
        {"the first unit", "GetUnitStatus", 0, true, [](const FakeDriver& d) { return d.calibrators[0].units[0].handle; }},
        {"the third unit", "GetUnitStatus", 2, true, [](const FakeDriver& d) { return d.calibrators[0].units[2].handle; }},
        {"the voltage unit's second output", "GetSignalOutputStatus", 4, true,
         [](const FakeDriver& d) { return d.calibrators[0].units[3].outputs[1]; }},
    };
    auto sorted = [](std::vector<uint32_t> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& d = Driver({GoodCalibrator("A"), GoodCalibrator("B")});
        // goodReads success words let the earlier reads of that level through before the busy
        // words start.
        std::vector<SG_ResultCode> words(c.goodReads, 0);
        words.resize(c.goodReads + 1000, kDriverBusyWord);  // longer than a calibrator's ten minutes
        if (c.opening) {
            CreateCalibratorPool(progress, 600000);
            // The script is installed only after the search so that the calibrator status reads of
            // the search do not consume it.
            d.Fail(c.status, words);
            EXPECT_THROW(SelectCalibrator((*CalibratorPool)[0], progress, 600000), Exception);
            // The children found before it stay with the selection.
            EXPECT_EQ(d.closed, std::vector<uint32_t>{c.failing(d)});
        } else {
            d.Fail(c.status, words);
            EXPECT_THROW(CreateCalibratorPool(progress, 600000), Exception);
            EXPECT_EQ(CalibratorPool, nullptr);
            // A failed search may close other handles too, such as A when B fails, so only the
            // failing one's presence is checked.
            EXPECT_NE(std::find(d.closed.begin(), d.closed.end(), c.failing(d)), d.closed.end());
        }
        // Reset tears the tree down; afterwards the sorted closes must equal the sorted handles
        // given, each once.
        Reset();
        EXPECT_EQ(sorted(d.closed), sorted(d.given));
    }
}

// ---- information records ----

TEST_F(TreeTest, CalibratorInfoIsPrefilledBeforeEveryAttemptAndEndsInNuls) {
    auto& d = Driver();
    CreateCalibratorPool(progress, 600000);
    // The record as each attempt finds it; the first attempt scribbles and fails, the second
    // fills every character and leaves no NUL.
    std::vector<std::string> atStart;
    // The hook sees the record at the start of each attempt; the first attempt fills it with 'x'
    // and returns the busy word, forcing a retry.
    d.onCalibratorInfo = [&](_SG_CalibratorInfo* p, SG_ResultCode& r) {
        atStart.push_back(std::to_string(p->nCalibratorIndex) + "/" + std::string(p->sSerialNumber, 10) + "/" +
                          std::string(p->sDescription, 10) + "/" + std::string(p->sComment, 10));
        if (atStart.size() == 1) {
            std::memset(p, 'x', sizeof *p);
            r = 0x000F0001;
        } else {
            std::memset(p->sSerialNumber, 'S', sizeof p->sSerialNumber);
            std::memset(p->sDescription, 'D', sizeof p->sDescription);
            std::memset(p->sComment, 'C', sizeof p->sComment);
        }
        return true;
    };
    _SG_CalibratorInfo info;
    std::memset(&info, 'z', sizeof info);
    (*CalibratorPool)[0]->GetCalibratorInfo(info);
    // The prefill is index 999 and each text field 'undefined' then a NUL. It is the same before
    // both attempts, so the first attempt's scribble is wiped.
    const std::string prefilled = std::string("999/undefined") + '\0' + "/undefined" + '\0' + "/undefined" + '\0';
    ASSERT_EQ(atStart.size(), 2u);
    EXPECT_EQ(atStart[0], prefilled);
    EXPECT_EQ(atStart[1], prefilled);
    // The driver filled every character, yet each field's last byte ends up NUL, so the serial
    // reads as fifteen S.
    EXPECT_EQ(info.sSerialNumber[15], 0);
    EXPECT_EQ(info.sDescription[63], 0);
    EXPECT_EQ(info.sComment[255], 0);
    EXPECT_EQ(std::string(info.sSerialNumber), std::string(15, 'S'));
}

TEST_F(TreeTest, ABlankBridgeCountsAsReadAndListsWhatTheDriverLeft) {
    auto& d = Driver();
    CreateCalibratorPool(progress, 600000);
    d.onCalibratorInfo = [](_SG_CalibratorInfo* p, SG_ResultCode& r) {
        std::memset(p, 0, sizeof *p);  // the driver clears the record before the failed read
        // 0x000F0006 is the word that the Initialize test shows as SG_E_FTDI SG_EE_DEVICE_IS_BUSY.
        r = 0x000F0006;
        return true;
    };
    FakeList list;
    CalibratorPool->CreateListView(list);
    ASSERT_EQ(list.items.size(), 1u);
    // The failed read is not retried and still counts as read: one call, and the list shows the
    // empty name the cleared record left.
    EXPECT_EQ(list.items[0].first, "");
    EXPECT_EQ(d.CallsOf("GetCalibratorInfo").size(), 1u);
}

TEST_F(TreeTest, UnitInfoIsPrefilled) {
    auto& d = Driver();
    CreateCalibratorPool(progress, 600000);
    SelectCalibrator((*CalibratorPool)[0], progress, 600000);
    std::vector<std::vector<uint32_t>> atStart;
    d.onUnitInfo = [&](_SG_UnitInfo* p, SG_ResultCode& r) {
        atStart.push_back({p->nParam0, p->nParam1, p->nIndex, p->nType, p->nSignalOutputsNumber, p->bInfoValid, p->nParam6});
        if (atStart.size() == 1) {
            std::memset(p, 0x11, sizeof *p);
            r = 0x000F0001;
        }
        return true;  // the second attempt succeeds without writing
    };
    _SG_UnitInfo info{};
    EXPECT_EQ((*SelectedCalibrator)[2]->GetUnitInfo(info), 0u);
    // Every field but nParam6 is prefilled with 999 and nParam6 with 0 before each attempt; since
    // the second attempt writes nothing, the result keeps nType 999.
    const std::vector<uint32_t> prefill{999, 999, 999, 999, 999, 999, 0};
    ASSERT_EQ(atStart.size(), 2u);
    EXPECT_EQ(atStart[0], prefill);
    EXPECT_EQ(atStart[1], prefill);
    EXPECT_EQ(info.nType, 999u);
}

// The road of a technician whose opening failed: back to the stage page, search again, open again.
TEST_F(TreeTest, OpenFailsThenSearchAgainThenOpenRunsClean) {
    auto& d = Driver({GoodCalibrator("A"), GoodCalibrator("B")});
    CreateCalibratorPool(progress, 600000);
    // B's first two output-count requests answer and every later one fails, so opening B throws
    // after two units have their outputs.
    d.Fail("GetSignalOutputsNumber", {0, 0});
    d.Fail("GetSignalOutputsNumber", std::vector<SG_ResultCode>(100, 0x0002000A));
    EXPECT_THROW(SelectCalibrator((*CalibratorPool)[1], progress, 600000), Exception);
    EXPECT_EQ(SelectedCalibrator, (*CalibratorPool)[1]);  // left with what it had found
    CreateCalibratorPool(progress, 600000);            // deletes that calibrator
    EXPECT_EQ(SelectedCalibrator, nullptr);
    SelectCalibrator((*CalibratorPool)[1], progress, 600000);
    CreatePoverkaCalibrator(SelectedCalibrator);
    // The second opening builds a poverka object on the new B entry, not on the deleted one.
    EXPECT_EQ(PoverkaCalibrator->pCalibrator, (*CalibratorPool)[1]);
}

// The words of the closes and of the driver's end reach no caller (the wizard cannot act on
// them), but one that is not success, such as a unit the driver could not stop, is traced as a
// failed attempt of the retry rule is; a close that succeeds traces nothing.
TEST_F(TreeTest, AFailedCloseAndDriverEndAreTracedWithTheirWords) {
    auto& d = Driver();
    CreateCalibratorPool(progress, 600000);
    SelectCalibrator((*CalibratorPool)[0], progress, 600000);
    // 0x00200001 is traced as SG_ERROR SG_EE_INVALID_CRATE_MASK and 0x00070008 as SG_E_COMMAND
    // SG_EE_RXD_TIMEOUT.
    const SG_ResultCode unitSilent = 0x00200001, noReply = 0x00070008;
    // The closes in their order: Ia's output, Ia, Ib's output, Ib, Ic's output, Ic, the three
    // voltage outputs, the voltage unit, the calibrator.
    d.Fail("CloseHandle", {unitSilent, 0, 0, unitSilent, 0, 0, 0, 0, 0, 0, unitSilent});
    d.Fail("Uninitialize", {noReply});
    // The capture must exist before Reset so the closing traces are kept.
    TraceCapture trace;
    Reset();
    EXPECT_EQ(d.closed.size(), 11u);
    // Only the three failed closes and the driver end appear, in close order, each with the handle
    // kind in its call text.
    EXPECT_EQ(trace.Starting("SG_FUNC "), (std::vector<std::string>{
                                             "SG_FUNC SG_CloseHandle(hSignalOutput)=SG_ERROR SG_EE_INVALID_CRATE_MASK",
                                             "SG_FUNC SG_CloseHandle(hUnit)=SG_ERROR SG_EE_INVALID_CRATE_MASK",
                                             "SG_FUNC SG_CloseHandle(hCalibrator)=SG_ERROR SG_EE_INVALID_CRATE_MASK",
                                             "SG_FUNC SG_Uninitialize()=SG_E_COMMAND SG_EE_RXD_TIMEOUT",
                                         }));
}
