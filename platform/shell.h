#pragma once
// Opening a file or an address with the program the desktop associates with it.
#include <functional>
#include <string>

namespace platform {

class ShellOpener {
public:
    virtual ~ShellOpener() = default;
    // Asks the desktop to open `target` (a file path or an address). False when the request
    // failed (no program or launcher for it); what the opened program does later is not reported.
    virtual bool Open(const std::string& target) = 0;
    // Asks the same and tells `done` (on this thread, from its event loop or at once) whether the
    // desktop opened it: false when the request failed or when the desktop's launcher ended with
    // a failure (it found no program for the file), true when it succeeded or is still running
    // after a while (it then runs the program that opened the file). Never waits for the launcher.
    virtual void OpenWatched(const std::string& target, std::function<void(bool opened)> done) { done(Open(target)); }
};

// The installed opener (the desktop's, once the GUI layer installed it; otherwise one that opens
// nothing and says so). Tests install a recording one.
ShellOpener& GetShellOpener();
ShellOpener* SetShellOpener(ShellOpener* opener);

}  // namespace platform
