#pragma once
// From the raw values of a minute record to the measured values of a set.
#include <cstdint>

#include "wizard/recorder/records.h"

class MeasurePointArray;

// The message for a DataHandle that names no measured set.
extern const char* const UnknownDataHandleText;

// Rounding factor of a current from the record's current dimension: 100000 / r for a non-zero
// multiple of 10; otherwise throws the dimension message.
uint16_t CurrentRoundFactor(uint16_t Rasm_I_P);

// Minutes to measure signal `index` of a set: 2 for a dip or overvoltage whose nominal duration on
// any phase is 40000 ms or more, else 1.
int MeasureMinutes(int DataHandle, MeasurePointArray* set, int index);

// Stores the record's values as the measured values of point `index` of the set of DataHandle 0, 1,
// 3 or 4 (the angle set takes its phases from the current set ParamsI).
void ScaleRecord(int DataHandle, MeasurePointArray* set, int index, const TPointRecord& record);
