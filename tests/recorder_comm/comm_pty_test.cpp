// The serial component over real pseudo-terminals, with a scripted peer on the master side.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/serialtermios.h"
#include "tests/recorder_comm/testsupport.h"
#include "tests/recorder_support/scriptedpeer.h"
#include "wizard/recorder/comm.h"

using recorder_test::Bytes;
using recorder_test::ScriptedPeer;

namespace {

int CountEntries(const char* dir) {
    int n = 0;
    if (DIR* d = opendir(dir)) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// The process's threads, and how many of them are on their way out: a joined thread stays listed
// for a moment while the kernel finishes its exit, its flags (the ninth field of its stat) marked
// exiting; one that has gone meanwhile has no stat left and is not counted.
struct Threads {
    int live = 0, ending = 0;
};

Threads CountThreads() {
    constexpr unsigned long kExiting = 0x4;
    Threads t;
    DIR* d = opendir("/proc/self/task");
    if (!d) return t;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/stat");
        const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t name = stat.rfind(')');
        if (name == std::string::npos) continue;
        unsigned long flags = 0;
        if (std::sscanf(stat.c_str() + name + 1, " %*c %*d %*d %*d %*d %*d %lu", &flags) != 1) continue;
        ++((flags & kExiting) ? t.ending : t.live);
    }
    closedir(d);
    return t;
}

// The number of threads once none is ending; -1 when some thread was still ending at the watchdog.
int SettledThreads() {
    Threads t;
    return WaitUntil([&] { return (t = CountThreads()).ending == 0; }) ? t.live : -1;
}

termios LineOf(const ScriptedPeer& peer) {
    termios t{};
    EXPECT_EQ(tcgetattr(peer.MasterFd(), &t), 0);
    return t;
}

// A clock whose time stands still: a read waiting for its time-out waits until something else
// ends it. Its sleeps are real, so nothing spins. It tells when it was first asked for the time:
// a read asks only once it has begun (its purge and close marks taken), so whatever the test does
// after that reaches the read itself, however slowly the reading thread got there.
class FrozenClock : public platform::Clock {
public:
    uint64_t NowMs() override {
        asked = true;
        return 5000;
    }
    void SleepMs(uint64_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    platform::WallTime Now() override { return {}; }
    std::atomic<bool> asked{false};
};

// Real time that tells when it was asked for: a write with no time-out asks only when the line is
// full and it has to wait.
class WatchedClock : public platform::SystemClock {
public:
    uint64_t NowMs() override {
        asked = true;
        return platform::SystemClock::NowMs();
    }
    std::atomic<bool> asked{false};
};

// A real-time clock whose first reading lies far ahead of all later ones: a read that takes its
// deadline from the first reading waits, in effect, without a time-out, so it can end only on the
// bytes it waits for.
class FarDeadlineClock : public platform::SystemClock {
public:
    uint64_t NowMs() override { return first_.exchange(false) ? 100000000 : 5000; }
    bool Asked() const { return !first_; }

private:
    std::atomic<bool> first_{true};
};

struct PtyTest : ::testing::Test {
    ScopedBoxes boxes;
    ScriptedPeer peer;
    TComm comm;
    void OpenOnPeer() {
        comm.SetDeviceName(peer.DevicePath());
        comm.Open();
        ASSERT_TRUE(comm.Enabled());
    }
};

TEST_F(PtyTest, AllByteValuesPassBothWaysUnchangedWithoutEcho) {
    OpenOnPeer();
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);

    ASSERT_EQ(comm.Write(all.data(), 256), 256);
    ASSERT_TRUE(peer.WaitReceived(256));
    EXPECT_EQ(peer.Received(), all);

