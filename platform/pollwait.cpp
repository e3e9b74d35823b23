#include "platform/pollwait.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/clock.h"

namespace platform {

bool PollUntil(pollfd* fds, nfds_t count, uint64_t deadline, uint64_t sliceMs) {
    const bool realTime = dynamic_cast<SystemClock*>(&GetClock()) != nullptr;
    for (;;) {
        uint64_t now = TickCount();
        uint64_t remaining = deadline > now ? deadline - now : 0;
        // Off real time each step still gives the peers a real millisecond to answer.
        int timeout = realTime ? static_cast<int>(std::min<uint64_t>(remaining, INT_MAX)) : (remaining ? 1 : 0);
        int r = ::poll(fds, count, timeout);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
        if (remaining == 0) return false;
        if (!realTime) Sleep(std::min(remaining, std::max<uint64_t>(sliceMs, 1)));
    }
}

}  // namespace platform
