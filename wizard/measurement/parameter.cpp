/*
 * Computes each measure point's error and verdict and carries the point through the array's steps:
 * settings load and save, list column and cells, evaluation, quality collection and report
 * records. Parameter<double,1> holds the points and all shared steps. The derived classes supply
 * only the error formula, its text and the round factor, and EvaluatePoint reaches them through
 * the virtual CalculatePogreshnost.
 */
#include "wizard/measurement/parameter.h"

#include <climits>
#include <cmath>
#include <cstdint>

#include "platform/inifile.h"
#include "wizard/measurement/datfile.h"
#include "wizard/measurement/measurearray.h"
#include "wizard/measurement/numeric.h"
#include "wizard/trace/tracelog.h"

namespace {

// The error as a trace number: truncated toward zero, saturated at the 32-bit limits.
int32_t TraceNumber(double e) {
    // Converting NaN or an out-of-range double to int32_t is undefined behaviour, so these cases
    // are decided before the cast: -3.7 gives -3 and 5e9 gives INT32_MAX.
    if (std::isnan(e)) return 0;
    if (e >= 2147483647.0) return INT32_MAX;
    if (e <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(e);
}

void TracePogreshnost(const char* text, double e) {
    if (!Log) return;
    LogLine(false, text, TraceNumber(e));
}

// Value - NominalValue as the error computation takes it (a difference beyond the double range
// raises the overflow).
double Difference(const MeasurePoint<double>& p) {
    return StoredDouble(p.Value - p.NominalValue, static_cast<long double>(p.Value) - p.NominalValue);
}

uint32_t FactorOf(double roundFactor) {
    // Zero, negative and NaN factors give 0, which makes RoundToFactor raise the invalid
    // operation; fractions truncate, so 10.7 gives 10, and huge values saturate.
    if (!(roundFactor > 0)) return 0;
    if (roundFactor >= 4294967295.0) return UINT32_MAX;
    return static_cast<uint32_t>(roundFactor);
}

}  // namespace

Parameter<double, 1>::Parameter(MeasurePointArray* owner, std::string name, std::string caption,
                                std::string description)
    : name_(std::move(name)), description_(std::move(description)), caption_(std::move(caption)) {
    // The array keeps only this raw pointer, so the parameter must stay alive while the array uses
    // it; a null owner leaves the parameter unattached.
    AttachTo(owner);
}

void Parameter<double, 1>::AttachTo(MeasurePointArray* array) {
    if (array) array->Parameters.push_back(this);
}

// New points start with nominal 0 and RoundFactor 1000; the size must equal the signal count
// before any at() by point index.
void Parameter<double, 1>::ResizePoints(MeasurePointArray& array) { points_.resize(array.Signals.size()); }

void Parameter<double, 1>::LoadPoint(MeasurePointArray& array, int i, const platform::IniFile& ini, bool primary) {
    MeasurePoint<double>& p = points_.at(i);
    // This is the same 1-based section as the point's signal: point 0 reads <Name>_1.
    const std::string section = array.Name + "_" + std::to_string(i + 1);
    IniReadDouble(ini, section, name_, p.NominalValue);
    IniReadDouble(ini, section, name_ + "__prec", p.NominalPogreshnost);
    // A primary verification allows 80 % of the periodic tolerance (the single-precision 0.8).
    if (primary) p.NominalPogreshnost = RoundToFactor(p.NominalPogreshnost * 0.8f, 1000);
}

void Parameter<double, 1>::SavePoint(MeasurePointArray& array, int i, platform::IniFile& ini) {
    const MeasurePoint<double>& p = points_.at(i);
    const std::string section = array.Name + "_" + std::to_string(i + 1);
    IniWriteDouble(ini, section, name_, p.NominalValue);
    IniWriteDouble(ini, section, name_ + "__prec", p.NominalPogreshnost);
}

void Parameter<double, 1>::AddColumn(MeasurePointArray& array) {
    if (array.ListView) array.ListView->AddColumn(caption_);
}

void Parameter<double, 1>::AddCell(MeasurePointArray& array, int i) {
    if (array.ListView) array.ListView->AddSubItem(i, FormatDouble(points_.at(i).NominalValue));
}

void Parameter<double, 1>::EvaluatePoint(MeasurePointArray&, int i) {
    MeasurePoint<double>& p = points_.at(i);
    CalculatePogreshnost(p);
    // An error equal to the permitted one passes; a NaN error never counts as exceeded, because
    // IsGreater is false then.
    p.IsError = IsGreater(AbsValue(p.Pogreshnost), p.NominalPogreshnost);
}

void Parameter<double, 1>::CollectQuality(MeasurePointArray& array, int i) {
    SignalIface& s = array.Signals.at(i);
    // Only done points count, and these flags are only ever set here, so callers must reset them
    // first.
    if (!s.IsDone) return;
    array.AnyMeasured = true;
    if (points_.at(i).IsError) {
        array.AnyExceeded = true;
        s.IsError = true;
    }
}

void Parameter<double, 1>::ShowPoint(MeasurePointArray& array, int i, int j) {
    if (!array.ListView) return;
    const MeasurePoint<double>& p = points_.at(i);
    const bool done = array.Signals.at(i).IsDone;
    std::string text = FormatRegional(p.NominalValue);
    // A done point shows nominal/value/error: nominal 10 and value 12.5 give "10/12.5/2.5" for an
    // absolute parameter, with "%" appended for a relative one.
    if (done) PogreshnostText(p, text);
    array.ListView->SetSubItem(i, j, text, done && p.IsError);
}

void Parameter<double, 1>::PrintAllPrefixedRows(MeasurePointArray& array) {
    for (size_t i = 0; i < points_.size(); ++i) PrintPrefixedRow(array, static_cast<int>(i));
}

void Parameter<double, 1>::PrintPrefixedRow(MeasurePointArray& array, int i) { PrintRecords(array, i, array.Name + "__"); }

void Parameter<double, 1>::PrintRow(MeasurePointArray& array, int i) { PrintRecords(array, i, ""); }

void Parameter<double, 1>::PrintRecords(MeasurePointArray& array, int i, const std::string& head) {
    const MeasurePoint<double>& p = points_.at(i);
    const std::string own = head + name_ + "__";
    DatWrite(DatRecordReal(1, own, "NominalValue", "", p.NominalValue));
    // The permitted error twice: under the key without the parameter's name, which keeps the row's
    // first value (laboratory templates may use it), and under the parameter's own key, so that
    // each phase's cell of a row can show its own limit.
    DatWrite(DatRecordReal(1, head, "NominalPogreshnost", "", p.NominalPogreshnost));
    DatWrite(DatRecordReal(1, own, "NominalPogreshnost", "", p.NominalPogreshnost));
    // The measured value and the error are written only for done signals; the error record is
    // tagged "__Error" when the point is out of tolerance.
    if (!array.Signals.at(i).IsDone) return;
    DatWrite(DatRecordReal(1, own, "Value", "", p.Value));
    DatWrite(DatRecordReal(1, own, "Pogreshnost", p.IsError ? "__Error" : "", p.Pogreshnost));
}

void TAbsoluteParameter<double, 1>::CalculatePogreshnost(MeasurePoint<double>& p) {
    // A RoundFactor of 1000 rounds the difference to thousandths; a RoundFactor of 0 or below
    // raises through FactorOf.
    p.Pogreshnost = RoundToFactor(Difference(p), FactorOf(p.RoundFactor));
    TracePogreshnost("TAbsoluteParameter::CalculatePogreshnost=", p.Pogreshnost);
}

void TAbsoluteParameter<double, 1>::PogreshnostText(const MeasurePoint<double>& p, std::string& text) {
    text += "/" + FormatDouble(p.Value) + "/" + FormatDouble(p.Pogreshnost);
}

double TAbsoluteParameter<double, 1>::GetRoundFactor(const MeasurePoint<double>& p) { return p.RoundFactor; }

void TRelativeParameter<double, 1>::CalculatePogreshnost(MeasurePoint<double>& p) {
    const double difference = p.Value - p.NominalValue;
    // This is checked before dividing: equal values give 0/0, raised as the invalid operation, and
    // any other difference gives the division by zero.
    if (p.NominalValue == 0) {
        if (difference == 0) RaiseInvalidOp();
        RaiseZeroDivide();
    }
    const long double extended = (static_cast<long double>(p.Value) - p.NominalValue) / p.NominalValue * 100;
    // For value 12.5 and nominal 10, the error is 2.5 / 10 * 100 = 25 %, then rounded to 1/1000 %.
    p.Pogreshnost = RoundToFactor(StoredDouble((difference / p.NominalValue) * 100, extended), 1000);
    TracePogreshnost("TRelativeParameter::CalculatePogreshnost=", p.Pogreshnost);
}

void TRelativeParameter<double, 1>::PogreshnostText(const MeasurePoint<double>& p, std::string& text) {
    text += "/" + FormatDouble(p.Value) + "/" + FormatDouble(p.Pogreshnost) + "%";
}

double TRelativeParameter<double, 1>::GetRoundFactor(const MeasurePoint<double>&) { return 100; }

void TAbsoluteParameterAngle<double, 1>::CalculatePogreshnost(MeasurePoint<double>& p) {
    const uint32_t n = FactorOf(p.RoundFactor);
    double e = RoundToFactor(Difference(p), n);
    TracePogreshnost("TAbsoluteParameter::CalculatePogreshnost=", e);
    // The error is wrapped only once and rounded again: 190 becomes -170 and -200 becomes 160,
    // while exactly 180 stays as it is.
    if (AbsValue(e) > 180) e = RoundToFactor(e >= 0 ? e - 360 : e + 360, n);
    p.Pogreshnost = e;
    TracePogreshnost("TAbsoluteParameterAngle::CalculatePogreshnost=", e);
}
