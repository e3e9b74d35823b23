// tlverify-recorder-sim: the simulated recorder on a pseudo-terminal.
// Prints the slave path as the first line of standard output, then serves the line until it is
// ended by SIGINT, SIGTERM or SIGHUP (its terminal window closed): each ends it at once, a late
// reply it waits to send included, and it removes its link socket and --link as it ends. --help (or -h) prints the usage (kUsage below: every option and
// fault switch) and exits; a switch or value the usage does not name is refused (exit code 2).
// When the environment variable TLV_SIM_LINK names the simulator link, the inputs follow what the
// simulated calibrator plays (see sim/link/simlink.h) instead of the fixed --volts/--amperes.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "platform/exception.h"
#include "platform/numbers.h"
#include "sim/link/simlink.h"
#include "sim/recorder/ptyrecorder.h"
#include "sim/recorder/recorderlink.h"

namespace {

// Carries a stop request from OnSignal to main's blocking read; it stays {-1, -1} until main makes
// it, just before the signal handlers are installed.
int g_stopPipe[2] = {-1, -1};

// Does nothing but write one byte, which is allowed inside a signal handler; each signal adds a
// byte, and the first one wakes main.
void OnSignal(int) {
    char c = 's';
    (void)!write(g_stopPipe[1], &c, 1);
}

// Printed to standard output by --help and to standard error after every refusal.
const char* const kUsage =
    "usage: tlverify-recorder-sim [OPTION]... [FAULT]...\n"
    "Prints the pseudo-terminal's path, then answers the recorder's requests on it until ended\n"
    "(SIGINT, SIGTERM or SIGHUP). With TLV_SIM_LINK naming the simulator link, the inputs follow\n"
    "what the simulated calibrator plays instead of --volts and --amperes.\n"
    "Options:\n"
    "  -h, --help        print this text and exit\n"
    "  --fast K          the recorder's clock runs K times faster than real time (default 1)\n"
    "  --link PATH       also make PATH a symbolic link to the pseudo-terminal\n"
    "  --serial N        the recorder's serial number, 0..65535 (default 1234)\n"
    "  --volts V         the balanced voltage at the inputs (default 220 V, 50 Hz)\n"
    "  --amperes A       the balanced current at the inputs (default 0 A)\n"
    "  --transducer T    the current transducer type of phases A, B and C, 0..5 (0 none; default 1)\n"
    "  --turns W         the turns of the bench's coil through each clamp (default by type:\n"
    "                    ИПТ300 20, ИПТ800 50, ИПТ3000 150, ИПТ5 1); --amperes stays the current\n"
    "                    the clamps see\n"
    "  --wiring SPEC     which calibrator output each input Ia,Ib,Ic,Ua,Ub,Uc gets, e.g.\n"
    "                    Ib,Ia,Ic,Ua,Ub,Uc (default Ia,Ib,Ic,Ua,Ub,Uc)\n"
    "  --log             print every request and reply to standard error\n"
    "Faults (each lasts for the whole run):\n"
    "  --fault WORD=KIND[:N]   the replies to the command WORD go wrong as KIND says (repeatable)\n"
    "      WORD: find, stop, lcnfg, rtest, clear, work, rinfo, ltime, rtime, rpnt\n"
    "      KIND: noreply    the request is taken, nothing is answered\n"
    "            late:N     the reply comes N ms late\n"
    "            short:N    only the first N bytes of the reply are sent\n"
    "            long:N     N extra bytes 0x55 follow the reply\n"
    "            start      the reply's first byte is changed (a block's 0x7E becomes 0x7F)\n"
    "            crc        the reply's last byte (a block's CRC low byte) is inverted\n"
    "            swapcrc    the reply's last two bytes are swapped\n"
    "            n          a one-byte acknowledgement is 'N' in place of 'Y' (the command\n"
    "                       still takes effect)\n"
    "  --password              \"find\" reports a password set\n"
    "  --selftest M,D,P,L      \"rtest\" reports these four fault masks (memory, device, program,\n"
    "                          MicroLAN), each 0..255\n"
    "  --ignore-config         \"lcnfg\" is acknowledged but the configuration is not stored\n"
    "  --ignore-time           \"ltime\" is acknowledged but the clock keeps running\n"
    "  --time-shift S          \"ltime\" sets the clock S seconds later than asked (-86400..86400)\n"
    "  --minute-index stall|skip\n"
    "                          \"rinfo\" keeps reporting the minute index of the last \"work\"\n"
    "                          (stall), or one advancing by two a minute (skip)\n"
    "  --daycount N            \"rinfo\" reports this day count, 0..255\n"
    "  --patch WORD:OFFSET=BYTE\n"
    "                          byte OFFSET of the reply to WORD (of the 254 data bytes for \"rpnt\")\n"
    "                          becomes BYTE (0..255), e.g. rtime:0=0 (weekday 0) or rinfo:38=0xAA\n"
    "                          (invalid BCD); OFFSET lies within that reply; repeatable\n"
    "  --flags-error N         the error flags (0..65535) of every minute record\n"
    "  --flags-incorrect N     the reliability flags (0..65535) of every minute record\n"
    "  --rasm N                Rasm_I_P of every phase of every minute record (0..65535)\n"
    "  --missing-events MASK   the events of these phases are lost, 0..7 (bit 0 A, bit 1 B, bit 2 C)\n"
    "  --phase-code-3          the events of phase A carry the phase code 3\n";

[[noreturn]] void Usage(const char* why) {
    // Exit code 2 marks a bad command line; as Usage never returns, callers need no value after
    // calling it.
    std::fprintf(stderr, "tlverify-recorder-sim: %s\n%s", why, kUsage);
    std::exit(2);
}

// Refuses text ParseLf cannot read and any negative value, so callers only check their upper
// bounds or zero.
double Number(const char* text, const char* option) {
    auto v = platform::ParseLf(text);
    if (!v || *v < 0) Usage((std::string("bad value for ") + option).c_str());
    return *v;
}

// A whole number within min..max (decimal, or hexadecimal with "0x").
long long Integer(const std::string& text, long long min, long long max, const std::string& option) {
    auto v = platform::ParseInteger(text);
    // The option's name goes into the message, e.g. "bad value for --daycount" for 256.
    if (!v || *v < min || *v > max) Usage(("bad value for " + option).c_str());
    return *v;
}

// The recorder's command words and the length of each one's reply (of the data bytes for "rpnt").
constexpr std::pair<const char*, size_t> kWordReplies[] = {
    {"find", 3}, {"stop", 1}, {"lcnfg", 1}, {"rtest", 4}, {"clear", 1},
    {"work", 1}, {"rinfo", 48}, {"ltime", 1}, {"rtime", 7}, {"rpnt", 254},
};

// The reply length of a command word; a word that is none is refused.
size_t ReplyLength(const std::string& word, const char* option) {
    // A linear search of the ten words; "rinfo" gives 48, and the Usage call after the loop exits,
    // so nothing is returned after it.
    for (const auto& [w, length] : kWordReplies)
        if (word == w) return length;
    Usage((std::string("unknown command word ") + word + " for " + option).c_str());
}

// WORD=KIND[:N] of --fault.
void AddReplyFault(simrec::SimFaults& faults, const std::string& spec) {
    const size_t eq = spec.find('=');
    // eq == 0 refuses an empty word such as "=noreply".
    if (eq == std::string::npos || eq == 0) Usage("--fault needs WORD=KIND[:N]");
    const std::string word = spec.substr(0, eq);
    // Called only to refuse an unknown word; the length is not needed here.
    ReplyLength(word, "--fault");
    std::string kind = spec.substr(eq + 1);
    std::optional<uint32_t> value;
    // Everything after the first colon is N, 0..600000 for every kind: "late:250" leaves kind
    // "late" and N 250.
    if (const size_t colon = kind.find(':'); colon != std::string::npos) {
        value = static_cast<uint32_t>(Integer(kind.substr(colon + 1), 0, 600000, "--fault"));
        kind.resize(colon);
    }
    using K = simrec::ReplyFaultKind;
    static const struct {
        const char* name;
        K kind;
        bool number;  // KIND:N
    } kinds[] = {
        {"noreply", K::NoReply, false}, {"late", K::Delay, true},    {"short", K::Truncate, true},
        {"long", K::Extra, true},       {"start", K::WrongStart, false}, {"crc", K::BadCrc, false},
        {"swapcrc", K::SwapCrc, false}, {"n", K::AnswerN, false},
    };
    for (const auto& k : kinds)
        if (kind == k.name) {
            // A kind with a number needs :N and the others refuse one: "late" alone and "crc:3"
            // both end here.
            if (k.number != value.has_value())
                Usage(("fault kind " + kind + (k.number ? " needs :N" : " takes no :N")).c_str());
            // Keyed by the word, so a later --fault for the same word replaces the earlier one.
            faults.Replies[word] = simrec::ReplyFault{k.kind, value.value_or(0), false};
            return;
        }
    Usage(("unknown fault kind " + kind).c_str());
}

// WORD:OFFSET=BYTE of --patch.
void AddPatch(simrec::SimFaults& faults, const std::string& spec) {
    const size_t colon = spec.find(':'), eq = spec.find('=');
    // The colon must come before the '=' and the word must not be empty: "rtime=0:1" and ":0=1"
    // are refused.
    if (colon == std::string::npos || eq == std::string::npos || colon == 0 || eq < colon)
        Usage("--patch needs WORD:OFFSET=BYTE");
    const std::string word = spec.substr(0, colon);
    const auto length = static_cast<long long>(ReplyLength(word, "--patch"));
    // OFFSET must fall within the reply: for rinfo (48 bytes) 0..47, so rinfo:38=0xAA sets byte 38
    // to 170.
    const auto offset = Integer(spec.substr(colon + 1, eq - colon - 1), 0, length - 1, "--patch");
    const auto byte = Integer(spec.substr(eq + 1), 0, 255, "--patch");
    // Patches accumulate per word, so several offsets of one reply can all be changed.
    faults.Patches[word].emplace_back(static_cast<size_t>(offset), static_cast<uint8_t>(byte));
}

}  // namespace

