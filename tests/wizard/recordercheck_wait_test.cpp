// A double click on the COM page's "Далее >" while its handler waits for a slow recorder: the
// window shows the wait cursor during the check, and the clicks made meanwhile have no effect
// afterwards; the wizard stands on the recorder information page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <atomic>

#include "formfixture.h"
#include "platform/clock.h"
#include "ptysim.h"
#include "platform/qt/guithread.h"
#include "wizard/controls/combobox.h"
#include "wizard/measurement/paramsets.h"
#include "windowinput.h"

using namespace windowinput;

namespace {

// Ten times real time; records whether the wait cursor was up whenever the GUI thread waits.
struct WatchingClock : platform::Clock {
    platform::FastClock fast{10};
    std::atomic<int> guiWaits{0}, guiWaitsWithoutCursor{0};
    uint64_t NowMs() override { return fast.NowMs(); }
    platform::WallTime Now() override { return fast.Now(); }
    void SleepMs(uint64_t ms) override {
        if (platform_qt::IsGuiThread()) {
            ++guiWaits;
            if (!WaitCursorShown()) ++guiWaitsWithoutCursor;
        }
        fast.SleepMs(ms);
    }
};

struct RecorderCheckWait : FormFixture {
    WatchingClock clock;
    platform::ScopedClock scoped{&clock};
    void TearDown() override {
        ReleaseParameterSets();
        FormFixture::TearDown();
    }
};

}  // namespace

TEST_F(RecorderCheckWait, ADoubleClickDuringTheCheckHasNoEffect) {
    PtySim rec(3, {3, 3, 3});
    simrec::SimFaults slow;
    slow.Replies["find"] = {simrec::ReplyFaultKind::Delay, 3000, false};  // the recorder answers late
    rec.sim.SetFaults(slow);
    Open();
    form->resize(960, 640);
    Show(form->Frame81);
    form->show();
    QApplication::processEvents();
    form->Frame81->ComboBox1->SetText("3");
    QPushButton* next = form->Frame81->BitBtn2;
    EventCounter releases(QEvent::MouseButtonRelease);
    form->windowHandle()->installEventFilter(&releases);

    // The double click is made when the recorder takes the request, while the handler waits for
    // the answer (from the recorder's thread: the window system queues it).
    const ClickPoint at = PointOf(next);
    std::atomic<int> doubleClicks{0};
    rec.sim.SetLogListener([&](const simrec::LogEntry& e) {
        if (e.Word == "find" && doubleClicks++ == 0) Click<WSI::AsynchronousDelivery>(at, 2);
    });

    Click<WSI::SynchronousDelivery>(next);  // the first click: the handler runs and returns
    QApplication::processEvents();           // whatever the window system still holds
    rec.sim.SetLogListener(nullptr);

    EXPECT_EQ(doubleClicks, 1);
    EXPECT_EQ(Texts(), std::vector<std::string>{});
    EXPECT_EQ(Shown(), form->Frame101);
    EXPECT_EQ(releases.count, 1) << "a click made during the check reached the window";
    EXPECT_GT(clock.guiWaits, 0);
    EXPECT_EQ(clock.guiWaitsWithoutCursor, 0) << "the window waited without the wait cursor";
    EXPECT_FALSE(QGuiApplication::overrideCursor()) << "the wait cursor stayed";
    form->windowHandle()->removeEventFilter(&releases);
}
