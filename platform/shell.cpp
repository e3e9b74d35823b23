/*
 * Keeps the installed opener in an atomic pointer; it starts at, and a null install restores, an
 * opener whose Open always fails.
 */
#include "platform/shell.h"

#include <atomic>

namespace platform {
namespace {
class NullOpener : public ShellOpener {
public:
    bool Open(const std::string&) override { return false; }
};
NullOpener g_null;
std::atomic<ShellOpener*> g_opener{&g_null};
}  // namespace

ShellOpener& GetShellOpener() { return *g_opener.load(); }
ShellOpener* SetShellOpener(ShellOpener* opener) { return g_opener.exchange(opener ? opener : &g_null); }

}  // namespace platform
