#pragma once
// The report run's surroundings without any test framework (the benchmark uses them too):
// parameter sets from the shipped settings file with points measured, the protocol-header and
// insulation pages' data written by the pages' own writers, and a report host that records boxes
// and opened reports.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/inifile.h"
#include "platform/qt/messagebox.h"
#include "wizard/measurement/datfile.h"
#include "wizard/measurement/numeric.h"
#include "wizard/measurement/paramsets.h"
#include "wizard/pages/blockinsulationpage.h"
#include "wizard/pages/headerpage.h"
#include "wizard/pages/reportpage.h"
#include "wizard/pages/transducerinsulationpage.h"
#include "wizard/progress/progress.h"
#include "wizard/recorder/texts.h"
#include "wizard/report/reportbuilder.h"

namespace rtest {

inline std::string OutDir() {
    const char* out = std::getenv("TLV_OUT_DIR");
    return out ? out : ".";
}
inline std::string SourceDir() {
    const char* s = std::getenv("TLV_SOURCE_DIR");
    return s ? s : ".";
}

inline std::string ReadBytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
inline void WriteBytes(const std::string& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

struct TempFolder {
    std::string path;  // with a trailing '/'
    TempFolder() {
        char t[] = "/tmp/tlv-report-XXXXXX";
        path = std::string(::mkdtemp(t)) + "/";
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
};

// Point i of every parameter of the set measured at nominal + `share` of the permitted error.
inline void MeasurePoint_(MeasurePointArray& set, int i, double share) {
    for (ParameterIface* p : set.Parameters) {
        auto& param = static_cast<Parameter<double, 1>&>(*p);
        MeasurePoint<double>& pt = param.Points().at(static_cast<size_t>(i));
        double tolerance = pt.NominalPogreshnost;
        if (dynamic_cast<RelativeParameter*>(p)) tolerance = tolerance * pt.NominalValue / 100;
        pt.Value = pt.NominalValue + share * tolerance;
        pt.RoundFactor = 1000;
    }
    set.SetPointDone(i, true);
}
// One parameter's point out of tolerance (the others as they are), and the point evaluated again.
inline void SpoilParameter(MeasurePointArray& set, int i, const std::string& name) {
    for (ParameterIface* p : set.Parameters)
        if (p->GetName() == name) {
            auto& pt = static_cast<Parameter<double, 1>&>(*p).Points().at(static_cast<size_t>(i));
            double tolerance = pt.NominalPogreshnost;
            if (dynamic_cast<RelativeParameter*>(p)) tolerance = tolerance * pt.NominalValue / 100;
            pt.Value = pt.NominalValue + 3 * tolerance;
        }
    set.SetPointDone(i, true);
}

// The six sets from the shipped settings file; `done` points of every set measured.
struct Sets {
    std::unique_ptr<platform::IniFile> ini;
    // From the shipped settings file, or from `settings` when given.
    explicit Sets(uint8_t transducerType = 2, bool primary = false, bool a = true, bool b = true, bool c = true,
                  const std::string& settings = "") {
        ini = std::make_unique<platform::IniFile>(settings.empty() ? OutDir() + "/TLVerify.INI" : settings);
        IsPrimaryPoverka = primary;
        ReleaseParameterSets();
        const std::string type = TransducerTypeName(transducerType);
        ParamsU4 = std::make_unique<Params_U>("U4", nullptr, *ini, primary);
        ParamsU3 = std::make_unique<Params_U>("U3", nullptr, *ini, primary);
        ParamsI = Params_I__Create(type + "_I", transducerType, a, b, c, nullptr, *ini, primary);
        ParamsPhUI = std::make_unique<Params_Ph_UI>(type + "_Ph_UI", a, b, c, nullptr, *ini, primary);
        ParamsProval = std::make_unique<Params_ProvalPerenapr>("Proval", ProvalValueCaption, ProvalTimeCaption,
                                                               nullptr, *ini, primary);
        ParamsPerenapr = std::make_unique<Params_ProvalPerenapr>("Perenapr", PerenaprValueCaption,
                                                                 PerenaprTimeCaption, nullptr, *ini, primary);
    }
    ~Sets() { ReleaseParameterSets(); }
    static std::vector<MeasurePointArray*> All() {
        return {ParamsU4.get(), ParamsU3.get(), ParamsI.get(), ParamsPhUI.get(), ParamsProval.get(),
                ParamsPerenapr.get()};
    }
    // Every signal measured; the shares cycle so that errors differ from row to row.
    void MeasureAll() {
        const double shares[] = {0.25, -0.5, 0.1, 0.75, -0.2};
        for (MeasurePointArray* set : All())
            for (size_t i = 0; i < set->Signals.size(); ++i) MeasurePoint_(*set, static_cast<int>(i), shares[i % 5]);
    }
};

// A grid as a page loads it from the shipped settings file: cell (c, r) from key "r_c" of the
// section, where the file has one.
inline void LoadGridCells(const platform::IniFile& ini, const std::string& section, GridSnapshot& grid) {
    for (int r = 0; r < grid.RowCount; ++r)
        for (int c = 0; c < grid.ColCount; ++c) {
            const std::string key = std::to_string(r) + "_" + std::to_string(c);
            std::string text = ini.ReadString(section, key, "\x01");
            if (text != "\x01") grid.SetCell(c, r, text);
        }
}

// What the protocol-header and insulation pages hold when the technician has filled them: the
// grids' titles and norms from the shipped settings file (the grids as the pages build them),
// the measured cells and texts typed in. The report run writes them with the pages' own writers.
struct HeaderPages {
    HeaderPageData Header;
    BlockInsulationData Block;
    TransducerInsulationData Transducers;

    static constexpr const char* TypeSections[4] = {"IPT-5", "IPT-300", "IPT-800", "IPT-3000"};

    HeaderPages() {
        platform::IniFile ini(OutDir() + "/TLVerify.INI");
        Header.Transducers = GridSnapshot(4, 5);
        Header.Equipment = GridSnapshot(4, 11, 0, 1);
        LoadGridCells(ini, "ReportHeader_TransducerType", Header.Transducers);
        LoadGridCells(ini, "ReportHeader_SredstvoPoverki", Header.Equipment);
        Header.Owner = "ООО «Энергоконтроль»";
        Header.Temperature = "21";
        Header.Pressure = "99";
        Header.Humidity = "55";
        Header.VisualInspection = "Да";
        Header.FunctionalTest = "Да";
        Header.ClockLimit = "3";
        Header.ClockFact = "-1.5";
        Block.Resistance = GridSnapshot(3, 3, 2, 1);
        Block.Strength = GridSnapshot(4, 2, 3, 1);
        Block.InputCircuits = GridSnapshot(3, 4, 2, 1);
        LoadGridCells(ini, "IzolaciaBloka_Soprotivlenie", Block.Resistance);
        LoadGridCells(ini, "IzolaciaBloka_Prochnost", Block.Strength);
        LoadGridCells(ini, "IzolaciaBloka_VhodnyeCepi", Block.InputCircuits);
        Block.Resistance.SetCell(2, 1, "250");
        Block.Resistance.SetCell(2, 2, "180");
        Block.Strength.SetCell(3, 1, "Соответствует");
        Block.InputCircuits.SetCell(2, 1, "2");
        Block.InputCircuits.SetCell(2, 2, "150");
        Block.InputCircuits.SetCell(2, 3, "250");
        for (size_t n = 0; n < 12; ++n) {
            GridSnapshot& g = Transducers.Grids[n];
            g = GridSnapshot(4, 3, 3, 1);
            LoadGridCells(ini, std::string(TypeSections[n / 3]) + "_" + std::to_string(n % 3 + 1), g);
            g.SetCell(3, 1, "Соответствует");
            g.SetCell(3, 2, "Соответствует");
        }
        Transducers.FilledMap.assign(12, 0);
    }
    // Serials of one transducer type (header grid row 1..4) for the phases given; the insulation
    // pages' tabs follow the header grid as the wizard sets them up.
    void SetSerials(int row, const std::string& a, const std::string& b, const std::string& c) {
        Header.Transducers.SetCell(1, row, a);
        Header.Transducers.SetCell(2, row, b);
        Header.Transducers.SetCell(3, row, c);
        GridFilledMap(Transducers.FilledMap, Header.Transducers);
        for (int r = 1; r <= 4; ++r)
            for (int k = 0; k < 3; ++k) Transducers.Serials[(r - 1) * 3 + k] = Header.Transducers.Cell(k + 1, r);
    }
    // The header kind's records, as the main window's report host writes them.
    void Write(bool primary, bool stageU, bool stageP, const std::string& serial) const {
        WriteReportHeader(Header, serial);
        if (primary) {
            WriteBlockInsulation(Block);
            WriteTransducerInsulation(Transducers);
        }
        WriteReportHeaderTail(Header, stageU, stageP, serial);
    }
};

// A host that answers from a script and records what the run shows and opens.
class FakeHost : public TReportHost {
public:
    std::string Protocol = "37", Serial = "4";
    CalendarDate Date{2024, 12, 15};
    HeaderPages Header;
    std::string WorkingFolder;
    int CancelAtLine = -1;
    bool Cancelled = false;
    std::vector<int> Answers;  // for Yes/No questions, in order (Yes when none is left)
    struct Box {
        std::string text;
        unsigned flags;
    };
    std::vector<Box> Boxes;
    std::vector<std::string> Opened;
    int Ends = 0;
    platform::FakeClock Clock{1000, platform::WallTime{2024, 12, 15, 14, 30, 0, 0, 0}};

    ReportPageData Page() const { return {Protocol, Date, Serial}; }
    std::string ProtocolNumberText() override { return Protocol; }
    std::string SerialNumberText() override { return Serial; }
    void WriteProtocolNumber() override { ::WriteProtocolNumber(Page()); }
    void WriteProtocolDate() override { ::WriteProtocolDate(Page()); }
    void WriteSerialNumber() override { ::WriteSerialNumber(Page()); }
    void WriteTransducerAppendix(const std::string& type) override { ::WriteTransducerAppendix(Header.Header, type); }
    void WriteHeaderRecords(bool primary, bool u, bool p) override { Header.Write(primary, u, p, Serial); }
    std::string ResultFolder(uint32_t serial, int protocol, std::vector<std::string>& made) override {
        std::string f = WorkingFolder + "Result";
        for (const std::string& level : {std::string(), "/" + std::to_string(serial), "/" + std::to_string(protocol)}) {
            f += level;
            if (std::filesystem::create_directory(f)) made.push_back(f);
        }
        return f + "/";
    }
    void Begin(const std::string&, double, double) override {}
    void Current(double value) override {
        if (static_cast<int>(value) == CancelAtLine) Cancelled = true;
    }
    void Continue() override {
        if (Cancelled) throw Exception_ProgressContinue();
    }
    void End() override { ++Ends; }
    int MessageBox(const std::string& text, unsigned flags) override {
        Boxes.push_back({text, flags});
        if ((flags & 0xF) == platform_qt::MB_YESNO) {
            if (Answers.empty()) return platform_qt::IDYES;
            int a = Answers.front();
            Answers.erase(Answers.begin());
            return a;
        }
        return platform_qt::IDOK;
    }
    void OpenReport(const std::string& path) override { Opened.push_back(path); }
    RepoRTF_interface::TReportEnvironment EngineEnvironment() override {
        RepoRTF_interface::TReportEnvironment env;
        env.Clock = &Clock;
        return env;
    }
};

}  // namespace rtest
