#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "tests/wizard/testdir.h"
#include "wizard/trace/tracelog.h"

namespace {

struct Packet {
    uint16_t id;
    uint16_t command;
    uint16_t param;
    std::string data;
};

// A viewer that can be present or absent and answers each packet as told.
class FakeViewer : public TraceTransport {
public:
    bool present = true;
    std::deque<bool> answers;  // next answers; true when empty
    int lookups = 0;
    std::vector<Packet> packets;

    intptr_t FindWindow() override {
        ++lookups;
        return present ? 42 : 0;
    }
    bool SendCopyData(intptr_t window, uint16_t id, uint32_t dwData, const void* data, uint32_t size) override {
        EXPECT_EQ(window, 42);
        bool ok = true;
        if (!answers.empty()) {
            ok = answers.front();
            answers.pop_front();
        }
        packets.push_back({id, static_cast<uint16_t>(dwData & 0xFFFF), static_cast<uint16_t>(dwData >> 16),
                           std::string(static_cast<const char*>(data ? data : ""), data ? size : 0)});
        return ok;
    }
    void ReleaseWindow(intptr_t) override {}

    // The packets in a compact form: "7:name\0", "1:text\0", "4/1", "3:<4 bytes>".
    std::vector<std::string> Lines() const {
        std::vector<std::string> out;
        for (auto& p : packets) {
            if (p.command == 4)
                out.push_back("4/" + std::to_string(p.param));
            else
                out.push_back(std::to_string(p.command) + ":" + p.data);
        }
        return out;
    }
};

struct UseViewer {
    FakeViewer viewer;
    TraceTransport* prev;
    UseViewer() : prev(SetTraceTransport(&viewer)) {
        DestroyLog();
        LogDepth = 0;
    }
    ~UseViewer() {
        DestroyLog();
        LogDepth = 0;
        SetTraceTransport(prev);
    }
};

std::string Z(const std::string& s) { return s + std::string(1, '\0'); }

}  // namespace

TEST(TraceLog, SenderIdIsModbusCrcOfTheName) {
    EXPECT_EQ(SenderId("123456789"), 0x4B37);
    EXPECT_EQ(SenderId(nullptr), 0);
    std::string a = "abc", b = "abc";
    EXPECT_EQ(SenderId(a.c_str()), SenderId(b.c_str()));
}

TEST(TraceLog, HelloCarriesTheNameInWindows1251AndGoodbyeComesOnce) {
    UseViewer u;
    CreateLog("Мастер поверки ТЛ3.14К");
    ASSERT_NE(Log, nullptr);
    CreateLog("другое имя");  // keeps the first log
    DestroyLog();
    EXPECT_EQ(Log, nullptr);
    std::string name = "\xCC\xE0\xF1\xF2\xE5\xF0 \xEF\xEE\xE2\xE5\xF0\xEA\xE8 \xD2\xCB" "3.14\xCA";
    ASSERT_EQ(u.viewer.Lines(), (std::vector<std::string>{"7:" + Z(name), "8:"}));
    for (auto& p : u.viewer.packets) EXPECT_EQ(p.id, SenderId(name.c_str()));
    // After DestroyLog nothing is sent.
    LogFuncEnter("f");
    LogFuncExit();
    EXPECT_EQ(u.viewer.packets.size(), 2u);
}

