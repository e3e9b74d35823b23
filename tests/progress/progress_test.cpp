// The progress dialog under the offscreen platform: runs on a real worker thread under the real
// modal window; user actions are carried out on the GUI thread while the modal loop runs.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/qt/guithread.h"
#include "platform/qt/messagebox.h"
#include "tests/measurement/testutil.h"
#include "wizard/progress/progress.h"
#include "wizard/trace/tracelog.h"

using platform_qt::CallOnGui;
using platform_qt::IsGuiThread;

namespace {

// This is the message a cancelled run's Exception_ProgressContinue carries, compared in
// CancelTakesEffectAtTheNextContinue.
const char* const kCancelled = "Процесс вычислений прерван пользователем.";

// Runs `f` on the GUI thread (from the worker) and hands its result back.
template <typename F>
auto OnGui(F f) {
    // The result is default-constructed here and assigned inside the GUI call. F must therefore
    // return a default-constructible, assignable type, never void. CallOnGui waits, so the
    // reference to the local stays valid.
    decltype(f()) result{};
    CallOnGui([&] { result = f(); });
    return result;
}

// Counts the times a widget is shown and hidden.
class ShowCounter : public QObject {
public:
    // The filter is installed for the counter's lifetime and removed by the destructor.
    explicit ShowCounter(QWidget* w) : w_(w) { w_->installEventFilter(this); }
    ~ShowCounter() override { w_->removeEventFilter(this); }
    int shows = 0, hides = 0;

protected:
    // Returning false lets every event still reach the widget; the filter only counts.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Show) ++shows;
        if (e->type() == QEvent::Hide) ++hides;
        return false;
    }

private:
    QWidget* w_;
};

// A snapshot of the progress bar and label, compared field by field.
struct BarState {
    int min = 0, max = 0, pos = 0;
    std::string label;
    bool operator==(const BarState&) const = default;
};

class ProgressTest : public ::testing::Test {
protected:
    // The scripted boxes are installed before the dialog exists, and the previous service is kept
    // so TearDown can restore it.
    void SetUp() override {
        previousBoxes_ = platform_qt::SetMessageBoxService(&boxes_);
        dialog_ = std::make_unique<TProgressDialog>();
        dialog_->SetTitle("Мастер поверки ТЛ3.14К");
    }
    // The dialog is destroyed first, because its destructor may still wait for a worker while the
    // scripted service is installed.
    void TearDown() override {
        dialog_.reset();
        platform_qt::SetMessageBoxService(previousBoxes_);
    }
    TProgressDlg* Dlg() const { return static_cast<TProgressDlg*>(dialog_->GetHandle()); }
    // Reads the widgets on the GUI thread. The tests call it from the worker.
    BarState Bar() const {
        return OnGui([this] {
            return BarState{Dlg()->ProgressBar1->minimum(), Dlg()->ProgressBar1->maximum(), Dlg()->ProgressBar1->value(),
                            Dlg()->Label1->text().toStdString()};
        });
    }
    // The window manager's close command (the title bar's close button).
    bool CloseCommand() const { return Dlg()->windowHandle() ? Dlg()->windowHandle()->close() : Dlg()->close(); }

    // Records every box instead of showing it and returns the answer set with Answer.
    platform_qt::ScriptedMessageBoxes boxes_;
    platform_qt::MessageBoxService* previousBoxes_ = nullptr;
    std::unique_ptr<TProgressDialog> dialog_;
};

TEST_F(ProgressTest, WindowLayoutAndTitle) {
    TProgressDlg* d = Dlg();
    EXPECT_EQ(d->size(), QSize(385, 121));
    EXPECT_EQ(d->Label1->geometry(), QRect(8, 8, 369, 16));
    EXPECT_EQ(d->ProgressBar1->geometry(), QRect(8, 40, 369, 20));
    EXPECT_EQ(d->ProgressBar1->minimum(), 0);
    EXPECT_EQ(d->ProgressBar1->maximum(), 100);
    EXPECT_EQ(d->CancelBtn->geometry(), QRect(148, 78, 92, 30));
    EXPECT_EQ(d->CancelBtn->text().toStdString(), "Cancel");
    EXPECT_EQ(dialog_->Title(), "Мастер поверки ТЛ3.14К");
    EXPECT_EQ(d->windowTitle().toStdString(), "Мастер поверки ТЛ3.14К");
}

