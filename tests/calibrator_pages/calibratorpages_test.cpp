/*
 * Tests the wizard's calibrator pages against the fake driver. It covers the text summary of a
 * calibrator and its units, the auto-stage settings read from TLVerify.INI, and the search that
 * fills the calibrator list. It also follows the path from the list page (Frame191) through the
 * information page (Frame201) to the next page. Each case builds its driver with Driver before
 * Open. A failing or refused driver call is judged by the one message box it raises, that box's
 * icon bits, and the page left on view.
 */
#include <gtest/gtest.h>

#include <QPushButton>

#include "tests/calibrator/calibratorfixture.h"
#include "tests/calibrator/fakedriver.h"
#include "tests/calibrator_pages/calibratorformfixture.h"
#include "wizard/calibrator/calibratortree.h"
#include "wizard/calibrator/poverkacalibrator.h"
#include "wizard/controls/combobox.h"
#include "wizard/controls/richedit.h"
#include "wizard/progress/progress.h"
#include "wizard/verify/calibrator.h"

using namespace caltest;

namespace {

// Start of every failure message checked below; the driver-specific reason is appended after the
// trailing space.
const std::string kPrefix = "Автоматизированная поверка невозможна.\nПричина:\n ";

// Arguments come in a different order from the struct's fields: serial is placed before index in
// the initializer. The first, sixth and seventh fields are fixed at 0, 1 and 0.
_SG_UnitInfo Unit(uint32_t index, uint32_t serial, uint32_t type, uint32_t outputs) {
    return _SG_UnitInfo{0, serial, index, type, outputs, 1, 0};
}

struct CalibratorPages : CalibratorFormFixture {
    // Replaces the fixture's driver, destroying any earlier one. By default it holds two good
    // calibrators, so the list shows SG0001 at 0 and SG0002 at 1.
    FakeDriver& Driver(std::vector<FakeCalibratorSpec> specs = {GoodCalibrator("SG0001"), GoodCalibrator("SG0002")}) {
        driver = std::make_unique<FakeDriver>(std::move(specs));
        return *driver;
    }
    // The user picks item k of the calibrator list.
    void Pick(int k) {
        form->Frame191->ComboBox1->setCurrentIndex(k);
        // The change handler is called directly after the index is set, so the page reacts as it
        // would to a user's choice.
        form->Frame191->ComboBox1Change(nullptr);
    }
    UseFakeTiming timing;
};

}  // namespace

TEST(CalibratorSummary, TextOfTwoUnits) {
    _SG_CalibratorInfo info{};
    std::memcpy(info.sSerialNumber, "SG0042", 7);
    std::memcpy(info.sDescription, "Calibrator", 11);
    std::memcpy(info.sComment, "\xcb\xe0\xe1", 4);  // "Лаб" in Windows-1251
    // Unit index 0 is printed as "Модуль 1", index 1 as "Модуль 2". Type 2 reads as the current
    // module and type 1 as the voltage module.
    const std::string s = CalibratorSummary(info, {Unit(0, 7001, 2, 1), Unit(1, 7002, 1, 3)});
    EXPECT_EQ(s,
              "Калибратор\n   Заводской номер: SG0042\n   Наименование: Calibrator\n   Комментарий: Лаб\n\n"
              "Сигнальные модули\n"
              "   Модуль 1\n      Заводской номер: 7001\n      Тип: Модуль токов\n      Число каналов: 1\n\n"
              "   Модуль 2\n      Заводской номер: 7002\n      Тип: Модуль напряжений\n      Число каналов: 3\n\n");
    // Numbers are unsigned.
    EXPECT_NE(CalibratorSummary(info, {Unit(0, 0xFFFFFFFF, 3, 0)}).find("Заводской номер: 4294967295\n"), std::string::npos);
}

