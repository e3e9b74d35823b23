#pragma once
// Parameter sets of the verification operations: each set is a measure-point array that owns the
// parameters of one operation, and the voltage and dip sets also own report arrays ("G_...") that
// share those parameters so that every quantity gets a report table of its own.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "wizard/measurement/datfile.h"
#include "wizard/measurement/measurearray.h"
#include "wizard/measurement/parameter.h"

namespace platform {
class IniFile;
}

// Three parameters of one kind, phases A, B, C.
template <class Kind>
class Parameter_ABC {
public:
    // Names stem + "_A"/"_B"/"_C", captions caption + " a"/" b"/" c", descriptions + " фазы A/B/C".
    Parameter_ABC(MeasurePointArray* owner, const std::string& stem, const std::string& caption,
                  const std::string& description)
        : Parameter_ABC(owner, stem, {caption + " a", caption + " b", caption + " c"}, description) {}
    // Explicit captions (the angle groups: a prefix with their own suffixes).
    Parameter_ABC(MeasurePointArray* owner, const std::string& stem, const std::array<std::string, 3>& captions,
                  const std::string& description)
        : A(owner, stem + "_A", captions[0], description + " фазы A"),
          B(owner, stem + "_B", captions[1], description + " фазы B"),
          C(owner, stem + "_C", captions[2], description + " фазы C") {}

    Kind& operator[](int phase) { return phase == 0 ? A : phase == 1 ? B : C; }

    Kind A, B, C;
};

// Phase voltages, frequency and the angles between the phase voltages ("U4", "U3").
class Params_U : public MeasurePointArray {
public:
    Params_U(const std::string& name, MeasureListView* listView, const platform::IniFile& ini, bool primary);

    Parameter_ABC<RelativeParameter> U;
    AbsoluteParameter F_usr_1;
    Parameter_ABC<AbsoluteParameterAngle> Ph_UU_usr;
    MeasurePointArray G_U;
    MeasurePointArray G_F_usr_1;
    MeasurePointArray G_Ph_UU_usr;

    // Gives every report array the set's signals and their own verdicts.
    void PrepareReport();
};

// The common base of the current and voltage-current angle sets.
class Params_I_Base : public MeasurePointArray {
public:
    Params_I_Base(const std::string& name, MeasureListView* listView, uint8_t transducerType, bool phaseA,
                  bool phaseB, bool phaseC)
        : MeasurePointArray(name, listView), PhaseA(phaseA), PhaseB(phaseB), PhaseC(phaseC),
          TransducerType(transducerType) {}

    bool PhaseA, PhaseB, PhaseC;
    uint8_t TransducerType;

    // Value and rounding factor of point i of a phase's parameter; only a present phase has points.
    virtual void SetMeasuredA(int i, double value, double roundFactor) = 0;
    virtual void SetMeasuredB(int i, double value, double roundFactor) = 0;
    virtual void SetMeasuredC(int i, double value, double roundFactor) = 0;
    virtual bool IsAbsolute() const = 0;
};

template <class Kind>
class Params_ABC : public Params_I_Base {
public:
    Params_ABC(const std::string& name, MeasureListView* listView, uint8_t transducerType, bool phaseA, bool phaseB,
               bool phaseC, const std::string& stem, const std::array<std::string, 3>& captions,
               const std::string& description, const platform::IniFile& ini, bool primary)
        : Params_I_Base(name, listView, transducerType, phaseA, phaseB, phaseC),
          Group(nullptr, stem, captions, description) {
        // Only the present phases take part: their columns, keys and points.
        if (PhaseA) Group.A.AttachTo(this);
        if (PhaseB) Group.B.AttachTo(this);
        if (PhaseC) Group.C.AttachTo(this);
        LoadSignalCount(ini);
        LoadSignals(ini, primary);
        BuildListView();
    }

    void SetMeasuredA(int i, double value, double roundFactor) override { Set(Group.A, i, value, roundFactor); }
    void SetMeasuredB(int i, double value, double roundFactor) override { Set(Group.B, i, value, roundFactor); }
    void SetMeasuredC(int i, double value, double roundFactor) override { Set(Group.C, i, value, roundFactor); }
    bool IsAbsolute() const override { return !std::is_same_v<Kind, RelativeParameter>; }

