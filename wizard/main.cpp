// TLVerify: the verification wizard's entry.
#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <csignal>
#include <cstdlib>

#include "platform/exception.h"
#include "platform/qt/application.h"
#include "platform/qt/guithread.h"
#include "platform/qt/messagebox.h"
#include "wizard/aboutbox.h"
#include "wizard/appdata.h"
#include "wizard/mainform.h"
#include "wizard/progress/progress.h"
#include "wizard/trace/tracelog.h"

namespace {
int g_signalPipe[2] = {-1, -1};
void OnTerminate(int) {
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &c, 1);
}
}  // namespace

int main(int argc, char** argv) {
    CreateLog(ApplicationTitle);
    ApplicationData.InitFromProcess();
    {
        char path[4096];
        ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
        SetSettingsFileName(SettingsFileNameFor(n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string(argv[0])));
    }
    platform_qt::Application app(argc, argv);
    SetUpApplication(app);

    // The end of the session (SIGTERM, SIGHUP) and Ctrl+C end the program wherever it is: an open
    // prompt reads as cancelled, a running worker is asked to stop, the pages are saved once.
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        for (int s : {SIGTERM, SIGHUP, SIGINT}) std::signal(s, OnTerminate);
        auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
            char buf[16];
            while (::read(g_signalPipe[0], buf, sizeof buf) > 0) {
            }
            platform_qt::Guarded([] { RequestProgramEnd(); });
        });
    }

    try {
        auto* form = new TForm1();
        OKBottomDlg = new TOKBottomDlg(form);
        SetAboutBox([] { OKBottomDlg->exec(); });
        form->FormCreate(form);
        // A quit request taken by the message pump ends the program on the main thread, after
        // the pages have saved their settings.
        SetProgramExit([](int code) {
            if (Form1) Form1->FormDestroy(Form1);
            std::exit(code);
        });
        form->show();
        app.exec();
        form->FormDestroy(form);
        delete form;
    } catch (const std::exception& e) {
        platform_qt::ShowException(e.what());
    }
    return 0;
}
