#pragma once
// Serial device: one open serial line with the operations the serial component needs, in the
// shape of the Windows communications calls it was designed around (line settings, fixed
// time-outs, purges, error state, modem lines, extended functions, comm events).
//
// Errors are errno values; EINVAL stands for "invalid parameter" (a rate or format the line
// cannot take), which callers treat as a silent refusal.
//
// PosixSerialDevice runs it on a tty with termios and poll. Every method may be called from any
// thread; Read and Write are serialised by the caller, WaitEvent runs on one thread at a time.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

// Windows comm event bits (the event mask).
constexpr uint32_t kEvRxChar = 0x01;
constexpr uint32_t kEvRxFlag = 0x02;
constexpr uint32_t kEvTxEmpty = 0x04;
constexpr uint32_t kEvCts = 0x08;
constexpr uint32_t kEvDsr = 0x10;
constexpr uint32_t kEvRlsd = 0x20;
constexpr uint32_t kEvBreak = 0x40;
constexpr uint32_t kEvErr = 0x80;
constexpr uint32_t kEvRing = 0x100;
constexpr uint32_t kEvAll = 0x1FF;

// Line error bits (as ClearCommError reports them).
constexpr uint32_t kCeRxOver = 0x01;
constexpr uint32_t kCeOverrun = 0x02;
constexpr uint32_t kCeRxParity = 0x04;
constexpr uint32_t kCeFrame = 0x08;
constexpr uint32_t kCeBreak = 0x10;

// Modem status bits.
constexpr uint32_t kMsCtsOn = 0x10;
constexpr uint32_t kMsDsrOn = 0x20;
constexpr uint32_t kMsRingOn = 0x40;
constexpr uint32_t kMsRlsdOn = 0x80;

// Extended function codes.
constexpr int kSetXoff = 1;
constexpr int kSetXon = 2;
constexpr int kSetRts = 3;
constexpr int kClrRts = 4;
constexpr int kSetDtr = 5;
constexpr int kClrDtr = 6;
constexpr int kSetBreak = 8;
constexpr int kClrBreak = 9;

// The device-control block: the line settings in their Windows values.
struct SerialSettings {
    uint32_t BaudRate = 9600;  // bit/s
    uint8_t Parity = 0;        // 0 none, 1 odd, 2 even, 3 mark, 4 space
    uint8_t StopBits = 0;      // 0 one, 1 one and a half, 2 two
    uint8_t ByteSize = 8;      // 4..8
    uint8_t XonChar = 17, XoffChar = 19, ErrorChar = 0, EofChar = 0, EvtChar = 0;
    uint16_t XonLim = 0, XoffLim = 0;
    bool fParity = false, fDsrSensitivity = false, fTXContinueOnXoff = false, fErrorChar = false, fNull = false;
    bool operator==(const SerialSettings&) const = default;
};

// The driver's queue and hold state (COMSTAT).
struct SerialStatus {
    bool fCtsHold = false, fDsrHold = false, fRlsdHold = false, fXoffHold = false, fXoffSent = false;
    uint32_t cbInQue = 0, cbOutQue = 0;
};