// With no handler given and none stored, Execute returns without ever showing the window. Continue
// before any run does not throw.
TEST_F(ProgressTest, NoHandlerGivenAndNoneSetShowsNothing) {
    EXPECT_NO_THROW(dialog_->Continue());  // no run yet: nothing to cancel
    ShowCounter shown(Dlg());
    dialog_->Execute(nullptr, 5);
    EXPECT_EQ(shown.shows, 0);
    EXPECT_FALSE(Dlg()->isVisible());
    EXPECT_FALSE(dialog_->OnExecute());
}

// The handler runs on a worker thread, and the sender it receives is the dialog window.
TEST_F(ProgressTest, StoredHandlerRunsWithTheNewDataHandleOnTheWorker) {
    std::vector<uint32_t> first, second;
    std::vector<QObject*> senders;
    bool onGui = true;
    dialog_->SetOnExecute([&](QObject* sender, uint32_t handle) {
        first.push_back(handle);
        senders.push_back(sender);
        onGui = IsGuiThread();
    });
    dialog_->Execute(nullptr, 42);
    EXPECT_EQ(first, std::vector<uint32_t>{42});
    EXPECT_EQ(senders, std::vector<QObject*>{Dlg()});
    EXPECT_FALSE(onGui);

    // A given handler replaces the stored one and stays for later runs.
    dialog_->Execute([&](QObject*, uint32_t handle) { second.push_back(handle); }, 3);
    // A null handler reuses the one given at 3, so the value 6 lands in `second`.
    dialog_->Execute(nullptr, 6);
    EXPECT_EQ(first, std::vector<uint32_t>{42});
    EXPECT_EQ(second, (std::vector<uint32_t>{3, 6}));
}

// Even a handler that returns at once shows and hides the window once per run: two runs give two
// shows and two hides.
TEST_F(ProgressTest, HandlerThatReturnsAtOnceStillOpensAndClosesTheWindow) {
    ShowCounter shown(Dlg());
    int runs = 0;
    for (uint32_t handle : {0u, 1u}) dialog_->Execute([&](QObject*, uint32_t) { ++runs; }, handle);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(shown.shows, 2);
    EXPECT_EQ(shown.hides, 2);
    EXPECT_FALSE(Dlg()->isVisible());
}

