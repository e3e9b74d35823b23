#pragma once
// Selection of the simulated calibrator through the environment variable SGXDRV_SIMULATOR:
//   "1"      one default calibrator (see DefaultDevice)
//   a path   a description file of this form (UTF-8 or ASCII, one item per line, '#' starts a
//            comment, words separated by blanks):
//
//     device <serial> [blank]        starts a calibrator; "blank": its EEPROM was never programmed
//     description <text...>          its bridge description
//     manufacturer <text...>
//     crystal <hz>                   crystal frequency (default 134217728)
//     loader                         its control unit waits in the loader
//     unit <address> <type> <outputs> [banks <n>] [samples <n>]
//                                    a unit (type 1 voltage, 2 current); a calibrator without
//                                    unit lines gets the default four units
//     speed <factor>                 runs the process clock this many times faster than real
//                                    time, so the driver's long pauses pass quickly
//
// A file that cannot be read (missing, or a folder or anything else but a regular file), is larger
// than 1 MiB (far more than any description), holds a line it does not understand or describes
// more calibrators than a USB bus can hold (127) gives one default calibrator and a message on
// stderr.
#include <memory>
#include <string>
#include <vector>

#include "sim/calibrator/simcalibrator.h"

namespace sim {

struct SimDescription {
    std::vector<SimDeviceConfig> devices;
    double speed = 0;  // 0: leave the clock alone
};

// Parses a description text; false with a message for a line it does not understand, or for more
// calibrators than a USB bus can hold.
bool ParseDescription(const std::string& text, SimDescription* out, std::string* error);

// The backend for a value of SGXDRV_SIMULATOR. Keeps the returned simulator reachable through
// Installed() so that tools and tests in the same process can script and inspect it.
std::shared_ptr<bridge::IFtBridge> CreateSimulatorFromSpec(const std::string& value);
std::shared_ptr<SimCalibrator> Installed();

}  // namespace sim