TEST(TraceLog, EntryAndExitLinesAndTheDepthAfterAnException) {
    UseViewer u;
    CreateLog("T");
    u.viewer.packets.clear();
    try {
        AutoFunc outer("time_optimization");
        {
            AutoFunc inner("Command_stop");
            LogLine(true, "Min=", 5, ",Sec=", 7);
            throw std::runtime_error("x");
        }
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(LogDepth, 0);
    std::vector<std::string> want = {
        // depth 0 entry
        "4/1", "1:" + Z("func "), "1:" + Z("time_optimization"), "1:" + Z("(){"), "4/5",
        // depth 1 entry: one indent
        "4/1", "1:" + Z("  "), "4/1", "1:" + Z("func "), "1:" + Z("Command_stop"), "1:" + Z("(){"), "4/5",
        // value line at depth 2
        "4/1", "1:" + Z("  "), "4/1", "1:" + Z("  "), "4/1", "1:" + Z("Min="), "3:" + std::string("\x05\0\0\0", 4),
        "1:" + Z(",Sec="), "3:" + std::string("\x07\0\0\0", 4), "4/5",
        // exits at the depth of their entries
        "4/1", "1:" + Z("  "), "4/1", "1:" + Z("}"), "4/5",
        "4/1", "1:" + Z("}"), "4/5",
    };
    EXPECT_EQ(u.viewer.Lines(), want);
}

TEST(TraceLog, NumbersAreSignedLittleEndian) {
    UseViewer u;
    CreateLog("T");
    u.viewer.packets.clear();
    Log->Number(-2);
    Log->Number(0x01020304);
    EXPECT_EQ(u.viewer.Lines(), (std::vector<std::string>{"3:" + std::string("\xFE\xFF\xFF\xFF", 4), "3:" + std::string("\x04\x03\x02\x01", 4)}));
}

TEST(TraceLog, NoViewerMeansNoPacketsAndOneLookupPerLine) {
    UseViewer u;
    u.viewer.present = false;
    CreateLog("T");
    int before = u.viewer.lookups;
    Log->Control(1).Text("a").Control(5);
    Log->Control(1).Text("b").Number(2).Control(5);
    EXPECT_EQ(u.viewer.lookups - before, 2);
    EXPECT_TRUE(u.viewer.packets.empty());
}

// The viewer gets whole lines only: one that appears in the middle of a line, or refuses a piece,
// gets nothing more of that line; the next line is sent whole, after a hello.
TEST(TraceLog, AViewerThatAppearsOrRefusesGetsOnlyWholeLines) {
    UseViewer u;
    u.viewer.present = false;
    CreateLog("T");
    Log->Control(1);
    u.viewer.present = true;  // started mid-line
    Log->Text("rest").Control(5);
    Log->Control(1).Text("next").Control(5);
    // Refuses a piece: forgotten, the rest of the line dropped, the next line greets it again.
    u.viewer.answers = {true, false};
    Log->Control(1).Text("lost").Text("tail").Number(7).Control(5);
    Log->Control(1).Text("again").Control(5);
    EXPECT_EQ(u.viewer.Lines(), (std::vector<std::string>{"7:" + Z("T"), "4/1", "1:" + Z("next"), "4/5", "4/1",
                                                          "1:" + Z("lost"), "7:" + Z("T"), "4/1", "1:" + Z("again"),
                                                          "4/5"}));
}

TEST(TraceLog, AViewerFoundOnlyAtGoodbyeGetsHelloThenGoodbye) {
    UseViewer u;
    u.viewer.present = false;
    CreateLog("T");
    u.viewer.present = true;
    DestroyLog();
    EXPECT_EQ(u.viewer.Lines(), (std::vector<std::string>{"7:" + Z("T"), "8:"}));
}

TEST(TraceLog, LongNamesAreCutTo127) {
    UseViewer u;
    std::string longName(200, 'n');
    CreateLog(longName);
    std::string cut(127, 'n');
    ASSERT_FALSE(u.viewer.packets.empty());
    EXPECT_EQ(u.viewer.packets[0].data, Z(cut));
    EXPECT_EQ(u.viewer.packets[0].id, SenderId(cut.c_str()));
}

namespace {

// A private runtime folder of the test's own (mode 0700) as XDG_RUNTIME_DIR while it lives.
struct ScratchRuntimeDir {
    TempDir dir;
    ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path};
    const std::string& path = dir.path;
};

// Waits until `done` holds; false when the watchdog (real time, 60 s) ran out. It only catches a
// hang: a program started meanwhile gets there however slowly a loaded machine starts it.
bool WaitUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        usleep(20000);
    }
    return true;
}

// Waits for a viewer started meanwhile to listen on its socket.
bool ViewerListening() {
    const std::string sock = DebugConsolePath(false);
    return WaitUntil([&] {
        struct stat st {};
        return stat(sock.c_str(), &st) == 0;
    });
}

}  // namespace

TEST(TraceLog, ReachesTheRealViewerOverItsPrivateSocket) {
    const ScratchRuntimeDir scratch;
    const std::string& dir = scratch.path;
    const char* out = std::getenv("TLV_OUT_DIR");
    ASSERT_NE(out, nullptr);
    std::string log = dir + "/viewer.txt";
    std::string cmd = std::string(out) + "/debugconsole --once > " + log + " 2>/dev/null &";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ASSERT_EQ(DebugConsolePath(false), dir + "/DebugConsole");
    ASSERT_TRUE(ViewerListening());
    DestroyLog();
    LogDepth = 0;
    CreateLog("Мастер");
    {
        AutoFunc f("TForm1::FormCreate");
        LogLine(true, "N=", 12);
    }
    DestroyLog();
    std::string text;
    WaitUntil([&] { return (text = ReadFile(log)).find("disconnected") != std::string::npos; });
    EXPECT_EQ(text, "[Мастер] connected\nfunc TForm1::FormCreate(){\n  N=12\n}\n[Мастер] disconnected\n");
    // A folder open to others is refused: no viewer is looked for there.
    chmod(dir.c_str(), 0755);
    EXPECT_EQ(DebugConsolePath(false), "");
}

