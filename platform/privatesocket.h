#pragma once
// Where a per-user local socket lives: in $XDG_RUNTIME_DIR, else in /tmp/<prefix>-<uid> (made with
// mode 0700 when `create`). Returns "" when that folder is not a folder of this user closed to
// everyone else, so a socket is never looked for or made in a place others can reach.
#include <string>

namespace platform {

std::string PrivateSocketPath(const std::string& prefix, const std::string& name, bool create);

}  // namespace platform
