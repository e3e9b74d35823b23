#pragma once
// Measuring one test signal for whole minutes: the recorder's clock is aligned so that a fresh
// minute begins a few seconds later, the recorder is polled until the required minutes are
// complete, and the record of the last complete minute is read.
#include <cstdint>
#include <string>

#include "wizard/recorder/records.h"
#include "wizard/verify/context.h"

class MeasurePointArray;

// Clock alignment arguments: the clock is set 10 s before minute 2, which must show within 15 s.
constexpr uint32_t kAlignSeconds = 10;
constexpr int32_t kAlignMaxSecond = 15;
constexpr uint64_t kMeasureMinuteMs = 60000;
constexpr uint64_t kMeasureMarginMs = 15000;
constexpr uint64_t kMeasurePollMs = 500;

// DayCount x 1440 + MinuteCount.
uint32_t MinuteIndex(const TInfoRecord& info);
// The next minute index; "MinuteCounter error" past 0xFFFFFFFF.
uint32_t NextMinute(uint32_t index);

// Aligns the clock and waits until `minutes` minutes are complete. `info` takes every "rinfo"
// reply. In automatic mode with `withDips` the calibrator's dip or overvoltage is started at the
// first poll of the first minute that comes `startWait` ms or more after the wait began; reaching
// the last minute without it gives false. Cancellation, calibrator and request errors pass through.
bool read_rinfo_full(const MeasureContext& ctx, TInfoRecord& info, const std::string& caption, int minutes,
                     MeasurePointArray* set, int index, bool withDips, uint32_t startWait);
// read_rinfo_full, then the record of the last complete minute into `record`.
bool read_rinfo_rdat(const MeasureContext& ctx, TInfoRecord& info, TPointRecord& record, const std::string& caption,
                     int minutes, MeasurePointArray* set, int index, bool withDips, uint32_t startWait);
