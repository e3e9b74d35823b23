#pragma once
// One procedure per recorder command, and the alignment of the recorder's clock. Each runs one
// exchange through ExecuteQuery (one attempt), returns true when a complete reply arrived in time
// and writes its output only then. TSendDataException and TReceiveDataException pass through.
#include <cstdint>

#include "wizard/recorder/records.h"

// Throws the general Exception "MinuteCounter error".
[[noreturn]] void RaiseMinuteCounterError();

bool Command_find(TFindRecord& record);
bool Command_stop();
// Throws TSendDataException, before anything is sent, for an invalid configuration. A 'N' answer
// counts as success: the caller reads the configuration back with "rinfo".
bool Command_lcnfg(TConfigRecord config);
bool Command_rtest(bool& passed);
bool Command_clear();
bool Command_work();
// Fills the information block (the information part when given a TDeviceRecord); a date byte
// above 99 throws TReceiveDataException with the fields before it written.
bool Command_rinfo(TInfoRecord& record);
// Reads the last completed minute before the minute index DayCount x 1440 + MinuteCount of a
// fresh "rinfo". Index 0 throws "MinuteCounter error"; a day above 7 TSendDataException (both
// before anything is sent).
bool Command_rpnt(uint8_t dayCount, uint16_t minuteCount, TPointRecord& record);

// Sets the clock to 00:01:(59 - a), restarts recording and polls "rtime" every 500 ms until it
// shows 00:02; `second` gets the second of that first reading. True when it came within
// (a + b) s of the start and at second <= b. False at once, with nothing sent, when a > 59.
bool time_optimization(uint32_t a, int32_t b, uint32_t& second);