TEST_F(ProgressTest, WindowShowsAtTheScreenCentre) {
    QRect window;
    // frameGeometry includes the window frame. The one-pixel tolerance allows for rounding when
    // sizes are odd.
    dialog_->Execute([&](QObject*, uint32_t) { window = OnGui([&] { return Dlg()->frameGeometry(); }); }, 0);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE(std::abs(window.center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(window.center().y() - screen.center().y()), 1);
}

TEST_F(ProgressTest, EscapingExceptionOfAnyTypeClosesTheWindowAndShowsNothing) {
    struct NotAnException {
        int code;
    };
    // Five kinds of thrown value, the cancellation exception among them. Each run closes its
    // window and shows no box, and the following run still works.
    const std::vector<std::pair<const char*, std::function<void()>>> throwers = {
        {"std::exception", [] { throw std::runtime_error("broken"); }},
        {"Exception", [] { throw Exception("Ошибка"); }},
        {"cancellation", [] { throw Exception_ProgressContinue(); }},
        {"int", [] { throw 7; }},
        {"plain struct", [] { throw NotAnException{3}; }},
    };
    for (const auto& [what, thrower] : throwers) {
        SCOPED_TRACE(what);
        ShowCounter shown(Dlg());
        dialog_->Execute([&](QObject*, uint32_t) { thrower(); }, 1);
        EXPECT_EQ(shown.shows, 1);
        EXPECT_FALSE(Dlg()->isVisible());
        // The process goes on and the next run works.
        bool ran = false;
        dialog_->Execute([&](QObject*, uint32_t) { ran = true; }, 2);
        EXPECT_TRUE(ran);
    }
    EXPECT_TRUE(boxes_.Boxes().empty());
}

TEST_F(ProgressTest, CancelTakesEffectAtTheNextContinue) {
    struct Press {
        const char* what;
        std::function<void(TProgressDlg*)> press;
    };
    const std::vector<Press> presses = {
        {"button", [](TProgressDlg* d) { QTest::mouseClick(d->CancelBtn, Qt::LeftButton); }},
        {"Esc", [](TProgressDlg* d) { QTest::keyClick(d->CancelBtn, Qt::Key_Escape); }},
    };
    for (const Press& p : presses) {
        SCOPED_TRACE(p.what);
        bool firstContinuePassed = false, visibleAfterPress = false, enabledAfterPress = true;
        bool visibleAfterSecondEsc = false;
        std::string message;
        // The sequence is: first Continue passes, Cancel is pressed on the GUI thread, the window
        // stays open with Cancel disabled, a second Esc changes nothing, and the next Continue
        // throws with kCancelled. The window closes only after the handler returns.
        dialog_->Execute(
            [&](QObject*, uint32_t) {
                dialog_->Continue();
                firstContinuePassed = true;
                // The lambda returns 0 only because OnGui must declare a result variable, and void
                // cannot be declared.
                OnGui([&] {
                    p.press(Dlg());
                    return 0;
                });
                visibleAfterPress = OnGui([&] { return Dlg()->isVisible(); });
                enabledAfterPress = OnGui([&] { return Dlg()->CancelBtn->isEnabled(); });
                // Esc only presses an enabled Cancel: it never closes the window.
                visibleAfterSecondEsc = OnGui([&] {
                    QTest::keyClick(Dlg()->CancelBtn, Qt::Key_Escape);
                    return Dlg()->isVisible();
                });
                // The cancellation takes effect here, at the next Continue, not at the press.
                try {
                    dialog_->Continue();
                } catch (const Exception_ProgressContinue& e) {
                    message = e.Message;
                }
            },
            0);
        EXPECT_TRUE(firstContinuePassed);
        EXPECT_TRUE(visibleAfterPress);
        EXPECT_FALSE(enabledAfterPress);
        EXPECT_TRUE(visibleAfterSecondEsc);
        EXPECT_EQ(message, kCancelled);
        EXPECT_FALSE(Dlg()->isVisible());
    }
}

// While the handler runs and Cancel is enabled, the close command returns false and the window
// stays up. The window closes once the handler returns.
TEST_F(ProgressTest, CloseCommandIsRefusedUntilCancel) {
    bool enabledWhenShown = false, closedBeforeCancel = true, visibleAfterRefusal = false;
    dialog_->Execute(
        [&](QObject*, uint32_t) {
            enabledWhenShown = OnGui([&] { return Dlg()->CancelBtn->isEnabled(); });
            closedBeforeCancel = OnGui([&] { return CloseCommand(); });
            visibleAfterRefusal = OnGui([&] { return Dlg()->isVisible(); });
        },
        0);
    EXPECT_TRUE(enabledWhenShown);
    EXPECT_FALSE(closedBeforeCancel);
    EXPECT_TRUE(visibleAfterRefusal);
    EXPECT_FALSE(Dlg()->isVisible());
}

TEST_F(ProgressTest, BeginCurrentEndFromTheWorker) {
    struct Step {
        const char* what;
        std::function<void(TProgressDialog&)> op;
        BarState expected;
    };
    // Values are truncated toward zero: 508.7 gives 508, and Begin 2.7..9.9 gives 2..9. A value
    // outside the range is checked before truncation and ignored, so 9.5 leaves 8 even though it
    // would truncate to 9, and -0.1 leaves 508. Begin sets the position to the new minimum. End
    // clears only the label.
    const std::vector<Step> steps = {
        {"Begin 0..509", [](TProgressDialog& p) { p.Begin("Ожидание", 0, 509); }, {0, 509, 0, "Ожидание"}},
        {"508.7 truncates", [](TProgressDialog& p) { p.Current(508.7); }, {0, 509, 508, "Ожидание"}},
        {"509.9 is above the range", [](TProgressDialog& p) { p.Current(509.9); }, {0, 509, 508, "Ожидание"}},
        {"510 is above the range", [](TProgressDialog& p) { p.Current(510); }, {0, 509, 508, "Ожидание"}},
        {"-0.1 is below the range", [](TProgressDialog& p) { p.Current(-0.1); }, {0, 509, 508, "Ожидание"}},
        {"509 is the maximum", [](TProgressDialog& p) { p.Current(509); }, {0, 509, 509, "Ожидание"}},
        {"0 is the minimum", [](TProgressDialog& p) { p.Current(0); }, {0, 509, 0, "Ожидание"}},
        {"Begin 2.7..9.9", [](TProgressDialog& p) { p.Begin("Шаг", 2.7, 9.9); }, {2, 9, 2, "Шаг"}},
        {"8.9 truncates", [](TProgressDialog& p) { p.Current(8.9); }, {2, 9, 8, "Шаг"}},
        {"9.5 is above the truncated maximum", [](TProgressDialog& p) { p.Current(9.5); }, {2, 9, 8, "Шаг"}},
        {"9 is the maximum", [](TProgressDialog& p) { p.Current(9); }, {2, 9, 9, "Шаг"}},
        {"2.5 truncates to the minimum", [](TProgressDialog& p) { p.Current(2.5); }, {2, 9, 2, "Шаг"}},
        {"End", [](TProgressDialog& p) { p.End(); }, {2, 9, 2, ""}},
        {"Current right after Begin uses the new range",
         [](TProgressDialog& p) {
             // Two Begins in a row. The 300 that follows is checked against 0..10 from the second
             // Begin and is ignored, so the position stays 0.
             p.Begin("a", 0, 509);
             p.Begin("b", 0, 10);
             p.Current(300);
         },
         {0, 10, 0, "b"}},
        {"and a value within it", [](TProgressDialog& p) { p.Current(7.9); }, {0, 10, 7, "b"}},
    };
    std::vector<BarState> seen;
    dialog_->Execute(
        [&](QObject*, uint32_t) {
            for (const Step& s : steps) {
                s.op(*dialog_);
                // Bar waits for the GUI thread, so the expectation is that each step's change has
                // reached the widgets by the time it reads them.
                seen.push_back(Bar());
            }
        },
        0);
    ASSERT_EQ(seen.size(), steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(steps[i].what);
        EXPECT_EQ(seen[i].min, steps[i].expected.min);
        EXPECT_EQ(seen[i].max, steps[i].expected.max);
        EXPECT_EQ(seen[i].pos, steps[i].expected.pos);
        EXPECT_EQ(seen[i].label, steps[i].expected.label);
    }
}

// 100001 Current calls are handed over in a loop, followed by a new range. The bar must end at
// 5..50 with 40, from 40.5 truncated.
TEST_F(ProgressTest, ManyChangesFromTheWorkerEndInTheLastState) {
    // Changes handed over in a tight loop without waiting: none of the later ones is lost.
    dialog_->Execute(
        [&](QObject*, uint32_t) {
            dialog_->Begin("Поиск", 0, 100000);
            for (int i = 0; i <= 100000; ++i) dialog_->Current(i);
            dialog_->Begin("Готово", 5, 50);
            dialog_->Current(40.5);
        },
        0);
    EXPECT_EQ(Dlg()->ProgressBar1->minimum(), 5);
    EXPECT_EQ(Dlg()->ProgressBar1->maximum(), 50);
    EXPECT_EQ(Dlg()->ProgressBar1->value(), 40);
    EXPECT_EQ(Dlg()->Label1->text().toStdString(), "Готово");
}

// _MessageBox from the worker goes through the scripted service. It is shown on the GUI thread
// with the dialog as owner and the dialog title as caption, and each scripted answer comes back to
// the worker.
TEST_F(ProgressTest, WorkerMessageBoxIsShownOnTheGuiThreadAboveTheWindow) {
    for (int answer : {platform_qt::IDOK, platform_qt::IDCANCEL}) {
        SCOPED_TRACE(answer);
        boxes_.Clear();
        boxes_.Answer(answer);
        int result = 0;
        dialog_->Execute(
            [&](QObject*, uint32_t) {
                result = dialog_->_MessageBox("Подайте на входы испытательный сигнал № 1",
                                              platform_qt::MB_OKCANCEL | platform_qt::MB_ICONWARNING);
            },
            0);
        EXPECT_EQ(result, answer);
        auto boxes = boxes_.Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Подайте на входы испытательный сигнал № 1");
        EXPECT_EQ(boxes[0].caption, "Мастер поверки ТЛ3.14К");
        EXPECT_EQ(boxes[0].flags, platform_qt::MB_OKCANCEL | platform_qt::MB_ICONWARNING);
        EXPECT_EQ(boxes[0].owner, Dlg());
        EXPECT_TRUE(boxes[0].onGuiThread);
    }
}

TEST_F(ProgressTest, RealMessageBoxFromTheWorkerReturnsTheButtonClicked) {
    // SetMessageBoxService returns the service it replaces, so the scripted one can be put back at
    // 534 and TearDown finds the state that SetUp left.
    platform_qt::MessageBoxService* scripted = platform_qt::SetMessageBoxService(nullptr);
    QWidget* parentOfBox = nullptr;
    // The user: waits for the box and clicks its cancel button.
    QTimer user;
    // With zero interval, the timer fires on every pass of whatever event loop runs, including the
    // modal loops of the dialog and the box. It clicks the reject-role button of the first visible
    // box and stops.
    user.setInterval(0);
    QObject::connect(&user, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible()) continue;
            parentOfBox = box->parentWidget();
            for (QAbstractButton* b : box->buttons())
                if (box->buttonRole(b) == QMessageBox::RejectRole) b->click();
            user.stop();
        }
    });
    user.start();
    int result = 0;
    dialog_->Execute(
        [&](QObject*, uint32_t) { result = dialog_->_MessageBox("Продолжить?", platform_qt::MB_OKCANCEL); }, 0);
    // The scripted service is put back before the expectations.
    platform_qt::SetMessageBoxService(scripted);
    EXPECT_EQ(result, platform_qt::IDCANCEL);
    EXPECT_EQ(parentOfBox, Dlg());
}

