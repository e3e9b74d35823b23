// tlverify-bench: the simulated test bench of the demo's manual road. The technician applies the
// test signal the wizard asks for ("Подайте на входы испытательный сигнал № N") by selecting it
// here and pressing "Подать сигнал"; the driver library's simulated calibrator plays it and tells
// the simulated recorder over the simulator link (TLV_SIM_LINK), so the recorder measures it.
//   --ini PATH        the wizard's settings file (default TLVerify.INI next to this program)
//   --transducer T    the clamps' type as the simulated recorder has them (default 1)
//   --above WINDOW    on X11: an X window (the wizard's) that the bench stays above where the two
//                     overlap, whichever was clicked last (the bench belongs to it, as a dialog does)
// The driver is libsgxdrv.so next to this program, always over its simulated calibrator
// (SGXDRV_SIMULATOR, "1" when unset).
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <xcb/xcb.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/exception.h"
#include "sim/bench/benchwindow.h"

namespace {

constexpr const char* kUsage =
    "usage: tlverify-bench [--ini PATH] [--transducer 1..5] [--above WINDOW] [Qt options such as -geometry]\n";

// Qt takes the X11 spellings of its window options (-geometry, -title, -icon) only on X11; elsewhere
// (Wayland, offscreen) they would stay behind as unknown options. They are handed to Qt in their
// spellings of every platform, so the bench opens wherever it is started (and is placed where
// the platform lets a window place itself).
void SpellQtWindowOptionsForEveryPlatform(int argc, char** argv) {
    static char geometry[] = "-qwindowgeometry", title[] = "-qwindowtitle", icon[] = "-qwindowicon";
    const struct {
        const char* x11;
        char* everywhere;
    } options[] = {{"geometry", geometry}, {"title", title}, {"icon", icon}};
    for (int i = 1; i + 1 < argc; ++i) {
        const char* a = argv[i];
        if (a[0] != '-') continue;
        a += a[1] == '-' ? 2 : 1;
        for (const auto& o : options)
            if (std::strcmp(a, o.x11) == 0) {
                argv[i] = o.everywhere;
                ++i;  // its value
                break;
            }
    }
}

// On X11 the window becomes one that `owner` owns (WM_TRANSIENT_FOR, set once it shows: Qt itself
// sets it for dialogs only, and a dialog would not take -geometry): a window manager keeps it
// above the owner. Nothing elsewhere.
void OwnedBy(QWidget& window, unsigned long owner) {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return;
    const auto self = static_cast<xcb_window_t>(window.winId());
    const auto other = static_cast<xcb_window_t>(owner);
    xcb_change_property(x11->connection(), XCB_PROP_MODE_REPLACE, self, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW,
                        32, 1, &other);
    xcb_flush(x11->connection());
}

std::string ProgramFolder(const char* argv0) {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    std::string p = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string(argv0);
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string(".") : p.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
    // The bench never drives a real calibrator.
    ::setenv("SGXDRV_SIMULATOR", "1", 0);
    SpellQtWindowOptionsForEveryPlatform(argc, argv);
    QApplication app(argc, argv);  // takes its own options (-geometry, -platform, ...)
    std::string ini = ProgramFolder(argv[0]) + "/TLVerify.INI";
    int transducer = 1;
    unsigned long above = 0;
    const QStringList args = QApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
        const std::string a = args[i].toStdString();
        const bool more = i + 1 < args.size();
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--ini" && more) {
            ini = args[++i].toStdString();
        } else if (a == "--above" && more) {
            bool ok = false;
            above = args[++i].toULong(&ok, 0);
            if (!ok || above == 0) {
                std::fputs(kUsage, stderr);
                return 2;
            }
        } else if (a == "--transducer" && more) {
            bool ok = false;
            transducer = args[++i].toInt(&ok);
            if (!ok || transducer < 1 || transducer > 5) {
                std::fputs(kUsage, stderr);
                return 2;
            }
        } else {
            std::fprintf(stderr, "tlverify-bench: unknown option %s\n%s", a.c_str(), kUsage);
            return 2;
        }
    }
    try {
        bench::BenchWindow window(ini, transducer);
        window.show();
        if (above) OwnedBy(window, above);
        QTimer::singleShot(0, &window, [&window] { window.OpenCalibrator(); });
        return app.exec();
    } catch (const Exception& e) {
        std::fprintf(stderr, "tlverify-bench: %s\n", e.Message.c_str());
        return 1;
    }
}