namespace {

// Fails the run instead of letting a blocked trace call hang it.
class Watchdog {
public:
    explicit Watchdog(std::function<void()> onFire = {}) : onFire_(std::move(onFire)), thread_([this] { Run(); }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> l(m_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    void Run() {
        std::unique_lock<std::mutex> l(m_);
        if (cv_.wait_for(l, std::chrono::seconds(60), [this] { return done_; })) return;
        std::fprintf(stderr, "trace calls still blocked by the viewer after 60 s\n");
        if (onFire_) onFire_();
        std::_Exit(1);
    }
    std::function<void()> onFire_;
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

// The socket transport with a fake clock: the time it reads is the waiting it asked for. Each
// fixture has a time line of its own, far beyond the ones of earlier tests in the process.
struct UseSocketTransport {
    static uint64_t NextTimeLine() {
        static uint64_t n = 0;
        return ++n * 1000000000ull;
    }
    platform::FakeClock clock{NextTimeLine()};
    platform::ScopedClock useClock{&clock};
    TraceTransport* prev = SetTraceTransport(nullptr);
    UseSocketTransport() {
        DestroyLog();
        LogDepth = 0;
    }
    ~UseSocketTransport() {
        DestroyLog();
        SetTraceTransport(prev);
    }
};

sockaddr_un ViewerAddress() {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, DebugConsolePath(false).c_str(), sizeof addr.sun_path - 1);
    return addr;
}

// Accepts every connection waiting in the queue and closes it; returns how many there were.
int DrainQueue(int listener) {
    int n = 0;
    for (int c; (c = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0; ++n) close(c);
    return n;
}

void TraceLines(const char* text, int count) {
    for (int i = 0; i < count; ++i) LogLine(false, text, i);
}

}  // namespace

// A viewer that takes connections into its queue but never accepts them, and one whose queue is
// already full: no trace call blocks, the first costs at most one acknowledgement wait, and the
// viewer is looked up again only once the rest time has passed.
TEST(TraceLog, AViewerThatDoesNotAnswerCostsOneBoundedWaitAndIsLookedUpAgainLater) {
    struct Case {
        const char* name;
        int backlog;
        int fill;             // connections that fill the queue before the wizard starts
        int firstConnects;    // the wizard's connections that reach the queue
        uint64_t firstWait;   // the waiting asked of the clock
    } cases[] = {
        {"listens but never accepts", 16, 0, 1, kTraceViewerAckMs},
        {"its listen queue is full", 0, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchRuntimeDir dir;
        UseSocketTransport use;
        int ls = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr = ViewerAddress();
        ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(listen(ls, c.backlog), 0);
        std::vector<int> fillers;
        for (int i = 0; i < c.fill; ++i) {
            fillers.push_back(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
            ASSERT_EQ(connect(fillers.back(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        }
        Watchdog watchdog;
        uint64_t t0 = use.clock.NowMs();
        CreateLog("T");
        TraceLines("stopped ", 40);
        EXPECT_EQ(use.clock.NowMs() - t0, c.firstWait);
        EXPECT_EQ(DrainQueue(ls), c.fill + c.firstConnects);
        // The queue has room again, but within the rest time the viewer is not looked for.
        TraceLines("resting ", 40);
        DestroyLog();
        EXPECT_EQ(use.clock.NowMs() - t0, c.firstWait);
        EXPECT_EQ(DrainQueue(ls), 0);
        // After it the next piece looks it up again (and waits once more for an answer).
        use.clock.Advance(kTraceViewerRetryMs);
        uint64_t t1 = use.clock.NowMs();
        CreateLog("T");
        TraceLines("later ", 40);
        DestroyLog();
        EXPECT_EQ(use.clock.NowMs() - t1, kTraceViewerAckMs);
        EXPECT_EQ(DrainQueue(ls), 1);
        for (int f : fillers) close(f);
        close(ls);
    }
}

// The viewer as a user stops it: debugconsole, connected and answering, then SIGSTOPped in the
// middle of the wizard's tracing, and continued later; it gets whole lines only.
TEST(TraceLog, AStoppedDebugConsoleDoesNotHoldUpTheWizardAndGetsLinesAgainOnceContinued) {
    const char* out = std::getenv("TLV_OUT_DIR");
    ASSERT_NE(out, nullptr);
    ScratchRuntimeDir dir;
    UseSocketTransport use;
    std::string log = dir.path + "/viewer.txt";
    std::string viewer = std::string(out) + "/debugconsole";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null = open("/dev/null", O_WRONLY);
        dup2(fd, 1);
        dup2(null, 2);
        execl(viewer.c_str(), viewer.c_str(), "--once", static_cast<char*>(nullptr));
        _exit(127);
    }
    auto endViewer = [pid] {
        kill(pid, SIGCONT);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    };
    struct Reap {
        std::function<void()> f;
        ~Reap() { if (f) f(); }
    } reap{endViewer};
    Watchdog watchdog(endViewer);
    auto output = [&log] { return ReadFile(log); };
    ASSERT_TRUE(ViewerListening());

    CreateLog("T");
    LogLine(false, "before");
    ASSERT_EQ(output(), "[T] connected\nbefore\n");
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status));

    uint64_t t0 = use.clock.NowMs();
    TraceLines("while stopped ", 40);
    EXPECT_EQ(use.clock.NowMs() - t0, kTraceViewerAckMs);  // one wait, for the first piece

    // The rest ends in the middle of a line: the viewer gets none of it, the next line whole.
    Log->Control(1).Text("torn ");
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    use.clock.Advance(kTraceViewerRetryMs);
    Log->Text("tail").Control(5);
    LogLine(false, "after");
    DestroyLog();
    ASSERT_EQ(waitpid(pid, &status, 0), pid);  // --once: it ends at the goodbye
    reap.f = nullptr;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(output(), "[T] connected\nbefore\n[T] connected\nafter\n[T] disconnected\n");
}
