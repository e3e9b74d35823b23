#pragma once
// Dips and temporary overvoltages: the measured depth and duration per phase come from the events
// the recorder logged during the measured minute; of several events of a phase the one farthest
// from the nominal wins, separately for depth and duration.
#include "wizard/recorder/records.h"

class Params_ProvalPerenapr;

// Event kinds (the event entry's Type).
constexpr int KindProval = 1;    // dips
constexpr int KindPerenapr = 2;  // overvoltages

// kept = value when it lies farther from the nominal (an equal distance keeps the earlier one).
void PickFarthest(double& kept, double value, double nominal);
// Rounds the event's depth and duration, then takes them as the phase's first event or keeps the
// farther of each.
void TakeWorstEvent(bool& found, double& keptDepth, double depth, double nominalDepth, double depthRoundFactor,
                    double& keptDuration, double duration, double nominalDuration);
// Fills point b's depth and duration of every phase from the record's events of `kind`; throws
// when an event names no phase or a phase logged no event.
void EvaluateProvalPerenapr(int b, int kind, Params_ProvalPerenapr& set, const TPointRecord& record);
