/*
 * Loads a named set of test signals and the points of the attached parameters from the settings
 * file. It shows them in the list as one item per signal and one column per parameter, tracks
 * which points are done and in error, and writes report rows. Each parameter keeps its own points
 * vector indexed like Signals, so LoadSignalCount must size both before LoadSignals, BuildListView
 * or any point call. Done and error flags come from the parameters' evaluations and flow into each
 * SignalIface and into the AnyMeasured/AnyExceeded verdict.
 */
#include "wizard/measurement/measurearray.h"

#include <algorithm>
#include <stdexcept>

#include "platform/inifile.h"
#include "wizard/measurement/datfile.h"
#include "wizard/measurement/numeric.h"

// Indexed like operator[], so LoadChannels pairs prefix k with channel k; channel 3, for one,
// reads keys such as "U_A_dFrequency".
const char* const ChannelPrefixes[Calibrator_SignalOutput_All::Count] = {"I_A_", "I_B_", "I_C_",
                                                                          "U_A_", "U_B_", "U_C_"};

SignalChannel& Calibrator_SignalOutput_All::operator[](int k) {
    switch (k) {
        case 0: return Ia;
        case 1: return Ib;
        case 2: return Ic;
        case 3: return Ua;
        case 4: return Ub;
        case 5: return Uc;
        default: throw std::out_of_range("Calibrator_SignalOutput_All: channel " + std::to_string(k));
    }
}

const SignalChannel& Calibrator_SignalOutput_All::operator[](int k) const {
    return const_cast<Calibrator_SignalOutput_All&>(*this)[k];
}

void SignalIface::Load(const platform::IniFile& ini, const std::string& section) {
    // A value outside the 32-bit range saturates instead of wrapping, so 5000000000 reads as
    // INT32_MAX; a missing key gives -1, which replaces the default 999.
    Number = static_cast<int32_t>(std::clamp<long long>(ini.ReadInteger(section, "Number", -1), INT32_MIN, INT32_MAX));
    LoadChannels(ini, section);
}

void SignalIface::LoadChannels(const platform::IniFile& ini, const std::string& section) {
    for (int k = 0; k < Calibrator_SignalOutput_All::Count; ++k) LoadChannel(ini, section, ChannelPrefixes[k], Channels[k]);
}

void SignalIface::LoadChannel(const platform::IniFile& ini, const std::string& section, const std::string& prefix,
                              SignalChannel& c) {
    IniReadDouble(ini, section, prefix + "dFrequency", c.dFrequency);
    IniReadDouble(ini, section, prefix + "dPhaseAngle", c.dPhaseAngle);
    IniReadDouble(ini, section, prefix + "dOffset", c.dOffset);
    IniReadDouble(ini, section, prefix + "dAmplitude", c.dAmplitude);
    IniReadDouble(ini, section, prefix + "dAmplitudeProvalPerenapr", c.dAmplitudeProvalPerenapr);
    IniReadDouble(ini, section, prefix + "dTimeProvalPerenapr", c.dTimeProvalPerenapr);
}

void SignalIface::Clear() { Channels = Calibrator_SignalOutput_All{}; }

MeasurePointArray::MeasurePointArray(std::string n, MeasureListView* view) : Name(std::move(n)), ListView(view) {}

MeasurePointArray::~MeasurePointArray() {
    if (ListView) ListView->Clear();
}

void MeasurePointArray::ForEachParameter(int point, const Op& op) {
    for (size_t j = 0; j < Parameters.size(); ++j) op(*Parameters[j], point, static_cast<int>(j));
}

void MeasurePointArray::ForEachSignal(int parameterIndex, const Op& op) {
    ParameterIface& p = *Parameters.at(parameterIndex);
    for (size_t i = 0; i < Signals.size(); ++i) op(p, static_cast<int>(i), parameterIndex);
}

void MeasurePointArray::ForEachPoint(const Op& op) {
    // Signal-major order: every parameter of signal 0, then every parameter of signal 1, and so
    // on.
    for (size_t i = 0; i < Signals.size(); ++i) ForEachParameter(static_cast<int>(i), op);
}

void MeasurePointArray::LoadSignalCount(const platform::IniFile& ini) {
    long long count = ini.ReadInteger(Name, "SignalCount", 0);
    // For example, 5000 becomes 1000 and -3 becomes 0; each parameter then resizes its points to
    // the new count, which the at() calls of later point operations rely on.
    ResizeSignals(static_cast<int>(std::clamp<long long>(count, 0, MaxSignalCount)));
    for (ParameterIface* p : Parameters) p->ResizePoints(*this);
}

void MeasurePointArray::ResizeSignals(int count) { Signals.resize(static_cast<size_t>(std::max(count, 0))); }

