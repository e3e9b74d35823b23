#pragma once
// Run-time binding of the calibrator driver library. The wizard does not link the driver: the
// first time automatic verification is chosen, LoadDriver opens libsgxdrv.so from the program's
// folder, looks its functions up by name and keeps them in one table of function pointers, typed
// from the driver's own header. Every driver call of the calibrator control goes through it.
#include <string>

#include "driver/include/sgxdrv.h"
#include "wizard/calibrator/sgxdrvfunctions.h"

// The beginning of every text with which automatic verification is refused.
inline const std::string AutoFailurePrefix = "Автоматизированная поверка невозможна.\nПричина:\n ";

// The table: one pointer per looked-up function, named like it, null until bound. They live in a
// namespace of their own so they never stand in for the driver's own symbols.
namespace drv {
#define SGXDRV_POINTER_DECLARATION(number, name, bound) extern decltype(&::name) name;
SGXDRV_FUNCTIONS(SGXDRV_POINTER_DECLARATION)
#undef SGXDRV_POINTER_DECLARATION
}  // namespace drv

// The loaded library; null while the table is not bound.
extern void* hDriverModule;
// True once every pointer to be bound is stored; only then is the driver bound.
extern bool DriverBound;

// Binds the table (at once when it is bound already). On false `reason` holds the text,
// AutoFailurePrefix included, and nothing stays loaded or bound.
bool LoadDriver(std::string& reason);
// Traces the probe of every looked-up name: the names the library lacks, between two rules.
void CheckDriverFunctions();
// Releases the library; true when that succeeded.
bool UnloadDriver();

// Where LoadDriver looks for the library: libsgxdrv.so in the program's folder, unless a test set
// another absolute path ("" restores the default).
std::string DriverLibraryPath();
void SetDriverLibraryPath(const std::string& absolutePath);
// Sets every pointer of the table to null and forgets the library (tests of the bound table
// install fakes into the pointers and clear them afterwards).
void ClearDriverTable();
