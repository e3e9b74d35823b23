/*
 * Waits on poll descriptors with a deadline on the installed clock. The real clock gets a single
 * poll for the whole remaining wait; any other clock gets 1 ms polls followed by sleeps on its own
 * time. PollUntil repeats these steps until an event arrives, an error other than EINTR occurs, or
 * the deadline passes.
 */
#include "platform/pollwait.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/clock.h"

namespace platform {

int PollStep(pollfd* fds, nfds_t count, uint64_t deadline, uint64_t sliceMs) {
    const uint64_t now = TickCount();
    const uint64_t remaining = deadline == kNoDeadline ? kNoDeadline : deadline > now ? deadline - now : 0;
    if (dynamic_cast<SystemClock*>(&GetClock()) != nullptr) {
        // kNoDeadline becomes -1, poll's endless wait; other waits are capped at INT_MAX
        // milliseconds.
        const int timeout = remaining == kNoDeadline ? -1 : static_cast<int>(std::min<uint64_t>(remaining, INT_MAX));
        return ::poll(fds, count, timeout);
    }
    // When the deadline has already passed, remaining is 0, so the poll only checks readiness and
    // no sleep follows.
    const int r = ::poll(fds, count, remaining ? 1 : 0);
    if (r == 0 && remaining) Sleep(std::min(remaining, std::max<uint64_t>(sliceMs, 1)));
    return r;
}

bool PollUntil(pollfd* fds, nfds_t count, uint64_t deadline, uint64_t sliceMs) {
    for (;;) {
        const int r = PollStep(fds, count, deadline, sliceMs);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
        // With kNoDeadline this test never passes, so the loop ends only on an event or a real
        // error.
        if (TickCount() >= deadline) return false;
    }
}

}  // namespace platform