    peer.ClearReceived();
    peer.Send(all);
    Bytes got(256);
    EXPECT_EQ(ReadExactly(comm, got.data(), 256), 256);
    EXPECT_EQ(got, all);
    // Nothing the peer sent came back to it: an echo would have reached the peer before this mark.
    ASSERT_EQ(comm.Write("!", 1), 1);
    ASSERT_TRUE(peer.WaitReceived(1));
    EXPECT_EQ(peer.Received(), recorder_test::ToBytes("!"));
    EXPECT_EQ(comm.InQueCount(), 0);
    EXPECT_TRUE(boxes.Texts().empty());
}

TEST_F(PtyTest, ReadWaitsOneSecondForNothingAndFailsAtOnceWhenClosed) {
    platform::FakeClock clock;
    platform::ScopedClock scoped(&clock);
    uint8_t b = 0;
    uint64_t t0 = clock.NowMs();
    EXPECT_EQ(comm.Read(&b, 1), -1);
    EXPECT_EQ(comm.Write(&b, 1), -1);
    EXPECT_EQ(clock.NowMs(), t0);

    OpenOnPeer();
    t0 = clock.NowMs();
    EXPECT_EQ(comm.Read(&b, 1), 0);
    uint64_t waited = clock.NowMs() - t0;
    EXPECT_GE(waited, 1000u);
    EXPECT_LT(waited, 1100u);

    // Bytes that are there come at once, without waiting for the time-out.
    peer.Send({1, 2, 3});
    ASSERT_TRUE(WaitUntil([&] { return comm.InQueCount() == 3; }));
    uint8_t three[3] = {};
    t0 = clock.NowMs();
    EXPECT_EQ(comm.Read(three, 3), 3);
    EXPECT_EQ(clock.NowMs(), t0);
    EXPECT_EQ(three[2], 3);
    EXPECT_EQ(comm.Read(&b, 0), 0);
}

TEST_F(PtyTest, BytesArrivingDuringAReadEndItAtOnce) {
    OpenOnPeer();
    FarDeadlineClock clock;
    platform::ScopedClock scoped(&clock);
    uint8_t reply[4] = {};
    auto reader = std::async(std::launch::async, [&] { return comm.Read(reply, 4); });
    // The read has taken its deadline, so it is about to wait, when the reply begins to arrive.
    if (!WaitUntil([&] { return clock.Asked(); })) {
        comm.Close();
        FAIL() << "the read never began";
    }
    peer.Send({0x10, 0x20});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    peer.Send({0x30, 0x40});
    if (reader.wait_for(std::chrono::milliseconds(kWatchdogMs)) != std::future_status::ready) {
        comm.Close();
        FAIL() << "the read did not wake up for the reply";
    }
    EXPECT_EQ(reader.get(), 4);
    EXPECT_EQ(reply[3], 0x40);
}

TEST_F(PtyTest, HungUpPeerStillCostsTheFullReadTimeout) {
    OpenOnPeer();
    platform::FakeClock clock;
    platform::ScopedClock scoped(&clock);
    peer.HangUp();
    uint8_t b = 0;
    uint64_t t0 = clock.NowMs();
    EXPECT_EQ(comm.Read(&b, 1), 0);
    // A read that returned at once here would make the exchange loop spin at full speed.
    EXPECT_GE(clock.NowMs() - t0, 1000u);
    EXPECT_LE(comm.Write("x", 1), 1);
    EXPECT_TRUE(boxes.Texts().empty());
}

TEST(CommOpen, ThingsThatAreNoSerialDeviceStayClosedSilently) {
    ScopedBoxes boxes;
    char dir[] = "/tmp/tlv-comm-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string file = std::string(dir) + "/file.bin";
    std::string fifo = std::string(dir) + "/fifo";
    int fd = ::open(file.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& name :
         {file, fifo, std::string(dir), std::string(dir) + "/missing", std::string("/dev/null"), std::string("")}) {
        TComm comm;
        comm.SetDeviceName(name);
        comm.Open();
        EXPECT_FALSE(comm.Enabled()) << name;
        uint8_t b;
        EXPECT_EQ(comm.Read(&b, 1), -1) << name;
    }
    EXPECT_TRUE(boxes.Texts().empty());
    struct stat st {};
    EXPECT_EQ(stat((std::string(dir) + "/missing").c_str(), &st), -1);  // nothing was created
    ::unlink(file.c_str());
    ::unlink(fifo.c_str());
    ::rmdir(dir);
}

TEST_F(PtyTest, SecondOpenShowsCodeMinusOneAndThePortStaysUsable) {
    OpenOnPeer();
    comm.Open();
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{CommErrorText(-1)});
    EXPECT_TRUE(comm.Enabled());
    ASSERT_EQ(comm.Write("ok", 2), 2);
    ASSERT_TRUE(peer.WaitReceived(2));
    EXPECT_EQ(peer.Received(), recorder_test::ToBytes("ok"));

