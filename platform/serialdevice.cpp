/*
 * Drives a serial tty as a Windows-style communications port. Open takes exclusive ownership and
 * puts the line in raw mode. SetSettings maps the device-control fields onto termios and keeps
 * them only if the line took all of them. Read, Write and WaitEvent each loop over non-blocking
 * calls and poll. Each loop has its own eventfd, which Purge, SetEventMask and Shutdown signal to
 * end a wait at once, and generation counters tell the loop why it woke. Line errors come from the
 * kernel's interrupt counters and are latched as differences from a saved base until ClearError
 * reports them.
 */
#include "platform/serialdevice.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/pollwait.h"
#include "platform/serialtermios.h"

namespace platform {
namespace {

constexpr int kEventPollMs = 20;  // how often the event wait looks at queues and modem lines
constexpr uint64_t kSliceMs = 10;  // a wait step when the installed clock is not real time

// Waits until `fd` is ready for `events`, `wake` is signalled or the deadline passes. fd < 0 waits
// only for the wake-up (a line that is hung up would report itself ready at once).
void WaitReady(int fd, short events, int wake, uint64_t deadline) {
    if (deadline != kNoDeadline && TickCount() >= deadline) return;
    // The wake-up descriptor comes first. poll ignores an entry whose fd is negative, which is how
    // fd < 0 waits only for the wake-up.
    pollfd p[2] = {{wake, POLLIN, 0}, {fd, events, 0}};
    PollStep(p, 2, deadline, kSliceMs);
}

bool HungUp(int fd) {
    pollfd p{fd, POLLIN, 0};
    // A zero time-out makes this a check, not a wait; POLLNVAL counts too, so a descriptor that is
    // no longer valid reads as hung up.
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

// 0 means the rate has no B constant here; SetSettings then sets it through SetLineRate instead.
speed_t StandardSpeed(uint32_t rate) {
    switch (rate) {
        case 110: return B110;
        case 300: return B300;
        case 600: return B600;
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        default: return 0;
    }
}

// These are the termios bits that ToTermios rewrites for the byte format, all cleared before the
// new ones are set.
constexpr tcflag_t kFormatBits = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;

// Only the bits ToTermios writes are compared; the rate is checked separately.
bool SameLine(const termios& a, const termios& b) {
    return (a.c_cflag & kFormatBits) == (b.c_cflag & kFormatBits) && (a.c_iflag & INPCK) == (b.c_iflag & INPCK) &&
           a.c_cc[VSTART] == b.c_cc[VSTART] && a.c_cc[VSTOP] == b.c_cc[VSTOP];
}

// Accepts "COM" in any case followed by digits giving 1 to 256: "com3" yields 3, while "COM",
// "COM0", "COM3a" and "COM257" are rejected.
bool ParseComNumber(const std::string& name, int& n) {
    if (name.size() < 4 || strncasecmp(name.c_str(), "COM", 3) != 0) return false;
    n = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
        n = n * 10 + (name[i] - '0');
        // The check runs per digit, so a long digit string cannot overflow n.
        if (n > 256) return false;
    }
    return n >= 1;
}

}  // namespace

bool ToTermios(const SerialSettings& s, termios& t) {
    // Parity must be 0 to 4 (none, odd, even, and the two fixed-bit forms), StopBits 0 or 2 (one
    // or two stop bits), and ByteSize 5 to 8. Anything else, such as StopBits 1, has no termios
    // form and is refused.
    if (s.Parity > 4 || (s.StopBits != 0 && s.StopBits != 2) || s.ByteSize < 5 || s.ByteSize > 8) return false;
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag &= ~kFormatBits;
    // ByteSize 5 indexes sizes[0] (CS5), and 8 indexes sizes[3] (CS8).
    t.c_cflag |= sizes[s.ByteSize - 5];
    if (s.StopBits == 2) t.c_cflag |= CSTOPB;
    switch (s.Parity) {
        case 1: t.c_cflag |= PARENB | PARODD; break;
        case 2: t.c_cflag |= PARENB; break;
        case 3: t.c_cflag |= PARENB | PARODD | CMSPAR; break;  // the parity bit always 1
        case 4: t.c_cflag |= PARENB | CMSPAR; break;           // the parity bit always 0
        default: break;
    }
    if (s.fParity) t.c_iflag |= INPCK;
    else t.c_iflag &= ~INPCK;
    t.c_cc[VSTART] = s.XonChar;
    t.c_cc[VSTOP] = s.XoffChar;
    return true;
}

std::string ResolvePortName(const std::string& name) {
    int n = 0;
    // Absolute paths and names that are not COMn pass unchanged. "COM1" becomes the value of
    // TLVERIFY_COM1 when that is set and not empty, otherwise /dev/ttyS0.
    if (name.empty() || name[0] == '/' || !ParseComNumber(name, n)) return name;
    std::string var = "TLVERIFY_COM" + std::to_string(n);
    if (const char* v = std::getenv(var.c_str()); v && *v) return v;
    return "/dev/ttyS" + std::to_string(n - 1);
}

std::unique_ptr<PosixSerialDevice> PosixSerialDevice::Open(const std::string& path, int& error) {
    // O_NONBLOCK stays on, so every read and write returns at once; the loops below do their
    // waiting with poll instead.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    // This closes the descriptor and reports e; it is used for each failure before a device object
    // owns fd.
    auto fail = [&](int e) {
        error = e;
        ::close(fd);
        return nullptr;
    };
    if (!::isatty(fd)) return fail(ENOTTY);
    // No sharing: TIOCEXCL keeps other processes out (root excepted), the lock keeps out every
    // other opener that asks for it, this process's other ports included.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(errno == EWOULDBLOCK ? EBUSY : errno);
    if (::ioctl(fd, TIOCEXCL) != 0) return fail(errno);
    // A tty starts in cooked mode; the line must carry bytes unchanged: no echo, no line editing,
    // no CR/LF translation, no signal or flow-control characters, no modem-line dependence.
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return fail(errno);
    ::cfmakeraw(&t);
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_cflag &= ~CRTSCTS;
    t.c_cflag |= CLOCAL | CREAD;
    // With VMIN and VTIME at zero, read returns whatever is queued, even nothing, without waiting.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        int e = errno;
        ::ioctl(fd, TIOCNXCL);
        return fail(e);
    }
    std::unique_ptr<PosixSerialDevice> dev(new PosixSerialDevice(fd));
    // The device already owns fd here, so returning destroys it, and its destructor closes fd and
    // each eventfd that was made.
    if (dev->rxWake_ < 0 || dev->txWake_ < 0 || dev->evWake_ < 0) {
        error = EMFILE;
        return nullptr;
    }
    // The counters at open become the base, so errors counted before the open are never reported.
    dev->errorBase_ = dev->ReadCounters();
    dev->stored_.XonChar = t.c_cc[VSTART];
    dev->stored_.XoffChar = t.c_cc[VSTOP];
    return dev;
}

