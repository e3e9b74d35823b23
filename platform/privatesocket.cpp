/*
 * Picks the folder for a per-user socket and accepts it only when lstat shows a real folder owned
 * by this user with no group or other permission bits.
 */
#include "platform/privatesocket.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {

std::string PrivateSocketPath(const std::string& prefix, const std::string& name, bool create) {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    std::string dir;
    if (xdg && *xdg) {
        dir = xdg;
    } else {
        dir = "/tmp/" + prefix + "-" + std::to_string(::getuid());
        if (create) ::mkdir(dir.c_str(), 0700);
    }
    struct stat st {};
    // lstat does not follow a link, so a link in the folder's place fails the S_ISDIR test below.
    // A failed mkdir, such as for an existing folder, is caught here as well.
    if (::lstat(dir.c_str(), &st) != 0) return "";
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) return "";
    return dir + "/" + name;
}

}  // namespace platform
