#pragma once
// Trace log: indented lines sent, piece by piece, to an outside viewer ("DebugConsole").
// With no viewer running every call does nothing.
#include <cstddef>
#include <cstdint>
#include <string>

// The link to the viewer. The production transport is a Unix packet socket named "DebugConsole"
// in the user's private runtime folder; tests install their own.
class TraceTransport {
public:
    virtual ~TraceTransport() = default;
    // Looks the viewer up; returns a non-zero handle, or 0 when there is none.
    virtual intptr_t FindWindow() = 0;
    // Sends one packet; true when the viewer acknowledged it.
    virtual bool SendCopyData(intptr_t window, uint16_t senderId, uint32_t dwData, const void* data, uint32_t size) = 0;
    // Forgets a handle that FindWindow returned.
    virtual void ReleaseWindow(intptr_t window) = 0;
};

// The socket transport's bounds on a viewer that does not answer: how long it waits for the
// acknowledgement of a packet, and how long after such a viewer it looks for one again.
constexpr uint64_t kTraceViewerAckMs = 1000;
constexpr uint64_t kTraceViewerRetryMs = 30000;

// Installs the transport used by senders created afterwards and by existing ones (not owned);
// nullptr restores the socket transport. Returns the previous one (nullptr for the default).
TraceTransport* SetTraceTransport(TraceTransport* transport);
// The socket transport's endpoint: $XDG_RUNTIME_DIR/DebugConsole, else
// /tmp/debugconsole-<uid>/DebugConsole. `create` makes the private folder (mode 0700) when
// missing. Returns "" when the folder is not the user's own or not private.
std::string DebugConsolePath(bool create);

struct TCopyDataStruct {
    uint32_t dwData = 0;
    uint32_t cbData = 0;
    const void* lpData = nullptr;
};

uint16_t Crc16A001Update(uint16_t crc, uint8_t byte);
uint16_t SenderId(const char* name);

class TSender {
public:
    explicit TSender(const char* name);  // 8-bit name, or nullptr
    ~TSender();
    TSender(const TSender&) = delete;
    TSender& operator=(const TSender&) = delete;

    intptr_t Connect();
    bool Send(uint16_t command, uint16_t param, const void* data, uint32_t size);
    bool SendPacket(uint16_t command, uint16_t param, const void* data, uint32_t size);
    void Disconnect();

    const char* Name() const { return namePtr_; }
    uint16_t Id() const { return id_; }
    intptr_t Window() const { return window_; }

private:
    char name_[128];
    const char* namePtr_;
    uint16_t id_;
    intptr_t window_ = 0;
    TCopyDataStruct cds_;
};

// The viewer only ever gets whole lines: once a piece of a line is dropped (no viewer, or one that
// did not take it), the rest of that line is dropped too, up to and including its end (control 5);
// the next line's first piece is sent again.
class TLog {
public:
    explicit TLog(const char* name);  // 8-bit name
    ~TLog();
    TLog& Text(const std::string& text);  // UTF-8; sent as Windows-1251
    TLog& Text(const char* text);
    TLog& Number(int32_t value);
    TLog& Control(int param);
    TSender& Sender() { return sender_; }

private:
    void Piece(uint16_t command, uint16_t param, const void* data, uint32_t size);
    TSender sender_;
    bool dropping_ = false;  // a piece of the line under way was dropped
};

extern TLog* Log;
extern int LogDepth;

// Creates the global log (name in UTF-8, sent as Windows-1251) unless one exists.
void CreateLog(const std::string& name);
void DestroyLog();
void LogIndent();

// Writes the entry line of a traced operation on construction and its exit line on destruction,
// also when an exception leaves the operation.
class AutoFunc {
public:
    explicit AutoFunc(const char* name);
    ~AutoFunc();
    AutoFunc(const AutoFunc&) = delete;
    AutoFunc& operator=(const AutoFunc&) = delete;
};

// Entry and exit lines written by hand (for operations that do the depth bookkeeping themselves).
void LogFuncEnter(const char* name);
void LogFuncExit();

// A value line: control 1, the pieces, control 5 (indented when `indent`).
// Usage: LogLine(true, "Min=", minute, ",Sec=", second);
namespace tracelog_detail {
inline void Piece(const char* s) { Log->Text(s); }
inline void Piece(const std::string& s) { Log->Text(s); }
inline void Piece(int32_t v) { Log->Number(v); }
inline void Piece(uint32_t v) { Log->Number(static_cast<int32_t>(v)); }
inline void Piece(int64_t v) { Log->Number(static_cast<int32_t>(v)); }
inline void Piece(uint64_t v) { Log->Number(static_cast<int32_t>(v)); }
inline void Piece(uint16_t v) { Log->Number(v); }
inline void Piece(uint8_t v) { Log->Number(v); }
inline void Piece(int16_t v) { Log->Number(v); }
}  // namespace tracelog_detail

template <typename... Pieces>
void LogLine(bool indent, const Pieces&... pieces) {
    if (indent) LogIndent();
    if (!Log) return;
    Log->Control(1);
    (..., (Log ? tracelog_detail::Piece(pieces) : void()));
    if (Log) Log->Control(5);
}

class LogDestroyer {
public:
    ~LogDestroyer() { DestroyLog(); }
};
