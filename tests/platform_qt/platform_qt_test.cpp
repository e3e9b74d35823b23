/*
 * Tests the Qt platform layer. A worker thread hands calls to the GUI thread, where they run in
 * order and any exception comes back to the worker. A message box raised on a worker goes through
 * the message box service and is shown on the GUI thread. The widget helpers report only changes
 * the user makes, and a guarded exit handler turns a thrown Exception into an error box. While a
 * worker waits on its calls, the main thread keeps the event loop running with PumpUntil.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <atomic>
#include <thread>

#include "platform/exception.h"
#include "platform/qt/events.h"
#include "platform/qt/guithread.h"
#include "platform/qt/messagebox.h"

using namespace platform_qt;

namespace {
// Runs the event loop until `done`, or until a watchdog of 60 s (real time) catches a hang.
template <typename F>
void PumpUntil(F done) {
    // qWaitFor keeps processing events while it polls `done`. Its boolean result is dropped, so a
    // timeout shows up only through the test's own expectations.
    QTest::qWaitFor(done, 60000);
}
}  // namespace

TEST(GuiThread, WorkerCallsRunOnTheGuiThreadInOrder) {
    std::vector<int> order;
    std::atomic<bool> finished{false};
    int answer = 0;
    std::thread worker([&] {
        EXPECT_FALSE(IsGuiThread());
        // The posts do not wait. `order` is touched only inside GUI-thread calls, so it needs no
        // lock.
        for (int i = 0; i < 5; ++i) PostToGui([&order, i] { order.push_back(i); });
        CallOnGui([&] {
            EXPECT_TRUE(IsGuiThread());
            answer = static_cast<int>(order.size());
        });
        try {
            // The exception thrown on the GUI thread is caught here on the worker with its Message
            // intact.
            CallOnGui([] { throw Exception("carried back"); });
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message, "carried back");
        }
        finished = true;
    });
    // Without this pump, the worker's CallOnGui would wait forever for the GUI thread.
    PumpUntil([&] { return finished.load(); });
    worker.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(answer, 5);  // queued posts ran before the call that followed them
}

TEST(MessageBoxes, AWorkersBoxIsShownOnTheGuiThreadWithTheTitle) {
    ScriptedMessageBoxes boxes;
    SetMessageBoxService(&boxes);
    boxes.Answer(IDCANCEL);
    std::atomic<int> result{0};
    std::thread worker([&] { result = MessageBox("Подайте сигнал", MB_OKCANCEL | MB_ICONWARNING); });
    // The loop ends when the worker stores a nonzero answer. Zero means the box has not returned
    // yet.
    PumpUntil([&] { return result.load() != 0; });
    worker.join();
    // The service is reset before any ASSERT can return early and leave a pointer to the local
    // `boxes` installed.
    SetMessageBoxService(nullptr);
    EXPECT_EQ(result.load(), IDCANCEL);
    auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].onGuiThread);
    EXPECT_EQ(shown[0].caption, "Мастер поверки ТЛ3.14К");
    EXPECT_EQ(shown[0].flags, MB_OKCANCEL | MB_ICONWARNING);
}

TEST(Events, ChangeEventsFireOnlyForTheUsersChanges) {
    QComboBox combo;
    combo.addItems({"Первичная", "Периодическая"});
    int changes = 0;
    OnUserChange(&combo, [&] { ++changes; });
    // A change made by code must not reach the handler.
    combo.setCurrentIndex(1);  // code
    EXPECT_EQ(changes, 0);
    // The combo box is shown and focused so that it takes the key as a user's input would.
    combo.show();
    combo.setFocus();
    QTest::keyClick(&combo, Qt::Key_Up);  // user
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(combo.currentIndex(), 0);
}

TEST(Events, ExitHookAndGuardedHandlers) {
    ScriptedMessageBoxes boxes;
    SetMessageBoxService(&boxes);
    QWidget w;
    auto* a = new QLineEdit(&w);
    auto* b = new QLineEdit(&w);
    int exits = 0;
    // The handler throws. The guard around it must catch the Exception and show its message as a
    // box.
    OnExit(a, [&] {
        ++exits;
        throw Exception("Неверное значение");
    });
    w.show();
    // An active window and processEvents after each focus change are needed for `a` to get its
    // focus-out, which fires the exit hook.
    QApplication::setActiveWindow(&w);
    a->setFocus();
    QApplication::processEvents();
    b->setFocus();
    QApplication::processEvents();
    SetMessageBoxService(nullptr);
    EXPECT_EQ(exits, 1);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "Неверное значение");
    // Masking with 0xF0 keeps only the icon part of the flags.
    EXPECT_EQ(boxes.Boxes()[0].flags & 0xF0, MB_ICONERROR);
}