    // Another component cannot take the same device while it is open.
    boxes.boxes.Clear();
    TComm other;
    other.SetDeviceName(peer.DevicePath());
    other.Open();
    EXPECT_FALSE(other.Enabled());
    EXPECT_TRUE(boxes.Texts().empty());
    comm.Close();
    other.Open();
    EXPECT_TRUE(other.Enabled());
}

TEST_F(PtyTest, ParityAndFormatChangesApplyAtOnce) {
    OpenOnPeer();
    termios t = LineOf(peer);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);

    // A pseudo-terminal of this kernel may pin the character size and parity; then a change must be
    // refused whole (silently, the line as it was), never half applied.
    struct Row {
        TParity parity;
        tcflag_t want;
    };
    const Row rows[] = {{paOdd, PARENB | PARODD}, {paEven, PARENB}, {paMark, PARENB | PARODD | CMSPAR},
                        {paSpace, PARENB | CMSPAR}, {paNone, 0}};
    const tcflag_t format = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;
    for (const Row& row : rows) {
        termios before = LineOf(peer);
        comm.SetParity(row.parity);
        termios after = LineOf(peer);
        tcflag_t got = after.c_cflag & (PARENB | PARODD | CMSPAR);
        if (got != row.want) {
            EXPECT_EQ(after.c_cflag & format, before.c_cflag & format) << row.parity;
        }
    }
    comm.SetParity(paNone);
    const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    for (int d = da5; d <= da8; ++d) {
        termios before = LineOf(peer);
        comm.SetDataBits(static_cast<TDataBits>(d));
        termios after = LineOf(peer);
        if ((after.c_cflag & CSIZE) != sizes[d - da5]) {
            EXPECT_EQ(after.c_cflag & format, before.c_cflag & format) << d;
        }
    }
    // Two stop bits and the parity check are kept by every tty.
    comm.SetStopBits(sb20);
    EXPECT_NE(LineOf(peer).c_cflag & CSTOPB, 0u);
    comm.SetOptions({coParityCheck});
    EXPECT_NE(LineOf(peer).c_iflag & INPCK, 0u);

    // Formats the line has no form for are refused silently and leave the line as it was.
    termios before = LineOf(peer);
    comm.SetDataBits(da4);
    comm.SetStopBits(sb15);
    termios after = LineOf(peer);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_TRUE(boxes.Texts().empty());

    // The line still carries bytes after all the changes.
    ASSERT_EQ(comm.Write("\r\n", 2), 2);
    ASSERT_TRUE(peer.WaitReceived(2));
    EXPECT_EQ(peer.Received(), (Bytes{0x0D, 0x0A}));
}