// The first run is cancelled and its window closed while its handler still waits at a gate.
class OverlapTest : public ProgressTest {
protected:
    // The handler presses Cancel and closes the window on the GUI thread, then blocks at the gate
    // on the worker. Execute therefore returns while the first handler is still alive.
    void StartFirstRun() {
        // The handler keeps the component as handlers do; it lives on while its destructor waits.
        TProgressDialog* component = dialog_.get();
        dialog_->Execute(
            [this, component](QObject*, uint32_t) {
                // running_ counts handlers in progress. The second run expects it to be 0.
                ++running_;
                // Set on the GUI thread: Execute may return as soon as the window has closed.
                CallOnGui([this] {
                    QTest::mouseClick(Dlg()->CancelBtn, Qt::LeftButton);
                    closedAfterCancel_ = CloseCommand();
                });
                // Blocks until Release fulfils the promise.
                gate_.wait();
                try {
                    // The run was cancelled before the gate, so this Continue throws.
                    component->Continue();
                } catch (const Exception_ProgressContinue&) {
                    firstCancelled_ = true;
                }
                firstEnded_ = true;
                --running_;
            },
            1);
    }
    void Release() { release_.set_value(); }

    // release_ is declared before gate_, so gate_'s initializer can take the promise's future.
    std::promise<void> release_;
    std::shared_future<void> gate_ = release_.get_future().share();
    std::atomic<int> running_{0};
    std::atomic<bool> firstEnded_{false};
    std::atomic<bool> firstCancelled_{false};
    bool closedAfterCancel_ = false;
};