TEST_F(CalibratorPages, AutoStageSettingsAreReadOnly) {
    struct Case {
        std::string extra;
        int repeats, wait;
    } cases[] = {
        {"", 0, 20000},
        {"[AutoStage]\r\nErrorRepeatCount=3\r\n", 3, 20000},
        {"[AutoStage]\r\nErrorRepeatCount=-2\r\nProvalPerenaprStartWait=5000\r\n", 0, 5000},
    };
    // No section gives 0 repeats and a 20000 wait. A count of -2 comes out as 0, and a written
    // wait of 5000 replaces the 20000.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        Open(c.extra);
        EXPECT_EQ(form->Frame191->ErrorRepeatCount, c.repeats);
        EXPECT_EQ(form->Frame191->ProvalPerenaprStartWait, c.wait);
        // The page writes nothing back, not even the count it corrected.
        delete form;
        form = nullptr;
        EXPECT_NE(ReadFile(dir / "TLVerify.INI").find(c.extra), std::string::npos);
        // Resets the page framework so the next Open starts from a fresh state.
        ResetPageFramework();
    }
}

TEST_F(CalibratorPages, TheSearchListsTheCalibratorsWithNoneSelected) {
    Driver();
    Open();
    EXPECT_FALSE(form->Frame191->BitBtn2->isEnabled());
    ASSERT_TRUE(form->ConnectCalibratorPool());
    EXPECT_TRUE(CalibratorRunOk);
    ASSERT_EQ(form->Frame191->ComboBox1->count(), 2);
    EXPECT_EQ(form->Frame191->ComboBox1->itemText(0).toStdString(), "SG0001");
    EXPECT_EQ(form->Frame191->ComboBox1->itemText(1).toStdString(), "SG0002");
    // After the search nothing is selected, so "Далее >" stays disabled until Pick.
    EXPECT_EQ(form->Frame191->ComboBox1->ItemIndex(), -1);
    EXPECT_FALSE(form->Frame191->BitBtn2->isEnabled());
    Pick(1);
    EXPECT_TRUE(form->Frame191->BitBtn2->isEnabled());
    EXPECT_TRUE(Texts().empty());
}

TEST_F(CalibratorPages, FailedRunsShowTheirTextAndLeaveTheFlagCleared) {
    struct Case {
        std::function<void(FakeDriver&)> arrange;
        std::string text;
        unsigned icon;
    } cases[] = {
        {[](FakeDriver& d) { d.onCall = [](const std::string&) { throw Exception_ProgressContinue(); }; },
         "Процесс вычислений прерван пользователем.", platform_qt::MB_ICONWARNING},
        {[](FakeDriver& d) { d.FailAlways("GetCalibratorsNumber", 0x00020002); },
         kPrefix + "Исчерпаны попытки вызова функции драйвера:\nSG_GetCalibratorsNumber(&nCalibratorsNumber)=SG_E_DLL_STATE SG_EE_HANDLE",
         platform_qt::MB_ICONERROR},
        {[](FakeDriver& d) { d.onCall = [](const std::string&) { throw 7; }; }, "{35807823-970C-45b0-99A2-6D59666B7E34}",
         platform_qt::MB_ICONERROR},
    };
    // Each case gets a new driver, arranges its failure, then opens the form.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto& d = Driver();
        c.arrange(d);
        Open();
        // Set to true first, so the check below proves that the failed run cleared it.
        CalibratorRunOk = true;
        EXPECT_FALSE(form->ConnectCalibratorPool());
        EXPECT_FALSE(CalibratorRunOk);
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        EXPECT_EQ(boxes.Boxes()[0].text, c.text);
        // Masking with 0xF0 keeps only the icon bits of the box flags.
        EXPECT_EQ(boxes.Boxes()[0].flags & 0xF0, c.icon);
        EXPECT_TRUE(boxes.Boxes()[0].onGuiThread);
        // "Далее >" of the information page does nothing after a failed run.
        Show(form->Frame201);
        form->Frame201BitBtn2Click(nullptr);
        EXPECT_EQ(PoverkaCalibrator, nullptr);
        EXPECT_EQ(Shown(), form->Frame201);
        // Called inside the loop to drop the pool, the selection and the driver between cases. The
        // boxes are cleared separately.
        TearDown();
        boxes.Clear();
    }
}