TEST(CommTermios, LineFormatsMapOntoTermiosFlags) {
    struct Row {
        uint8_t parity, stop, size;
        bool check;
        bool ok;
        tcflag_t cflag;
    };
    const Row rows[] = {
        {0, 0, 8, false, true, CS8},
        {1, 0, 8, false, true, CS8 | PARENB | PARODD},
        {2, 2, 7, true, true, CS7 | PARENB | CSTOPB},
        {3, 0, 6, false, true, CS6 | PARENB | PARODD | CMSPAR},
        {4, 2, 5, false, true, CS5 | PARENB | CMSPAR | CSTOPB},
        {0, 1, 8, false, false, 0},  // one and a half stop bits
        {0, 0, 4, false, false, 0},  // four data bits
        {5, 0, 8, false, false, 0},
    };
    for (const Row& row : rows) {
        platform::SerialSettings s;
        s.Parity = row.parity;
        s.StopBits = row.stop;
        s.ByteSize = row.size;
        s.fParity = row.check;
        s.XonChar = 'Q';
        s.XoffChar = 'S';
        termios t{};
        t.c_cflag = CS8 | PARENB | CREAD | CLOCAL;
        t.c_iflag = row.check ? 0 : INPCK;
        termios untouched = t;
        ASSERT_EQ(platform::ToTermios(s, t), row.ok) << int(row.parity) << int(row.stop) << int(row.size);
        if (!row.ok) {
            EXPECT_EQ(t.c_cflag, untouched.c_cflag);
            continue;
        }
        EXPECT_EQ(t.c_cflag, row.cflag | CREAD | CLOCAL);
        EXPECT_EQ((t.c_iflag & INPCK) != 0, row.check);
        EXPECT_EQ(t.c_cc[VSTART], 'Q');
        EXPECT_EQ(t.c_cc[VSTOP], 'S');
    }
}

TEST_F(PtyTest, EveryRateOfTheListIsAppliedOnTheOpenPort) {
    OpenOnPeer();
    const uint32_t rates[] = {110, 300, 600, 1200, 2400, 4800, 9600, 14400,
                              19200, 28800, 38400, 56000, 57600, 115200, 128000, 256000};
    for (int i = 15; i >= 0; --i) {
        comm.SetBaudRate(static_cast<TBaudRate>(i));
        uint32_t rate = 0;
        ASSERT_EQ(platform::GetLineRate(peer.MasterFd(), rate), 0);
        EXPECT_EQ(rate, rates[i]) << i;
    }
    EXPECT_TRUE(boxes.Texts().empty());
}

TEST_F(PtyTest, DeviceNameChangesOnlyWithAReopen) {
    ScriptedPeer second;
    OpenOnPeer();
    comm.SetDeviceName(second.DevicePath());
    EXPECT_EQ(comm.DeviceName(), peer.DevicePath());
    ASSERT_EQ(comm.Write("a", 1), 1);
    ASSERT_TRUE(peer.WaitReceived(1));
    comm.Close();
    comm.SetDeviceName(second.DevicePath());
    comm.Open();
    ASSERT_TRUE(comm.Enabled());
    ASSERT_EQ(comm.Write("b", 1), 1);
    ASSERT_TRUE(second.WaitReceived(1));
    EXPECT_EQ(second.Received(), recorder_test::ToBytes("b"));
    EXPECT_EQ(peer.Received(), recorder_test::ToBytes("a"));
}

TEST_F(PtyTest, FiftyClosesAndOpensLeakNoThreadOrDescriptor) {
    comm.SetDeviceName(peer.DevicePath());
    comm.Open();
    comm.Close();
    comm.Close();  // closing a closed port does nothing
    int fds = CountEntries("/proc/self/fd");
    const int threads = SettledThreads();
    ASSERT_GT(threads, 0);
    for (int i = 0; i < 50; ++i) {
        comm.Open();
        ASSERT_TRUE(comm.Enabled()) << i;
        uint8_t b = static_cast<uint8_t>(i);
        ASSERT_EQ(comm.Write(&b, 1), 1);
        comm.Close();
        ASSERT_FALSE(comm.Enabled());
    }
    ASSERT_TRUE(peer.WaitReceived(50));
    EXPECT_EQ(CountEntries("/proc/self/fd"), fds);
    // Every event thread has ended: no more threads than before the first open, once the joined
    // ones have left the list.
    const int after = SettledThreads();
    EXPECT_GT(after, 0);
    EXPECT_LE(after, threads);
    EXPECT_TRUE(boxes.Texts().empty());
}

// Runs a one-byte Read on another thread under a clock that stands still, so that only `action`
// can end it; returns its result, or -2 (-3) when the watchdog ran out after (before) `action`.
int32_t ReadEndedBy(TComm& comm, const std::function<void()>& action) {
    FrozenClock clock;
    platform::ScopedClock scoped(&clock);
    auto reader = std::async(std::launch::async, [&] {
        uint8_t b;
        return comm.Read(&b, 1);
    });
    if (!WaitUntil([&] { return clock.asked.load(); })) {
        comm.Close();
        return -3;
    }
    action();
    if (reader.wait_for(std::chrono::milliseconds(kWatchdogMs)) != std::future_status::ready) {
        comm.Close();
        return -2;
    }
    return reader.get();
}

