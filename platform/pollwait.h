#pragma once
// Waiting for file descriptors on the installed clock's time line.
#include <poll.h>

#include <cstdint>

namespace platform {

// Waits until one of `fds` reports an event or the installed clock reaches `deadline` (a NowMs
// value). The real clock allows one poll over the whole wait; a fake or fast clock is stepped
// through its own Sleep, `sliceMs` at a time, so that the wait follows its time. Returns true when
// an event was reported (the revents are filled), false when the deadline passed first.
bool PollUntil(pollfd* fds, nfds_t count, uint64_t deadline, uint64_t sliceMs);

}  // namespace platform
