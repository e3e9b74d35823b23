#pragma once
// Run-time loading of a shared library. Only absolute paths are loaded, so no search path (and
// never the working directory) decides which file runs. Tests install their own loader.
#include <string>

namespace platform {

class DynamicLibrary {
public:
    virtual ~DynamicLibrary() = default;
    // The library's handle, or nullptr (also for a path that is not absolute).
    virtual void* Load(const std::string& absolutePath);
    // The address of an exported name (plain, case-sensitive), or nullptr.
    virtual void* Symbol(void* handle, const char* name);
    // True when the library was released.
    virtual bool Free(void* handle);
    // Why the last Load or Symbol failed (for the trace).
    virtual std::string LastError();
};

DynamicLibrary& GetDynamicLibrary();
// Installs a loader (not owned); nullptr restores the real one. Returns the previous one.
DynamicLibrary* SetDynamicLibrary(DynamicLibrary* loader);

// The folder of the running program, with a trailing slash ("" when it cannot be told).
std::string ProgramFolder();

}  // namespace platform