TEST_F(PtyTest, CloseEndsAReadBlockedOnAnotherThread) {
    OpenOnPeer();
    int32_t r = ReadEndedBy(comm, [&] { comm.Close(); });
    EXPECT_TRUE(r == 0 || r == -1) << r;
    EXPECT_FALSE(comm.Enabled());
}

TEST_F(PtyTest, PurgeInAbortsAPendingRead) {
    OpenOnPeer();
    EXPECT_EQ(ReadEndedBy(comm, [&] { comm.PurgeIn(); }), 0);
    EXPECT_TRUE(comm.Enabled());
}

// From 28800 bit/s up a write has no time-out: only a purge or Close ends one the peer does not take.
TEST_F(PtyTest, PurgeOutAndCloseEndAWriteThePeerDoesNotTake) {
    comm.SetBaudRate(br115200);
    OpenOnPeer();
    peer.SetReading(false);
    WatchedClock clock;
    platform::ScopedClock scoped(&clock);
    const Bytes big(1 << 20, 0x55);
    for (int closing = 0; closing < 2; ++closing) {
        clock.asked = false;
        auto writer = std::async(std::launch::async, [&] { return comm.Write(big.data(), static_cast<int32_t>(big.size())); });
        // The line backs up long before a megabyte is through; then the write waits.
        if (!WaitUntil([&] { return clock.asked.load(); })) {
            comm.Close();
            FAIL() << "the write never waited for the line";
        }
        if (closing) comm.Close();
        else comm.PurgeOut();
        if (writer.wait_for(std::chrono::milliseconds(kWatchdogMs)) != std::future_status::ready) {
            comm.Close();
            FAIL() << (closing ? "Close" : "PurgeOut") << " did not end the write";
        }
        int32_t written = writer.get();
        // The first write fills the line; the second may find it still full after the purge.
        EXPECT_GE(written, closing ? 0 : 1);
        EXPECT_LT(written, static_cast<int32_t>(big.size()));
    }
    EXPECT_FALSE(comm.Enabled());
}

TEST_F(PtyTest, PurgeInDiscardsWhatWaits) {
    OpenOnPeer();
    peer.Send({9, 9, 9});
    ASSERT_TRUE(PumpUntil([&] { return comm.InQueCount() == 3; }));
    comm.PurgeIn();
    EXPECT_EQ(comm.InQueCount(), 0);
    platform::FakeClock clock;
    platform::ScopedClock scoped(&clock);
    uint8_t b;
    EXPECT_EQ(comm.Read(&b, 1), 0);
}

TEST_F(PtyTest, ReceivedCharactersAreReportedOnTheMainThread) {
    TestApp();
    OpenOnPeer();
    std::vector<uint32_t> counts;
    std::thread::id where;
    comm.OnRxChar = [&](TThreadComm* sender, uint32_t n) {
        EXPECT_EQ(sender, &comm);
        counts.push_back(n);
        where = std::this_thread::get_id();
    };
    peer.Send({0x7E, 0x01});
    ASSERT_TRUE(PumpUntil([&] { return !counts.empty(); }));
    EXPECT_EQ(where, std::this_thread::get_id());
    EXPECT_GE(counts[0], 1u);
    EXPECT_LE(counts[0], 2u);
    // The event thread never reads: the bytes are still there for Read.
    uint8_t two[2] = {};
    EXPECT_EQ(ReadExactly(comm, two, 2), 2);
    EXPECT_EQ(two[0], 0x7E);
}