void MeasurePointArray::LoadSignals(const platform::IniFile& ini, bool primary) {
    // Section numbers are 1-based: signal 0 reads section <Name>_1, the same section its points
    // read in LoadPoint.
    for (size_t k = 1; k <= Signals.size(); ++k) Signals[k - 1].Load(ini, Name + "_" + std::to_string(k));
    ForEachPoint([&](ParameterIface& p, int i, int) { p.LoadPoint(*this, i, ini, primary); });
}

void MeasurePointArray::BuildListView() {
    if (!ListView) return;
    ListView->AddColumn("N");
    for (ParameterIface* p : Parameters) p->AddColumn(*this);
    for (size_t i = 0; i < Signals.size(); ++i) {
        // The item's caption is the signal's number and its check box is the done flag; each
        // parameter then adds its cell in attachment order.
        ListView->AddItem(std::to_string(Signals[i].Number), Signals[i].IsDone);
        ForEachParameter(static_cast<int>(i), [&](ParameterIface& p, int pi, int) { p.AddCell(*this, pi); });
    }
}

void MeasurePointArray::SetPointDone(int i, bool done) {
    SignalIface& s = Signals.at(i);
    if (done) {
        // Every parameter evaluates the point before it counts as done: a point whose evaluation
        // failed must not pass as measured.
        try {
            EvaluatePoint(i);
        } catch (...) {
            // The item is refreshed before rethrowing, so the list shows the point as not done.
            s.IsDone = false;
            ShowSignal(i);
            throw;
        }
        s.IsDone = true;
        // Must run after IsDone is set, because CollectQuality skips points that are not done; it
        // resets IsError and sets it again when any parameter's point is in error.
        ClearPointError(i);
    } else {
        // IsError keeps its value, but ShowSignal marks the item only when the point is also done.
        s.IsDone = false;
    }
    ShowSignal(i);
}

void MeasurePointArray::ShowSignal(int i) {
    const SignalIface& s = Signals.at(i);
    if (ListView) {
        ListView->SetChecked(i, s.IsDone);
        ListView->SetItemMark(i, s.IsDone && s.IsError);
    }
    ForEachParameter(i, [&](ParameterIface& p, int pi, int j) { p.ShowPoint(*this, pi, j); });
    if (ListView) ListView->Repaint();
}

void MeasurePointArray::EvaluatePoint(int i) {
    ForEachParameter(i, [&](ParameterIface& p, int pi, int) { p.EvaluatePoint(*this, pi); });
}

void MeasurePointArray::ClearPointError(int i) {
    Signals.at(i).IsError = false;
    ForEachParameter(i, [&](ParameterIface& p, int pi, int) { p.CollectQuality(*this, pi); });
}

void MeasurePointArray::RecalcQuality() {
    // CollectQuality only ever sets these flags, so they are cleared first; afterwards AnyMeasured
    // is true when some point is done, and AnyExceeded when some done point is in error.
    AnyExceeded = false;
    AnyMeasured = false;
    ForEachPoint([&](ParameterIface& p, int i, int) { p.CollectQuality(*this, i); });
}

void MeasurePointArray::PrintSignalRows(const std::string& comment, const std::string& head, bool prefixed,
                                        const std::function<void()>& beforeRow) {
    DatWrite(comment + "\r\n");
    for (size_t i = 0; i < Signals.size(); ++i) {
        if (beforeRow) beforeRow();
        const SignalIface& s = Signals[i];
        // Each row is this "N" record, tagged "__Error" when the signal is in error, then the
        // parameters' records, then PrintRowTail's records, then CRLF.
        DatWrite(DatRecord(1, head, "N", s.IsError ? "__Error" : "", std::to_string(s.Number)));
        ForEachParameter(static_cast<int>(i), [&](ParameterIface& p, int pi, int) {
            if (prefixed)
                p.PrintPrefixedRow(*this, pi);
            else
                p.PrintRow(*this, pi);
        });
        PrintRowTail(static_cast<int>(i), head);
        DatWrite("\r\n");
    }
}

void MeasurePointArray::PrintPrefixedRows(const std::function<void()>& beforeRow) {
    // For Name "A", the comment line is "#A__" and every key in the rows starts with "A__".
    PrintSignalRows("#" + Name + "__", Name + "__", true, beforeRow);
}

void MeasurePointArray::PrintRows(const std::function<void()>& beforeRow) {
    PrintSignalRows("#", "", false, beforeRow);
}

void MeasurePointArray::PrintPrefixedValue(const std::string& key, const std::string& value) {
    DatWrite(DatRecord(0, Name + "__", key, "", value));
}

void MeasurePointArray::PrintValue(const std::string& key, const std::string& value) {
    DatWrite(DatRecord(0, "", key, "", value));
}
