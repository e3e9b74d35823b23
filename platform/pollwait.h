#pragma once
// Waiting for file descriptors on the installed clock's time line.
#include <poll.h>

#include <cstdint>

namespace platform {

// A deadline that never comes.
constexpr uint64_t kNoDeadline = UINT64_MAX;

// One step of a wait for `fds` until the installed clock reaches `deadline` (a NowMs value, or
// kNoDeadline). The real clock allows one poll over the whole remaining wait; a fake or fast clock
// gets a poll of one real millisecond (the peers' time to answer) and, when nothing was ready, a
// Sleep of at most `sliceMs` of its own time, so that the wait follows its time. Returns what poll
// returned (the revents are filled).
int PollStep(pollfd* fds, nfds_t count, uint64_t deadline, uint64_t sliceMs);

// Waits until one of `fds` reports an event or the installed clock reaches `deadline`, in steps of
// PollStep. Returns true when an event was reported, false when the deadline passed first.
bool PollUntil(pollfd* fds, nfds_t count, uint64_t deadline, uint64_t sliceMs);

}  // namespace platform