PosixSerialDevice::PosixSerialDevice(int fd)
    : fd_(fd),
      rxWake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      txWake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      evWake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

PosixSerialDevice::~PosixSerialDevice() {
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    for (int e : {rxWake_, txWake_, evWake_})
        if (e >= 0) ::close(e);
}

void PosixSerialDevice::Signal(int efd) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(efd, &one, sizeof one);
}

void PosixSerialDevice::Drain(int efd) {
    uint64_t v;
    [[maybe_unused]] ssize_t r = ::read(efd, &v, sizeof v);
}

int PosixSerialDevice::GetSettings(SerialSettings& s) {
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) return errno;
    uint32_t rate = 0;
    // A rate that cannot be read comes back as 0.
    if (GetLineRate(fd_, rate) != 0) rate = 0;
    std::lock_guard<std::mutex> l(settingsLock_);
    // The copy starts from the last accepted settings, so fields termios does not hold come back
    // as they were set; the line fields are then overwritten from the tty.
    s = stored_;
    s.BaudRate = rate;
    if (!(t.c_cflag & PARENB)) s.Parity = 0;
    else if (t.c_cflag & CMSPAR) s.Parity = (t.c_cflag & PARODD) ? 3 : 4;
    else s.Parity = (t.c_cflag & PARODD) ? 1 : 2;
    s.StopBits = (t.c_cflag & CSTOPB) ? 2 : 0;
    switch (t.c_cflag & CSIZE) {
        case CS5: s.ByteSize = 5; break;
        case CS6: s.ByteSize = 6; break;
        case CS7: s.ByteSize = 7; break;
        default: s.ByteSize = 8; break;
    }
    s.XonChar = t.c_cc[VSTART];
    s.XoffChar = t.c_cc[VSTOP];
    s.fParity = (t.c_iflag & INPCK) != 0;
    return 0;
}

