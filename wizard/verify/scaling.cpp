/*
 * Turns the raw integer fields of a minute record into the measured values of a parameter set.
 * ScaleRecord picks the typed set by DataHandle through a checked dynamic_cast and hands it to one
 * of three scalers. Voltages, frequency and angles are multiplied by 0.01 and rounded with factor
 * 1000. Currents take both their scale and their rounding factor from the record's dimension
 * field. MeasureMinutes and CurrentRoundFactor are also used by the run before and after the
 * measurement.
 */
#include "wizard/verify/scaling.h"

#include <string>

#include "platform/exception.h"
#include "wizard/measurement/numeric.h"
#include "wizard/measurement/paramsets.h"
#include "wizard/trace/tracelog.h"
#include "wizard/verify/flags.h"

const char* const UnknownDataHandleText =
    "Сигнал не обработан.\n\nНеизвестный DataHandle в Execute_MeasurePointArray.";

namespace {

constexpr uint32_t kRound = 1000;

// raw x factor, formed in extended precision and stored as a double.
double Scaled(uint16_t raw, double factor) {
    // The product is formed in long double and then narrowed back to double.
    return static_cast<double>(static_cast<long double>(raw) * static_cast<long double>(factor));
}

// at() throws std::out_of_range for a bad index; this is not an Exception, so the run reports it
// with the unknown-error text.
void SetValue(Parameter<double, 1>& p, int index, double value) { p.Points().at(static_cast<size_t>(index)).Value = value; }

template <typename T>
T& SetOf(MeasurePointArray* set) {
    T* typed = dynamic_cast<T*>(set);
    // A set of the wrong type is reported with the unknown-DataHandle message.
    if (!typed) throw Exception(UnknownDataHandleText);
    return *typed;
}

void ScaleVoltages(Params_U& set, int index, const TPhaseValues& u, const TPointRecord& r) {
    // For example, raw 22005 × 0.01 gives 220.05 before RoundToFactor with kRound. Only the
    // voltage source differs between DataHandle 0 and 1; frequency and angles always come from the
    // record.
    SetValue(set.U.A, index, RoundToFactor(Scaled(u.A, 0.01), kRound));
    SetValue(set.U.B, index, RoundToFactor(Scaled(u.B, 0.01), kRound));
    SetValue(set.U.C, index, RoundToFactor(Scaled(u.C, 0.01), kRound));
    SetValue(set.F_usr_1, index, RoundToFactor(Scaled(r.F_usr_1, 0.01), kRound));
    SetValue(set.Ph_UU_usr.A, index, RoundToFactor(Scaled(r.Ph_UU_usr.A, 0.01), kRound));
    SetValue(set.Ph_UU_usr.B, index, RoundToFactor(Scaled(r.Ph_UU_usr.B, 0.01), kRound));
    SetValue(set.Ph_UU_usr.C, index, RoundToFactor(Scaled(r.Ph_UU_usr.C, 0.01), kRound));
}

double Current(uint16_t rasm, uint16_t i1, uint16_t N) {
    // For example, rasm 100 and i1 5000 give 100 × 0.00001 × 5000 = 5, rounded with N = 1000.
    const long double v = static_cast<long double>(rasm) * static_cast<long double>(0.00001) * static_cast<long double>(i1);
    return RoundToFactor(static_cast<double>(v), N);
}

void ScaleCurrents(Params_I_Base& set, int index, const TPointRecord& r) {
    if (Log) {
        LogLine(true, "Data.Rasm_I_P.A=", r.Rasm_I_P.A);
        LogLine(true, "Data.Rasm_I_P.B=", r.Rasm_I_P.B);
        LogLine(true, "Data.Rasm_I_P.C=", r.Rasm_I_P.C);
    }
    // Only phases enabled on the set are scaled, each with its own dimension, so a zero dimension
    // on a disabled phase is never checked.
    if (set.PhaseA) {
        const uint16_t N = CurrentRoundFactor(r.Rasm_I_P.A);
        set.SetMeasuredA(index, Current(r.Rasm_I_P.A, r.I_1.A, N), N);
    }
    if (set.PhaseB) {
        const uint16_t N = CurrentRoundFactor(r.Rasm_I_P.B);
        set.SetMeasuredB(index, Current(r.Rasm_I_P.B, r.I_1.B, N), N);
    }
    if (set.PhaseC) {
        const uint16_t N = CurrentRoundFactor(r.Rasm_I_P.C);
        set.SetMeasuredC(index, Current(r.Rasm_I_P.C, r.I_1.C, N), N);
    }
}

// The phases come from the current set; the angle parameters keep their rounding factor.
void ScaleAngles(Params_Ph_UI& set, int index, const TPointRecord& r) {
    // The phases come from CurrentSetPhases, not from the angle set itself.
    const PresentPhases phases = CurrentSetPhases();
    if (phases.A) SetValue(set.Group.A, index, RoundToFactor(Scaled(r.Ph_UI_usr.A, 0.01), kRound));
    if (phases.B) SetValue(set.Group.B, index, RoundToFactor(Scaled(r.Ph_UI_usr.B, 0.01), kRound));
    if (phases.C) SetValue(set.Group.C, index, RoundToFactor(Scaled(r.Ph_UI_usr.C, 0.01), kRound));
}

}  // namespace

uint16_t CurrentRoundFactor(uint16_t r) {
    // For example, 100 gives 1000 and 10 gives 10000; 0 and 15 throw. Any accepted value is at
    // least 10, so the result fits in uint16_t.
    if (r != 0 && r % 10 == 0) return static_cast<uint16_t>(100000u / r);
    throw Exception(std::string(IncorrectRecordText) + "ошибка размерностей токов и мощностей");
}

int MeasureMinutes(int DataHandle, MeasurePointArray* set, int index) {
    // Handles other than 5 and 6 always take one minute, without looking at the set.
    if (DataHandle != 5 && DataHandle != 6) return 1;
    Params_ProvalPerenapr& s = SetOf<Params_ProvalPerenapr>(set);
    for (int phase = 0; phase < 3; ++phase)
        if (s.Time[phase].Points().at(static_cast<size_t>(index)).NominalValue >= 40000) return 2;
    return 1;
}

void ScaleRecord(int DataHandle, MeasurePointArray* set, int index, const TPointRecord& record) {
    switch (DataHandle) {
        case 0: ScaleVoltages(SetOf<Params_U>(set), index, record.U_1, record); break;
        case 1: ScaleVoltages(SetOf<Params_U>(set), index, record.U_lin_1, record); break;
        case 3: ScaleCurrents(SetOf<Params_I_Base>(set), index, record); break;
        case 4: ScaleAngles(SetOf<Params_Ph_UI>(set), index, record); break;
        // Handles 5 and 6 never reach this point, because the run evaluates them instead; 2 and
        // unknown handles throw here.
        default: throw Exception(UnknownDataHandleText);
    }
}
