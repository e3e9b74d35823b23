/*
 * Holds the driver's function-pointer table and binds it from the shared library at run time.
 * kTable is built from the same function list as the pointers and pairs each name with its pointer
 * and bound flag. LoadDriver, CheckDriverFunctions and ClearDriverTable all walk that one list.
 * Once DriverBound is set, LoadDriver returns at once; a failed bind unloads the library and
 * clears the table.
 */
#include "wizard/calibrator/tsgxdrv.h"

#include <mutex>

#include "platform/dynlib.h"
#include "wizard/trace/tracelog.h"

namespace drv {
#define SGXDRV_POINTER_DEFINITION(number, name, bound) decltype(&::name) name = nullptr;
SGXDRV_FUNCTIONS(SGXDRV_POINTER_DEFINITION)
#undef SGXDRV_POINTER_DEFINITION
}  // namespace drv

void* hDriverModule = nullptr;
bool DriverBound = false;

namespace {

std::mutex g_pathLock;
// Empty means no override: DriverLibraryPath then builds the default path.
std::string g_path;

struct TableEntry {
    int number;
    const char* name;
    bool bound;
    void** pointer;
};

#define SGXDRV_TABLE_ENTRY(number, name, bound) {number, #name, bound != 0, reinterpret_cast<void**>(&drv::name)},
const TableEntry kTable[] = {SGXDRV_FUNCTIONS(SGXDRV_TABLE_ENTRY)};
#undef SGXDRV_TABLE_ENTRY
static_assert(std::size(kTable) == 58, "58 driver functions are looked up");

void TraceLine(const std::string& text) { LogLine(false, text); }

}  // namespace

std::string DriverLibraryPath() {
    std::lock_guard<std::mutex> l(g_pathLock);
    if (!g_path.empty()) return g_path;
    const std::string folder = platform::ProgramFolder();
    // With no program folder known, the path is empty.
    return folder.empty() ? std::string() : folder + "libsgxdrv.so";
}

void SetDriverLibraryPath(const std::string& absolutePath) {
    std::lock_guard<std::mutex> l(g_pathLock);
    g_path = absolutePath;
}

void ClearDriverTable() {
    for (const auto& e : kTable) *e.pointer = nullptr;
    hDriverModule = nullptr;
    DriverBound = false;
}

void CheckDriverFunctions() {
    TraceLine("GetProcAddress===================================");
    for (const auto& e : kTable)
        if (!platform::GetDynamicLibrary().Symbol(hDriverModule, e.name)) TraceLine(e.name);
    TraceLine("===================================");
}

bool UnloadDriver() {
    const bool freed = platform::GetDynamicLibrary().Free(hDriverModule);
    if (freed) hDriverModule = nullptr;
    return freed;
}

bool LoadDriver(std::string& reason) {
    if (DriverBound) return true;
    platform::DynamicLibrary& lib = platform::GetDynamicLibrary();
    const std::string path = DriverLibraryPath();
    hDriverModule = lib.Load(path);
    if (!hDriverModule) {
        LogLine(true, "LoadDriver: ", path, ": ", lib.LastError());
        reason = AutoFailurePrefix + "Не могу загрузить SGXDRV.dll.";
        return false;
    }
    CheckDriverFunctions();
    for (const auto& e : kTable) {
        // Entries with bound 0 keep a null pointer even after a successful bind.
        if (!e.bound) continue;
        void* p = lib.Symbol(hDriverModule, e.name);
        if (!p) {
            reason = AutoFailurePrefix + "SG_-функция не найдена в SGXDRV.dll.";
            UnloadDriver();
            // Nothing of a failed binding stays, whether the library could be released or not:
            // the next attempt starts from scratch.
            ClearDriverTable();
            return false;
        }
        *e.pointer = p;
    }
    // Set only after every bound entry holds its pointer, so later calls return at the top without
    // reloading.
    DriverBound = true;
    return true;
}
