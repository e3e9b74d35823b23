#pragma once
#include <QCoreApplication>
#include <chrono>
#include <functional>

#include "platform/qt/messagebox.h"

// The application object the main-thread hand-off needs; made once, on the test's main thread.
inline QCoreApplication& TestApp() {
    static int argc = 1;
    static char name[] = "recorder_comm_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Runs the main thread's event loop until `done` holds; false when the watchdog ran out.
inline bool PumpUntil(const std::function<bool()>& done, int watchdogMs = 10000) {
    TestApp();
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(watchdogMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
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
