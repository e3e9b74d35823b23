// tlverify-recorder-sim: the simulated recorder on a pseudo-terminal.
// Prints the slave path as the first line of standard output, then serves the line until it is
// ended by SIGINT or SIGTERM. Options:
//   --fast K        the recorder's clock runs K times faster than real time (default 1)
//   --link PATH     also make PATH a symbolic link to the slave (e.g. /tmp/ports/COM3)
//   --serial N      the recorder's serial number (default 1234)
//   --volts V       the balanced voltage applied to the inputs (default 220 V, 50 Hz)
//   --amperes A     the balanced current applied to the inputs (default 0 A)
//   --transducer T  the current transducer type on phases A, B and C (0 none, 1..5; default 1)
//   --log           print every request and reply to standard error
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/exception.h"
#include "platform/numbers.h"
#include "sim/recorder/ptyrecorder.h"

namespace {

int g_stopPipe[2] = {-1, -1};

void OnSignal(int) {
    char c = 's';
    (void)!write(g_stopPipe[1], &c, 1);
}

[[noreturn]] void Usage(const char* why) {
    std::fprintf(stderr, "tlverify-recorder-sim: %s\nusage: tlverify-recorder-sim [--fast K] [--link PATH] [--serial N] [--volts V] [--amperes A] [--transducer T] [--log]\n", why);
    std::exit(2);
}

double Number(const char* text, const char* option) {
    auto v = platform::ParseLf(text);
    if (!v || *v < 0) Usage((std::string("bad value for ") + option).c_str());
    return *v;
}

}  // namespace

int main(int argc, char** argv) {
    simrec::SimRecorderConfig config;
    config.LogLimit = 10000;  // a long demo run keeps only its recent requests
    std::string link;
    double volts = 220.0, amperes = 0.0;
    bool log = false;
    int transducer = 1;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) Usage(("missing value for " + a).c_str());
            return argv[++i];
        };
        if (a == "--fast") {
            config.TimeScale = Number(value(), "--fast");
            if (config.TimeScale <= 0) Usage("--fast must be above 0");
        } else if (a == "--link") {
            link = value();
        } else if (a == "--serial") {
            double n = Number(value(), "--serial");
            if (n > 65535 || n != static_cast<double>(static_cast<int>(n))) Usage("--serial must be 0..65535");
            config.SerialNumber = static_cast<uint16_t>(n);
        } else if (a == "--volts") {
            volts = Number(value(), "--volts");
        } else if (a == "--amperes") {
            amperes = Number(value(), "--amperes");
        } else if (a == "--transducer") {
            double t = Number(value(), "--transducer");
            if (t > 5 || t != static_cast<double>(static_cast<int>(t))) Usage("--transducer must be 0..5");
            transducer = static_cast<int>(t);
        } else if (a == "--log") {
            log = true;
        } else {
            Usage(("unknown option " + a).c_str());
        }
    }
    for (int p = 0; p < 3; ++p)
        config.Transducers[p] = {static_cast<uint8_t>(transducer), 0, transducer ? 100001u + p : 0u, 1.0};
    try {
        simrec::SimRecorder recorder(config);
        recorder.ApplySignal(simrec::SimSignal::Balanced(volts, amperes));
        if (log) recorder.SetLogListener([](const simrec::LogEntry& e) { std::fprintf(stderr, "%s\n", e.Text().c_str()); });
        simrec::PtyRecorder pty(recorder);
        if (!link.empty()) pty.MakeLink(link);
        std::printf("%s\n", pty.SlavePath().c_str());
        std::fflush(stdout);

        if (pipe(g_stopPipe) != 0) throw Exception("pipe failed");
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
        signal(SIGPIPE, SIG_IGN);
        pty.Start();
        char c;
        while (read(g_stopPipe[0], &c, 1) < 0 && errno == EINTR) {
        }
        pty.Stop();
    } catch (const Exception& e) {
        std::fprintf(stderr, "tlverify-recorder-sim: %s\n", e.Message.c_str());
        return 1;
    }
    return 0;
}