int main(int argc, char** argv) {
    simrec::SimRecorderConfig config;
    config.LogLimit = 10000;  // a long demo run keeps only its recent requests
    std::string link;
    double volts = 220.0, amperes = 0.0;
    bool log = false;
    simrec::SimFaults faults;
    int transducer = 1;
    double turns = 0;  // 0: the bench's coil of the transducer type
    simrec::SimWiring wiring;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument and moves i past it, so a value is never read as an option; a
        // missing one exits with code 2.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) Usage(("missing value for " + a).c_str());
            return argv[++i];
        };
        // Returns at once, so options after it are not checked.
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--fast") {
            config.TimeScale = Number(value(), "--fast");
            // Number has refused negatives, so only 0 is left to refuse here.
            if (config.TimeScale <= 0) Usage("--fast must be above 0");
        } else if (a == "--link") {
            link = value();
        } else if (a == "--serial") {
            double n = Number(value(), "--serial");
            // Refuses fractions: 12.5 differs from its truncation 12; any n up to 65535 fits an
            // int, so the cast is exact.
            if (n > 65535 || n != static_cast<double>(static_cast<int>(n))) Usage("--serial must be 0..65535");
            config.SerialNumber = static_cast<uint16_t>(n);
        } else if (a == "--volts") {
            volts = Number(value(), "--volts");
        } else if (a == "--amperes") {
            amperes = Number(value(), "--amperes");
        } else if (a == "--transducer") {
            double t = Number(value(), "--transducer");
            // The same test as --serial, with the bound 5.
            if (t > 5 || t != static_cast<double>(static_cast<int>(t))) Usage("--transducer must be 0..5");
            transducer = static_cast<int>(t);
        } else if (a == "--turns") {
            turns = Number(value(), "--turns");
            // 0 stands for the type's own coil, so an explicit 0 is refused.
            if (!(turns > 0)) Usage("--turns must be above 0");
        } else if (a == "--wiring") {
            auto w = simrec::SimWiring::Parse(value());
            if (!w) Usage("--wiring needs the six names Ia, Ib, Ic, Ua, Ub, Uc, each once, separated by commas");
            wiring = *w;
        } else if (a == "--log") {
            log = true;
        } else if (a == "--fault") {
            AddReplyFault(faults, value());
        } else if (a == "--password") {
            faults.PasswordSet = true;
        } else if (a == "--selftest") {
            std::string masks = value();
            for (int k = 0; k < 4; ++k) {
                const size_t comma = masks.find(',');
                // Each of the first three masks must be followed by a comma and the fourth must
                // not: "1,2,3" stops at the third mask, "1,2,3,4,5" at the fourth.
                if ((k < 3) != (comma != std::string::npos)) Usage("--selftest needs four masks M,D,P,L");
                faults.SelfTest[k] = static_cast<uint8_t>(Integer(masks.substr(0, comma), 0, 255, a));
                // At the fourth mask comma is npos, so the substr above took the whole rest.
                masks = k < 3 ? masks.substr(comma + 1) : std::string();
            }
        } else if (a == "--ignore-config") {
            faults.IgnoreConfig = true;
        } else if (a == "--ignore-time") {
            faults.IgnoreTimeSet = true;
        } else if (a == "--time-shift") {
            faults.TimeSetShiftSeconds = static_cast<int>(Integer(value(), -86400, 86400, a));
        } else if (a == "--minute-index") {
            const std::string mode = value();
            if (mode == "stall") faults.MinuteIndex = simrec::MinuteIndexFault::Stall;
            else if (mode == "skip") faults.MinuteIndex = simrec::MinuteIndexFault::Skip;
            else Usage("--minute-index must be stall or skip");
        } else if (a == "--daycount") {
            faults.DayCount = static_cast<uint8_t>(Integer(value(), 0, 255, a));
        } else if (a == "--patch") {
            AddPatch(faults, value());
        } else if (a == "--flags-error") {
            faults.FlagsError = static_cast<uint16_t>(Integer(value(), 0, 65535, a));
        } else if (a == "--flags-incorrect") {
            faults.FlagsIncorrect = static_cast<uint16_t>(Integer(value(), 0, 65535, a));
        } else if (a == "--rasm") {
            const auto rasm = static_cast<uint16_t>(Integer(value(), 0, 65535, a));
            // One value for all three phases.
            faults.RasmIP = std::array<uint16_t, 3>{rasm, rasm, rasm};
        } else if (a == "--missing-events") {
            faults.MissingEventPhases = static_cast<uint8_t>(Integer(value(), 0, 7, a));
        } else if (a == "--phase-code-3") {
            faults.EventPhaseCode3 = true;
        } else {
            Usage(("unknown option " + a).c_str());
        }
    }
    // Done after the loop, so --transducer and --turns work in either order; without --turns the
    // type's BenchCoilTurns value is used.
    if (turns == 0) turns = simrec::BenchCoilTurns(static_cast<uint8_t>(transducer));
    for (int p = 0; p < 3; ++p)
        config.Transducers[p] = {static_cast<uint8_t>(transducer), 0, transducer ? 100001u + p : 0u, turns};
    try {
        simrec::SimRecorder recorder(config);
        // The current is divided by the turns, so --amperes 100 with 20 turns gives 5 to the
        // signal while --amperes stays what the clamps see.
        recorder.ApplySignal(simrec::SimSignal::Balanced(volts, amperes / turns));
        recorder.SetFaults(faults);
        if (log) recorder.SetLogListener([](const simrec::LogEntry& e) { std::fprintf(stderr, "%s\n", e.Text().c_str()); });
        // Declared before the listener, so it is destroyed after it: the listener's destructor
        // joins its thread first, and no message reaches a destroyed link.
        simrec::RecorderLink calibratorLink(recorder, wiring);
        std::unique_ptr<simlink::LinkListener> listener;
        // Unset or empty leaves the fixed --volts and --amperes; a set name that gives no path
        // ends the run with code 1.
        if (const char* name = std::getenv(simlink::kLinkVariable); name && *name) {
            const std::string path = simlink::LinkSocketPath(true);
            if (path.empty()) throw Exception(std::string("TLV_SIM_LINK is not a usable link name: ") + name);
            // The handler runs on the listener's thread; a message Apply refuses is only reported.
            listener = std::make_unique<simlink::LinkListener>(path, [&calibratorLink](const std::string& text) {
                if (!calibratorLink.Apply(text)) std::fprintf(stderr, "tlverify-recorder-sim: a link message did not decode\n");
            });
        }
        simrec::PtyRecorder pty(recorder);
        if (!link.empty()) pty.MakeLink(link);
        // The path is the first line of standard output; the flush matters when standard output is
        // a pipe, where the line would otherwise sit in the buffer.
        std::printf("%s\n", pty.SlavePath().c_str());
        std::fflush(stdout);

        // Made before the handlers are installed, so OnSignal never writes to -1.
        if (pipe(g_stopPipe) != 0) throw Exception("pipe failed");
        // Zero-initialised: an empty mask and no flags, so SA_RESTART is not set and the read
        // below can end with EINTR, which it retries.
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
        // Ignored so that a write to a closed peer returns an error instead of ending the process.
        signal(SIGPIPE, SIG_IGN);
        // Started once the handlers are in place, so a signal while serving reaches the pipe.
        pty.Start();
        char c;
        // Blocks until OnSignal writes; EINTR retries, while a byte read or any other error ends
        // the wait.
        while (read(g_stopPipe[0], &c, 1) < 0 && errno == EINTR) {
        }
        // Stops serving before the objects of this block are destroyed in reverse order.
        pty.Stop();
    } catch (const Exception& e) {
        // Exit code 1 for a failure at run time, apart from the 2 of a bad command line.
        std::fprintf(stderr, "tlverify-recorder-sim: %s\n", e.Message.c_str());
        return 1;
    }
    return 0;
}
