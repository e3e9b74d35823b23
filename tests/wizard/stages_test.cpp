// The kind and stage pages and the block insulation page's "Далее >": which way the wizard goes.
#include <QPlainTextEdit>
#include <QPushButton>
#include <clocale>

#include "formfixture.h"
#include "platform/inifile.h"
#include "wizard/controls/combobox.h"
#include "wizard/controls/edit.h"
#include "wizard/controls/pagecontrol.h"
#include "wizard/controls/stringgrid.h"
#include "wizard/measurement/listwidget.h"
#include "wizard/measurement/paramsets.h"

namespace {

// One flag per operation the stage page offers, plus the verification kind; Choose leaves
// `primary` alone, and the table loop copies it into the global IsPrimaryPoverka instead.
struct StageFlags {
    bool automatic, u, dips, i, header, primary;
};

// Sets the page's actions, not its checkboxes, in this pairing: Action6 automatic, Action1 U,
// Action3 dips, Action2 I, Action5 header.
void Choose(TFrame11* p, const StageFlags& f) {
    p->Action6->SetChecked(f.automatic);
    p->Action1->SetChecked(f.u);
    p->Action3->SetChecked(f.dips);
    p->Action2->SetChecked(f.i);
    p->Action5->SetChecked(f.header);
}

using Names = std::vector<std::string>;

struct Stages : FormFixture {};

// Traced from the table: U alone puts Frame92 and Frame91 between the stage page and Frame131. The
// header operation adds Frame121, and adds Frame171 and Frame181 only when `primary` is set. With
// everything chosen the groups come in a fixed order: U, dips, I, header.
TEST_F(Stages, ThePageListFollowsTheChosenOperations) {
    // IsAutoPoverka=1 lets automatic mode be offered, but no case here sets `automatic`.
    Open("[Stage]\r\nIsAutoPoverka=1\r\n");
    struct Case {
        StageFlags flags;
        Names pages;
    };
    const Case cases[] = {
        {{false, false, false, false, false, false}, {"Frame161", "Frame81", "Frame101", "Frame111", "Frame131"}},
        {{false, true, false, false, false, true}, {"Frame161", "Frame81", "Frame101", "Frame111", "Frame92", "Frame91", "Frame131"}},
        {{false, false, true, false, false, false}, {"Frame161", "Frame81", "Frame101", "Frame111", "Frame93", "Frame96", "Frame131"}},
        {{false, false, false, true, false, false}, {"Frame161", "Frame81", "Frame101", "Frame111", "Frame94", "Frame95", "Frame131"}},
        {{false, false, false, false, true, true},
         {"Frame161", "Frame81", "Frame101", "Frame111", "Frame121", "Frame171", "Frame181", "Frame131"}},
        {{false, false, false, false, true, false}, {"Frame161", "Frame81", "Frame101", "Frame111", "Frame121", "Frame131"}},
        {{false, true, true, true, true, true},
         {"Frame161", "Frame81", "Frame101", "Frame111", "Frame92", "Frame91", "Frame93", "Frame96", "Frame94", "Frame95",
          "Frame121", "Frame171", "Frame181", "Frame131"}},
        {{false, true, false, true, true, false},
         {"Frame161", "Frame81", "Frame101", "Frame111", "Frame92", "Frame91", "Frame94", "Frame95", "Frame121", "Frame131"}},
    };
    // Every case runs on the same form, one after another. Each press therefore has to replace the
    // pages the last case inserted, not add to them; comparing the whole list catches any
    // leftovers.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.pages));
        // The kind is read when the pages are built, so it is set before the press.
        IsPrimaryPoverka = c.flags.primary;
        Choose(form->Frame111, c.flags);
        Show(form->Frame111);
        form->Frame111BitBtn2Click(nullptr);
        EXPECT_EQ(PageNames(), c.pages);
        // The stage page is at index 3, so index 4 is the first page after it; in the first case
        // that is Frame131.
        EXPECT_EQ(Shown(), PageAt(4));
    }
    EXPECT_TRUE(boxes.Boxes().empty());
}

