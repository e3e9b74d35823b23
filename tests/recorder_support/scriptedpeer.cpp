/*
 * Runs the master side of a pseudo-terminal for tests. A background thread polls the master and an
 * eventfd, appends each byte it reads to a received log and a pending buffer, and writes back the
 * reply of the first rule whose request ends the pending bytes. The mutex m_ guards the rules,
 * buffers, counters and flags, while writeLock_ keeps writes to the master apart from its closing
 * in HangUp. The eventfd wakes the thread whenever stop_ or reading_ changes, since its poll
 * otherwise waits without limit. Waiters block on cv_, which is notified after each read and after
 * each batch of replies is written.
 */
#include "tests/recorder_support/scriptedpeer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace recorder_test {

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

ScriptedPeer::ScriptedPeer() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        throw std::runtime_error("cannot create a pseudo-terminal");
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("no pseudo-terminal name");
    path_ = name;
    slaveHold_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (slaveHold_ < 0 || wake_ < 0) throw std::runtime_error("cannot open the pseudo-terminal's slave");
    // The thread starts last because Run polls master_ and wake_ at once, so both must already be
    // valid.
    thread_ = std::thread([this] { Run(); });
}

ScriptedPeer::~ScriptedPeer() {
    HangUp();
    if (wake_ >= 0) ::close(wake_);
}

void ScriptedPeer::HangUp() {
    {
        std::lock_guard<std::mutex> l(m_);
        stop_ = true;
    }
    // stop_ is set before the wake-up so the thread sees it once poll returns. The join comes
    // before the close, so the thread never polls a closed descriptor. A second call, as from the
    // destructor, finds the thread not joinable and both descriptors at -1.
    uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(wake_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    // Holding writeLock_ makes a concurrent WriteAll finish before master_ closes; setting master_
    // to -1 then ends its loop.
    std::lock_guard<std::mutex> w(writeLock_);
    if (master_ >= 0) ::close(master_);
    if (slaveHold_ >= 0) ::close(slaveHold_);
    master_ = slaveHold_ = -1;
}

void ScriptedPeer::SetReading(bool reading) {
    {
        std::lock_guard<std::mutex> l(m_);
        reading_ = reading;
    }
    uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(wake_, &one, sizeof one);
}

void ScriptedPeer::Answer(const Bytes& request, const Bytes& reply, int times) {
    std::lock_guard<std::mutex> l(m_);
    rules_.push_back({request, reply, times});
}

void ScriptedPeer::Answer(const std::string& request, const Bytes& reply, int times) {
    Answer(ToBytes(request), reply, times);
}

void ScriptedPeer::Send(const Bytes& bytes) { WriteAll(bytes); }

void ScriptedPeer::WriteAll(const Bytes& bytes) {
    std::lock_guard<std::mutex> w(writeLock_);
    size_t done = 0;
    // Partial writes are continued from done. On EAGAIN it waits up to 100 ms for POLLOUT and
    // retries; any other error or a zero return ends the write quietly.
    while (master_ >= 0 && done < bytes.size()) {
        ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{master_, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            return;
        }
    }
}

Bytes ScriptedPeer::Received() const {
    std::lock_guard<std::mutex> l(m_);
    return received_;
}

void ScriptedPeer::ClearReceived() {
    std::lock_guard<std::mutex> l(m_);
    received_.clear();
    // Pending bytes are dropped too, so a request split across the clear is not matched.
    pending_.clear();
}

bool ScriptedPeer::WaitReceived(size_t count, int watchdogMs) const {
    std::unique_lock<std::mutex> l(m_);
    // The predicate is checked under m_, so bytes that arrived before the call count at once; the
    // result is false only on timeout.
    return cv_.wait_for(l, std::chrono::milliseconds(watchdogMs), [&] { return received_.size() >= count; });
}

int ScriptedPeer::Answered() const {
    std::lock_guard<std::mutex> l(m_);
    return answered_;
}

int ScriptedPeer::Replied() const {
    std::lock_guard<std::mutex> l(m_);
    return replied_;
}

bool ScriptedPeer::WaitReplied(int count, int watchdogMs) const {
    std::unique_lock<std::mutex> l(m_);
    return cv_.wait_for(l, std::chrono::milliseconds(watchdogMs), [&] { return replied_ >= count; });
}

void ScriptedPeer::Run() {
    uint8_t buffer[4096];
    for (;;) {
        bool reading;
        {
            std::lock_guard<std::mutex> l(m_);
            reading = reading_;
        }
        // An fd of -1 makes poll ignore that entry, so while not reading only the eventfd wakes
        // the thread.
        pollfd p[2] = {{wake_, POLLIN, 0}, {reading ? master_ : -1, POLLIN, 0}};
        ::poll(p, 2, -1);
        if (p[0].revents & POLLIN) {
            uint64_t v;
            [[maybe_unused]] ssize_t r = ::read(wake_, &v, sizeof v);
        }
        {
            std::lock_guard<std::mutex> l(m_);
            if (stop_) return;
            // reading_ is read again because it may have changed during poll.
            if (!reading_) continue;
        }
        if (!(p[1].revents & POLLIN)) {
            if (p[1].revents) ::poll(p, 1, 10);  // no slave open: do not spin on the hang-up
            continue;
        }
        ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) continue;
        Bytes reply;
        int answers = 0;
        {
            std::lock_guard<std::mutex> l(m_);
            // Byte by byte, so that two requests arriving together are both answered.
            for (ssize_t i = 0; i < n; ++i) {
                received_.push_back(buffer[i]);
                pending_.push_back(buffer[i]);
                for (Rule& rule : rules_) {
                    if (rule.times == 0 || rule.request.empty() || rule.request.size() > pending_.size()) continue;
                    // Reverse iterators compare the request with the tail of pending_. For
                    // example, pending "xxrinfo" matches request "rinfo" on its last 5 bytes.
                    // Rules with times 0 are skipped, and negative counts are never decremented.
                    if (!std::equal(rule.request.rbegin(), rule.request.rend(), pending_.rbegin())) continue;
                    if (rule.times > 0) --rule.times;
                    ++answered_;
                    ++answers;
                    pending_.clear();
                    reply.insert(reply.end(), rule.reply.begin(), rule.reply.end());
                    break;
                }
            }
            cv_.notify_all();
        }
        // The reply is written outside m_ so that callers are not blocked during a slow write.
        // replied_ grows only after WriteAll returns.
        if (!reply.empty()) WriteAll(reply);
        if (answers) {
            std::lock_guard<std::mutex> l(m_);
            replied_ += answers;
            cv_.notify_all();
        }
    }
}

}  // namespace recorder_test
