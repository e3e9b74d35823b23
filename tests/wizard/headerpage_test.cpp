// The header and report pages under the offscreen platform: the exit checks with their messages,
// the per-keystroke check of the transducer grid, one-line input, the date text, and every value
// surviving a restart through the settings file.
#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QPushButton>
#include <QTest>
#include <clocale>
#include <sys/stat.h>

#include "formfixture.h"
#include "platform/codepage.h"
#include "platform/inifile.h"
#include "platform/shell.h"
#include "wizard/appdata.h"
#include "wizard/controls/combobox.h"
#include "wizard/controls/datetimepicker.h"
#include "wizard/controls/edit.h"
#include "wizard/controls/stringgrid.h"
#include "wizard/measurement/datfile.h"
#include "wizard/measurement/numeric.h"
#include "wizard/pages/headerpage.h"
#include "wizard/pages/kindpage.h"

namespace {

using Strings = std::vector<std::string>;

struct HeaderPage : FormFixture {
    // Leaves `edit` for another control of the window, as a Tab would.
    void Leave(TEdit* edit) {
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(edit, &out);
    }
    void Type(TStringGrid* grid, int col, int row, const char* keys) {
        grid->setCurrentCell(row, col);
        grid->editItem(grid->item(row, col));
        ASSERT_NE(grid->InplaceEditor(), nullptr);
        QTest::keyClicks(grid->InplaceEditor(), QString::fromUtf8(keys));
    }
};

TEST_F(HeaderPage, ExitChecksShowTheirMessageClearTheFieldAndTakeTheFocusBack) {
    Open();
    form->show();
    Show(form->Frame121);
    QApplication::setActiveWindow(form);
    TFrame12* p = form->Frame121;
    struct Case {
        TEdit* edit;
        const char* text;
        const char* message;  // nullptr: accepted as it stands
        const char* after;
    };
    const char* t = "Требуется температура окружающего воздуха 20(+-5)'С или пусто.";
    const char* a = "Требуется атмосферное давление 84-106 кПа или пусто.";
    const char* h = "Требуется относительная влажность 30-80% или пусто.";
    const char* s = "Требуется число секунд или пусто.";
    const Case cases[] = {
        {p->Edit2, "25", nullptr, "25"}, {p->Edit2, "26", t, ""},      {p->Edit2, "15", nullptr, "15"},
        {p->Edit2, "14", t, ""},         {p->Edit2, "20.5", t, ""},    {p->Edit2, "", nullptr, ""},
        {p->Edit3, "84", nullptr, "84"}, {p->Edit3, "107", a, ""},     {p->Edit3, "83", a, ""},
        {p->Edit4, "80", nullptr, "80"}, {p->Edit4, "29", h, ""},      {p->Edit5, "-3.50", nullptr, "-3.5"},
        {p->Edit5, "3,1", nullptr, "3.1"}, {p->Edit5, "3,1,2", s, ""}, {p->Edit5, "nan", s, ""},
        {p->Edit5, "", nullptr, ""},
        {form->Frame131->Edit6, "0", "Требуется целое положительное число.", ""},
        {form->Frame131->Edit6, "abc", "Требуется целое положительное число.", ""},
        {form->Frame131->Edit6, "", "Требуется целое положительное число.", ""},
        {form->Frame131->Edit6, "007", nullptr, "7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.edit->objectName().toStdString()) + " " + c.text);
        boxes.Clear();
        if (c.edit == form->Frame131->Edit6) Show(form->Frame131);
        c.edit->setFocus();
        c.edit->SetText(c.text);
        Leave(c.edit);
        EXPECT_EQ(c.edit->Text(), c.after);
        if (!c.message) {
            EXPECT_EQ(Texts(), Strings{});
            continue;
        }
        ASSERT_EQ(Texts(), Strings{c.message});  // once
        EXPECT_EQ(boxes.Boxes()[0].flags & 0xF0, platform_qt::MB_ICONERROR);
        EXPECT_EQ(QApplication::focusWidget(), c.edit);
    }
}

TEST_F(HeaderPage, TheTransducerGridChecksEveryKeystrokeAndCodeWritesAreSilent) {
    Open();
    form->show();
    Show(form->Frame121);
    TStringGrid* g = form->Frame121->StringGrid2;
    const std::string refused = "Требуется целое положительное число или пусто.";
    struct Case {
        const char* keys;
        int messages;
        const char* cell;
    };
    // "0123": the "0" is refused at once, the rest then stands alone.
    const Case cases[] = {{"100001", 0, "100001"}, {"2O", 1, ""}, {"-1", 1, "1"}, {"0123", 1, "123"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        boxes.Clear();
        g->SetCell(1, 1, "");
        Type(g, 1, 1, c.keys);
        EXPECT_EQ(static_cast<int>(boxes.Boxes().size()), c.messages);
        for (auto& b : boxes.Boxes()) EXPECT_EQ(b.text, refused);
        EXPECT_EQ(g->Cell(1, 1), c.cell);
        EXPECT_EQ(g->InplaceEditor()->text().toStdString(), c.cell);
    }
    boxes.Clear();
    g->SetCell(2, 2, "-5");  // a code write is no input
    EXPECT_EQ(g->Cell(2, 2), "-5");
    EXPECT_EQ(Texts(), Strings{});
    // Title cells take no editing.
    EXPECT_FALSE(g->item(0, 1)->flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(g->item(2, 0)->flags() & Qt::ItemIsEditable);
}

TEST_F(HeaderPage, EditsAndGridCellsTakeOneLine) {
    Open();
    form->show();
    Show(form->Frame121);
    TEdit* owner = form->Frame121->Edit14;
    QApplication::clipboard()->setText(QStringLiteral("line1\n[COM]\nComNumber=99"));
    owner->setFocus();
    owner->paste();
    EXPECT_EQ(owner->Text(), "line1");
    TStringGrid* g = form->Frame121->StringGrid1;
    g->setCurrentCell(1, 1);
    g->editItem(g->item(1, 1));
    ASSERT_NE(g->InplaceEditor(), nullptr);
    g->InplaceEditor()->paste();
    EXPECT_EQ(g->InplaceEditor()->text().toStdString(), "line1");
    QApplication::clipboard()->clear();
}

TEST_F(HeaderPage, TheProtocolDateReadsAsTheRussianLongDate) {
    Open();
    TDateTimePicker* d = form->Frame131->DateTimePicker1;
    d->SetDate({2024, 12, 15});
    EXPECT_EQ(d->Text(), "15 декабря 2024 г.");
    EXPECT_EQ(d->text().toStdString(), "15 декабря 2024 г.");
    d->SetDate({2025, 3, 1});
    EXPECT_EQ(d->text().toStdString(), "1 марта 2025 г.");
    EXPECT_TRUE(d->calendarPopup());
}

TEST_F(HeaderPage, EveryValueSurvivesARestart) {
    Open("[PoverkaType]\r\n");
    TFrame12* p = form->Frame121;
    p->StringGrid2->SetCell(1, 3, "800001");
    p->StringGrid1->SetCell(3, 1, "A-17");
    p->StringGrid1->SetCell(1, 2, "");  // an emptied cell loses its key
    p->Edit14->SetText("ООО \"Сеть\"");
    p->Edit2->SetText("21");
    p->Edit3->SetText("99");
    p->Edit4->SetText("55");
    p->ComboBox1->SetItemIndex(0);
    p->ComboBox4->SetItemIndex(1);
    p->Edit5->SetText("-1.5");
    p->Edit7->SetText("4");  // derived, never saved
    form->Frame131->Edit6->SetText("37");
    form->Frame161->ComboBox1->SetItemIndex(1);
    form->close();
    delete form;
    form = nullptr;
    ResetPageFramework();
    platform::IniFile ini(dir / "TLVerify.INI");
    EXPECT_FALSE(ini.ValueExists("ReportHeader_SredstvoPoverki", "2_1"));
    EXPECT_EQ(ini.ReadString("ReportHeader", "PogreshnostChasov_nominal", ""), "5");

    form = new TForm1();
    form->FormCreate(form);
    p = form->Frame121;
    EXPECT_EQ(p->StringGrid2->Cell(1, 3), "800001");
    EXPECT_EQ(p->StringGrid2->Cell(0, 3), "ИПТ800");
    EXPECT_EQ(p->StringGrid1->Cell(3, 1), "A-17");
    EXPECT_EQ(p->StringGrid1->Cell(1, 2), "");
    EXPECT_EQ(p->Edit14->Text(), "ООО \"Сеть\"");
    EXPECT_EQ(p->Edit2->Text(), "21");
    EXPECT_EQ(p->Edit3->Text(), "99");
    EXPECT_EQ(p->Edit4->Text(), "55");
    EXPECT_EQ(p->ComboBox1->Text(), "Да");
    EXPECT_EQ(p->ComboBox4->Text(), "Нет");
    EXPECT_EQ(p->Edit5->Text(), "-1.5");
    EXPECT_EQ(p->Edit7->Text(), "5");
    EXPECT_EQ(form->Frame131->Edit6->Text(), "37");
    EXPECT_EQ(form->Frame161->ComboBox1->ItemIndex(), 1);
}

TEST_F(HeaderPage, ComboIndicesOutsideTheItemsSelectNothingAndCodeWritesFireNoChange) {
    Open("[ReportHeader]\r\nVytshnijOsmotr=5\r\nOprobovanie=-7\r\n");
    EXPECT_EQ(form->Frame121->ComboBox1->ItemIndex(), -1);
    EXPECT_EQ(form->Frame121->ComboBox4->ItemIndex(), -1);
    TComboBox* c = form->Frame161->ComboBox1;
    int changes = 0;
    c->OnChange = [&](QObject*) { ++changes; };
    c->SetItemIndex(1);
    c->SetItemIndex(9);
    EXPECT_EQ(c->ItemIndex(), -1);
    c->SetText("Первичная");
    EXPECT_EQ(c->ItemIndex(), 0);
    EXPECT_EQ(changes, 0);
    emit c->activated(1);
    EXPECT_EQ(changes, 1);
    // An editable combo whose text no longer names an item selects nothing.
    TComboBox* port = form->Frame81->ComboBox1;
    port->SetText("12");
    EXPECT_EQ(port->ItemIndex(), 11);
    port->SetText("300");
    EXPECT_EQ(port->ItemIndex(), -1);
    EXPECT_EQ(port->Text(), "300");
}

}  // namespace

namespace {
TEST_F(HeaderPage, TheReportButtonRunsTheReportUnderTheProgressDialog) {
    Open();
    form->show();
    Show(form->Frame131);
    EXPECT_EQ(form->Frame131->BitBtn2->text().toStdString(), "Отчёт");
    // With no stage chosen the run builds nothing.
    form->Frame111->Stage_U = form->Frame111->Stage_I = false;
    form->Frame111->Stage_ProvalPerenapr = form->Frame111->Stage_ReportHeader = false;
    form->Frame131->BitBtn2->click();  // returns once the run's window has closed
    EXPECT_EQ(Texts(), Strings{});
    EXPECT_EQ(Shown(), form->Frame131);  // "Отчёт" does not navigate
}
}  // namespace

namespace {
TEST_F(HeaderPage, AClickThatLeavesARefusedFieldIsLost) {
    Open();
    form->show();
    Show(form->Frame121);
    QApplication::setActiveWindow(form);
    TFrame12* p = form->Frame121;
    int clicks = 0;
    p->BitBtn2OnClick = [&](QObject*) { ++clicks; };
    p->Edit2->setFocus();
    p->Edit2->SetText("40");
    QTest::mouseClick(p->BitBtn2, Qt::LeftButton);
    EXPECT_EQ(Texts(), Strings{"Требуется температура окружающего воздуха 20(+-5)'С или пусто."});
    EXPECT_EQ(clicks, 0);
    EXPECT_FALSE(p->BitBtn2->isDown());
    EXPECT_EQ(QApplication::focusWidget(), p->Edit2);
    EXPECT_EQ(p->Edit2->Text(), "");
    // With a valid value the click goes through.
    boxes.Clear();
    p->Edit2->SetText("20");
    QTest::mouseClick(p->BitBtn2, Qt::LeftButton);
    EXPECT_EQ(Texts(), Strings{});
    EXPECT_EQ(clicks, 1);
}
}  // namespace

namespace {
// The technician types the clock error with a decimal comma or point, whatever the locale; the
// field keeps it in the one stored syntax and the report data carries it with the report's
// separator beside the limit, the verdict agreeing.
TEST_F(HeaderPage, TheClockErrorTakesACommaOrAPointUnderEitherLocale) {
    Open("[ReportHeader]\r\nPogreshnostChasov_nominal=3\r\n");
    form->show();
    QApplication::setActiveWindow(form);
    TFrame12* p = form->Frame121;
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    struct Locale {
        const char* name;
        char separator;
    };
    int ran = 0;
    for (const Locale& l : {Locale{"C", '.'}, Locale{"ru_RU.UTF-8", ','}}) {
        if (!std::setlocale(LC_ALL, l.name)) continue;
        ++ran;
        SetRegionalDecimalSeparator(l.separator);
        // Primary verification: the limit is the nominal 3 x 0.8.
        form->Frame161->ComboBox1->SetItemIndex(0);
        Show(form->Frame161);
        QTest::mouseClick(form->Frame161->BitBtn2, Qt::LeftButton);
        ASSERT_EQ(p->Edit7->Text(), "2.4");
        for (const char* typed : {"1,5", "1.5", "-1,5"}) {
            SCOPED_TRACE(std::string(l.name) + " " + typed);
            boxes.Clear();
            Show(p);
            QTest::mouseClick(p->Edit5, Qt::LeftButton);
            ASSERT_EQ(QApplication::focusWidget(), p->Edit5);
            p->Edit5->selectAll();
            for (const char* c = typed; *c; ++c) QTest::keyClick(form->windowHandle(), *c);
            QTest::keyClick(form->windowHandle(), Qt::Key_Tab);
            QApplication::processEvents();
            EXPECT_NE(QApplication::focusWidget(), p->Edit5);
            EXPECT_EQ(Texts(), Strings{});
            const std::string stored = typed[0] == '-' ? "-1.5" : "1.5";
            EXPECT_EQ(p->Edit5->Text(), stored);

            DatMemory dat;
            ScopedDatStream stream(&dat);
            WriteReportHeaderTail(p->Snapshot(), false, false, "4");
            const std::string sep(1, l.separator);
            const std::string expected = "|0:ReportHeader_PogreshnostChasov_nominal:2" + sep + "4\r\n" +
                                         "|0:ReportHeader_PogreshnostChasov_facts:" + (typed[0] == '-' ? "-1" : "1") +
                                         sep + "5\r\n|0:ReportHeader_PogreshnostChasov_IsQuality:" +
                                         platform::Utf8ToCp1251("Да") + "\r\n";
            EXPECT_NE(dat.Bytes.find(expected), std::string::npos) << dat.Bytes;
        }
    }
    std::setlocale(LC_ALL, previous.c_str());
    SetRegionalDecimalSeparator(0);
    EXPECT_GT(ran, 0);
}

// Types `text` into `w` key by key; letters outside ASCII come as key events with their text, as
// a Cyrillic keyboard layout sends them.
void TypeText(QWidget* w, const char* text) {
    for (QChar c : QString::fromUtf8(text)) {
        if (c.unicode() < 0x80) QTest::keyClick(w, c.toLatin1());
        else QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

TEST_F(HeaderPage, ValuesTypedWithEnclosingQuotesOrBlanksSurviveARestart) {
    Open();
    form->show();
    Show(form->Frame121);
    TFrame12* p = form->Frame121;
    const char* const values[] = {"\"Ромашка\"", "\"a\" и \"b\"", "'одинарные'", " ведущий", "хвост  ", "  "};
    int row = 1;
    for (const char* v : values) {
        p->StringGrid1->setCurrentCell(row, 1);
        p->StringGrid1->editItem(p->StringGrid1->item(row++, 1));
        ASSERT_NE(p->StringGrid1->InplaceEditor(), nullptr);
        TypeText(p->StringGrid1->InplaceEditor(), v);
    }
    p->Edit14->setFocus();
    TypeText(p->Edit14, " \"ООО Сеть\" ");
    ASSERT_EQ(p->Edit14->Text(), " \"ООО Сеть\" ");
    row = 1;
    for (const char* v : values) ASSERT_EQ(p->StringGrid1->Cell(1, row++), v);

    form->close();
    Reopen();
    p = form->Frame121;
    row = 1;
    for (const char* v : values) EXPECT_EQ(p->StringGrid1->Cell(1, row++), v);
    EXPECT_EQ(p->Edit14->Text(), " \"ООО Сеть\" ");
}

// Run as root too: the mode bits decide.
TEST_F(HeaderPage, AReadOnlySettingsFileIsLeftAsItIs) {
    Open();
    const std::string before = ReadFile(dir / "TLVerify.INI");
    ASSERT_EQ(::chmod((dir / "TLVerify.INI").c_str(), 0444), 0);
    TFrame12* p = form->Frame121;
    p->Edit14->SetText("ООО Сеть");
    form->close();
    delete form;
    form = nullptr;
    ResetPageFramework();
    EXPECT_EQ(ReadFile(dir / "TLVerify.INI"), before);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "TLVerify.INI").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
}
}  // namespace

namespace {
// The protocol number becomes part of the reports' file names as a 32-bit integer: the field
// refuses, as it is left, a number the report could not use, instead of the report refusing it.
TEST_F(HeaderPage, TheProtocolNumberFieldRefusesWhatTheReportCannotUse) {
    Open();
    form->show();
    Show(form->Frame131);
    QApplication::setActiveWindow(form);
    TEdit* e = form->Frame131->Edit6;
    struct Case {
        const char* typed;
        bool accepted;
    };
    const Case cases[] = {{"99999999999", false}, {"2147483648", false}, {"2147483647", true},
                          {"99999999999999999999", false}, {"+2147483647", true}, {"1", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        boxes.Clear();
        QTest::mouseClick(e, Qt::LeftButton);
        ASSERT_EQ(QApplication::focusWidget(), e);
        e->selectAll();
        for (const char* k = c.typed; *k; ++k) QTest::keyClick(form->windowHandle(), *k);
        QTest::keyClick(form->windowHandle(), Qt::Key_Tab);
        QApplication::processEvents();
        if (c.accepted) {
            EXPECT_EQ(Texts(), Strings{});
            EXPECT_EQ(e->Text(), c.typed[0] == '+' ? c.typed + 1 : c.typed);
            EXPECT_NE(QApplication::focusWidget(), e);
        } else {
            EXPECT_EQ(Texts(), Strings{"Требуется целое положительное число."});
            EXPECT_EQ(e->Text(), "");
            EXPECT_EQ(QApplication::focusWidget(), e);
        }
    }
}
}  // namespace

namespace {
// A settings file may hold the measured clock error (and the stored limit) with a decimal comma,
// as the technician typed it: the verdict reads both as the fields take them, and the report data
// carries them with the report's separator.
TEST_F(HeaderPage, StoredClockNumbersWithACommaAreJudgedAsTheFieldsReadThem) {
    struct Case {
        const char* nominal;  // PogreshnostChasov_nominal
        const char* fact;     // PogreshnostChasov_facts
        int kind;             // the kind page's item: 0 primary, 1 periodic
        const char* limit;    // what the limit field shows
        const char* datLimit, *datFact;
        const char* verdict;
    };
    const Case cases[] = {
        {"3", "1,5", 1, "3", "3", "1,5", "Да"},        {"3", "-1,5", 1, "3", "3", "-1,5", "Да"},
        {"3", "3,5", 1, "3", "3", "3,5", "Нет"},       {"3", "3,1", 1, "3", "3", "3,1", "Нет"},
        {"2,5", "2,5", 1, "2.5", "2,5", "2,5", "Да"},  {"3", "2,4", 0, "2.4", "2,4", "2,4", "Да"},
        {"3", "2,5", 0, "2.4", "2,4", "2,5", "Нет"},   {"3", "1,5,0", 1, "3", "3", "1,5,0", "Нет"},
    };
    SetRegionalDecimalSeparator(',');
    struct RestoreSeparator {
        ~RestoreSeparator() { SetRegionalDecimalSeparator(0); }
    } restore;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.nominal) + " " + c.fact + " kind " + std::to_string(c.kind));
        if (form) {
            delete form;
            form = nullptr;
        }
        boxes.Clear();
        Open(std::string("[ReportHeader]\r\nPogreshnostChasov_nominal=") + c.nominal +
             "\r\nPogreshnostChasov_facts=" + c.fact + "\r\n");
        form->show();
        QApplication::setActiveWindow(form);
        TFrame12* p = form->Frame121;
        ASSERT_EQ(p->Edit5->Text(), c.fact);
        // The kind page's "Далее >" sets the limit from the stored nominal.
        form->Frame161->ComboBox1->SetItemIndex(c.kind);
        Show(form->Frame161);
        QTest::mouseClick(form->Frame161->BitBtn2, Qt::LeftButton);
        ASSERT_EQ(p->Edit7->Text(), c.limit);
        EXPECT_EQ(Texts(), Strings{});

        DatMemory dat;
        ScopedDatStream stream(&dat);
        WriteReportHeaderTail(p->Snapshot(), false, false, "4");
        const std::string expected = std::string("|0:ReportHeader_PogreshnostChasov_nominal:") + c.datLimit +
                                     "\r\n|0:ReportHeader_PogreshnostChasov_facts:" + c.datFact +
                                     "\r\n|0:ReportHeader_PogreshnostChasov_IsQuality:" +
                                     platform::Utf8ToCp1251(c.verdict) + "\r\n";
        EXPECT_NE(dat.Bytes.find(expected), std::string::npos) << dat.Bytes;
    }
}
}  // namespace

namespace {
struct RecordingOpener : platform::ShellOpener {
    std::vector<std::string> Paths;
    bool Open(const std::string& target) override {
        Paths.push_back(target);
        return true;
    }
};

// The protocol prints the field's text ("ПРОТОКОЛ № N") while the reports' folder and file names
// carry the number: as the field is left, by Tab or by a click elsewhere, it shows the number as
// the files are named, and the header report agrees with its file name.
TEST_F(HeaderPage, TheProtocolNumberIsShownAndPrintedAsTheReportsNameTheirFiles) {
    Open();
    form->show();
    Show(form->Frame131);
    QApplication::setActiveWindow(form);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    TFrame13* page = form->Frame131;
    TEdit* e = page->Edit6;
    RecordingOpener opener;
    platform::ShellOpener* previousOpener = platform::SetShellOpener(&opener);
    const TApplicationData savedFolders = ApplicationData;
    ApplicationData.WorkingFolder = dir.path + "/";
    ApplicationData.ProgramFolder = ShippedFolder() + "/";
    DeviceRecord.SerialNumber = 4;
    page->Edit1->SetText("4");
    form->Frame111->Stage_U = form->Frame111->Stage_I = form->Frame111->Stage_ProvalPerenapr = false;
    form->Frame111->Stage_ReportHeader = true;

    struct Case {
        const char* typed;
        bool byClick;  // left by a click on the date field, else by Tab
        const char* number;
    };
    const Case cases[] = {{"+5", false, "5"}, {"013", true, "13"}, {"+0042", true, "42"}, {"37", false, "37"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        boxes.Clear();
        opener.Paths.clear();
        QApplication::setActiveWindow(form);  // back from the report run's window
        QTest::mouseClick(e, Qt::LeftButton);
        ASSERT_EQ(QApplication::focusWidget(), e);
        e->selectAll();
        for (const char* k = c.typed; *k; ++k) QTest::keyClick(form->windowHandle(), *k);
        ASSERT_EQ(e->Text(), c.typed);
        if (c.byClick)
            QTest::mouseClick(page->DateTimePicker1, Qt::LeftButton, {}, QPoint(10, page->DateTimePicker1->height() / 2));
        else
            QTest::keyClick(form->windowHandle(), Qt::Key_Tab);
        QApplication::processEvents();
        EXPECT_NE(QApplication::focusWidget(), e);
        EXPECT_EQ(e->Text(), c.number);
        EXPECT_EQ(Texts(), Strings{});

        QTest::mouseClick(page->BitBtn2, Qt::LeftButton);
        QApplication::processEvents();
        EXPECT_EQ(Texts(), Strings{});
        const std::string name = std::string("Report_4_") + c.number + "_Header.rtf";
        ASSERT_EQ(opener.Paths, Strings{dir.path + "/Result/4/" + c.number + "/" + name});
        const std::string report = ReadFile(opener.Paths[0]);
        // The template's own text stands as \'xx escapes, the value as Windows-1251 bytes.
        std::string heading;
        for (unsigned char ch : platform::Utf8ToCp1251("ПРОТОКОЛ № ")) {
            char buf[8];
            std::snprintf(buf, sizeof buf, ch < 0x80 ? "%c" : "\\'%02x", ch);
            heading += buf;
        }
        const size_t at = report.find(heading);
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(report.substr(at + heading.size(), 40).find(c.number), 0u) << report.substr(at, 80);
    }
    platform::SetShellOpener(previousOpener);
    ApplicationData = savedFolders;
}

// A number stored by an earlier run as it was typed is shown as the reports name their files; a
// text the field refuses stays as it was stored, to be checked when the field is left.
TEST_F(HeaderPage, AStoredProtocolNumberIsShownAsTheReportsNameTheirFiles) {
    const std::pair<const char*, const char*> cases[] = {{"013", "13"}, {"+5", "5"}, {"37", "37"}, {"abc", "abc"}};
    for (const auto& [stored, shown] : cases) {
        SCOPED_TRACE(stored);
        if (form) {
            delete form;
            form = nullptr;
        }
        Open(std::string("[ReportHeader]\r\nProtocolNumber=") + stored + "\r\n");
        EXPECT_EQ(form->Frame131->Edit6->Text(), shown);
    }
}
}  // namespace