int PosixSerialDevice::SetSettings(const SerialSettings& s) {
    // Formats termios cannot express are refused like any other invalid parameter.
    if (s.BaudRate == 0) return EINVAL;
    // The lock keeps two SetSettings calls from interleaving their read-back and rollback, and
    // keeps stored_ consistent for GetSettings.
    std::lock_guard<std::mutex> l(settingsLock_);
    termios old{};
    if (::tcgetattr(fd_, &old) != 0) return errno;
    uint32_t oldRate = 0;
    GetLineRate(fd_, oldRate);

    termios t = old;
    if (!ToTermios(s, t)) return EINVAL;

    speed_t standard = StandardSpeed(s.BaudRate);
    int err = 0;
    // A rate such as 9600 goes into the speed fields with one tcsetattr. A rate such as 250000 has
    // no constant, so the format is applied first and the rate then goes through SetLineRate.
    if (standard) {
        ::cfsetispeed(&t, standard);
        ::cfsetospeed(&t, standard);
        if (::tcsetattr(fd_, TCSANOW, &t) != 0) err = errno;
    } else {
        if (::tcsetattr(fd_, TCSANOW, &t) != 0) err = errno;
        if (!err) err = SetLineRate(fd_, s.BaudRate);
    }
    // tcsetattr succeeds when any part was taken: read back and take all of it or nothing.
    termios now{};
    uint32_t rate = 0;
    if (!err && (::tcgetattr(fd_, &now) != 0 || GetLineRate(fd_, rate) != 0)) err = errno;
    // A rate read back unlike the one asked for, or any format bit not taken, counts as EINVAL and
    // is rolled back.
    if (!err && (!SameLine(now, t) || rate != s.BaudRate)) err = EINVAL;
    if (err) {
        ::tcsetattr(fd_, TCSANOW, &old);
        // Restoring old also restores a standard rate carried in its speed fields; only a rate
        // that was set through SetLineRate has to be set again.
        if (oldRate && !StandardSpeed(oldRate)) SetLineRate(fd_, oldRate);
        return err;
    }
    // stored_ changes only after the line took everything, so GetSettings never reports a request
    // that failed.
    stored_ = s;
    return 0;
}

// Neither value is checked. readTotalMs 0 makes Read return after one pass with whatever was
// queued, and writeMultiplierMs 0 gives writes no deadline.
int PosixSerialDevice::SetTimeouts(uint32_t readTotalMs, uint32_t writeMultiplierMs) {
    readTotalMs_ = readTotalMs;
    writeMultiplierMs_ = writeMultiplierMs;
    return 0;
}

int PosixSerialDevice::SetupQueues(uint32_t, uint32_t) { return 0; }  // the tty's queues are fixed

int PosixSerialDevice::Read(void* buffer, int32_t count, int32_t& done) {
    done = 0;
    if (count <= 0) return 0;
    auto* p = static_cast<unsigned char*>(buffer);
    // This is the generation at entry. A Purge with rxAbort bumps rxAbortGen_, and the next check
    // sees the change and returns with what has been read so far.
    const uint64_t gen = rxAbortGen_;
    // readTotalMs_ bounds the whole call, not each byte: asking for 10 bytes with 500 ms returns
    // after 500 ms with however many arrived, and still with 0.
    const uint64_t deadline = TickCount() + readTotalMs_;
    for (;;) {
        if (shut_) return 0;
        bool hungUp = false;
        ssize_t n = ::read(fd_, p + done, static_cast<size_t>(count - done));
        if (n > 0) {
            done += static_cast<int32_t>(n);
            if (done == count) return 0;
            continue;
        }
        // With VMIN = VTIME = 0 an empty queue reads as 0 bytes, as does a line whose other end is
        // gone; then only the time-out ends the wait, so that no caller spins.
        if (n == 0) hungUp = HungUp(fd_);
        else if (errno == EIO) hungUp = true;
        else if (errno != EAGAIN && errno != EINTR) return errno;
        // Abort and deadline are checked only after a read found nothing, so bytes already queued
        // are still taken.
        if (rxAbortGen_ != gen || TickCount() >= deadline) return 0;
        // A hung-up tty would poll ready at once, so then only the wake-up or the deadline ends
        // the wait.
        WaitReady(hungUp ? -1 : fd_, POLLIN, rxWake_, deadline);
        // Draining resets the eventfd counter, so a single signal does not also wake every later
        // wait.
        Drain(rxWake_);
    }
}