// The page list is already rebuilt, with Frame191 and Frame201 before the U pages, yet the press
// does not move on. Instead one message box opens.
TEST_F(Stages, AutomaticModeWithoutACalibratorStaysOnTheStagePage) {
    Open("[Stage]\r\nIsAutoPoverka=1\r\n");
    Choose(form->Frame111, {true, true, false, false, false, false});
    Show(form->Frame111);
    // Clicking the real button, rather than calling the slot as the table test does, also
    // exercises the button's connection to its handler.
    form->Frame111->BitBtn2->click();
    EXPECT_EQ(PageNames(), (Names{"Frame161", "Frame81", "Frame101", "Frame111", "Frame191", "Frame201", "Frame92", "Frame91",
                                  "Frame131"}));
    EXPECT_EQ(Shown(), form->Frame111);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    // rfind with position 0 is a starts-with check; the reason text after the prefix is not
    // pinned.
    EXPECT_EQ(boxes.Boxes()[0].text.rfind("Автоматизированная поверка невозможна.\nПричина:\n ", 0), 0u);
}

// Stage_U=1 in the settings ticks CheckBox1 and enables "Далее >" on opening. Each later tick or
// untick updates the flag, the action and the button together.
TEST_F(Stages, CheckBoxesDriveTheFlagsAndTheNextButton) {
    Open("[Stage]\r\nStage_U=1\r\n");
    TFrame11* p = form->Frame111;
    EXPECT_TRUE(p->CheckBox1->isChecked());
    EXPECT_TRUE(p->BitBtn2->isEnabled());
    p->CheckBox1->click();  // unticks the only operation
    EXPECT_FALSE(p->Stage_U);
    EXPECT_FALSE(p->Action1->Checked());
    EXPECT_FALSE(p->BitBtn2->isEnabled());
    p->CheckBox3->click();
    EXPECT_TRUE(p->Stage_ProvalPerenapr);
    EXPECT_TRUE(p->BitBtn2->isEnabled());
    // A disabled operation counts as not chosen, although it stays checked.
    p->CheckBox2->click();
    EXPECT_TRUE(p->Stage_I);
    p->Action2->SetEnabled(false);
    // Action1Execute, called with no sender, is what brings Stage_I and CheckBox2 up to date with
    // the disabled Action2.
    p->Action1Execute(nullptr);
    EXPECT_FALSE(p->Stage_I);
    EXPECT_FALSE(p->CheckBox2->isEnabled());
}

// With no operation stored the button still starts enabled, and pressing it builds only the fixed
// pages and Frame131.
TEST_F(Stages, WithAllFlagsStoredOffTheNextButtonKeepsItsStateUntilAClick) {
    Open("[Stage]\r\n");
    TFrame11* p = form->Frame111;
    EXPECT_TRUE(p->BitBtn2->isEnabled());
    p->BitBtn2->click();
    EXPECT_EQ(PageNames(), (Names{"Frame161", "Frame81", "Frame101", "Frame111", "Frame131"}));
}

// IsAutoPoverka=0 hides CheckBox4 and Memo5 and forces Stage_Auto off, even though Stage_Auto=1 is
// stored; CheckBox5 stays visible.
TEST_F(Stages, AutomaticVerificationIsOfferedOnlyWhenTheSettingsSaySo) {
    Open("[Stage]\r\nStage_Auto=1\r\nStage_I=1\r\nIsAutoPoverka=0\r\n");
    TFrame11* p = form->Frame111;
    EXPECT_TRUE(p->CheckBox4->isHidden());
    EXPECT_TRUE(p->Memo5->isHidden());
    EXPECT_FALSE(p->Stage_Auto);
    EXPECT_FALSE(p->Action6->Checked());
    EXPECT_FALSE(p->CheckBox5->isHidden());
    // A disabled operation keeps its stored key; "IsAutoPoverka" is never written.
    p->Action2->SetEnabled(false);
    p->Action2->SetChecked(false);
    p->Action1Execute(nullptr);
    platform::IniFile& ini = *IniFile;
    // The keys are read back from the "Stage" section. Stage_I keeps its "1" although its action
    // is now unchecked; Stage_Auto and Stage_U are written as "0".
    p->SaveSettings(ini, "Frame111");
    EXPECT_EQ(ini.ReadString("Stage", "Stage_I", ""), "1");
    EXPECT_EQ(ini.ReadString("Stage", "IsAutoPoverka", ""), "0");
    EXPECT_EQ(ini.ReadString("Stage", "Stage_Auto", ""), "0");
    EXPECT_EQ(ini.ReadString("Stage", "Stage_U", ""), "0");

    // A second Open needs a fresh form and a reset page framework. `form` is cleared so nothing
    // later touches the deleted one.
    delete form;
    form = nullptr;
    ResetPageFramework();
    Open("[Stage]\r\nStage_Auto=1\r\nIsAutoPoverka=1\r\n");
    EXPECT_FALSE(form->Frame111->CheckBox4->isHidden());
    EXPECT_TRUE(form->Frame111->Stage_Auto);
    EXPECT_TRUE(form->Frame111->CheckBox4->isChecked());
}

