// The COM page and the recorder information page against the simulated recorder over
// pseudo-terminals: the port number's mapping, the validation, the initialisation's messages and
// the transducer decision with its parameter sets.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <cstdlib>
#include <memory>

#include "formfixture.h"
#include "ptysim.h"
#include "platform/clock.h"
#include "tests/recorder_support/simprogram.h"
#include "wizard/controls/combobox.h"
#include "wizard/controls/edit.h"
#include "wizard/controls/richedit.h"
#include "wizard/controls/stringgrid.h"
#include "wizard/measurement/paramsets.h"
#include "wizard/recorder/texts.h"
#include "wizard/recorderinit.h"

namespace {

// Members are built in declaration order, so clock exists before scoped takes its address and
// installs it for the fixture's lifetime.
struct ComPage : FormFixture {
    platform::FastClock clock{10};
    platform::ScopedClock scoped{&clock};
    // ReleaseParameterSets runs before the fixture's own teardown deletes the window, so the next
    // test starts with no sets.
    void TearDown() override {
        ReleaseParameterSets();
        FormFixture::TearDown();
    }
    // The COM page's "Далее >" with the port number typed.
    void Connect(const std::string& port) {
        Show(form->Frame81);
        form->Frame81->ComboBox1->SetText(port);
        form->Frame81->BitBtn2->click();
    }
    // Reads columns 0 to 3 of row r of the header page's transducer grid as one list for a single
    // comparison.
    std::vector<std::string> Row(int r) {
        TStringGrid* g = form->Frame121->StringGrid2;
        return {g->Cell(0, r), g->Cell(1, r), g->Cell(2, r), g->Cell(3, r)};
    }
};

using Strings = std::vector<std::string>;

TEST_F(ComPage, FromTheKindPageToTheRecorderInformationAgainstTheSimulatorProgram) {
    // The simulator runs as a separate program on a pseudo-terminal; its --transducer 3 is read
    // back below as ИПТ800.
    recorder_test::SimProgram program({"--transducer", "3"});
    ASSERT_EQ(program.SlavePath().rfind("/dev/pts/", 0), 0u) << "tlverify-recorder-sim did not start";
    // TLVERIFY_COM7 names the device that port 7 opens, here the simulator's slave side.
    setenv("TLVERIFY_COM7", program.SlavePath().c_str(), 1);
    Open();
    form->show();
    ASSERT_EQ(Shown(), form->Frame161);
    // Item 1 on the kind page, then its "Далее >", leads to the COM page.
    form->Frame161->ComboBox1->SetItemIndex(1);
    form->Frame161->BitBtn2->click();
    ASSERT_EQ(Shown(), form->Frame81);
    form->Frame81->ComboBox1->SetText("7");
    form->Frame81->BitBtn2->click();
    // Unset right after the connect so later tests do not inherit the mapping.
    unsetenv("TLVERIFY_COM7");
    // No message box at all: the initialisation went through silently.
    EXPECT_EQ(Texts(), Strings{});
    ASSERT_EQ(Shown(), form->Frame101);
    EXPECT_TRUE(form->Comm1->Enabled());
    EXPECT_EQ(form->Comm1->DeviceName(), "COM7");
    EXPECT_EQ(form->ExchangeTimeout, 5000u);
    EXPECT_EQ(DeviceRecord.SerialNumber, 4321u);
    const std::string info = form->Frame101->RichEdit1->Text();
    EXPECT_EQ(info, DeviceInfoText(DeviceRecord));
    EXPECT_NE(info.find("4321"), std::string::npos);
    EXPECT_TRUE(form->Frame101->RichEdit1->isVisibleTo(form));
    EXPECT_EQ(form->Frame131->Edit1->Text(), "4321");
    // Row 3 of the transducer grid gets the type and the three serial numbers from the recorder.
    EXPECT_EQ(Row(3), (Strings{"ИПТ800", "100001", "100002", "100003"}));
    ASSERT_TRUE(ParamsI);
    EXPECT_EQ(ParamsI->Name, "IPT800_I");
    ASSERT_TRUE(ParamsPhUI);
    EXPECT_EQ(ParamsPhUI->Name, "IPT800_Ph_UI");
    EXPECT_TRUE(form->Frame111->Action2->Enabled());
    EXPECT_EQ(form->Frame94->Label3->text().toStdString(), "ИПТ800");
    EXPECT_EQ(form->Frame95->Label3->text().toStdString(), "ИПТ800");
}

TEST_F(ComPage, InvalidSettingsAreRefusedAndThePortStaysClosed) {
    PtySim rec(1, {1, 1, 1});
    // BaudRate=99 is beyond the rate list, so the combo loads with no selection and the first
    // connect is refused.
    Open("[COM]\r\nComNumber=1\r\nBaudRate=99\r\n");
    EXPECT_EQ(form->Frame81->ComboBox2->ItemIndex(), -1);  // a stored index beyond the rates
    Connect("1");
    EXPECT_EQ(Texts(), Strings{"Неверные значения настроек COM-порта"});
    EXPECT_FALSE(form->Comm1->Enabled());
    // Index 13 is a valid rate, after which port 1 opens.
    form->Frame81->ComboBox2->SetItemIndex(13);
    boxes.Clear();
    Connect("1");
    ASSERT_EQ(Texts(), Strings{});
    ASSERT_TRUE(form->Comm1->Enabled());
    // Zero, a negative, letters, empty text, hex and a leading blank are each refused as port
    // numbers.
    for (const char* port : {"0", "-3", "abc", "", "0x1F", " 1"}) {
        SCOPED_TRACE(port);
        boxes.Clear();
        Connect(port);
        ASSERT_EQ(Texts(), Strings{"Неверные значения настроек COM-порта"});
        // Masking with 0xF0 keeps only the icon bits of the message box flags.
        EXPECT_EQ(boxes.Boxes()[0].flags & 0xF0, platform_qt::MB_ICONERROR);
        EXPECT_EQ(boxes.Boxes()[0].caption, "Мастер поверки ТЛ3.14К");
        EXPECT_FALSE(form->Comm1->Enabled());
        EXPECT_FALSE(form->Frame81->SettingsValid);
        EXPECT_EQ(Shown(), form->Frame81);
        // The port that opened keeps its number in the settings.
        EXPECT_EQ(form->Frame81->ComNumber, 1);
    }
}

TEST_F(ComPage, EveryOfferedPortNumberOpens) {
    // 1 and 256 are the ends of the offered range; each simulator reports serial 1000+n, so the
    // serial read back shows which port answered.
    for (int n : {1, 256}) {
        SCOPED_TRACE(n);
        PtySim rec(n, {0, 0, 0}, static_cast<uint16_t>(1000 + n));
        Open();
        Connect(std::to_string(n));
        EXPECT_EQ(Texts(), Strings{});
        EXPECT_EQ(Shown(), form->Frame101);
        EXPECT_EQ(DeviceRecord.SerialNumber, static_cast<uint32_t>(1000 + n));
        // Each pass closes the port and deletes the window itself, since the fixture tears down
        // only once, after the loop.
        form->Comm1->Close();
        delete form;
        form = nullptr;
        ResetPageFramework();
        boxes.Clear();
    }
}

TEST_F(ComPage, APortThatDoesNotOpenAndARecorderThatRefusesKeepThePage) {
    // A path that does not exist makes the open fail with the port error.
    setenv("TLVERIFY_COM9", "/nonexistent/tty", 1);
    Open();
    Connect("9");
    unsetenv("TLVERIFY_COM9");
    EXPECT_EQ(Texts(), Strings{"Ошибка открытия COM-порта. Возможно порт занят или указаны неверные параметры порта."});
    EXPECT_EQ(Shown(), form->Frame81);

    PtySim rec(2, {1, 1, 1});
    simrec::SimFaults f;
    // PasswordSet makes the simulated recorder refuse, which gives the password message and keeps
    // the COM page.
    f.PasswordSet = true;
    rec.sim.SetFaults(f);
    boxes.Clear();
    Connect("2");
    EXPECT_EQ(Texts(), Strings{RecorderPasswordText});
    EXPECT_EQ(boxes.Boxes()[0].flags & 0xF0, platform_qt::MB_ICONERROR);
    EXPECT_EQ(Shown(), form->Frame81);
}

TEST_F(ComPage, TheTransducerSetsFollowTheTransducerType) {
    // Port 1 reports 3, 0, 3: phase B has none, so the set covers phases A and C and row 3 leaves
    // B's serial empty.
    PtySim ac800(1, {3, 0, 3});
    PtySim all300(2, {1, 1, 1}, 555);
    Open();
    Connect("1");
    ASSERT_EQ(Texts(), Strings{});
    ASSERT_TRUE(ParamsI);
    EXPECT_EQ(ParamsI->Name, "IPT800_I");
    EXPECT_TRUE(ParamsI->PhaseA);
    EXPECT_FALSE(ParamsI->PhaseB);
    EXPECT_TRUE(ParamsI->PhaseC);
    EXPECT_EQ(Row(3), (Strings{"ИПТ800", "100001", "", "100003"}));
    // A second pass with the same transducers keeps the sets and their measurements.
    Params_I_Base* kept = ParamsI.get();
    Params_Ph_UI* keptAngles = ParamsPhUI.get();
    kept->SetMeasuredA(0, 1.25, 1000);
    Connect("1");
    EXPECT_EQ(ParamsI.get(), kept);
    EXPECT_EQ(ParamsPhUI.get(), keptAngles);
    // Another type replaces them; the header grid's other rows stay.
    Connect("2");
    ASSERT_EQ(Texts(), Strings{});
    EXPECT_EQ(ParamsI->Name, "IPT300_I");
    EXPECT_EQ(ParamsPhUI->Name, "IPT300_Ph_UI");
    EXPECT_EQ(Row(2), (Strings{"ИПТ300", "100001", "100002", "100003"}));
    EXPECT_EQ(Row(3), (Strings{"ИПТ800", "100001", "", "100003"}));
    EXPECT_EQ(form->Frame131->Edit1->Text(), "555");
}

TEST_F(ComPage, TransducersOfDifferentTypesOrNoneDisableTheCurrentOperation) {
    // Mixed types on port 1 and no transducers on port 2 cover both ways the current operation
    // gets disabled.
    PtySim mixed(1, {1, 2, 0});
    PtySim none(2, {0, 0, 0});
    // Stage_I=1 in the settings checks that the stored choice is cleared, not only the action
    // disabled.
    Open("[Stage]\r\nStage_I=1\r\n");
    Connect("1");
    ASSERT_EQ(Texts(), Strings{TransducerTypesDifferText});
    EXPECT_EQ(boxes.Boxes()[0].flags & 0xF0, platform_qt::MB_ICONWARNING);
    EXPECT_EQ(Shown(), form->Frame101);  // the wizard goes on
    EXPECT_FALSE(ParamsI);
    TFrame11* stages = form->Frame111;
    EXPECT_FALSE(stages->Action2->Enabled());
    EXPECT_FALSE(stages->Action2->Checked());
    EXPECT_FALSE(stages->Memo3->isEnabled());
    EXPECT_FALSE(stages->Stage_I);
    EXPECT_FALSE(stages->BitBtn2->isEnabled());
    EXPECT_EQ(form->Frame94->Label3->text().toStdString(), "ИПТ-ERROR");
    EXPECT_EQ(Row(2), (Strings{"ИПТ300", "", "", ""}));

    boxes.Clear();
    Connect("2");
    EXPECT_EQ(Texts(), Strings{});
    EXPECT_FALSE(stages->Action2->Enabled());
    EXPECT_EQ(form->Frame95->Label3->text().toStdString(), "ИПТ-ERROR");
    // With no transducers, the serial column 1 is blank in each of rows 1 to 4.
    for (int r = 1; r <= 4; ++r) EXPECT_EQ(Row(r)[1], "") << r;
}

}  // namespace