    Parameter_ABC<Kind> Group;

protected:
    // An absent phase has no points, but its row in the report shows the signal's permitted error
    // all the same: the one of the key without a parameter's name (the first present phase's).
    void PrintRowTail(int i, const std::string& head) override {
        const bool present[3] = {PhaseA, PhaseB, PhaseC};
        Kind* first = nullptr;
        for (int k = 0; k < 3 && !first; ++k)
            if (present[k]) first = &Group[k];
        if (!first) return;
        const double limit = first->Points().at(static_cast<size_t>(i)).NominalPogreshnost;
        for (int k = 0; k < 3; ++k)
            if (!present[k]) DatWrite(DatRecordReal(1, head + Group[k].GetName() + "__", "NominalPogreshnost", "", limit));
    }

private:
    static void Set(Kind& p, int i, double value, double roundFactor) {
        MeasurePoint<double>& point = p.Points().at(static_cast<size_t>(i));
        point.Value = value;
        point.RoundFactor = roundFactor;
    }
};

// Phase currents, absolute or relative errors by transducer type.
template <class Kind>
class Params_I : public Params_ABC<Kind> {
public:
    Params_I(const std::string& name, MeasureListView* listView, uint8_t transducerType, bool phaseA, bool phaseB,
             bool phaseC, const platform::IniFile& ini, bool primary)
        : Params_ABC<Kind>(name, listView, transducerType, phaseA, phaseB, phaseC, "I", {"I a", "I b", "I c"},
                           "Действующее значение тока", ini, primary) {}
};

// Angles between each phase voltage and its current.
class Params_Ph_UI : public Params_ABC<AbsoluteParameterAngle> {
public:
    Params_Ph_UI(const std::string& name, bool phaseA, bool phaseB, bool phaseC, MeasureListView* listView,
                 const platform::IniFile& ini, bool primary);
};

// Depth and duration of voltage dips ("Proval") or temporary overvoltages ("Perenapr").
class Params_ProvalPerenapr : public MeasurePointArray {
public:
    Params_ProvalPerenapr(const std::string& name, const std::string& valueCaption, const std::string& timeCaption,
                          MeasureListView* listView, const platform::IniFile& ini, bool primary);

    Parameter_ABC<AbsoluteParameter> Value;
    Parameter_ABC<AbsoluteParameter> Time;
    MeasurePointArray G_Value;  // "G_" + name + "_Value"
    MeasurePointArray G_Time;   // "G_" + name + "_Time"

    void PrepareReport();
};

// Types 1, 2 and 3 give absolute current errors, 4 and 5 relative ones; any other type throws
// "Params_I__Create: _TransducerType==ERROR".
std::unique_ptr<Params_I_Base> Params_I__Create(const std::string& name, uint8_t transducerType, bool phaseA,
                                                bool phaseB, bool phaseC, MeasureListView* listView,
                                                const platform::IniFile& ini, bool primary);

// Captions of the dip and overvoltage sets.
extern const char* const ProvalValueCaption;     // "δUn"
extern const char* const ProvalTimeCaption;      // "Δtп"
extern const char* const PerenaprValueCaption;   // "KперU"
extern const char* const PerenaprTimeCaption;    // "ΔtперU"

// The verification state: the kind of verification and the six parameter sets (null until built;
// replace a set by resetting the pointer first, so that its list is cleared before the new one fills it).
// A set clears its page's list when it is destroyed, so the sets must be reset before the pages'
// lists are deleted (at the latest when the main form goes), never left to the end of the process.
extern bool IsPrimaryPoverka;
extern std::unique_ptr<Params_U> ParamsU4;
extern std::unique_ptr<Params_U> ParamsU3;
extern std::unique_ptr<Params_I_Base> ParamsI;
extern std::unique_ptr<Params_Ph_UI> ParamsPhUI;
extern std::unique_ptr<Params_ProvalPerenapr> ParamsProval;
extern std::unique_ptr<Params_ProvalPerenapr> ParamsPerenapr;
// Lets all six sets go (each clears its page's list).
void ReleaseParameterSets();

// The set measured with a progress run's DataHandle: 0 U4, 1 U3, 3 I, 4 Ph_UI, 5 Proval,
// 6 Perenapr; null for any other value (2 is the report run).
MeasurePointArray* GetParamsByDataHandle(int dataHandle);
