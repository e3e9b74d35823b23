#pragma once
// Measure-point arrays: a named list of test signals with the parameters attached to it, loaded from
// the settings file, shown in a measurement page's list and written to the report data file.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "wizard/measurement/listview.h"
#include "wizard/measurement/parameter.h"

namespace platform {
class IniFile;
}

// One calibrator output's program.
struct SignalChannel {
    double dFrequency = 0;
    double dPhaseAngle = 0;
    double dOffset = 0;
    double dAmplitude = 0;
    double dAmplitudeProvalPerenapr = 0;
    double dTimeProvalPerenapr = 0;
};

// The six outputs in the order Ia, Ib, Ic, Ua, Ub, Uc.
struct Calibrator_SignalOutput_All {
    SignalChannel Ia, Ib, Ic, Ua, Ub, Uc;
    static constexpr int Count = 6;
    SignalChannel& operator[](int k);
    const SignalChannel& operator[](int k) const;
};

// Settings-key prefixes of the channels, in channel order.
extern const char* const ChannelPrefixes[Calibrator_SignalOutput_All::Count];

class SignalIface {
public:
    Calibrator_SignalOutput_All Channels;
    int32_t Number = 999;
    bool IsDone = false;
    bool IsError = false;

    // "Number" (default -1) and the 36 channel keys of one section.
    void Load(const platform::IniFile& ini, const std::string& section);
    void LoadChannels(const platform::IniFile& ini, const std::string& section);
    void LoadChannel(const platform::IniFile& ini, const std::string& section, const std::string& prefix,
                     SignalChannel& channel);
    void Clear();  // all channel values 0
};

class MeasurePointArray {
public:
    using Op = std::function<void(ParameterIface& parameter, int point, int parameterIndex)>;

    // Signal counts above this are no valid setting and are cut to it.
    static constexpr int MaxSignalCount = 1000;

    MeasurePointArray(std::string name, MeasureListView* listView);
    virtual ~MeasurePointArray();
    MeasurePointArray(const MeasurePointArray&) = delete;
    MeasurePointArray& operator=(const MeasurePointArray&) = delete;

    std::string Name;
    std::vector<ParameterIface*> Parameters;  // not owned, in attachment order
    std::vector<SignalIface> Signals;
    MeasureListView* ListView;  // not owned, may be null
    bool AnyExceeded = false;
    bool AnyMeasured = false;

    void ForEachParameter(int point, const Op& op);
    void ForEachSignal(int parameterIndex, const Op& op);
    void ForEachPoint(const Op& op);

    // "SignalCount" of section <name> (default 0; negative reads as 0, above MaxSignalCount as
    // MaxSignalCount), then every parameter's points follow the new count.
    void LoadSignalCount(const platform::IniFile& ini);
    void ResizeSignals(int count);
    // Signals and points from sections <name>_1 .. <name>_<count>.
    void LoadSignals(const platform::IniFile& ini, bool primary);

    // Appends the column "N", one column per parameter and one item per signal.
    void BuildListView();

    // Marks point i done (after every parameter has evaluated it) or not done, and refreshes its
    // item. When an evaluation throws, the point is left not done and the exception goes on.
    void SetPointDone(int i, bool done);
    void EvaluatePoint(int i);
    void ClearPointError(int i);
    void RecalcQuality();
    // The set's verdict after RecalcQuality: something measured and nothing out of tolerance.
    bool IsQuality() const { return AnyMeasured && !AnyExceeded; }

    // Report data file writers; `beforeRow`, when given, is called before each signal's row.
    void PrintPrefixedRows(const std::function<void()>& beforeRow = {});
    void PrintRows(const std::function<void()>& beforeRow = {});
    void PrintPrefixedValue(const std::string& key, const std::string& value);
    void PrintValue(const std::string& key, const std::string& value);

protected:
    // Records that signal i's row carries after its parameters' (`head`: the row's key prefix).
    virtual void PrintRowTail(int, const std::string&) {}

private:
    void ShowSignal(int i);
    void PrintSignalRows(const std::string& comment, const std::string& head, bool prefixed,
                         const std::function<void()>& beforeRow);
};
