// The pump between two attempts of a driver call on the main thread keeps the windows painted
// and serves timers and posted work, but discards the user's clicks and keys: they do not come
// back after the call either.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QWidget>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include "wizard/calibrator/drivercall.h"

TEST(DriverPump, UserInputIsDiscardedNotDeliveredAfterTheCall) {
    QWidget w;
    w.resize(200, 100);
    auto* button = new QPushButton(QStringLiteral("Далее >"), &w);
    button->setGeometry(10, 10, 100, 30);
    w.show();
    w.activateWindow();
    QApplication::processEvents();
    QWindow* window = w.windowHandle();
    ASSERT_TRUE(window);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    bool posted = false;
    QMetaObject::invokeMethod(&w, [&] { posted = true; }, Qt::QueuedConnection);

    // A click on the button and a key press, queued by the window system before the pump runs.
    const QPointF at(60, 25);
    using WSI = QWindowSystemInterface;
    WSI::handleMouseEvent<WSI::AsynchronousDelivery>(window, at, window->mapToGlobal(at.toPoint()), Qt::LeftButton,
                                                     Qt::LeftButton, QEvent::MouseButtonPress);
    WSI::handleMouseEvent<WSI::AsynchronousDelivery>(window, at, window->mapToGlobal(at.toPoint()), Qt::NoButton,
                                                     Qt::LeftButton, QEvent::MouseButtonRelease);
    button->setFocus();
    int keys = 0;
    struct KeyCounter : QObject {
        int* n;
        explicit KeyCounter(int* c) : n(c) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::KeyPress) ++*n;
            return false;
        }
    } counter(&keys);
    button->installEventFilter(&counter);
    WSI::handleKeyEvent<WSI::AsynchronousDelivery>(window, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));

    GetDriverTiming().Pump();  // the default timing of the retry rule
    EXPECT_TRUE(posted);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(keys, 0);

    QApplication::processEvents();  // the next unrestricted pass, after the call
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(keys, 0);

    // Input made afterwards works as always.
    WSI::handleMouseEvent<WSI::AsynchronousDelivery>(window, at, window->mapToGlobal(at.toPoint()), Qt::LeftButton,
                                                     Qt::LeftButton, QEvent::MouseButtonPress);
    WSI::handleMouseEvent<WSI::AsynchronousDelivery>(window, at, window->mapToGlobal(at.toPoint()), Qt::NoButton,
                                                     Qt::LeftButton, QEvent::MouseButtonRelease);
    QApplication::processEvents();
    EXPECT_EQ(clicks, 1);
}