int PosixSerialDevice::Write(const void* buffer, int32_t count, int32_t& done) {
    done = 0;
    if (count <= 0) return 0;
    auto* p = static_cast<const unsigned char*>(buffer);
    const uint64_t gen = txAbortGen_;
    const uint64_t multiplier = writeMultiplierMs_;
    // The deadline scales with the request: a multiplier of 2 ms and 100 bytes gives 200 ms.
    const uint64_t deadline = multiplier ? TickCount() + multiplier * static_cast<uint64_t>(count) : kNoDeadline;
    for (;;) {
        if (shut_) return 0;
        ssize_t n = ::write(fd_, p + done, static_cast<size_t>(count - done));
        if (n > 0) {
            done += static_cast<int32_t>(n);
            if (done == count) return 0;
            continue;
        }
        // A zero-byte write or EAGAIN means the output queue is full, so the loop waits for
        // POLLOUT.
        if (n < 0 && errno != EAGAIN && errno != EINTR) return errno;
        if (txAbortGen_ != gen) return 0;
        if (deadline != kNoDeadline && TickCount() >= deadline) return 0;
        WaitReady(fd_, POLLOUT, txWake_, deadline);
        Drain(txWake_);
    }
}

void PosixSerialDevice::Purge(bool txAbort, bool rxAbort, bool txClear, bool rxClear) {
    // Clearing both queues goes as a single TCIOFLUSH; the abort flags only end the waits and
    // discard nothing.
    if (txClear && rxClear) ::tcflush(fd_, TCIOFLUSH);
    else if (txClear) ::tcflush(fd_, TCOFLUSH);
    else if (rxClear) ::tcflush(fd_, TCIFLUSH);
    if (txAbort) {
        // The generation is bumped before the signal, so the loop the signal wakes finds it
        // changed.
        ++txAbortGen_;
        Signal(txWake_);
    }
    if (rxAbort) {
        ++rxAbortGen_;
        Signal(rxWake_);
    }
}

PosixSerialDevice::Counters PosixSerialDevice::ReadCounters() {
    Counters c;
    serial_icounter_struct ic{};
    // A driver without these counters leaves valid false, and break and error detection is skipped
    // for it.
    if (::ioctl(fd_, TIOCGICOUNT, &ic) == 0) {
        c.valid = true;
        c.brk = static_cast<uint32_t>(ic.brk);
        c.frame = static_cast<uint32_t>(ic.frame);
        c.overrun = static_cast<uint32_t>(ic.overrun);
        c.parity = static_cast<uint32_t>(ic.parity);
        c.bufOverrun = static_cast<uint32_t>(ic.buf_overrun);
    }
    return c;
}

// Each counter that moved since the base sets its error bit, and the base then moves to now, so
// each change is latched once. An invalid reading changes nothing.
void PosixSerialDevice::LatchErrors(const Counters& now) {
    if (now.valid && errorBase_.valid) {
        if (now.brk != errorBase_.brk) latchedErrors_ |= kCeBreak;
        if (now.frame != errorBase_.frame) latchedErrors_ |= kCeFrame;
        if (now.overrun != errorBase_.overrun) latchedErrors_ |= kCeOverrun;
        if (now.parity != errorBase_.parity) latchedErrors_ |= kCeRxParity;
        if (now.bufOverrun != errorBase_.bufOverrun) latchedErrors_ |= kCeRxOver;
    }
    if (now.valid) errorBase_ = now;
}

int PosixSerialDevice::ClearError(uint32_t* errors, SerialStatus* status) {
    Counters c = ReadCounters();
    {
        std::lock_guard<std::mutex> l(stateLock_);
        LatchErrors(c);
        // The errors reported are those latched since the last clear, including any WaitEvent or
        // SetEventMask saw meanwhile.
        if (errors) *errors = latchedErrors_;
        latchedErrors_ = 0;
    }
    if (status) {
        *status = SerialStatus{};
        int in = 0, out = 0;
        if (::ioctl(fd_, FIONREAD, &in) != 0) return errno;
        if (::ioctl(fd_, TIOCOUTQ, &out) != 0) out = 0;
        // A negative count is reported as 0.
        status->cbInQue = static_cast<uint32_t>(std::max(in, 0));
        status->cbOutQue = static_cast<uint32_t>(std::max(out, 0));
    }
    return 0;
}

int PosixSerialDevice::GetModemStatus(uint32_t& bits) {
    int m = 0;
    if (::ioctl(fd_, TIOCMGET, &m) != 0) return errno;
    // Only the input lines are reported; RTS and DTR, which Escape drives, are not.
    bits = ((m & TIOCM_CTS) ? kMsCtsOn : 0) | ((m & TIOCM_DSR) ? kMsDsrOn : 0) | ((m & TIOCM_RNG) ? kMsRingOn : 0) |
           ((m & TIOCM_CAR) ? kMsRlsdOn : 0);
    return 0;
}