TEST_F(PtyTest, CloseWhileADispatchWaitsForTheMainThreadDoesNotDeadlock) {
    TestApp();
    OpenOnPeer();
    int calls = 0;
    comm.OnRxChar = [&](TThreadComm*, uint32_t) { ++calls; };
    peer.Send({1});
    // The event thread now waits for the main thread, which is busy here and then closes.
    ASSERT_TRUE(WaitUntil([&] { return comm.InQueCount() != 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    comm.Close();
    EXPECT_FALSE(comm.Enabled());
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(calls, 0);  // the abandoned dispatch reaches nobody
}

TEST_F(PtyTest, AHandlerMayCloseThePort) {
    TestApp();
    OpenOnPeer();
    bool closed = false;
    comm.OnRxChar = [&](TThreadComm* sender, uint32_t) {
        sender->Close();
        closed = true;
    };
    peer.Send({1});
    ASSERT_TRUE(PumpUntil([&] { return closed; }));
    EXPECT_FALSE(comm.Enabled());
    comm.Open();
    EXPECT_TRUE(comm.Enabled());
}

TEST(CommPortName, ComNamesResolveForEveryPortNumber) {
    unsetenv("TLVERIFY_COM10");
    unsetenv("TLVERIFY_COM1");
    struct Row {
        const char* name;
        const char* want;
    };
    const Row rows[] = {{"COM1", "/dev/ttyS0"},     {"COM2", "/dev/ttyS1"},       {"com9", "/dev/ttyS8"},
                        {"COM10", "/dev/ttyS9"},    {"COM256", "/dev/ttyS255"},   {"/dev/pts/7", "/dev/pts/7"},
                        {"COM0", "COM0"},           {"COM257", "COM257"},         {"COM", "COM"},
                        {"COM1x", "COM1x"},         {"Com2", "/dev/ttyS1"},       {"", ""}};
    for (const Row& row : rows) EXPECT_EQ(platform::ResolvePortName(row.name), row.want) << row.name;
    for (int n = 1; n <= 256; ++n)
        EXPECT_EQ(platform::ResolvePortName("COM" + std::to_string(n)), "/dev/ttyS" + std::to_string(n - 1));
    setenv("TLVERIFY_COM10", "/dev/serial/by-id/recorder", 1);
    EXPECT_EQ(platform::ResolvePortName("COM10"), "/dev/serial/by-id/recorder");
    EXPECT_EQ(platform::ResolvePortName("COM1"), "/dev/ttyS0");
    unsetenv("TLVERIFY_COM10");
}

TEST(CommPortName, AComNameOpensTheDeviceItsVariableNames) {
    ScriptedPeer peer;
    setenv("TLVERIFY_COM200", peer.DevicePath().c_str(), 1);
    TComm comm;
    comm.SetDeviceName("COM200");
    comm.Open();
    unsetenv("TLVERIFY_COM200");
    ASSERT_TRUE(comm.Enabled());
    ASSERT_EQ(comm.Write("find", 4), 4);
    ASSERT_TRUE(peer.WaitReceived(4));
    EXPECT_EQ(peer.Received(), recorder_test::ToBytes("find"));
}

TEST(ScriptedPeerTest, AnswersRequestsAndRecordsThem) {
    ScriptedPeer peer;
    peer.Answer("rtest", {0x00, 0x01, 0x02, 0x03}, 1);
    peer.Answer("stop", {'Y'});
    TComm comm;
    comm.SetDeviceName(peer.DevicePath());
    comm.Open();
    ASSERT_TRUE(comm.Enabled());
    ASSERT_EQ(comm.Write("stoprtest", 9), 9);  // two requests in one write: both answered
    uint8_t reply[5] = {};
    EXPECT_EQ(ReadExactly(comm, reply, 5), 5);
    EXPECT_EQ(Bytes(reply, reply + 5), (Bytes{'Y', 0x00, 0x01, 0x02, 0x03}));
    ASSERT_EQ(comm.Write("rtest", 5), 5);  // used up: recorded, not answered
    ASSERT_TRUE(peer.WaitReceived(14));
    EXPECT_EQ(peer.Answered(), 2);
    EXPECT_EQ(peer.Received(), recorder_test::ToBytes("stoprtestrtest"));
}

}  // namespace
