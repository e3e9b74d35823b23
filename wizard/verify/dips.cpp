/*
 * Turns the dip or overvoltage events of one recorded minute into the measured depth and duration
 * of one point of a set. EvaluateProvalPerenapr scales each event of the requested kind, maps its
 * phase and hands it to TakeWorstEvent. TakeWorstEvent rounds the event and, through PickFarthest,
 * keeps for each phase the value farthest from that phase's nominal. Depth and duration are chosen
 * independently, so they may come from different events. A phase that logged nothing fails the
 * whole point.
 */
#include "wizard/verify/dips.h"

#include <string>

#include "platform/exception.h"
#include "wizard/measurement/numeric.h"
#include "wizard/measurement/paramsets.h"

void PickFarthest(double& kept, double value, double nominal) {
    // The comparison is strict, so an equal distance keeps the value already held.
    if (AbsValue(kept - nominal) < AbsValue(value - nominal)) kept = value;
}

void TakeWorstEvent(bool& found, double& keptDepth, double depth, double nominalDepth, double depthRoundFactor,
                    double& keptDuration, double duration, double nominalDuration) {
    // The depth factor arrives as a double and is truncated to an integer; durations always round
    // by 1000.
    depth = RoundToFactor(depth, static_cast<uint32_t>(depthRoundFactor));
    duration = RoundToFactor(duration, 1000);
    if (found) {
        PickFarthest(keptDepth, depth, nominalDepth);
        PickFarthest(keptDuration, duration, nominalDuration);
        return;
    }
    found = true;
    keptDepth = depth;
    keptDuration = duration;
}

void EvaluateProvalPerenapr(int b, int kind, Params_ProvalPerenapr& set, const TPointRecord& record) {
    const size_t i = static_cast<size_t>(b);
    // Dip depths count in tenths and overvoltage depths in thousandths: a Depth of 523 gives 52.3
    // for a dip and 0.523 for an overvoltage, and a Time of 150 gives a duration of 1500.
    const long double depthFactor = kind == KindProval ? static_cast<long double>(0.1) : static_cast<long double>(0.001);
    const double roundFactor = kind == KindProval ? 10 : 1000;
    double nominalDepth[3], nominalDuration[3];
    for (int p = 0; p < 3; ++p) {
        // at() throws std::out_of_range when b lies past the set's points, and a negative b does
        // too.
        nominalDepth[p] = set.Value[p].Points().at(i).NominalValue;
        nominalDuration[p] = set.Time[p].Points().at(i).NominalValue;
    }
    bool found[3] = {false, false, false};
    for (const TEventEntry& e : record.Buf_osob_sob.Entries) {
        const double depth = static_cast<double>(static_cast<long double>(e.Depth) * depthFactor);
        const double duration = static_cast<double>(static_cast<long double>(e.Time) * 10);
        if (e.Type != kind) continue;
        int p;  // 0 A, 1 B, 2 C
        switch (e.Phase) {
            // The recorder numbers the phases backwards: 0 is C and 2 is A.
            case 0: p = 2; break;
            case 1: p = 1; break;
            case 2: p = 0; break;
            default:
                // Points already filled by earlier events stay filled when this throws.
                throw Exception(
                    "Сигнал не обработан.\n\nНеверно зарегистрирован провал или перенапряжение.\r\n(Phase=ERROR)");
        }
        MeasurePoint<double>& depthPoint = set.Value[p].Points().at(i);
        MeasurePoint<double>& durationPoint = set.Time[p].Points().at(i);
        depthPoint.RoundFactor = roundFactor;
        TakeWorstEvent(found[p], depthPoint.Value, depth, nominalDepth[p], roundFactor, durationPoint.Value, duration,
                       nominalDuration[p]);
    }
    if (!found[0] && !found[1] && !found[2])
        throw Exception(
            "Сигнал не обработан.\n\nНе были зарегистрированы провалы или перенапряжения.\n\nВозможно, испытательный "
            "сигнал с генератора не был подан за время ожидания,\n или не поступает на входные клеммы регистратора.");
    if (!found[0] || !found[1] || !found[2]) {
        // Lists the missing phases in A, B, C order: events only on recorder phase 2 fill A and
        // leave B and C, which gives "B C .".
        std::string text = "Сигнал не обработан.\n\nНе были зарегистрированы провалы или перенапряжения по фазам: ";
        if (!found[0]) text += "A ";
        if (!found[1]) text += "B ";
        if (!found[2]) text += "C ";
        text += ".";
        text += "\r\nПроверьте надёжность подключения генератора провалов/перенапряжений по указанным фазам.";
        throw Exception(text);
    }
}
