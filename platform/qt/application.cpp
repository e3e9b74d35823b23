#include "platform/qt/application.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <clocale>
#include <memory>

#include "platform/clock.h"
#include "platform/qt/messagebox.h"
#include "platform/shell.h"

namespace platform_qt {
namespace {

// How long the desktop's launcher is watched. One still running then has started the program
// for the file and waits for it (the generic launcher does), so the file counts as opened.
constexpr uint64_t LauncherWatchMs = 10000;
// How often the watch looks at the clock.
constexpr int LauncherWatchTickMs = 50;

QUrl UrlOf(const std::string& target) {
    QString t = QString::fromStdString(target);
    return t.contains(QStringLiteral("://")) ? QUrl(t) : QUrl::fromLocalFile(t);
}

// One launcher's answer, given once: at its exit or when the watch ends.
struct LauncherWatch {
    LauncherWatch(std::function<void(bool)> done, QTimer* timer) : Done(std::move(done)), Timer(timer) {}
    void Answer(bool opened) {
        Timer->stop();
        if (!Done) return;
        auto done = std::move(Done);
        Done = nullptr;
        done(opened);
    }
    std::function<void(bool)> Done;
    QTimer* Timer;
};

class QtShellOpener : public platform::ShellOpener {
public:
    bool Open(const std::string& target) override { return QDesktopServices::openUrl(UrlOf(target)); }

    // The desktop's launcher (xdg-open, as the desktop services start it: the address as its one
    // argument, no shell) is run here, so its exit status is seen. Without one the desktop
    // services choose as they do for Open.
    void OpenWatched(const std::string& target, std::function<void(bool)> done) override {
        const QString launcher = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        if (launcher.isEmpty()) {
            done(Open(target));
            return;
        }
        // The launcher's process and its watch live until the launcher ends, also after the
        // answer was given: a launcher still running is never stopped (the wizard may end first).
        auto* process = new QProcess;
        auto watch = std::make_shared<LauncherWatch>(std::move(done), new QTimer(process));
        const uint64_t deadline = platform::TickCount() + LauncherWatchMs;
        QObject::connect(watch->Timer, &QTimer::timeout, process, [watch, deadline] {
            if (platform::TickCount() >= deadline) watch->Answer(true);
        });
        QObject::connect(process, &QProcess::finished, process, [watch, process](int code, QProcess::ExitStatus status) {
            watch->Answer(status == QProcess::NormalExit && code == 0);
            process->deleteLater();
        });
        QObject::connect(process, &QProcess::errorOccurred, process, [watch, process](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart) return;
            watch->Answer(false);
            process->deleteLater();
        });
        process->setProgram(launcher);
        process->setArguments({UrlOf(target).toString(QUrl::FullyEncoded)});
        process->setStandardInputFile(QProcess::nullDevice());
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        watch->Timer->start(LauncherWatchTickMs);
        process->start();
    }
};

}  // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    // Number conversions never follow the process locale.
    std::setlocale(LC_NUMERIC, "C");
}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowException(e.what());
    } catch (...) {
        ShowException("Unknown exception");
    }
    return false;
}

void InstallQtShellOpener() {
    static QtShellOpener opener;
    platform::SetShellOpener(&opener);
}

}  // namespace platform_qt
