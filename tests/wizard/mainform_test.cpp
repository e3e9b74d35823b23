/*
 * Tests the wizard's main window as a whole: stepping through all 16 pages, catching exceptions
 * from handlers, saving settings on close and shutting down while a worker still runs. Each test
 * builds its own TForm1 and calls FormCreate before using it. The fixture resets the page
 * framework before and after every test, so PageList never carries pages over from another test.
 * It also points the settings file into a fresh temporary directory, so a test reads back only
 * what its own form wrote. Pages are located through PageList and the Visible helper rather than
 * by widget lookup.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/exception.h"
#include "platform/qt/guithread.h"
#include "platform/qt/messagebox.h"
#include "testdir.h"
#include "wizard/appdata.h"
#include "wizard/mainform.h"
#include "wizard/recorder/exchange.h"

namespace {

// Page titles in wizard order, matched index by index with Names; entries 6 and 7 carry the same
// title, so only the name tells those two pages apart.
const char* const Titles[16] = {
    "Выбор вида поверки",
    "Подключение регистратора к компьютеру",
    "Информация о текущем состоянии регистратора",
    "Выбор этапов поверки",
    "Автоматизированная поверка: подключение к калибратору",
    "Информация о текущем состоянии калибратора",
    "Действующее значение напряжения основной частоты, частота, угол сдвига фаз между каналами напряжения",
    "Действующее значение напряжения основной частоты, частота, угол сдвига фаз между каналами напряжения",
    "Провал напряжения",
    "Коэффициент временного перенапряжения",
    "Действующее значение силы тока",
    "Угол сдвига фаз между каналами напряжения и тока",
    "Редактирование заголовка отчёта",
    "Электрическое сопротивление и электрическая прочность изоляции измерительного блока",
    "Электрическое сопротивление и электрическая прочность изоляции клещей",
    "Формирование отчёта",
};
const char* const Names[16] = {"Frame161", "Frame81",  "Frame101", "Frame111", "Frame191", "Frame201", "Frame92",  "Frame91",
                               "Frame93",  "Frame96",  "Frame94",  "Frame95",  "Frame121", "Frame171", "Frame181", "Frame131"};

// Counts every listed page visible to Form1; with none or with two shown it returns nullptr, so a
// step that leaves an old page showing fails the ASSERT_NE in the walk.
TFrame2* Visible() {
    TFrame2* shown = nullptr;
    int count = 0;
    for (auto& e : *PageList)
        if (e.Object->isVisibleTo(Form1)) {
            shown = dynamic_cast<TFrame2*>(e.Object);
            ++count;
        }
    return count == 1 ? shown : nullptr;
}

struct MainFormTest : ::testing::Test {
    TempDir dir;
    void SetUp() override {
        // Runs again in TearDown so pages added by this test are gone before the next one starts.
        ResetPageFramework();
        SetSettingsFileName(dir / "TLVerify.INI");
    }
    void TearDown() override { ResetPageFramework(); }
};

}  // namespace

TEST_F(MainFormTest, WalksEveryPageForwardAndBackThenSavesOnClose) {
    auto* form = new TForm1();
    form->FormCreate(form);
    form->show();
    QApplication::processEvents();
    EXPECT_EQ(form->windowTitle().toStdString(), "Мастер поверки ТЛ3.14К");
    EXPECT_EQ(form->ExchangeTimeout, 5000u);
    EXPECT_EQ(form->ExchangePort, static_cast<RecorderPort*>(form->Comm1));
    EXPECT_EQ(form->Comm1->DeviceName(), "Com2");
    EXPECT_EQ(ExchangeTargetPort(), form->ExchangePort);  // the recorder commands talk through the form
    EXPECT_EQ(form->ProgressDialog1->Title(), "Мастер поверки ТЛ3.14К");
    ASSERT_EQ(PageList->size(), 16u);
    for (int i = 0; i < 16; ++i) {
        TFrame2* p = Visible();
        ASSERT_NE(p, nullptr) << i;
        EXPECT_EQ(p->Name(), Names[i]);
        EXPECT_EQ(p->Label1->text().toStdString(), Titles[i]);
        EXPECT_FALSE(p->Memo1->toPlainText().isEmpty()) << Names[i];
        if (i < 15) ShowNeighbourPage(p, true);
    }
    EXPECT_EQ(ShowNeighbourPage(Visible(), true), nullptr);
    // Fifteen steps back from index 15 should land on index 0, the first page.
    for (int i = 15; i > 0; --i) ShowNeighbourPage(Visible(), false);
    EXPECT_EQ(Visible(), form->Frame161);
    EXPECT_FALSE(form->Frame161->BitBtn1->isVisibleTo(form));  // no way back from the first page
    form->Frame161->BitBtn3->click();                            // "Отмена" closes the window
    QApplication::processEvents();
    EXPECT_FALSE(form->isVisible());
    delete form;
}

TEST_F(MainFormTest, AnExceptionInAHandlerIsShownAndTheProgramGoesOn) {
    platform_qt::ScriptedMessageBoxes boxes;
    platform_qt::SetMessageBoxService(&boxes);
    auto* form = new TForm1();
    form->FormCreate(form);
    // Replacing the handler makes the button throw on every click; the second click getting its
    // own box shows the form still works after the first exception.
    form->Frame161->BitBtn2OnClick = [](QObject*) { throw Exception("Ошибка в обработчике"); };
    form->Frame161->BitBtn2->click();
    form->Frame161->BitBtn2->click();
    auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, "Ошибка в обработчике");
    EXPECT_EQ(shown[0].caption, "Мастер поверки ТЛ3.14К");
    // Only the bits under 0xF0 are compared, so any button flags in the low bits do not affect the
    // check.
    EXPECT_EQ(shown[0].flags & 0xF0, platform_qt::MB_ICONERROR);
    // An exception escaping a posted call is shown too.
    platform_qt::PostToGui([] { throw std::runtime_error("posted"); });
    QApplication::processEvents();
    EXPECT_EQ(boxes.Boxes().size(), 3u);
    platform_qt::SetMessageBoxService(nullptr);
    delete form;
}

namespace {
// Writes "1" to section "Stored" under a key equal to the section the form passes in, so the file
// shows which pages were saved.
class StoringPage : public TFrame2 {
public:
    StoringPage(QWidget* parent, const std::string& name) : TFrame2(parent, name) {}
    void SaveSettings(platform::IniFile& file, const std::string& section) override { file.WriteString("Stored", section, "1"); }
};
}  // namespace

TEST_F(MainFormTest, ClosingTheWindowSavesTheListedPagesOnce) {
    auto* form = new TForm1();
    auto* listed = CreatePage<StoringPage>(form->centralWidget(), "Listed");
    auto* removed = CreatePage<StoringPage>(form->centralWidget(), "Removed");
    // FormCreate builds the page list itself, so neither test page is listed; only "Listed" is
    // added back, and "Removed" must stay unsaved.
    form->FormCreate(form);  // the wizard order: neither test page is listed now
    AddPage(listed);
    form->show();
    form->close();  // the window's own close command, not "Отмена"
    platform::IniFile saved(dir / "TLVerify.INI");
    EXPECT_EQ(saved.ReadString("Stored", "Listed", ""), "1");
    EXPECT_EQ(saved.ReadString("Stored", "Removed", ""), "");
    // A second way out (the quit at the end of the session) does not save again.
    saved.WriteString("Stored", "Listed", "edited");
    saved.UpdateFile();
    form->FormDestroy(form);
    platform::IniFile after(dir / "TLVerify.INI");
    EXPECT_EQ(after.ReadString("Stored", "Listed", ""), "edited");
    (void)removed;
    delete form;
}

TEST_F(MainFormTest, AWorkerStillRunningWhenTheWindowGoesEndsBeforeThePortGoes) {
    auto* form = new TForm1();
    form->FormCreate(form);
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<bool> workerDone{false}, portAlive{false};
    TComm* comm = form->Comm1;
    TProgressDialog* progress = form->ProgressDialog1;
    // The handler blocks on the gate, so the worker is still running when the form is deleted; the
    // CallOnGui block cancels and closes the progress window from inside it.
    progress->Execute(
        [&](QObject*, uint32_t) {
            // The technician cancels and closes the progress window; this handler goes on.
            platform_qt::CallOnGui([&] {
                auto* dlg = static_cast<TProgressDlg*>(progress->GetHandle());
                dlg->CancelBtn->click();
                dlg->close();
            });
            gate.wait();
            // Taken after the gate opens, that is while delete is under way; it holds only if the
            // port was still the exchange target then and had been disabled.
            portAlive = ExchangeTargetPort() == comm && !comm->Enabled();
            workerDone = true;
        },
        0);
    EXPECT_FALSE(workerDone);  // Execute came back while the handler still runs
    // Opens the gate after 50 ms, from a thread other than the one blocked in delete, so the
    // destructor really has to wait.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release.set_value();
    });
    delete form;  // waits for the worker before the port and the sets go
    releaser.join();
    EXPECT_TRUE(workerDone);
    EXPECT_TRUE(portAlive);
}
