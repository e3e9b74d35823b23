/*
 * Checks the wizard's page framework as a whole. Pages made with CreatePage read their own
 * settings once and are listed in order of creation. ShowNeighbourPage and the pages' buttons move
 * between listed pages, and SaveAllPages writes only the listed ones. Moving one page's splitter
 * sets every page's help text to the same width. Before each test the fixture clears the
 * framework's shared state, writes a settings file, and points the framework at that file and at
 * the form.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QSplitter>

#include "testdir.h"
#include "wizard/frame2.h"

namespace {

// Counts its loads, remembers the section it was given, and keeps its value under the section
// "Own_" plus its name. So page A reads "a" from the fixture's file, while B, which has no section
// there, gets "none".
class CountingPage : public TFrame2 {
public:
    CountingPage(QWidget* parent, const std::string& name) : TFrame2(parent, name) {}
    void LoadSettings(platform::IniFile& file, const std::string& section) override {
        ++loads;
        loadedSection = section;
        value = file.ReadString("Own_" + Name(), "Value", "none");
    }
    // Writes to the same section the load read from, so the saved file shows which pages were
    // saved.
    void SaveSettings(platform::IniFile& file, const std::string&) override { file.WriteString("Own_" + Name(), "Value", value); }
    int loads = 0;
    std::string loadedSection, value;
};

struct Framework : ::testing::Test {
    TempDir dir;
    QWidget form;
    void SetUp() override {
        // Clears any pages and settings a previous test left in the framework. The file has
        // sections for A and C but none for B.
        ResetPageFramework();
        WriteFile(dir / "TLVerify.INI", "[Own_A]\r\nValue=a\r\n[Own_C]\r\nValue=c\r\n[Test]\r\nKeep=1\r\n");
        SetSettingsFileName(dir / "TLVerify.INI");
        SetMainForm(&form);
    }
    void TearDown() override {
        // Undoes SetUp in reverse order, so no later test finds this form or these pages.
        SetMainForm(nullptr);
        ResetPageFramework();
    }
};

}  // namespace

TEST_F(Framework, EachPageLoadsItsOwnSettingsOnceAtConstruction) {
    auto* a = CreatePage<CountingPage>(&form, "A");
    auto* b = CreatePage<CountingPage>(&form, "B");
    EXPECT_EQ(a->loads, 1);
    EXPECT_EQ(a->loadedSection, "A");
    EXPECT_EQ(a->value, "a");
    EXPECT_EQ(b->value, "none");
    EXPECT_EQ(PageIndex(a), 0);
    EXPECT_EQ(PageIndex(b), 1);
    ASSERT_NE(IniFile, nullptr);
    EXPECT_EQ(IniFile->FileName(), dir / "TLVerify.INI");
}

TEST_F(Framework, NeighbourPagesAtTheEndsAndForAnUnlistedPage) {
    auto* a = CreatePage<CountingPage>(&form, "A");
    auto* b = CreatePage<CountingPage>(&form, "B");
    auto* c = CreatePage<CountingPage>(&form, "C");
    a->show();
    EXPECT_EQ(ShowNeighbourPage(a, false), nullptr);  // "< Назад" on the first page
    EXPECT_TRUE(a->isVisibleTo(&form));
    EXPECT_EQ(ShowNeighbourPage(a, true), b);
    EXPECT_FALSE(a->isVisibleTo(&form));
    EXPECT_TRUE(b->isVisibleTo(&form));
    EXPECT_EQ(ShowNeighbourPage(b, true), c);
    EXPECT_EQ(ShowNeighbourPage(c, true), nullptr);  // "Далее >" on the last page
    EXPECT_TRUE(c->isVisibleTo(&form));
    // RemovePage returns the index the page had, or -1 when it is not listed. A page that is no
    // longer listed has no neighbours.
    EXPECT_EQ(RemovePage(b), 1);
    EXPECT_EQ(RemovePage(b), -1);
    EXPECT_EQ(ShowNeighbourPage(b, true), nullptr);
    EXPECT_EQ(ShowNeighbourPage(c, false), a);  // the removed page is skipped
    EXPECT_EQ(PageAt(5), nullptr);
    EXPECT_EQ(PageAt(-1), nullptr);
    InsertPage(1, b);
    EXPECT_EQ(PageAt(1), b);
    AddPage(b);  // already listed: nothing changes
    EXPECT_EQ(PageList->size(), 3u);
}

TEST_F(Framework, TheButtonsNavigateThroughTheirHandlers) {
    auto* a = CreatePage<CountingPage>(&form, "A");
    auto* b = CreatePage<CountingPage>(&form, "B");
    a->show();
    a->BitBtn2->click();
    EXPECT_TRUE(b->isVisibleTo(&form));
    b->BitBtn1->click();
    EXPECT_TRUE(a->isVisibleTo(&form));
    // A replaced handler runs instead of the default one.
    int replaced = 0;
    // Replacing the handler stops the default navigation, so page A stays on view.
    a->BitBtn2OnClick = [&](QObject* sender) {
        EXPECT_EQ(sender, static_cast<QObject*>(a->BitBtn2));
        ++replaced;
    };
    a->BitBtn2->click();
    EXPECT_EQ(replaced, 1);
    EXPECT_TRUE(a->isVisibleTo(&form));
}

TEST_F(Framework, SaveAllPagesSavesOnlyListedPagesAndKeepsTheRest) {
    auto* a = CreatePage<CountingPage>(&form, "A");
    auto* b = CreatePage<CountingPage>(&form, "B");
    auto* c = CreatePage<CountingPage>(&form, "C");
    a->value = "A2";
    b->value = "B2";
    c->value = "C2";
    RemovePage(c);
    SaveAllPages();
    std::string text = ReadFile(dir / "TLVerify.INI");
    // A's existing section is rewritten in place. C was removed before the save, so its line keeps
    // "c". B's new section goes after the old text, following a blank line.
    EXPECT_EQ(text, "[Own_A]\r\nValue=A2\r\n[Own_C]\r\nValue=c\r\n[Test]\r\nKeep=1\r\n\r\n[Own_B]\r\nValue=B2\r\n");
}

TEST_F(Framework, MovingOneSplitterGivesEveryHelpTextTheSameWidth) {
    form.resize(700, 500);
    auto* a = CreatePage<CountingPage>(&form, "A");
    auto* b = CreatePage<CountingPage>(&form, "B");
    a->show();
    form.show();
    QApplication::processEvents();
    a->SetMemoWidth(250);
    // Calls the splitter's handler directly, as a moved splitter would.
    a->Splitter1Moved(a->Splitter1);
    EXPECT_EQ(b->MemoWidth(), a->MemoWidth());
}
