// A second click on "Далее >" while a page handler waits for a busy driver on the main thread: the
// wait pumps without the user's input, and the main form's one-second timer, which pumps as well,
// must not deliver that input either. The click reaches the window only after the handler has
// returned, so the handler never runs inside itself and nothing is freed under it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <qpa/qwindowsysteminterface.h>

#include "tests/calibrator_pages/calibratorformfixture.h"
#include "platform/clock.h"
#include "wizard/calibrator/calibratortree.h"
#include "wizard/calibrator/poverkacalibrator.h"
#include "wizard/controls/combobox.h"
#include "wizard/controls/richedit.h"

using namespace caltest;
using WSI = QWindowSystemInterface;

namespace {

constexpr SG_ResultCode kBusy = kDriverBusyWord;

// Counts the mouse releases that the window system hands to a window.
struct ReleaseCounter : QObject {
    int releases = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonRelease) ++releases;
        return false;
    }
};

// A left click at the centre of the button, handed over by the window system: queued while the
// program is busy, or delivered at once from the idle event loop.
template <typename Delivery>
void Click(QPushButton* button) {
    QWindow* window = button->window()->windowHandle();
    const QPointF at = button->mapTo(button->window(), button->rect().center());
    const QPointF global = window->mapToGlobal(at.toPoint());
    WSI::handleMouseEvent<Delivery>(window, at, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress);
    WSI::handleMouseEvent<Delivery>(window, at, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease);
}

struct Reentry : CalibratorFormFixture {
    // The calibrator page on view after a search, calibrator k picked; the two calibrator pages
    // alone, the information page last, so that a click on its "Далее >" stays on it.
    void OnCalibratorPage(int k) {
        PageList->clear();
        AddPage(form->Frame191);
        AddPage(form->Frame201);
        EXPECT_TRUE(form->ConnectCalibratorPool());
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

TEST_F(Reentry, ASecondClickDuringABusyDriverWaitsUntilTheHandlerHasReturned) {
    struct Case {
        const char* name;
        // Brings the page on view and arms the driver's busy answers of its main-thread read.
        std::function<QPushButton*(Reentry&)> arrange;
        TFrame2* (*next)(TForm1*);  // the page shown after the handler
    } cases[] = {
        {"the stage page's search for calibrators",
         [](Reentry& t) {
             t.driver->Fail("GetCalibratorInfo", {kBusy, kBusy, kBusy});
             t.Show(t.form->Frame111);
             return t.form->Frame111->BitBtn2;
         },
         [](TForm1* f) -> TFrame2* { return f->Frame191; }},
        {"the calibrator page's opening of a calibrator",
         [](Reentry& t) {
             t.OnCalibratorPage(1);
             t.driver->Fail("GetUnitInfo", {kBusy, kBusy, kBusy});
             return t.form->Frame191->BitBtn2;
         },
         [](TForm1* f) -> TFrame2* { return f->Frame201; }},
        {"the information page's verification calibrator",
         [](Reentry& t) {
             t.OnCalibratorPage(0);
             t.form->Frame191->BitBtn2->click();
             EXPECT_EQ(t.Shown(), t.form->Frame201);
             t.driver->Fail("GetUnitInfo", {kBusy, kBusy, kBusy});
             return t.form->Frame201->BitBtn2;
         },
         [](TForm1* f) -> TFrame2* { return f->Frame201; }},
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
        ReleaseCounter counter;
        form->windowHandle()->installEventFilter(&counter);

        // Every busy answer: the second click is made at the first; each answer records what the
        // window had received and whether the driver had closed anything meanwhile.
        int busyAnswers = 0, releasesDuringWait = 0, timerShotsDuringWait = -1;
        size_t closedDuringWait = 0;
        const size_t closedBefore = driver->closed.size();
        auto hook = [&](SG_ResultCode& word) {
            if (busyAnswers == 3 && timerShotsDuringWait < 0) timerShotsDuringWait = timerShots;  // the wait is over
            if (word != kBusy) return false;
            if (busyAnswers++ == 0) {
                Click<WSI::AsynchronousDelivery>(next);
                timerShots = 0;
            }
            releasesDuringWait = std::max(releasesDuringWait, counter.releases);
            closedDuringWait = driver->closed.size() - closedBefore;
            return false;
        };
        driver->onCalibratorInfo = [&](_SG_CalibratorInfo*, SG_ResultCode& w) { return hook(w); };
        driver->onUnitInfo = [&](_SG_UnitInfo*, SG_ResultCode& w) { return hook(w); };

        Click<WSI::SynchronousDelivery>(next);  // the first click, at once: the handler runs and returns
        QApplication::processEvents();           // what the window system held back meanwhile

        EXPECT_EQ(busyAnswers, 3);
        EXPECT_GT(timerShotsDuringWait, 0) << "the timer never ran during the wait; shots " << timerShots;
        EXPECT_EQ(releasesDuringWait, 1) << "the second click reached the window during the wait";
        EXPECT_EQ(closedDuringWait, 0u) << "the driver closed objects during the wait";
        EXPECT_EQ(counter.releases, 2) << "the second click never arrived";
        EXPECT_EQ(Shown(), c.next(form));
        EXPECT_TRUE(boxes.Boxes().empty()) << boxes.Boxes()[0].text;
        form->windowHandle()->removeEventFilter(&counter);
        TearDown();
        boxes.Clear();
    }
}