TEST_F(Stages, KindPageEnablesNextOnlyWithASelection) {
    Open("[PoverkaType]\r\n");
    TFrame16* p = form->Frame161;
    EXPECT_EQ(p->ComboBox1->ItemIndex(), -1);
    EXPECT_TRUE(p->BitBtn2->isEnabled());  // nothing stored: enabled as designed
    // Leaving the combo while no item is selected disables the button.
    p->ComboBox1Exit(nullptr);
    EXPECT_FALSE(p->BitBtn2->isEnabled());
    p->ComboBox1->setCurrentIndex(1);
    // setCurrentIndex does not emit QComboBox::activated, so the test emits it the way a user's
    // choice would.
    emit p->ComboBox1->activated(1);
    EXPECT_TRUE(p->BitBtn2->isEnabled());
}


// Item 0 is primary: nominal 5 times 0.8 shows "4". A second factor would give 3.2, so two passes
// showing "4" prove the factor is applied to the stored nominal each time. Item 1 (periodic) shows
// 5 unchanged.
TEST_F(Stages, TheClockLimitTakesTheFactorOnceAndTheSetsAreBuiltAnew) {
    Open("[ReportHeader]\r\nPogreshnostChasov_nominal=5\r\n");
    TFrame16* kind = form->Frame161;
    kind->ComboBox1->SetItemIndex(0);
    // Each pass returns to the kind page so that the next press starts from the same place.
    for (int pass = 0; pass < 2; ++pass) {
        form->Frame161BitBtn2Click(nullptr);
        EXPECT_TRUE(IsPrimaryPoverka);
        EXPECT_EQ(form->Frame121->Edit7->Text(), "4") << pass;
        EXPECT_EQ(Shown(), form->Frame81);
        Show(form->Frame161);
    }
    // The parameter sets exist only after a successful press; the "nan" test expects ParamsU4 to
    // stay null.
    ASSERT_TRUE(ParamsU4 && ParamsU3 && ParamsProval && ParamsPerenapr);
    EXPECT_EQ(ParamsU4->Name, "U4");
    EXPECT_EQ(ParamsPerenapr->Name, "Perenapr");
    // One set of columns and one item per signal after two passes.
    MeasureListWidget* list = form->Frame91->ListView1;
    EXPECT_EQ(list->topLevelItemCount(), static_cast<int>(ParamsU4->Signals.size()));
    // A third press must keep the column count and give one row per U4 signal, so the list is
    // rebuilt rather than appended to.
    const int columns = list->columnCount();
    form->Frame161BitBtn2Click(nullptr);
    EXPECT_EQ(list->columnCount(), columns);
    EXPECT_EQ(list->topLevelItemCount(), static_cast<int>(ParamsU4->Signals.size()));

    kind->ComboBox1->SetItemIndex(1);
    form->Frame161BitBtn2Click(nullptr);
    EXPECT_FALSE(IsPrimaryPoverka);
    EXPECT_EQ(form->Frame121->Edit7->Text(), "5");
    // No selection counts as periodic.
    kind->ComboBox1->SetItemIndex(-1);
    form->Frame161BitBtn2Click(nullptr);
    EXPECT_FALSE(IsPrimaryPoverka);
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(Stages, TheClockLimitAndItsVerdictDoNotFollowTheLocale) {
    Open("[ReportHeader]\r\nPogreshnostChasov_nominal=3\r\nPogreshnostChasov_facts=2\r\n");
    // The previous locale name is copied into a std::string because a later setlocale call may
    // overwrite the buffer the returned pointer refers to.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    for (const char* locale : {"C", "ru_RU.UTF-8"}) {
        // A locale that is not installed is skipped, not failed.
        if (!std::setlocale(LC_ALL, locale)) continue;
        SCOPED_TRACE(locale);
        form->Frame161->ComboBox1->SetItemIndex(0);
        form->Frame161BitBtn2Click(nullptr);
        // Nominal 3 times 0.8 is 2.4, shown with a point even under ru_RU, whose numeric locale
        // uses a comma.
        EXPECT_EQ(form->Frame121->Edit7->Text(), "2.4");
        const HeaderPageData header = form->Frame121->Snapshot();
        // The fact 2 lies within the limit 2.4, so the clock passes.
        EXPECT_TRUE(ClockIsQuality(header.ClockFact, header.ClockLimit));
        Show(form->Frame161);
    }
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(Texts(), Names{});
}

