// The simulated recorder on a pseudo-terminal: in-process on its own thread, and as the program.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/syscall.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/recorder/ptyrecorder.h"
#include "tests/sim_recorder/simtest.h"

using namespace simtest;

namespace {

// The port side, as the wizard sets it up: raw mode.
int OpenRaw(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return fd;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

void WriteAll(int fd, const Bytes& b) { ASSERT_EQ(write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size())); }
void WriteText(int fd, const char* s) { WriteAll(fd, Bytes(s, s + std::strlen(s))); }

// Reads exactly n bytes; the poll limit only keeps a broken test from hanging.
Bytes ReadN(int fd, size_t n) {
    Bytes b;
    while (b.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) break;
        uint8_t buf[512];
        ssize_t r = read(fd, buf, std::min(sizeof buf, n - b.size()));
        if (r <= 0) break;
        b.insert(b.end(), buf, buf + r);
    }
    return b;
}

}  // namespace

TEST(SimRecorderPty, AnswersOverThePseudoTerminalAndSurvivesReopening) {
    platform::FakeClock clock(1000, Dec15(10, 0, 0));
    platform::ScopedClock scoped(&clock);
    simrec::SimRecorderConfig c;
    c.SerialNumber = 0x0102;
    simrec::SimRecorder sim(c);
    simrec::PtyRecorder pty(sim);
    pty.Start();
    int fd = OpenRaw(pty.SlavePath());
    ASSERT_GE(fd, 0);
    WriteText(fd, "find");
    EXPECT_EQ(ReadN(fd, 3), B({0x01, 0x02, 0x00}));
    WriteText(fd, "lcnfg");  // word and payload in two writes, as the wizard sends them
    WriteAll(fd, B({0x55, 0xF0, 0x4D, 0x58, 0x5E, 0x88, 0x13, 0x88, 0x01, 0x00}));
    EXPECT_EQ(ReadN(fd, 1), B({'Y'}));
    close(fd);

    fd = OpenRaw(pty.SlavePath());  // the wizard closes and reopens its port
    ASSERT_GE(fd, 0);
    WriteText(fd, "rinfo");
    Bytes info = ReadN(fd, 48);
    ASSERT_EQ(info.size(), 48u);
    EXPECT_EQ(info[14], 0x01);
    close(fd);
    pty.Stop();
    EXPECT_EQ(sim.Log().size(), 3u);
}

TEST(SimRecorderPty, LinkNamesTheSlave) {
    simrec::SimRecorder sim;
    std::string link = testing::TempDir() + "/COM7-" + std::to_string(getpid());
    {
        simrec::PtyRecorder pty(sim);
        pty.MakeLink(link);
        char target[256] = {};
        ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(std::string(target), pty.SlavePath());
    }
    EXPECT_NE(access(link.c_str(), F_OK), 0);  // removed with the recorder
}

TEST(SimRecorderProgram, PrintsTheSlavePathAndAnswers) {
    const char* out = std::getenv("TLV_OUT_DIR");
    ASSERT_NE(out, nullptr);
    std::string program = std::string(out) + "/tlverify-recorder-sim";
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(pipefd[1], 1);
        close(pipefd[0]);
        execl(program.c_str(), program.c_str(), "--serial", "4660", "--fast", "20", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipefd[1]);
    std::string line;
    char ch;
    while (read(pipefd[0], &ch, 1) == 1 && ch != '\n') line += ch;
    ASSERT_EQ(line.rfind("/dev/pts/", 0), 0u) << line;
    int fd = OpenRaw(line);
    ASSERT_GE(fd, 0);
    WriteText(fd, "find");
    EXPECT_EQ(ReadN(fd, 3), B({0x12, 0x34, 0x00}));
    WriteText(fd, "rtime");
    EXPECT_EQ(ReadN(fd, 7).size(), 7u);
    close(fd);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    close(pipefd[0]);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A closed terminal window (SIGHUP), SIGTERM and Ctrl+C (SIGINT) each end the program at once, also
// while it waits to send a late reply, and it leaves nothing in its runtime folder: neither its link
// socket nor the --link to its pseudo-terminal.
TEST(SimRecorderProgram, ATerminatingSignalEndsItAtOnceAndLeavesNoSocket) {
    const char* out = std::getenv("TLV_OUT_DIR");
    ASSERT_NE(out, nullptr);
    const std::string program = std::string(out) + "/tlverify-recorder-sim";
    struct Scratch {
        std::string path = testing::TempDir() + "/simsignal-XXXXXX";
        Scratch() { path = ::mkdtemp(path.data()) ? path : std::string(); }
        ~Scratch() {
            if (!path.empty()) std::filesystem::remove_all(path);
        }
    } runtime;  // the per-user runtime folder (mode 0700)
    ASSERT_FALSE(runtime.path.empty());
    auto entries = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(runtime.path)) names.push_back(e.path().filename());
        return names;
    };
    for (int sig : {SIGHUP, SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        int stdoutPipe[2], stderrPipe[2];
        ASSERT_EQ(pipe2(stdoutPipe, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(stderrPipe, O_CLOEXEC), 0);
        const std::string link = runtime.path + "/COM7";
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(stdoutPipe[1], 1);
            dup2(stderrPipe[1], 2);
            setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
            setenv("TLV_SIM_LINK", "recorder-link", 1);
            // Every clock reading is answered ten minutes late.
            execl(program.c_str(), program.c_str(), "--log", "--link", link.c_str(), "--fault", "rtime=late:600000",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(stdoutPipe[1]);
        close(stderrPipe[1]);
        std::string line;
        char ch;
        while (read(stdoutPipe[0], &ch, 1) == 1 && ch != '\n') line += ch;
        ASSERT_EQ(line.rfind("/dev/pts/", 0), 0u) << line;
        EXPECT_EQ(entries().size(), 2u) << "the link socket and the link to the terminal";
        const int fd = OpenRaw(line);
        ASSERT_GE(fd, 0);
        WriteText(fd, "rtime");
        // The request's log line comes before the reply's wait.
        std::string log;
        while (log.find("rtime") == std::string::npos) {
            pollfd p{stderrPipe[0], POLLIN, 0};
            ASSERT_GT(poll(&p, 1, 10000), 0) << log;  // only keeps a broken test from hanging
            char buf[256];
            const ssize_t n = read(stderrPipe[0], buf, sizeof buf);
            ASSERT_GT(n, 0) << log;
            log.append(buf, static_cast<size_t>(n));
        }
        ASSERT_EQ(kill(pid, sig), 0);
        // Its exit; the limit only keeps a program that does not end from hanging the test.
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        ASSERT_GE(pidfd, 0);
        pollfd p{pidfd, POLLIN, 0};
        const bool ended = poll(&p, 1, 30000) == 1;
        close(pidfd);
        if (!ended) kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        close(fd);
        close(stdoutPipe[0]);
        close(stderrPipe[0]);
        EXPECT_TRUE(ended) << "still running after the signal";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_EQ(entries(), std::vector<std::string>{});
        for (const auto& e : std::filesystem::directory_iterator(runtime.path)) std::filesystem::remove(e.path());
    }
}