int PosixSerialDevice::Escape(int function) {
    int r = -1;
    int line = 0;
    switch (function) {
        case kSetXoff: r = ::tcflow(fd_, TCOOFF); break;
        case kSetXon: r = ::tcflow(fd_, TCOON); break;
        case kSetRts: line = TIOCM_RTS; r = ::ioctl(fd_, TIOCMBIS, &line); break;
        case kClrRts: line = TIOCM_RTS; r = ::ioctl(fd_, TIOCMBIC, &line); break;
        case kSetDtr: line = TIOCM_DTR; r = ::ioctl(fd_, TIOCMBIS, &line); break;
        case kClrDtr: line = TIOCM_DTR; r = ::ioctl(fd_, TIOCMBIC, &line); break;
        case kSetBreak: r = ::ioctl(fd_, TIOCSBRK); break;
        case kClrBreak: r = ::ioctl(fd_, TIOCCBRK); break;
        // An unknown function returns EINVAL without touching the line.
        default: return EINVAL;
    }
    return r == 0 ? 0 : errno;
}

PosixSerialDevice::LineState PosixSerialDevice::Look() {
    LineState st;
    // A failed query counts as an empty queue; a modem value of -1 marks an unread state, and
    // WaitEvent then skips line changes.
    if (::ioctl(fd_, FIONREAD, &st.inQue) != 0) st.inQue = 0;
    if (::ioctl(fd_, TIOCOUTQ, &st.outQue) != 0) st.outQue = 0;
    if (::ioctl(fd_, TIOCMGET, &st.modem) != 0) st.modem = -1;
    st.counters = ReadCounters();
    return st;
}

int PosixSerialDevice::SetEventMask(uint32_t mask) {
    // Look makes several ioctls, so it runs before the lock is taken.
    LineState now = Look();
    {
        // Events count from here on, as with a new mask.
        std::lock_guard<std::mutex> l(stateLock_);
        seen_ = now;
        LatchErrors(now.counters);
    }
    eventMask_ = mask & kEvAll;
    // Bumping maskGen_ and signalling ends any WaitEvent still running under the old mask, which
    // then returns 0.
    ++maskGen_;
    Signal(evWake_);
    return 0;
}

void PosixSerialDevice::WakeEventWait() { Signal(evWake_); }

uint32_t PosixSerialDevice::WaitEvent(const std::atomic<bool>& cancel) {
    const uint64_t gen = maskGen_;
    for (;;) {
        if (shut_ || cancel || maskGen_ != gen) return 0;
        LineState now = Look();
        uint32_t ev = 0;
        {
            std::lock_guard<std::mutex> l(stateLock_);
            const LineState& was = seen_;
            // Received characters are new bytes in the queue: this wait never reads them.
            if (now.inQue > was.inQue) ev |= kEvRxChar;
            // TX empty fires only when a non-empty output queue becomes empty, not while it stays
            // empty.
            if (was.outQue > 0 && now.outQue == 0) ev |= kEvTxEmpty;
            if (now.modem >= 0 && was.modem >= 0) {
                int changed = now.modem ^ was.modem;
                if (changed & TIOCM_CTS) ev |= kEvCts;
                if (changed & TIOCM_DSR) ev |= kEvDsr;
                if (changed & TIOCM_CAR) ev |= kEvRlsd;
                if (changed & TIOCM_RNG) ev |= kEvRing;
            }
            const Counters& a = now.counters;
            const Counters& b = was.counters;
            if (a.valid && b.valid) {
                if (a.brk != b.brk) ev |= kEvBreak;
                if (a.frame != b.frame || a.overrun != b.overrun || a.parity != b.parity || a.bufOverrun != b.bufOverrun)
                    ev |= kEvErr;
            }
            // Errors noticed here are latched too, so ClearError still reports them after this
            // wait has taken the change.
            LatchErrors(now.counters);
            // seen_ advances before the mask is applied, so a change outside the mask is taken
            // without being reported.
            seen_ = now;
        }
        int in = now.inQue;
        ev &= eventMask_;
        if (ev) return ev;

        // Wait for new bytes, a wake-up or the next look. Bytes already waiting, or a hung-up line,
        // would keep poll ready, so then only the interval counts.
        pollfd p[2] = {{evWake_, POLLIN, 0}, {fd_, POLLIN, 0}};
        if (in > 0 || HungUp(fd_)) p[1].fd = -1;
        ::poll(p, 2, kEventPollMs);
        Drain(evWake_);
    }
}

// shut_ is set before the signals, so each woken loop returns at its top check. No descriptor is
// closed here, so later calls still find valid ones.
void PosixSerialDevice::Shutdown() {
    shut_ = true;
    Signal(rxWake_);
    Signal(txWake_);
    Signal(evWake_);
}

}  // namespace platform