TEST_F(OverlapTest, SecondRunWaitsForTheCancelledWorker) {
    StartFirstRun();
    EXPECT_TRUE(closedAfterCancel_);
    EXPECT_FALSE(firstEnded_);  // Execute came back while the first handler still runs

    bool waitingShown = false, waitingCancelEnabled = true, secondStartedEarly = false;
    std::atomic<bool> secondRan{false};
    bool secondSawFirstEnded = false;
    int runningInSecond = -1;
    // This fires inside the modal loop of the second Execute. It checks that the window is up with
    // Cancel disabled and that the second handler has not started, then opens the gate.
    QTimer::singleShot(0, [&] {
        waitingShown = Dlg()->isVisible();
        waitingCancelEnabled = Dlg()->CancelBtn->isEnabled();
        secondStartedEarly = secondRan;
        Release();
    });
    // The second handler must run only after the first has ended, with running_ back to 0.
    dialog_->Execute(
        [&](QObject*, uint32_t) {
            secondRan = true;
            secondSawFirstEnded = firstEnded_;
            runningInSecond = running_;
        },
        2);
    EXPECT_TRUE(waitingShown);
    EXPECT_FALSE(waitingCancelEnabled);
    EXPECT_FALSE(secondStartedEarly);
    EXPECT_TRUE(secondRan);
    EXPECT_TRUE(secondSawFirstEnded);
    EXPECT_EQ(runningInSecond, 0);
    EXPECT_TRUE(firstCancelled_);
}

