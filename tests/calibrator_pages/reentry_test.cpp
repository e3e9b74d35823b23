// Clicks on "Далее >" while a page handler waits for a busy driver on the main thread: the window
// shows the wait cursor, paints and runs the main form's one-second timer meanwhile, but the
// clicks made during the wait have no effect, neither during it (the handler never runs inside
// itself, nothing is freed under it) nor afterwards (they are not replayed onto the next pages).
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "tests/calibrator_pages/calibratorformfixture.h"
#include "windowinput.h"
#include "platform/clock.h"
#include "wizard/calibrator/calibratortree.h"
#include "wizard/calibrator/poverkacalibrator.h"
#include "wizard/controls/combobox.h"
#include "wizard/controls/richedit.h"

using namespace caltest;
using namespace windowinput;

namespace {

constexpr SG_ResultCode kBusy = kDriverBusyWord;

struct Reentry : CalibratorFormFixture {
    // The calibrator page on view after a search, calibrator k picked; measurement pages follow
    // the information page, so that a click replayed there would move the wizard on.
    void OnCalibratorPage(int k) {
        EXPECT_TRUE(form->ConnectCalibratorPool());
        PageList->clear();
        for (TFrame2* p : {(TFrame2*)form->Frame191, (TFrame2*)form->Frame201, (TFrame2*)form->Frame92,
                           (TFrame2*)form->Frame91, (TFrame2*)form->Frame93})
            AddPage(p);
        Show(form->Frame191);
        form->Frame191->ComboBox1->setCurrentIndex(k);
        form->Frame191->ComboBox1Change(nullptr);
    }
    // The driver's waits run on a clock fifty times faster than real time; the pump between two
    // attempts is the real one.
    platform::FastClock clock{50};
    platform::ScopedClock useClock{&clock};
};

}  // namespace

TEST_F(Reentry, ClicksDuringABusyDriverWaitHaveNoEffect) {
    struct Case {
        const char* name;
        // Brings the page on view and arms the driver's busy answers of its main-thread read.
        std::function<QPushButton*(Reentry&)> arrange;
        int clicksAtFirstBusyAnswer;  // one more click comes with the answer that ends the wait
        TFrame2* (*next)(TForm1*);    // the page shown after the handler
    } cases[] = {
        {"the stage page's search for calibrators",
         [](Reentry& t) {
             t.driver->Fail("GetCalibratorInfo", {kBusy, kBusy, kBusy});
             t.Show(t.form->Frame111);
             return t.form->Frame111->BitBtn2;
         },
         1, [](TForm1* f) -> TFrame2* { return f->Frame191; }},
        {"the calibrator page's information read, five clicks",
         [](Reentry& t) {
             t.OnCalibratorPage(1);
             t.driver->Fail("GetCalibratorInfo", {kBusy, kBusy, kBusy});
             return t.form->Frame191->BitBtn2;
         },
         4, [](TForm1* f) -> TFrame2* { return f->Frame201; }},
        {"the calibrator page's unit read",
         [](Reentry& t) {
             t.OnCalibratorPage(1);
             t.driver->Fail("GetUnitInfo", {kBusy, kBusy, kBusy});
             return t.form->Frame191->BitBtn2;
         },
         1, [](TForm1* f) -> TFrame2* { return f->Frame201; }},
        {"the information page's verification calibrator",
         [](Reentry& t) {
             t.OnCalibratorPage(0);
             t.form->Frame191->BitBtn2->click();
             EXPECT_EQ(t.Shown(), t.form->Frame201);
             t.driver->Fail("GetUnitInfo", {kBusy, kBusy, kBusy});
             return t.form->Frame201->BitBtn2;
         },
         1, [](TForm1* f) -> TFrame2* { return f->Frame92; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        driver = std::make_unique<FakeDriver>(std::vector<FakeCalibratorSpec>{GoodCalibrator("SG0001"), GoodCalibrator("SG0002")});
        Open("[Stage]\r\nIsAutoPoverka=1\r\nStage_Auto=1\r\n");
        form->resize(800, 600);
        form->show();
        QApplication::processEvents();
        // The main form's timer runs as it does in use, its second as fast as the driver's waits.
        form->Timer1->start(1000 / 50 / 2);
        int timerShots = 0;
        QObject::connect(form->Timer1, &QTimer::timeout, [&] { ++timerShots; });

        QPushButton* next = c.arrange(*this);
        ASSERT_TRUE(next->isEnabled());
        ASSERT_TRUE(boxes.Boxes().empty()) << boxes.Boxes()[0].text;
        EventCounter releases(QEvent::MouseButtonRelease), paints(QEvent::Paint);
        form->windowHandle()->installEventFilter(&releases);
        next->installEventFilter(&paints);

        // Every answer of the busy read records what the window had received, whether the driver
        // had closed anything and whether the wait cursor was up; the clicks are made at the first
        // busy answer and at the one that ends the wait.
        int busyAnswers = 0, releasesDuringWait = 0, timerShotsDuringWait = -1, paintsDuringWait = -1;
        bool cursorThroughout = true;
        size_t closedDuringWait = 0;
        const size_t closedBefore = driver->closed.size();
        auto hook = [&](SG_ResultCode& word) {
            if (busyAnswers == 3 && timerShotsDuringWait < 0) {  // the wait ends with this answer
                timerShotsDuringWait = timerShots;
                paintsDuringWait = paints.count;
                cursorThroughout = cursorThroughout && WaitCursorShown();
                Click<WSI::AsynchronousDelivery>(next);
            }
            if (word != kBusy) return false;
            if (busyAnswers++ == 0) {
                Click<WSI::AsynchronousDelivery>(next, c.clicksAtFirstBusyAnswer);
                timerShots = 0;
                paints.count = 0;
                next->update();
            } else {
                cursorThroughout = cursorThroughout && WaitCursorShown();
            }
            releasesDuringWait = std::max(releasesDuringWait, releases.count);
            closedDuringWait = driver->closed.size() - closedBefore;
            return false;
        };
        driver->onCalibratorInfo = [&](_SG_CalibratorInfo*, SG_ResultCode& w) { return hook(w); };
        driver->onUnitInfo = [&](_SG_UnitInfo*, SG_ResultCode& w) { return hook(w); };

        Click<WSI::SynchronousDelivery>(next);  // the first click, at once: the handler runs and returns
        QApplication::processEvents();           // whatever the window system still holds

        EXPECT_EQ(busyAnswers, 3);
        EXPECT_GT(timerShotsDuringWait, 0) << "the timer never ran during the wait; shots " << timerShots;
        EXPECT_GT(paintsDuringWait, 0) << "the button was not painted during the wait";
        EXPECT_TRUE(cursorThroughout) << "no wait cursor during the wait";
        EXPECT_FALSE(QGuiApplication::overrideCursor()) << "the wait cursor stayed";
        EXPECT_EQ(releasesDuringWait, 1) << "a click made during the wait reached the window during it";
        EXPECT_EQ(closedDuringWait, 0u) << "the driver closed objects during the wait";
        EXPECT_EQ(releases.count, 1) << "a click made during the wait reached the window afterwards";
        EXPECT_EQ(Shown(), c.next(form));
        EXPECT_TRUE(boxes.Boxes().empty()) << boxes.Boxes()[0].text;
        // The window takes clicks again.
        Click<WSI::SynchronousDelivery>(Shown()->BitBtn1);
        EXPECT_EQ(releases.count, 2);
        form->windowHandle()->removeEventFilter(&releases);
        next->removeEventFilter(&paints);
        TearDown();
        boxes.Clear();
    }
}