TEST_F(Stages, APrimaryClockNominalThatIsNoNumberStopsTheKindPage) {
    Open("[ReportHeader]\r\nPogreshnostChasov_nominal=nan\r\n");
    form->Frame161->ComboBox1->SetItemIndex(0);
    form->Frame161->BitBtn2->click();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    // Masking with 0xF0 keeps only the icon bits of the message box flags.
    EXPECT_EQ(boxes.Boxes()[0].flags & 0xF0, platform_qt::MB_ICONERROR);
    EXPECT_EQ(Shown(), form->Frame161);
    EXPECT_FALSE(ParamsU4);
    // The field keeps the raw stored text; no parameter sets are built and the kind page stays
    // shown.
    EXPECT_EQ(form->Frame121->Edit7->Text(), "nan");
}

// Serials are set in phase A (column 1) and phase C (column 3) of grid row 2. On Frame181, tab k
// of PageControl1 stands for grid row k+1, so only tab 1 shows, captioned with the row's type and
// selected. PageControl3's tabs are phases A, B and C, captioned with their serials.
TEST_F(Stages, TheTransducerInsulationPageFollowsTheHeaderGrid) {
    Open("[Stage]\r\nStage_ReportHeader=1\r\n");
    TStringGrid* g = form->Frame121->StringGrid2;
    ASSERT_EQ(g->Cell(0, 2), "ИПТ300");
    g->SetCell(1, 2, "100001");
    g->SetCell(3, 2, "100003");
    IsPrimaryPoverka = true;
    // Stage_ReportHeader=1 and primary put Frame181 in the list. It is removed at once, so that
    // the press on Frame171 must insert it again.
    form->Frame111BitBtn2Click(nullptr);
    RemovePage(form->Frame181);
    Show(form->Frame171);
    form->Frame171->BitBtn2->click();
    Names expected{"Frame161", "Frame81", "Frame101", "Frame111", "Frame121", "Frame171", "Frame181", "Frame131"};
    EXPECT_EQ(PageNames(), expected);
    EXPECT_EQ(Shown(), form->Frame181);
    TFrame18* t = form->Frame181;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(t->PageControl1->TabVisible(k), k == 1) << k;
    EXPECT_EQ(t->PageControl1->Caption(1), "ИПТ300");
    EXPECT_TRUE(t->PageControl3->TabVisible(0));
    EXPECT_FALSE(t->PageControl3->TabVisible(1));
    EXPECT_TRUE(t->PageControl3->TabVisible(2));
    EXPECT_EQ(t->PageControl3->Caption(0), "100001");
    EXPECT_EQ(t->PageControl3->Caption(2), "100003");
    EXPECT_EQ(t->PageControl1->currentIndex(), 1);
    // Passing again inserts it once; an empty grid takes it out.
    Show(form->Frame171);
    form->Frame171BitBtn2Click(nullptr);
    EXPECT_EQ(PageNames(), expected);
    // Clearing the row's three phase cells leaves no transducer, so Frame181 is removed and the
    // wizard goes straight to Frame131.
    for (int c = 1; c <= 3; ++c) g->SetCell(c, 2, "");
    Show(form->Frame171);
    form->Frame171BitBtn2Click(nullptr);
    EXPECT_EQ(PageNames(), (Names{"Frame161", "Frame81", "Frame101", "Frame111", "Frame121", "Frame171", "Frame131"}));
    EXPECT_EQ(Shown(), form->Frame131);
}

}  // namespace