TEST_F(OverlapTest, ClosingTheWaitingWindowRefusesTheSecondRun) {
    StartFirstRun();
    bool closedWaiting = false;
    // The close command on the window that waits for the first worker is accepted, and the second
    // handler never runs.
    QTimer::singleShot(0, [&] { closedWaiting = CloseCommand(); });
    bool secondRan = false;
    dialog_->Execute([&](QObject*, uint32_t) { secondRan = true; }, 2);
    EXPECT_TRUE(closedWaiting);
    EXPECT_FALSE(secondRan);
    EXPECT_FALSE(firstEnded_);

    // Destroying the component waits for the worker, serving the GUI meanwhile: the release below
    // is carried out on the GUI thread inside that wait.
    QMetaObject::invokeMethod(qApp, [this] { Release(); }, Qt::QueuedConnection);
    // The queued Release can run only inside the destructor's wait, so the first handler ends
    // during reset and sees its cancellation.
    dialog_.reset();
    EXPECT_TRUE(firstEnded_);
    EXPECT_TRUE(firstCancelled_);
}

// Replaces the program exit with a recorder that stores the code, whether it ran on the GUI
// thread, and whether the worker had ended by then.
class QuitTest : public ProgressTest {
protected:
    struct ExitCall {
        int code;
        bool onGui;
        bool workerEnded;
    };
    void SetUp() override {
        ProgressTest::SetUp();
        // SetProgramExit returns the previous exit, which TearDown restores before the base
        // TearDown.
        previousExit_ = SetProgramExit([this](int code) { exits_.push_back({code, IsGuiThread(), workerEnded_.load()}); });
    }
    void TearDown() override {
        SetProgramExit(previousExit_);
        ProgressTest::TearDown();
    }
    ProgramExit previousExit_;
    std::vector<ExitCall> exits_;
    // It starts true, so a test with no worker records true.
    std::atomic<bool> workerEnded_{true};
};

// A quit request posted from the worker is taken by the worker's pump inside Current. The next
// Continue then throws. The program exit runs once, with code 0, on the GUI thread, and only after
// the handler has ended. The recorder returns, so Execute comes back with the window closed.
TEST_F(QuitTest, QuitTakenOnTheWorkerEndsTheProgramOnTheGuiThreadAfterTheWorker) {
    workerEnded_ = false;
    bool cancelled = false;
    dialog_->Execute(
        [&](QObject*, uint32_t) {
            PostQuitRequest();
            try {
                for (;;) {
                    dialog_->Current(1);  // the pump of the worker takes the request
                    dialog_->Continue();
                }
            } catch (const Exception_ProgressContinue&) {
                cancelled = true;
            }
            workerEnded_ = true;
        },
        0);
    EXPECT_TRUE(cancelled);
    ASSERT_EQ(exits_.size(), 1u);
    EXPECT_EQ(exits_[0].code, 0);
    EXPECT_TRUE(exits_[0].onGui);
    EXPECT_TRUE(exits_[0].workerEnded);
    EXPECT_FALSE(Dlg()->isVisible());
}

TEST_F(QuitTest, QuitTakenOnTheGuiThreadEndsTheProgramAtOnce) {
    PostQuitRequest();
    // On the GUI thread the pump takes the request and calls the program exit at once.
    DispatchPendingMessages();
    ASSERT_EQ(exits_.size(), 1u);
    EXPECT_EQ(exits_[0].code, 0);
    EXPECT_TRUE(exits_[0].onGui);
    // The request was taken: the next pump does nothing more.
    DispatchPendingMessages();
    // The second pump finds no request left, so the count stays 1.
    EXPECT_EQ(exits_.size(), 1u);
}

TEST(MessagePump, ProcessesPendingEventsOnTheGuiThreadOnly) {
    std::atomic<int> ran{0};
    QMetaObject::invokeMethod(qApp, [&] { ++ran; }, Qt::QueuedConnection);
    // A worker's pump must not run the GUI thread's queued lambda.
    std::thread worker([] { DispatchPendingMessages(); });
    worker.join();
    EXPECT_EQ(ran, 0);  // a worker's pump does not run the GUI thread's events
    DispatchPendingMessages();
    EXPECT_EQ(ran, 1);
}

}  // namespace

TEST_F(ProgressTest, ARunTracesOnlyWhatItsHandlerTraces) {
    mtest::TraceLines trace;
    dialog_->Execute(
        [&](QObject*, uint32_t) {
            // AutoFunc writes the opening line when constructed and the closing brace at scope
            // exit. Execute adds no lines of its own and leaves LogDepth back at 0.
            AutoFunc f("Handler");
            LogLine(true, "step");
        },
        0);
    EXPECT_EQ(trace.lines, (std::vector<std::string>{"func Handler(){", "step", "}"}));
    EXPECT_EQ(LogDepth, 0);
}
