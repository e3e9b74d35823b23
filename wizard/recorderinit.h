#pragma once
// Putting the recorder into the state every measurement expects, the check before each
// measurement, and the decision which current transducers are connected.
#include <cstdint>
#include <string>

#include "wizard/recorder/records.h"

// The initialisation series: "find", then "stop", "lcnfg", "clear", "work", "rinfo" (into `device`)
// and "rtest", each only after the previous succeeded. False with the user's `message` at the first
// failure; true (message untouched) when the recorder reports the configuration it was given.
bool InitRecorder(TDeviceRecord& device, uint8_t connectionType, std::string& message);
// Before a measurement: "rinfo"; a full initialisation (of a local record) only when the recorder
// has recorded for 8 days or more or its configuration differs. DeviceRecord is not touched.
bool CheckRecorder(uint8_t connectionType, std::string& message);

// The connected transducers as the recorder reports them.
struct TransducerDecision {
    bool PhaseA = false, PhaseB = false, PhaseC = false;
    bool Any = false;          // at least one phase has a transducer
    bool TypesEqual = false;   // every present phase has the same type code
    uint8_t Type = 0;          // the common type (valid when TypesEqual)
    std::string LatinType = "IPTERROR";    // "IPT5", "IPT300", ... or "IPTERROR"
    std::string CyrillicType = "ИПТ-ERROR";  // "ИПТ5", "ИПТ300", ... or "ИПТ-ERROR"
    bool Usable() const { return Any && TypesEqual; }
};
TransducerDecision DecideTransducers(const TInfoRecord& record);

// The messages of the initialisation.
extern const char* const RecorderSilentText;
extern const char* const RecorderSilentCheckText;
extern const char* const RecorderPasswordText;
extern const char* const InitSeriesFailedText;
extern const char* const SelfTestFailedText;
extern const char* const ConfigDiffersText;
extern const char* const TransducerTypesDifferText;