TEST_F(CalibratorPages, OpeningShowsTheSummaryAndTheInformationPageMakesTheSource) {
    Driver();
    // Turns on automatic verification and the U stage, so the information page moves on to
    // Frame92.
    Open("[Stage]\r\nIsAutoPoverka=1\r\nStage_Auto=1\r\nStage_U=1\r\n");
    AddPage(form->Frame191);
    AddPage(form->Frame201);
    AddPage(form->Frame92);
    ASSERT_TRUE(form->ConnectCalibratorPool());
    Show(form->Frame191);
    Pick(1);
    form->Frame191->BitBtn2->click();
    // On failure, the first collected text is printed.
    EXPECT_TRUE(Texts().empty()) << Texts()[0];
    // Picking item 1 selects the second pool entry.
    EXPECT_EQ(SelectedCalibrator, (*CalibratorPool)[1]);
    EXPECT_EQ(Shown(), form->Frame201);
    const std::string text = form->Frame201->RichEdit1->Text();
    EXPECT_EQ(text.substr(0, text.find("Сигнальные")),
              "Калибратор\n   Заводской номер: SG0002\n   Наименование: Fake calibrator\n   Комментарий: \n\n");
    EXPECT_NE(text.find("   Модуль 4\n      Заводской номер: 104\n      Тип: Модуль напряжений\n      Число каналов: 3\n\n"),
              std::string::npos);
    form->Frame201->BitBtn2->click();
    ASSERT_NE(PoverkaCalibrator, nullptr);
    EXPECT_EQ(PoverkaCalibrator->pCalibrator, (*CalibratorPool)[1]);
    EXPECT_NE(GetVerificationCalibrator(), nullptr);
    EXPECT_EQ(Shown(), form->Frame92);
}

TEST_F(CalibratorPages, AFailingReadOnTheMainThreadIsShownAndThePageStays) {
    auto& d = Driver();
    Open();
    AddPage(form->Frame191);
    AddPage(form->Frame201);
    ASSERT_TRUE(form->ConnectCalibratorPool());
    Show(form->Frame191);
    Pick(0);
    // Armed after the search and the pick, so only the unit read made by "Далее >" fails.
    d.FailAlways("GetUnitInfo", 0x0002000A);
    form->Frame191->BitBtn2->click();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text,
              kPrefix + "Исчерпаны попытки вызова функции драйвера:\nINIT_SG_GetUnitInfo(hUnit,pUnitInfo)=SG_E_INVALID_ARG SG_EE_HANDLE");
    EXPECT_EQ(boxes.Boxes()[0].flags & 0xF0, platform_qt::MB_ICONERROR);
    // After the error box the list page stays on view.
    EXPECT_EQ(Shown(), form->Frame191);
}

TEST_F(CalibratorPages, ARefusedCalibratorKeepsTheInformationPage) {
    FakeCalibratorSpec two = GoodCalibrator("SG0009");
    // With the last unit removed, the calibrator passes the list page but is refused on the
    // information page.
    two.units.pop_back();  // no voltage unit
    Driver({two});
    Open();
    AddPage(form->Frame191);
    AddPage(form->Frame201);
    AddPage(form->Frame92);
    ASSERT_TRUE(form->ConnectCalibratorPool());
    Show(form->Frame191);
    Pick(0);
    form->Frame191->BitBtn2->click();
    ASSERT_EQ(Shown(), form->Frame201);
    // The refusal comes from this click. The information page stays and no PoverkaCalibrator is
    // made.
    form->Frame201->BitBtn2->click();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, kPrefix + "Калибратор не имеет необходимых модулей.");
    EXPECT_EQ(Shown(), form->Frame201);
    EXPECT_EQ(PoverkaCalibrator, nullptr);
}
