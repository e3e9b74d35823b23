#pragma once
#include <QCoreApplication>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/qt/messagebox.h"

// The application object the main-thread hand-off needs; made once, on the test's main thread.
inline QCoreApplication& TestApp() {
    static int argc = 1;
    static char name[] = "recorder_comm_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Real-time bound of every wait of these tests for something that must happen. It only catches a
// hang: a loaded machine (two cores, sanitizers) is slower by far less than this.
constexpr int kWatchdogMs = 60000;

// Runs the main thread's event loop until `done` holds; false when the watchdog ran out.
inline bool PumpUntil(const std::function<bool()>& done, int watchdogMs = kWatchdogMs) {
    TestApp();
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(watchdogMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Waits, without the event loop, until `done` holds; false when the watchdog ran out.
inline bool WaitUntil(const std::function<bool()>& done, int watchdogMs = kWatchdogMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(watchdogMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Reads until `count` bytes are in, however many one-second read time-outs a slow line costs;
// returns the bytes read (less only when the port failed or the watchdog ran out).
template <typename Port>
int32_t ReadExactly(Port& port, uint8_t* buffer, int32_t count, int watchdogMs = kWatchdogMs) {
    int32_t total = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(watchdogMs);
    while (total < count && std::chrono::steady_clock::now() <= end) {
        int32_t n = port.Read(buffer + total, count - total);
        if (n < 0) break;
        total += n;
    }
    return total;
}

// Records the error boxes instead of showing them.
struct ScopedBoxes {
    platform_qt::ScriptedMessageBoxes boxes;
    platform_qt::MessageBoxService* prev;
    ScopedBoxes() : prev(platform_qt::SetMessageBoxService(&boxes)) {}
    ~ScopedBoxes() { platform_qt::SetMessageBoxService(prev); }
    std::vector<std::string> Texts() const {
        std::vector<std::string> t;
        for (const auto& b : boxes.Boxes()) t.push_back(b.text);
        return t;
    }
};

inline std::string CommErrorText(int code) {
    return "Ошибка при работе портом!\n        Код ошибки = " + std::to_string(code);
}
