#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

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

TEST(TraceLog, NoViewerMeansNoPacketsAndOneLookupPerPiece) {
    UseViewer u;
    u.viewer.present = false;
    CreateLog("T");
    int before = u.viewer.lookups;
    Log->Control(1).Text("a").Control(5);
    EXPECT_EQ(u.viewer.lookups - before, 3);
    EXPECT_TRUE(u.viewer.packets.empty());
}

TEST(TraceLog, AViewerThatAppearsOrRefusesIsGreetedAgain) {
    UseViewer u;
    u.viewer.present = false;
    CreateLog("T");
    Log->Control(1);
    u.viewer.present = true;  // started mid-line
    Log->Text("rest").Control(5);
    // Refuses the next piece: forgotten, the piece after it looks up and says hello again.
    u.viewer.answers = {false};
    Log->Text("lost");
    Log->Text("again");
    EXPECT_EQ(u.viewer.Lines(), (std::vector<std::string>{"7:" + Z("T"), "1:" + Z("rest"), "4/5", "1:" + Z("lost"),
                                                          "7:" + Z("T"), "1:" + Z("again")}));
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

TEST(TraceLog, ReachesTheRealViewerOverItsPrivateSocket) {
    char tmpl[] = "/tmp/tlv-xdg-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    chmod(dir.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    const char* out = std::getenv("TLV_OUT_DIR");
    ASSERT_NE(out, nullptr);
    std::string log = dir + "/viewer.txt";
    std::string cmd = std::string(out) + "/debugconsole --once > " + log + " 2>/dev/null &";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // Wait (bounded) for the viewer's socket.
    std::string sock = DebugConsolePath(false);
    ASSERT_EQ(sock, dir + "/DebugConsole");
    struct stat st {};
    for (int i = 0; i < 200 && stat(sock.c_str(), &st) != 0; ++i) usleep(20000);
    ASSERT_EQ(stat(sock.c_str(), &st), 0);
    DestroyLog();
    LogDepth = 0;
    CreateLog("Мастер");
    {
        AutoFunc f("TForm1::FormCreate");
        LogLine(true, "N=", 12);
    }
    DestroyLog();
    std::string text;
    for (int i = 0; i < 200; ++i) {
        FILE* fp = fopen(log.c_str(), "r");
        char buf[4096];
        size_t n = fp ? fread(buf, 1, sizeof buf, fp) : 0;
        if (fp) fclose(fp);
        text.assign(buf, n);
        if (text.find("disconnected") != std::string::npos) break;
        usleep(20000);
    }
    EXPECT_EQ(text, "[Мастер] connected\nfunc TForm1::FormCreate(){\n  N=12\n}\n[Мастер] disconnected\n");
    // A folder open to others is refused: no viewer is looked for there.
    chmod(dir.c_str(), 0755);
    EXPECT_EQ(DebugConsolePath(false), "");
    unsetenv("XDG_RUNTIME_DIR");
    std::system(("rm -rf '" + dir + "'").c_str());
}
