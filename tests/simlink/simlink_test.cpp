/*
 * Tests the link between a simulated calibrator and the simulated recorder. It covers the text
 * form of play and brownout messages and their strict decoding, and the socket path with its
 * folder checks. It also covers a sender reaching a listener, the recorder's end that cables link
 * outputs onto its six inputs and logs voltage brownouts as dips, and the calibrator's end that
 * sends a per-device picture. Socket tests run inside PrivateRuntime, and listener callbacks hand
 * their texts to Inbox, which the test waits on.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "platform/exception.h"
#include "sim/link/calibratorlink.h"
#include "sim/link/simlink.h"
#include "sim/recorder/recorderlink.h"
#include "tests/sim_recorder/simtest.h"

using namespace simlink;
using simrec::SimSignal;

namespace {

// A private runtime folder for the length of a test.
struct PrivateRuntime {
    std::string dir;
    std::string prevXdg;
    bool hadXdg;
    // mkdtemp creates the folder with mode 0700, which is the private folder the path checks ask
    // for.
    PrivateRuntime() {
        char t[] = "/tmp/simlink-test-XXXXXX";
        dir = ::mkdtemp(t);
        // The previous value is kept so the destructor can put back exactly what was there, or
        // unset it if nothing was.
        const char* x = std::getenv("XDG_RUNTIME_DIR");
        hadXdg = x != nullptr;
        if (x) prevXdg = x;
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    ~PrivateRuntime() {
        if (hadXdg) ::setenv("XDG_RUNTIME_DIR", prevXdg.c_str(), 1);
        else ::unsetenv("XDG_RUNTIME_DIR");
        ::unsetenv(kLinkVariable);
        // Removes the folder together with any socket files left in it.
        std::system(("rm -rf " + dir).c_str());
    }
};

// Received texts, waited for as events (the watchdog only catches a hang).
struct Inbox {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> texts;
    void Add(const std::string& t) {
        std::lock_guard<std::mutex> l(m);
        texts.push_back(t);
        cv.notify_all();
    }
    // Returns false only if fewer than n texts arrived within 30 s; the predicate also absorbs
    // spurious wakeups.
    bool WaitFor(size_t n) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::seconds(30), [&] { return texts.size() >= n; });
    }
};

// The good calibrator's layout: current units at 0, 1 and 2, the voltage unit at 5.
LinkPlay Play(double volts[3], double amps[3]) {
    // Output fields run address, unit type, output index, rms, frequency, phase, as the encoded
    // lines in the format test show.
    LinkPlay p;
    // Current units get type 2, addresses 0 to 2 and phases 10, 11 and 12 degrees, so each one is
    // recognisable.
    for (uint8_t i = 0; i < 3; ++i) p.Outputs.push_back({i, 2, 0, amps[i], 50.0, 10.0 + i});
    // The voltage unit has type 1 at address 5, and its three outputs are 120 degrees apart.
    for (uint8_t i = 0; i < 3; ++i) p.Outputs.push_back({5, 1, i, volts[i], 50.0, 120.0 * i});
    return p;
}

}  // namespace

TEST(SimLinkFormat, TextOfBothMessages) {
    LinkPlay play;
    play.Outputs = {{0, 2, 0, 1.5, 50, -30.25}, {5, 1, 2, 57.735, 60, 240}};
    // Doubles print with 17 significant digits, so 57.735 becomes 57.734999999999999 and decodes
    // back to the same double, while 1.5 and 50 stay short.
    EXPECT_EQ(Encode(play), "TLVSIM-LINK 1\noutput 0 2 0 1.5 50 -30.25\noutput 5 1 2 57.734999999999999 60 240\n");
    // A brownout carries the unit address, the period count and one level per output.
    LinkBrownout b{5, 15, {{0, 110}, {1, 110.5}, {2, 0}}};
    EXPECT_EQ(Encode(b), "TLVSIM-LINK 1\nbrownout 5 15\nlevel 5 0 110\nlevel 5 1 110.5\nlevel 5 2 0\n");
    // Decode(Encode(m)) must give back m for a play, a brownout and an empty play alike.
    for (const LinkMessage& m : {LinkMessage(play), LinkMessage(b), LinkMessage(LinkPlay{})}) {
        auto d = Decode(Encode(m));
        ASSERT_TRUE(d);
        EXPECT_TRUE(*d == m);
    }
}

// Rejected texts include a wrong version, a missing final line feed, a wrong field count, a double
// blank and a comma decimal. Also rejected are an address past 255, a count of 2^32, a brownout
// that is not the first line, and a level line without its own unit's brownout.
TEST(SimLinkFormat, StrictDecoding) {
    const char* bad[] = {
        "",
        "TLVSIM-LINK 2\n",
        "TLVSIM-LINK 1",                                  // no line feed
        "TLVSIM-LINK 1\noutput 0 2 0 1 50 0",             // last line without line feed
        "TLVSIM-LINK 1\noutput 0 2 0 1 50\n",             // a field short
        "TLVSIM-LINK 1\noutput 0 2 0 1 50 0 7\n",         // a field too many
        "TLVSIM-LINK 1\noutput 256 2 0 1 50 0\n",         // address out of range
        "TLVSIM-LINK 1\noutput -1 2 0 1 50 0\n",
        "TLVSIM-LINK 1\noutput 0 2 0 nan 50 0\n",
        "TLVSIM-LINK 1\noutput 0 2 0 1,5 50 0\n",
        "TLVSIM-LINK 1\noutput 0 2 0 1  50 0\n",          // two blanks
        "TLVSIM-LINK 1\nplay 0\n",
        "TLVSIM-LINK 1\noutput 0 2 0 1 50 0\nbrownout 5 1\n",  // brownout not first
        "TLVSIM-LINK 1\nbrownout 5 1\noutput 0 2 0 1 50 0\n",
        "TLVSIM-LINK 1\nbrownout 5 1\nlevel 4 0 1\n",     // level of another unit
        "TLVSIM-LINK 1\nbrownout 5 4294967296\n",
        "TLVSIM-LINK 1\nlevel 5 0 1\n",
    };
    for (const char* t : bad) EXPECT_FALSE(Decode(t)) << t;
}

TEST(SimLinkSocket, PathNeedsABareNameAndAPrivateFolder) {
    PrivateRuntime rt;
    ::unsetenv(kLinkVariable);
    EXPECT_EQ(LinkSocketPath(true), "");
    // A name must be bare: no slash, dot or dot-dot, blank or line feed.
    for (const char* bad : {"", ".", "..", "a/b", "../x", "a b", "x\n"}) EXPECT_EQ(LinkSocketPathFor(bad, true), "") << bad;
    ::setenv(kLinkVariable, "demo-1.link", 1);
    EXPECT_EQ(LinkSocketPath(true), rt.dir + "/demo-1.link");
    ::chmod(rt.dir.c_str(), 0755);  // readable by others: no link
    EXPECT_EQ(LinkSocketPath(true), "");
}

TEST(SimLinkSocket, SenderReachesTheListenerAndNeverWaitsWithoutOne) {
    PrivateRuntime rt;
    const std::string path = LinkSocketPathFor("t", true);
    LinkSender sender(path);
    // With no listener, Send fails at once instead of waiting.
    EXPECT_FALSE(sender.Send(LinkPlay{}));  // nobody listens yet
    Inbox inbox;
    {
        LinkListener listener(path, [&](const std::string& t) { inbox.Add(t); });
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        // The socket file has no group or other permission bits.
        EXPECT_EQ(st.st_mode & 077, 0u);
        LinkBrownout b{5, 15, {{0, 110}}};
        EXPECT_TRUE(sender.Send(b));
        ASSERT_TRUE(inbox.WaitFor(1));
        EXPECT_EQ(inbox.texts[0], Encode(b));
    }
    struct stat st {};
    // Destroying the listener removes its socket file, so a later Send fails again.
    EXPECT_NE(::stat(path.c_str(), &st), 0);  // the listener removed its socket
    EXPECT_FALSE(sender.Send(LinkPlay{}));
}

TEST(SimLinkSocket, AStaleSocketIsReplacedAnotherFileIsNot) {
    PrivateRuntime rt;
    const std::string path = LinkSocketPathFor("t", true);
    {
        // A socket file left behind by a listener that died.
        int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // The path is short enough here for sun_path; binding creates the file, and close leaves
        // it behind.
        std::strcpy(a.sun_path, path.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::close(fd);
    }
    Inbox inbox;
    {
        // The listener must replace the leftover socket file and then receive on the new one.
        LinkListener listener(path, [&](const std::string& t) { inbox.Add(t); });
        EXPECT_TRUE(LinkSender(path).Send(LinkPlay{}));
        EXPECT_TRUE(inbox.WaitFor(1));
    }
    const std::string file = LinkSocketPathFor("plain", true);
    std::ofstream(file) << "keep me";
    // A regular file at the path makes the listener throw, and the file's content stays untouched.
    EXPECT_THROW(LinkListener(file, [](const std::string&) {}), Exception);
    std::ifstream in(file);
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "keep me");
}

// ---- the recorder's end ----

TEST(RecorderLink, StandardCablingFollowsUnitTypesAndAddresses) {
    simtest::Harness h;
    simrec::RecorderLink link(h.sim);
    // Current units at 7, 3 and 4 (in that message order), the voltage unit at 1, a control unit.
    LinkPlay p;
    // Current units cable by ascending address (3, 4, 7 give inputs 0, 1, 2) whatever the message
    // order. The voltage unit's outputs 0 to 2 go to inputs 3 to 5, and the type-3 unit is
    // ignored.
    p.Outputs = {{7, 2, 0, 3.0, 50, 7}, {3, 2, 0, 1.0, 50, 3}, {4, 2, 0, 2.0, 50, 4},
                 {1, 1, 0, 100, 51, 0},  {1, 1, 1, 101, 51, 240}, {1, 1, 2, 102, 51, 120}, {9, 3, 0, 999, 50, 0}};
    EXPECT_TRUE(link.Apply(Encode(p)));
    const SimSignal s = h.sim.Signal();
    const double amp[6] = {1, 2, 3, 100, 101, 102}, phase[6] = {3, 4, 7, 0, 240, 120}, hz[6] = {50, 50, 50, 51, 51, 51};
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(s.Outputs[k].Amplitude, amp[k]);
        EXPECT_EQ(s.Outputs[k].AmplitudeProvalPerenapr, amp[k]);
        EXPECT_EQ(s.Outputs[k].PhaseAngle, phase[k]);
        EXPECT_EQ(s.Outputs[k].Frequency, hz[k]);
    }
    // The calibrator stops: every input sees nothing.
    EXPECT_TRUE(link.Apply(Encode(LinkPlay{})));
    for (int k = 0; k < 6; ++k) EXPECT_EQ(h.sim.Signal().Outputs[k].Amplitude, 0.0);
    // An unknown line rejects the whole message and counts it apart from the two applied plays.
    EXPECT_FALSE(link.Apply("TLVSIM-LINK 1\nwhat\n"));
    EXPECT_EQ(link.Rejected(), 1);
    EXPECT_EQ(link.Applied(), 2);
}

TEST(RecorderLink, WiringMixesTheCablesUp) {
    // Parse needs six distinct names from Ia to Uc and nothing after them.
    EXPECT_FALSE(simrec::SimWiring::Parse("Ia,Ib,Ic,Ua,Ub"));
    EXPECT_FALSE(simrec::SimWiring::Parse("Ia,Ia,Ic,Ua,Ub,Uc"));
    EXPECT_FALSE(simrec::SimWiring::Parse("Ia,Ib,Ic,Ua,Ub,Uc,"));
    EXPECT_FALSE(simrec::SimWiring::Parse("Ia,Ib,Ic,Ua,Ub,Ux"));
    auto w = simrec::SimWiring::Parse("Ib,Ia,Ic,Ua,Uc,Ub");
    ASSERT_TRUE(w);
    simtest::Harness h;
    simrec::RecorderLink link(h.sim, *w);
    double v[3] = {100, 101, 102}, a[3] = {1, 2, 3};
    link.Apply(LinkMessage(Play(v, a)));
    // Input 0 is cabled to Ib, the current unit at address 1 (2 A), and input 4 to Uc (102 V).
    const double expected[6] = {2, 1, 3, 100, 102, 101};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(h.sim.Signal().Outputs[k].Amplitude, expected[k]) << k;
}

TEST(RecorderLink, BrownoutOfTheVoltageUnitIsLoggedAsADip) {
    simtest::Harness h;  // 10:00:00, nominal voltage 220 V
    simrec::RecorderLink link(h.sim);
    // Puts the recorder to work; its whole reply is a single 'Y'.
    ASSERT_EQ(h.Send("work"), simtest::B({'Y'}));
    double v[3] = {220, 220, 220}, a[3] = {1, 1, 1};
    link.Apply(LinkMessage(Play(v, a)));
    // The clock is now 10:00:10.
    h.Advance(10000);
    // A current unit's brownout is no voltage event.
    link.Apply(LinkMessage(LinkBrownout{0, 25, {{0, 0.5}}}));
    // 25 periods of 110 V on Ua and Uc; Ub keeps its level.
    link.Apply(LinkMessage(LinkBrownout{5, 25, {{0, 110}, {1, 220}, {2, 110}}}));
    // After the brownout the steady signal plays again.
    for (int k = SimSignal::Ua; k <= SimSignal::Uc; ++k)
        EXPECT_EQ(h.sim.Signal().Outputs[k].AmplitudeProvalPerenapr, 220.0);
    h.Advance(50000);
    // The clock is now 10:01:00, so minute 600 (10 × 60) can be closed and stored.
    h.Send("rinfo");  // lets the recorder close the minute
    auto record = h.sim.StoredRecord(0, 600);
    ASSERT_TRUE(record);
    auto u16 = [&](size_t o) { return uint16_t((*record)[o] << 8 | (*record)[o + 1]); };
    // 25 periods at 50 Hz last 500 ms, which is 50 units of 10 ms, or 0x32. Phase A sits in the
    // top bits as 2 << 14.
    EXPECT_EQ(u16(120), 0x8032);  // phase A: 50 x 10 ms
    // 110 V of 220 V is a 50 % dip, which is 500 steps of 0.1 %, or 0x1F4.
    EXPECT_EQ(u16(122), 0x41F4);  // dip 500 x 0.1 %
    EXPECT_EQ(u16(124), 0x0032);  // phase C
    EXPECT_EQ(u16(126), 0x41F4);
    // A zero word after the two entries shows Ub logged nothing.
    EXPECT_EQ(u16(128), 0);

    // A brownout of 3000 periods (60 s) from 10:01:20 ends at 10:02:20: the recorder logs it in
    // that minute, none in the minute in which it began.
    h.Advance(20000);
    // The clock is 10:01:20; 3000 periods / 50 Hz = 60 s, ending at 10:02:20.
    link.Apply(LinkMessage(LinkBrownout{5, 3000, {{0, 110}, {1, 110}, {2, 110}}}));
    h.Advance(100000);  // 10:03:00
    h.Send("rinfo");
    auto began = h.sim.StoredRecord(0, 601), ended = h.sim.StoredRecord(0, 602);
    ASSERT_TRUE(began && ended);
    EXPECT_EQ(uint16_t((*began)[120] << 8 | (*began)[121]), 0);
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        // Entries are 4 bytes each: A, B, C carry 2, 1, 0 in the top bits, with duration 6000 × 10
        // ms = 60 s.
        EXPECT_EQ(uint16_t((*ended)[120 + 4 * k] << 8 | (*ended)[121 + 4 * k]), ((2 - k) << 14) | 6000);  // 6000 x 10 ms
        EXPECT_EQ(uint16_t((*ended)[122 + 4 * k] << 8 | (*ended)[123 + 4 * k]), 0x41F4);
    }
}

// ---- the calibrator's end ----

namespace {
// Output o gets phase 120·o, steady rms rms0+o and alternate rms half of that.
sim::SimUnitPlay UnitPlay(int device, uint8_t address, uint8_t type, uint8_t outputs, bool running, double rms0) {
    sim::SimUnitPlay p;
    p.device = device;
    p.address = address;
    p.type = type;
    p.outputs = outputs;
    p.running = running;
    p.frequency = 50.0;
    for (int o = 0; o < outputs; ++o) {
        p.phase[o] = 120.0 * o;
        p.steady[o].rms = rms0 + o;
        p.alternate[o].rms = (rms0 + o) / 2;
    }
    return p;
}
}  // namespace

TEST(CalibratorLink, SendsTheWholeCalibratorAfterEveryChangeAndEachDip) {
    PrivateRuntime rt;
    const std::string path = LinkSocketPathFor("cal", true);
    Inbox inbox;
    LinkListener listener(path, [&](const std::string& t) { inbox.Add(t); });
    CalibratorLink link(path);

    link.OnPlay(UnitPlay(0, 0, 2, 1, true, 0.5));
    // Device 1 has a picture of its own, so its unit at address 0 does not replace device 0's.
    link.OnPlay(UnitPlay(1, 0, 2, 1, true, 9.0));  // another calibrator: a picture of its own
    link.OnPlay(UnitPlay(0, 5, 1, 3, true, 100));
    link.OnPlay(UnitPlay(0, 0, 2, 1, false, 0.5));  // the current unit stops
    link.OnDip(sim::SimDip{25, UnitPlay(0, 5, 1, 3, true, 100)});
    ASSERT_TRUE(inbox.WaitFor(5));
    auto play = [&](size_t i) { return std::get<LinkPlay>(*Decode(inbox.texts[i])); };
    EXPECT_EQ(play(0), (LinkPlay{{{0, 2, 0, 0.5, 50, 0}}}));
    EXPECT_EQ(play(1), (LinkPlay{{{0, 2, 0, 9.0, 50, 0}}}));
    // Each play carries every unit of the device known so far, not only the unit that changed.
    EXPECT_EQ(play(2), (LinkPlay{{{0, 2, 0, 0.5, 50, 0}, {5, 1, 0, 100, 50, 0}, {5, 1, 1, 101, 50, 120}, {5, 1, 2, 102, 50, 240}}}));
    // A stopped unit stays in the picture with rms 0.
    EXPECT_EQ(play(3).Outputs[0].Rms, 0.0);
    EXPECT_EQ(play(3).Outputs[1].Rms, 100.0);
    // A dip is sent as a brownout of the alternate levels, which are half of 100, 101 and 102.
    EXPECT_EQ(std::get<LinkBrownout>(*Decode(inbox.texts[4])), (LinkBrownout{5, 25, {{0, 50}, {1, 50.5}, {2, 51}}}));
}