class SerialDevice {
public:
    virtual ~SerialDevice() = default;
    // Read the settings in effect; 0 or an errno.
    virtual int GetSettings(SerialSettings& s) = 0;
    // Apply all of them or none (EINVAL when the line cannot take one); 0 or an errno.
    virtual int SetSettings(const SerialSettings& s) = 0;
    // The total write time-out per byte in ms (0: no bound); reads always wait at most readTotalMs.
    virtual int SetTimeouts(uint32_t readTotalMs, uint32_t writeMultiplierMs) = 0;
    // Asks for queue sizes; 0 or an errno.
    virtual int SetupQueues(uint32_t inBytes, uint32_t outBytes) = 0;
    // Returns when `count` bytes are in, after the read time-out with what arrived, or at once
    // when aborted by Purge or Shutdown. Returns 0 or an errno; `done` is set either way.
    virtual int Read(void* buffer, int32_t count, int32_t& done) = 0;
    // Writes within the write time-out (count times the multiplier; none when 0); same results.
    virtual int Write(const void* buffer, int32_t count, int32_t& done) = 0;
    // Discards and/or aborts (PurgeComm).
    virtual void Purge(bool txAbort, bool rxAbort, bool txClear, bool rxClear) = 0;
    // Reads and clears the line error bits and fills the queue state (ClearCommError).
    virtual int ClearError(uint32_t* errors, SerialStatus* status) = 0;
    virtual int GetModemStatus(uint32_t& bits) = 0;
    virtual int Escape(int function) = 0;
    // Sets the events WaitEvent reports; a change wakes a pending wait, which then reports 0.
    virtual int SetEventMask(uint32_t mask) = 0;
    // Blocks until one of the masked events happens (returns its bits), the mask is changed, or
    // `cancel` is true after WakeEventWait (returns 0). It never reads received bytes.
    virtual uint32_t WaitEvent(const std::atomic<bool>& cancel) = 0;
    virtual void WakeEventWait() = 0;
    // Makes every pending and later Read, Write and WaitEvent return at once.
    virtual void Shutdown() = 0;
};

// Resolves a port name: an absolute path as it is; "COMn" (any case, n 1..256) as the device named
// by the environment variable TLVERIFY_COM<n>, else /dev/ttyS<n-1>; anything else as it is.
std::string ResolvePortName(const std::string& name);

class PosixSerialDevice : public SerialDevice {
public:
    // Opens the device exclusively (O_RDWR|O_NOCTTY|O_NONBLOCK, TIOCEXCL and an exclusive lock)
    // and puts the line into raw mode. Null, with `error` set, when it cannot be opened or is no
    // serial device (ENOTTY: a disk file, /dev/null, a pipe).
    static std::unique_ptr<PosixSerialDevice> Open(const std::string& path, int& error);
    ~PosixSerialDevice() override;

    int GetSettings(SerialSettings& s) override;
    int SetSettings(const SerialSettings& s) override;
    int SetTimeouts(uint32_t readTotalMs, uint32_t writeMultiplierMs) override;
    int SetupQueues(uint32_t inBytes, uint32_t outBytes) override;
    int Read(void* buffer, int32_t count, int32_t& done) override;
    int Write(const void* buffer, int32_t count, int32_t& done) override;
    void Purge(bool txAbort, bool rxAbort, bool txClear, bool rxClear) override;
    int ClearError(uint32_t* errors, SerialStatus* status) override;
    int GetModemStatus(uint32_t& bits) override;
    int Escape(int function) override;
    int SetEventMask(uint32_t mask) override;
    uint32_t WaitEvent(const std::atomic<bool>& cancel) override;
    void WakeEventWait() override;
    void Shutdown() override;

    int Fd() const { return fd_; }

private:
    explicit PosixSerialDevice(int fd);
    struct Counters {
        bool valid = false;
        uint32_t brk = 0, frame = 0, overrun = 0, parity = 0, bufOverrun = 0;
    };
    Counters ReadCounters();
    void LatchErrors(const Counters& now);
    static void Signal(int efd);
    static void Drain(int efd);

    int fd_;
    int rxWake_, txWake_, evWake_;  // eventfds that wake a waiting Read, Write or WaitEvent
    std::atomic<bool> shut_{false};
    std::atomic<uint64_t> rxAbortGen_{0}, txAbortGen_{0}, maskGen_{0};
    std::atomic<uint32_t> eventMask_{0};
    std::atomic<uint32_t> readTotalMs_{1000}, writeMultiplierMs_{0};

    std::mutex settingsLock_;
    SerialSettings stored_;  // the fields termios has no place for
    std::mutex stateLock_;   // the error latch and its counter base
    uint32_t latchedErrors_ = 0;
    Counters errorBase_;
    // The line as the event wait last saw it (from SetEventMask on), under stateLock_.
    struct LineState {
        int inQue = 0, outQue = 0, modem = -1;
        Counters counters;
    };
    LineState Look();
    LineState seen_;
};

// Line rate through termios2 (any rate in bit/s); 0 or an errno.
int SetLineRate(int fd, uint32_t rate);
int GetLineRate(int fd, uint32_t& rate);

}  // namespace platform
