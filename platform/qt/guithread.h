#pragma once
// Hand-off to the GUI thread: no widget is touched from a worker thread.
#include <functional>

namespace platform_qt {

// True on the thread that runs the application's event loop (or when no application exists).
bool IsGuiThread();
// Queues `fn` to run on the GUI thread, in posting order. On the GUI thread it is queued too.
void PostToGui(std::function<void()> fn);
// Runs `fn` on the GUI thread and waits for it; on the GUI thread it runs at once.
// An exception thrown by `fn` is carried back to the caller.
void CallOnGui(const std::function<void()>& fn);

// Runs a handler so that any exception escaping it is shown with the standard error display
// (ShowException) instead of leaving through the event loop.
void Guarded(const std::function<void()>& fn) noexcept;

}  // namespace platform_qt
