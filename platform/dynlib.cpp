/*
 * Loads shared libraries through a replaceable loader. GetDynamicLibrary returns the installed
 * loader or the built-in one. The built-in one accepts only absolute paths, and it records the
 * reason for its last failure under a mutex for LastError. ProgramFolder reads the executable's
 * path from /proc.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace platform {

namespace {
DynamicLibrary g_real;
std::atomic<DynamicLibrary*> g_loader{nullptr};
std::mutex g_errorLock;
std::string g_lastError;

void Remember(const char* e) {
    std::lock_guard<std::mutex> l(g_errorLock);
    g_lastError = e ? e : "";
}
}  // namespace

void* DynamicLibrary::Load(const std::string& absolutePath) {
    if (absolutePath.empty() || absolutePath[0] != '/') {
        Remember("not an absolute path");
        return nullptr;
    }
    // RTLD_NOW makes unresolved symbols fail the load itself, not a later call.
    void* h = ::dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) Remember(::dlerror());
    return h;
}

void* DynamicLibrary::Symbol(void* handle, const char* name) {
    ::dlerror();
    void* p = ::dlsym(handle, name);
    if (!p) Remember(::dlerror());
    return p;
}

bool DynamicLibrary::Free(void* handle) { return handle && ::dlclose(handle) == 0; }

std::string DynamicLibrary::LastError() {
    std::lock_guard<std::mutex> l(g_errorLock);
    return g_lastError;
}

DynamicLibrary& GetDynamicLibrary() {
    DynamicLibrary* d = g_loader.load();
    return d ? *d : g_real;
}

DynamicLibrary* SetDynamicLibrary(DynamicLibrary* loader) { return g_loader.exchange(loader); }

std::string ProgramFolder() {
    char buf[4096];
    // readlink adds no NUL, so the length it returns bounds the string.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    std::string path(buf, size_t(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

}  // namespace platform
