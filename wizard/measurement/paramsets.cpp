/*
 * Holds the verification state: the primary-verification flag and six owned parameter sets, with
 * the code that builds, releases and looks them up. Each set's constructor creates its parameters,
 * links each phase's parameter to the matching report array, and only then calls Load to read the
 * signal count and signals from the ini file and fill the page's list. PrepareReport later copies
 * the set's signals into every report array and lets each array judge its own quality.
 * Params_I__Create picks the absolute or relative parameter kind from the transducer type, and
 * GetParamsByDataHandle maps a progress run's handle to the set it measures.
 */
#include "wizard/measurement/paramsets.h"

#include "platform/exception.h"
#include "platform/inifile.h"

const char* const ProvalValueCaption = "δUn";
const char* const ProvalTimeCaption = "Δtп";
const char* const PerenaprValueCaption = "KперU";
const char* const PerenaprTimeCaption = "ΔtперU";

bool IsPrimaryPoverka = false;
std::unique_ptr<Params_U> ParamsU4;
std::unique_ptr<Params_U> ParamsU3;
std::unique_ptr<Params_I_Base> ParamsI;
std::unique_ptr<Params_Ph_UI> ParamsPhUI;
std::unique_ptr<Params_ProvalPerenapr> ParamsProval;
std::unique_ptr<Params_ProvalPerenapr> ParamsPerenapr;

// Resetting an empty pointer does nothing, so calling this twice, or before every set is built, is
// harmless; each reset that does destroy a set clears that set's page list.
void ReleaseParameterSets() {
    ParamsU4.reset();
    ParamsU3.reset();
    ParamsI.reset();
    ParamsPhUI.reset();
    ParamsProval.reset();
    ParamsPerenapr.reset();
}

namespace {

// A report array takes the set's signals; each signal's error flag is then recomputed from the
// report array's own parameters, so a table marks a row only for its own quantity.
void PrepareReportArray(MeasurePointArray& report, const MeasurePointArray& own) {
    report.Signals = own.Signals;
    // Flags copied with the signals come from the owning set's parameters, so they are cleared
    // first; RecalcQuality then sets them again from this array's parameters alone.
    for (size_t i = 0; i < report.Signals.size(); ++i) report.ClearPointError(static_cast<int>(i));
    report.RecalcQuality();
}

// Count first, then signals, then the list view built from them, the same order Params_ABC uses;
// the constructors call this last, after every parameter has been attached.
void Load(MeasurePointArray& a, const platform::IniFile& ini, bool primary) {
    a.LoadSignalCount(ini);
    a.LoadSignals(ini, primary);
    a.BuildListView();
}

}  // namespace

Params_U::Params_U(const std::string& name, MeasureListView* listView, const platform::IniFile& ini, bool primary)
    : MeasurePointArray(name, listView),
      U(this, "U", "U", "Действующее значение фазного напряжения"),
      F_usr_1(this, "F_usr_1", "F", "Усредненное значение частоты за первые 20 сек "),
      Ph_UU_usr(this, "Ph_UU_usr", {"φU ab", "φU bc", "φU ca"},
                "Усредненное значение фазового угла между напряжениями"),
      G_U("G_U", nullptr),
      G_F_usr_1("G_F_usr_1", nullptr),
      G_Ph_UU_usr("G_Ph_UU_usr", nullptr) {
    // The G_ arrays have no list view of their own (null). Each phase's parameter is owned by the
    // set and also attached to one report array, so the G_U table shows exactly the three U
    // parameters.
    for (int k = 0; k < 3; ++k) U[k].AttachTo(&G_U);
    F_usr_1.AttachTo(&G_F_usr_1);
    for (int k = 0; k < 3; ++k) Ph_UU_usr[k].AttachTo(&G_Ph_UU_usr);
    Load(*this, ini, primary);
}

// Each call copies the set's current signals again, so the report arrays reflect the state at the
// time of the call.
void Params_U::PrepareReport() {
    PrepareReportArray(G_U, *this);
    PrepareReportArray(G_F_usr_1, *this);
    PrepareReportArray(G_Ph_UU_usr, *this);
}

// The angle set has no transducer type of its own and passes 0; as in Params_ABC, only the phases
// flagged present are attached and loaded.
Params_Ph_UI::Params_Ph_UI(const std::string& name, bool phaseA, bool phaseB, bool phaseC, MeasureListView* listView,
                           const platform::IniFile& ini, bool primary)
    : Params_ABC<AbsoluteParameterAngle>(name, listView, 0, phaseA, phaseB, phaseC, "Ph_UI_usr",
                                         {"φ aa", "φ bb", "φ cc"},
                                         "Усредненное значение фазового угла между напряжением и током", ini,
                                         primary) {}

// The report arrays' names include the set name, so two sets get distinct tables: a set named
// "Proval" gets "G_Proval_Value" and "G_Proval_Time".
Params_ProvalPerenapr::Params_ProvalPerenapr(const std::string& name, const std::string& valueCaption,
                                             const std::string& timeCaption, MeasureListView* listView,
                                             const platform::IniFile& ini, bool primary)
    : MeasurePointArray(name, listView),
      Value(this, "Value", valueCaption, "Величина"),
      Time(this, "Time", timeCaption, "Длительность"),
      G_Value("G_" + name + "_Value", nullptr),
      G_Time("G_" + name + "_Time", nullptr) {
    for (int k = 0; k < 3; ++k) Value[k].AttachTo(&G_Value);
    for (int k = 0; k < 3; ++k) Time[k].AttachTo(&G_Time);
    Load(*this, ini, primary);
}

void Params_ProvalPerenapr::PrepareReport() {
    PrepareReportArray(G_Value, *this);
    PrepareReportArray(G_Time, *this);
}

// Example: type 4 builds Params_I<RelativeParameter>, whose IsAbsolute returns false, and the type
// itself is stored in TransducerType; type 0 or 6 reaches the default case and throws without
// building anything.
std::unique_ptr<Params_I_Base> Params_I__Create(const std::string& name, uint8_t type, bool phaseA, bool phaseB,
                                                bool phaseC, MeasureListView* listView, const platform::IniFile& ini,
                                                bool primary) {
    switch (type) {
        case 1:
        case 2:
        case 3:
            return std::make_unique<Params_I<AbsoluteParameter>>(name, listView, type, phaseA, phaseB, phaseC, ini,
                                                                 primary);
        case 4:
        case 5:
            return std::make_unique<Params_I<RelativeParameter>>(name, listView, type, phaseA, phaseB, phaseC, ini,
                                                                 primary);
        default:
            throw Exception("Params_I__Create: _TransducerType==ERROR");
    }
}

// The pointer is non-owning and is null both for an unmapped handle such as 2 and for a set that
// has not been built yet.
MeasurePointArray* GetParamsByDataHandle(int dataHandle) {
    switch (dataHandle) {
        case 0: return ParamsU4.get();
        case 1: return ParamsU3.get();
        case 3: return ParamsI.get();
        case 4: return ParamsPhUI.get();
        case 5: return ParamsProval.get();
        case 6: return ParamsPerenapr.get();
        default: return nullptr;
    }
}
