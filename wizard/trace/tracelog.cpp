/*
 * Sends trace lines to an outside viewer over a swappable transport. TLog turns text, numbers and
 * control codes into pieces, TSender frames each one as a command and a parameter and hands it to
 * the installed transport, and SocketTransport carries it over a Unix packet socket and waits for
 * a one-byte acknowledgement. A sender links lazily: it looks the viewer up when it is created,
 * and again on any send after a failure, and it announces its name (command 7) each time it links.
 * All packet sending runs under one recursive lock that every sender and log shares. The global
 * Log and LogDepth produce the indented entry and exit lines of functions.
 */
#include "wizard/trace/tracelog.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/pollwait.h"
#include "platform/privatesocket.h"

namespace {

// A viewer that does not answer (its listen queue full, its socket not read, no acknowledgement in
// time) costs one bounded wait; then it is not looked up again for kTraceViewerRetryMs, and the
// packets of that time are dropped. No viewer at all (no socket, or nobody listening) costs only
// the failed connect, so a viewer started later is found by the next packet.
class SocketTransport : public TraceTransport {
public:
    // A resting transport reports no viewer without touching the socket. The path is not created
    // here, and a path too long for sun_path together with its terminating zero gives up.
    intptr_t FindWindow() override {
        if (Resting()) return 0;
        std::string path = DebugConsolePath(false);
        if (path.empty() || path.size() >= sizeof(sockaddr_un::sun_path)) return 0;
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return 0;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        int r;
        do {
            r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        } while (r != 0 && errno == EINTR);
        if (r != 0) {
            // A local connect does not wait: EAGAIN is a viewer whose listen queue is full.
            if (errno == EAGAIN || errno == EWOULDBLOCK) NotAnswering();
            ::close(fd);
            return 0;
        }
        // The handle is the descriptor plus one, so descriptor 0 still gives a non-zero handle;
        // SendCopyData and ReleaseWindow subtract the one again.
        return static_cast<intptr_t>(fd) + 1;
    }
    bool SendCopyData(intptr_t window, uint16_t id, uint32_t dwData, const void* data, uint32_t size) override {
        int fd = static_cast<int>(window - 1);
        // Packet layout, little-endian: the sender id in bytes 0-1, dwData in bytes 2-5, then the
        // payload; id 0x1234 with dwData 0x00050004 gives 34 12 04 00 05 00.
        std::vector<unsigned char> pkt(6 + size);
        pkt[0] = static_cast<unsigned char>(id & 0xFF);
        pkt[1] = static_cast<unsigned char>(id >> 8);
        for (int i = 0; i < 4; ++i) pkt[2 + i] = static_cast<unsigned char>(dwData >> (8 * i));
        if (size) std::memcpy(pkt.data() + 6, data, size);
        ssize_t w;
        do {
            // MSG_NOSIGNAL keeps a closed viewer from raising SIGPIPE, and MSG_DONTWAIT keeps a
            // full socket from blocking.
            w = ::send(fd, pkt.data(), pkt.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (w < 0 && errno == EINTR);
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            NotAnswering();  // its socket is full: the viewer does not read
            return false;
        }
        // A short send fails the packet but does not start a rest.
        if (w != static_cast<ssize_t>(pkt.size())) return false;
        // The viewer answers one byte.
        pollfd p{fd, POLLIN, 0};
        // Waits up to kTraceViewerAckMs for the acknowledgement byte, polling in 1 ms slices.
        if (!platform::PollUntil(&p, 1, platform::TickCount() + kTraceViewerAckMs, kAckSliceMs)) {
            NotAnswering();
            return false;
        }
        unsigned char ack = 0;
        ssize_t n;
        do {
            n = ::recv(fd, &ack, 1, MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        // A zero byte or a closed connection counts as not acknowledged, and neither starts a
        // rest.
        return n == 1 && ack != 0;
    }
    void ReleaseWindow(intptr_t window) override {
        if (window > 0) ::close(static_cast<int>(window - 1));
    }

private:
    static constexpr uint64_t kAckSliceMs = 1;
    static constexpr uint64_t kNever = UINT64_MAX;
    void NotAnswering() { silentSince_.store(platform::TickCount()); }
    // Within kTraceViewerRetryMs of a viewer that did not answer (a time before it, on a clock
    // installed since, ends the rest).
    bool Resting() const {
        // Example: a viewer silent at tick 1000 still rests when asked at 20000; asked at 31000,
        // which is 30000 ms later, the transport looks for it again.
        uint64_t since = silentSince_.load(), now = platform::TickCount();
        return since != kNever && now >= since && now - since < kTraceViewerRetryMs;
    }
    std::atomic<uint64_t> silentSince_{kNever};
};

SocketTransport g_socketTransport;
// It is atomic so that SetTraceTransport can swap it while senders read it; every call goes
// through Transport(), so existing senders switch too.
std::atomic<TraceTransport*> g_transport{&g_socketTransport};
// It is recursive because the locked calls nest: Disconnect calls Send, Send calls Connect and
// SendPacket, and TLog::Piece calls Send, and each of them takes the lock again.
std::recursive_mutex g_packetLock;

TraceTransport& Transport() { return *g_transport.load(); }

}  // namespace

TraceTransport* SetTraceTransport(TraceTransport* transport) {
    TraceTransport* prev = g_transport.exchange(transport ? transport : &g_socketTransport);
    return prev == &g_socketTransport ? nullptr : prev;
}

std::string DebugConsolePath(bool create) { return platform::PrivateSocketPath("debugconsole", "DebugConsole", create); }

uint16_t Crc16A001Update(uint16_t crc, uint8_t byte) {
    crc ^= byte;
    // One reflected CRC step with polynomial 0xA001: each of the eight rounds shifts right and
    // XORs 0xA001 when the bit shifted out was 1.
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    return crc;
}

uint16_t SenderId(const char* name) {
    if (!name) return 0;
    // It starts from 0xFFFF, so an empty name gives 0xFFFF while a null name gives 0.
    uint16_t crc = 0xFFFF;
    for (const char* p = name; *p; ++p) crc = Crc16A001Update(crc, static_cast<uint8_t>(*p));
    return crc;
}

TSender::TSender(const char* name) {
    std::memset(name_, 0, sizeof name_);
    if (name) {
        // Names longer than 127 bytes are cut; the id is computed from the cut copy, so two names
        // that differ only after byte 127 share an id.
        std::strncpy(name_, name, sizeof name_ - 1);
        namePtr_ = name_;
    } else {
        namePtr_ = nullptr;
    }
    id_ = SenderId(namePtr_);
    // A failed first link is not an error: the sender stays unlinked and the next Send tries
    // again.
    Connect();
}

TSender::~TSender() {
    if (window_) Transport().ReleaseWindow(window_);
}

intptr_t TSender::Connect() {
    if (window_) return window_;
    intptr_t w = Transport().FindWindow();
    if (!w) return 0;
    // window_ is set before the name packet because SendPacket sends on window_.
    window_ = w;
    uint32_t size = namePtr_ ? static_cast<uint32_t>(std::strlen(namePtr_) + 1) : 0;
    // The name goes with its terminating zero as command 7; a null name sends an empty packet.
    if (!SendPacket(7, 0, namePtr_, size)) {
        Transport().ReleaseWindow(window_);
        window_ = 0;
    }
    return window_;
}

bool TSender::SendPacket(uint16_t command, uint16_t param, const void* data, uint32_t size) {
    std::lock_guard<std::recursive_mutex> l(g_packetLock);
    // dwData packs param above command: command 4 with param 5 gives 0x00050004.
    cds_.dwData = (static_cast<uint32_t>(param) << 16) | command;
    cds_.cbData = size;
    cds_.lpData = size ? data : nullptr;
    return Transport().SendCopyData(window_, id_, cds_.dwData, cds_.lpData, cds_.cbData);
}

bool TSender::Send(uint16_t command, uint16_t param, const void* data, uint32_t size) {
    std::lock_guard<std::recursive_mutex> l(g_packetLock);
    if (!Connect()) return false;
    if (!SendPacket(command, param, data, size)) {
        Transport().ReleaseWindow(window_);
        // Dropping the handle makes the next Send look the viewer up again and announce the name
        // again.
        window_ = 0;
        return false;
    }
    return true;
}

void TSender::Disconnect() {
    std::lock_guard<std::recursive_mutex> l(g_packetLock);
    // Send links first when the sender is unlinked, so this may look the viewer up once more
    // before it sends command 8. After a failed Send the handle is already 0.
    Send(8, 0, nullptr, 0);
    if (window_) Transport().ReleaseWindow(window_);
    window_ = 0;
}

TLog::TLog(const char* name) : sender_(name) {}
TLog::~TLog() { sender_.Disconnect(); }

void TLog::Piece(uint16_t command, uint16_t param, const void* data, uint32_t size) {
    std::lock_guard<std::recursive_mutex> l(g_packetLock);
    // Once dropping is set, later pieces of the line are not tried at all; the flag is cleared
    // only after the line's end was handled, so the end piece of a dropped line is not sent
    // either.
    if (!dropping_) dropping_ = !sender_.Send(command, param, data, size);
    if (command == 4 && param == 5) dropping_ = false;  // the line's end: the next line starts whole
}

TLog& TLog::Text(const std::string& text) {
    std::string bytes = platform::Utf8ToCp1251(text);
    // The text is sent with its terminating zero, so the size is the converted length plus one.
    Piece(1, 0, bytes.c_str(), static_cast<uint32_t>(bytes.size() + 1));
    return *this;
}
TLog& TLog::Text(const char* text) { return Text(std::string(text ? text : "")); }

TLog& TLog::Number(int32_t value) {
    unsigned char b[4];
    uint32_t u = static_cast<uint32_t>(value);
    // Little-endian: 258 gives 02 01 00 00, and -1 gives FF FF FF FF.
    for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(u >> (8 * i));
    Piece(3, 0, b, 4);
    return *this;
}

TLog& TLog::Control(int param) {
    Piece(4, static_cast<uint16_t>(param), nullptr, 0);
    return *this;
}

TLog* Log = nullptr;
int LogDepth = 0;

void CreateLog(const std::string& name) {
    // A second call keeps the existing log and ignores the new name.
    if (Log) return;
    std::string bytes = platform::Utf8ToCp1251(name);
    Log = new TLog(bytes.c_str());
}

void DestroyLog() {
    TLog* l = Log;
    // The global is cleared before the deletion, so a second call deletes null and does nothing.
    Log = nullptr;
    delete l;
}

void LogIndent() {
    // Each level sends control 1 and two spaces. Log is checked on every round, and a depth of 0
    // or less sends nothing.
    for (int i = 0; i < LogDepth; ++i) {
        if (!Log) return;
        Log->Control(1).Text("  ");
    }
}

void LogFuncEnter(const char* name) {
    LogIndent();
    if (Log) Log->Control(1).Text("func ").Text(name).Text("(){").Control(5);
    // The depth changes even when there is no log, so entries and exits stay paired if a log
    // appears or goes away in between.
    ++LogDepth;
}

void LogFuncExit() {
    // The depth drops before indenting, so the closing brace stands at the depth of its entry
    // line: an entry at depth 2 is written at 2 and leaves depth 3, and the exit returns to 2 and
    // writes } at 2.
    --LogDepth;
    LogIndent();
    if (Log) Log->Control(1).Text("}").Control(5);
}

AutoFunc::AutoFunc(const char* name) { LogFuncEnter(name); }
AutoFunc::~AutoFunc() { LogFuncExit(); }

namespace {
// Its destructor closes the global log at program exit. It is defined after g_socketTransport and
// g_packetLock in this file, so it is destroyed before them, and the final packet still has both.
LogDestroyer g_logDestroyer;
}
