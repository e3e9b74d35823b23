/*
 * Serves a pseudo-terminal master on behalf of a SimRecorder. The constructor opens the master,
 * one slave descriptor it keeps and a non-blocking wake pipe, then hands the recorder a writer and
 * a reply-wait callback. Serve runs either on its own thread through Start or on the caller
 * through Run. It polls the master and the pipe's read end and passes every chunk it reads to
 * Receive. A byte written to the pipe by Stop ends Serve's poll, any WriteAll waiting for room and
 * any WaitUnlessStopped delay.
 */
#include "sim/recorder/ptyrecorder.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/clock.h"
#include "platform/exception.h"
#include "platform/pollwait.h"

namespace simrec {
namespace {

constexpr uint64_t kWaitSliceMs = 10;  // a wait step when the platform clock is not real time

// The message joins the failing step's name with the text for the current errno.
[[noreturn]] void Fail(const char* what) {
    throw Exception(std::string("simulated recorder: ") + what + ": " + std::strerror(errno));
}

}  // namespace

PtyRecorder::PtyRecorder(SimRecorder& recorder) : recorder_(recorder) {
    // O_NOCTTY keeps the master from becoming the process's controlling terminal.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) Fail("posix_openpt");
    if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
        close(master_);
        Fail("grantpt/unlockpt");
    }
    // ptsname_r fails instead of truncating when the name does not fit in this buffer.
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) {
        close(master_);
        Fail("ptsname");
    }
    slavePath_ = name;
    keepSlave_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // The wake pipe is non-blocking, so the drain loops stop at EAGAIN and Stop's write never
    // blocks.
    if (keepSlave_ < 0 || pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (keepSlave_ >= 0) close(keepSlave_);
        close(master_);
        Fail("open slave");
    }
    // With a non-blocking master, reads in Serve and writes in WriteAll return EAGAIN instead of
    // blocking. WriteAll needs that to wait for room and the stop byte together.
    int fl = fcntl(master_, F_GETFL);
    fcntl(master_, F_SETFL, fl | O_NONBLOCK);
    // Both callbacks capture this; the destructor clears them only after Stop, so the recorder
    // stops calling into this object before it is destroyed.
    recorder_.SetWriter([this](const uint8_t* d, size_t n) { WriteAll(d, n); });
    recorder_.SetReplyWait([this](uint64_t ms) { return WaitUnlessStopped(ms); });
}

PtyRecorder::~PtyRecorder() {
    // Stop must come first: the serving thread still polls these descriptors until it has been
    // joined.
    Stop();
    recorder_.SetWriter(nullptr);
    recorder_.SetReplyWait(nullptr);
    if (!link_.empty()) unlink(link_.c_str());
    close(wake_[0]);
    close(wake_[1]);
    close(keepSlave_);
    close(master_);
}

void PtyRecorder::MakeLink(const std::string& linkPath) {
    // Any existing file at the path is removed first so symlink does not fail on it; an unlink
    // error is ignored.
    unlink(linkPath.c_str());
    if (symlink(slavePath_.c_str(), linkPath.c_str()) != 0) Fail("symlink");
    link_ = linkPath;
}

void PtyRecorder::Start() {
    if (thread_.joinable()) return;
    char c;
    // Drains a stop byte left from an earlier Stop, which would otherwise end the new thread at
    // once.
    while (read(wake_[0], &c, 1) == 1) {
    }
    thread_ = std::thread([this] { Serve(); });
}

void PtyRecorder::Stop() {
    char c = 'q';
    (void)!write(wake_[1], &c, 1);
    // Called from the serving thread itself, join would wait on its own thread, so only the stop
    // byte is sent.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void PtyRecorder::Run() { Serve(); }

void PtyRecorder::Serve() {
    uint8_t buf[4096];
    for (;;) {
        // Rebuilt on each pass because poll writes the revents fields.
        pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        int r = poll(fds, 2, -1);  // waits for bytes or the stop request only
        if (r < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The stop request is checked before input, so pending bytes on the master are not read
        // after Stop.
        if (fds[1].revents) {
            char c;
            while (read(wake_[0], &c, 1) == 1) {
            }
            return;
        }
        if (fds[0].revents & POLLIN) {
            // EAGAIN, EINTR and EIO keep the loop running; any other read error ends it, and a
            // zero-length read just polls again.
            ssize_t n = read(master_, buf, sizeof buf);
            if (n > 0) recorder_.Receive(buf, static_cast<size_t>(n));
            else if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) return;
        } else if (fds[0].revents & (POLLERR | POLLNVAL)) {
            // POLLHUP alone does not end the loop; only an error or an invalid descriptor does.
            return;
        }
    }
}

void PtyRecorder::WriteAll(const uint8_t* data, size_t size) {
    // One reply is one write; the loop only covers a full output queue.
    while (size > 0) {
        ssize_t n = write(master_, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            // Room on the line, or the stop request (which drops the rest of the reply).
            pollfd p[2] = {{master_, POLLOUT, 0}, {wake_[0], POLLIN, 0}};
            // A failed poll falls through to another write attempt.
            if (poll(p, 2, -1) > 0 && p[1].revents) return;
            continue;
        }
        // A zero-length write or any other error drops the rest of the reply.
        return;
    }
}

bool PtyRecorder::WaitUnlessStopped(uint64_t ms) {
    pollfd p{wake_[0], POLLIN, 0};
    // The deadline is counted in platform ticks from now. The result is true only when PollUntil
    // reports no stop byte before that deadline.
    return !platform::PollUntil(&p, 1, platform::TickCount() + ms, kWaitSliceMs);
}

}  // namespace simrec
