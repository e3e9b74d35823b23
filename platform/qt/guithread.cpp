/*
 * Moves work onto the thread that runs the application's event loop. PostToGui queues a call
 * without waiting, and CallOnGui blocks until its queued call has run. Guarded is the exception
 * barrier that posted calls and the event wiring share.
 */
#include "platform/qt/guithread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "platform/exception.h"
#include "platform/qt/messagebox.h"

namespace platform_qt {

bool IsGuiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

void PostToGui(std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    // Before the application exists there is no loop to queue on, so the call runs at once on the
    // caller's thread.
    if (!app) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(app, [f = std::move(fn)]() { Guarded(f); }, Qt::QueuedConnection);
}

void CallOnGui(const std::function<void()>& fn) {
    if (IsGuiThread()) {
        fn();
        return;
    }
    std::exception_ptr error;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    // Capturing locals by reference holds only because this thread waits below until the lambda
    // has set done.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&]() {
            try {
                fn();
            } catch (...) {
                error = std::current_exception();
            }
            // done is set under the lock after fn and the error capture, so the waiter never wakes
            // before error is recorded.
            std::lock_guard<std::mutex> l(m);
            done = true;
            cv.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return done; });
    if (error) std::rethrow_exception(error);
}

void Guarded(const std::function<void()>& fn) noexcept {
    try {
        fn();
    } catch (const std::exception& e) {
        try {
            ShowException(e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            ShowException("Unknown exception");
        } catch (...) {
        }
    }
}

}  // namespace platform_qt
