#pragma once
// Opening a file or an address with the program the desktop associates with it.
#include <string>

namespace platform {

class ShellOpener {
public:
    virtual ~ShellOpener() = default;
    // Asks the desktop to open `target` (a file path or an address). False when the request
    // failed (no program or launcher for it); what the opened program does later is not reported.
    virtual bool Open(const std::string& target) = 0;
};

// The installed opener (the desktop's, once the GUI layer installed it; otherwise one that opens
// nothing and says so). Tests install a recording one.
ShellOpener& GetShellOpener();
ShellOpener* SetShellOpener(ShellOpener* opener);

}  // namespace platform
