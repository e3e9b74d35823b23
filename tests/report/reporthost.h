#pragma once
// The report run's surroundings without any test framework (the benchmark uses them too):
// parameter sets from the shipped settings file with points measured, the protocol-header pages'
// records written as those pages write them, and a report host that records boxes and opened
// reports.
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
    explicit Sets(uint8_t transducerType = 2, bool primary = false, bool a = true, bool b = true, bool c = true) {
        ini = std::make_unique<platform::IniFile>(OutDir() + "/TLVerify.INI");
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

// What the protocol-header pages hold (the grids as the pages keep them, fixed cells included).
struct HeaderPages {
    GridSnapshot Transducers{4, 5};
    GridSnapshot Equipment{4, 11, 0, 1};
    GridSnapshot Soprotivlenie{3, 3, 2, 1};
    GridSnapshot Prochnost{4, 2, 3, 1};
    GridSnapshot VhodnyeCepi{3, 4, 2, 1};
    GridSnapshot Ipt[4][3];
    bool Filled[12] = {};
    std::string Owner = "ООО «Энергоконтроль»", Temperatura = "21", Davlenie = "99", Vlajnost = "55";
    std::string VytshnijOsmotr = "Да", Oprobovanie = "Да", ClockNominal = "3", ClockFacts = "-1,5";

    static constexpr const char* Types[4] = {"ИПТ5", "ИПТ300", "ИПТ800", "ИПТ3000"};

    HeaderPages() {
        for (int r = 1; r <= 4; ++r) Transducers.SetCell(0, r, Types[r - 1]);
        const char* equipment[][4] = {{"1", "Калибратор трёхфазных сигналов", "СИГМЕР-3", "1024"},
                                      {"2", "Мегаомметр", "М4100/3", "77812"},
                                      {"3", "Термогигрометр", "ИВА-6", "5531"}};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) Equipment.SetCell(c, r + 1, equipment[r][c]);
        const char* sop[][3] = {{"Цепи питания — корпус", "20", "250"}, {"Измерительные входы — корпус", "20", "180"}};
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 3; ++c) Soprotivlenie.SetCell(c, r + 1, sop[r][c]);
        const char* pro[4] = {"Входы — корпус", "1,5", "1", "Соответствует"};
        for (int c = 0; c < 4; ++c) Prochnost.SetCell(c, 1, pro[c]);
        const char* vh[][3] = {{"Входное сопротивление канала напряжения, кОм", "1000", "1020"},
                               {"Входное сопротивление канала тока, Ом", "0,1", "0,1"},
                               {"Потребляемая мощность, В·А", "5", "3,2"}};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) VhodnyeCepi.SetCell(c, r + 1, vh[r][c]);
        for (auto& type : Ipt)
            for (GridSnapshot& g : type) {
                g = GridSnapshot(4, 3, 3, 1);
                const char* rows[][4] = {{"Сопротивление изоляции", "не менее 20 МОм", "500 В", "Соответствует"},
                                         {"Электрическая прочность изоляции", "без пробоя", "1,5 кВ, 1 мин", "Соответствует"}};
                for (int r = 0; r < 2; ++r)
                    for (int c = 0; c < 4; ++c) g.SetCell(c, r + 1, rows[r][c]);
            }
    }
    // Serials of one transducer type (row 1..4) for the phases given.
    void SetSerials(int row, const std::string& a, const std::string& b, const std::string& c) {
        Transducers.SetCell(1, row, a);
        Transducers.SetCell(2, row, b);
        Transducers.SetCell(3, row, c);
        Filled[(row - 1) * 3 + 0] = !a.empty();
        Filled[(row - 1) * 3 + 1] = !b.empty();
        Filled[(row - 1) * 3 + 2] = !c.empty();
    }

    std::string TransducerRows() const {
        std::string text;
        int k = 3;
        for (int r = 1; r <= 4; ++r) {
            if ((Transducers.Cell(1, r) + Transducers.Cell(2, r) + Transducers.Cell(3, r)).empty()) continue;
            text += DatRecord(1, "ReportHeader", "IPTComplect", "", Transducers.Cell(0, r)) +
                    DatRecord(1, "ReportHeader", "PrilojenieNumber", "", std::to_string(k++)) + "\r\n";
        }
        return text;
    }
    // The header page's records, then (primary) both insulation pages', then the closing ones,
    // with the Delimiter after each optional closing row.
    void Write(bool primary, bool stageU, bool stageP, const std::string& serial) const {
        std::string rows = TransducerRows();
        std::string t = "#ReportHeader\r\n";
        if (!rows.empty())
            t += DatRecord(1, "ReportHeader_", "IsIPT", "", "\r\n") + DatRecord(0, "ReportHeader_", "Delimiter", "", "");
        t += rows + DatRecord(0, "ReportHeader_", "SerialNumber", "", serial);
        t += DatGridRows("ReportHeader", "TransducerType", Transducers);
        t += DatControlRecord("ReportHeader", "Prinadlejit", Owner);
        t += DatGridRows("ReportHeader", "SredstvoPoverki", Equipment);
        t += DatControlRecord("ReportHeader", "Temperatura", Temperatura) +
             DatControlRecord("ReportHeader", "Davlenie", Davlenie) + DatControlRecord("ReportHeader", "Vlajnost", Vlajnost) +
             DatControlRecord("ReportHeader", "VytshnijOsmotr", VytshnijOsmotr);
        DatWrite(t);
        if (primary) {
            t = "#IzolaciaBloka\r\n" + DatGridCells("IzolaciaBloka", "Soprotivlenie", Soprotivlenie) +
                DatRecordBool(0, "IzolaciaBloka_", "Soprotivlenie_IsQuality", "", true) +
                DatGridCells("IzolaciaBloka", "Prochnost", Prochnost) +
                DatRecordBool(0, "IzolaciaBloka_", "Prochnost_IsQuality", "", GridIsQuality(Prochnost)) +
                DatGridCells("IzolaciaBloka", "VhodnyeCepi", VhodnyeCepi) +
                DatRecordBool(0, "IzolaciaBloka_", "VhodnyeCepi_IsQuality", "", true);
            DatWrite(t);
            bool any = false;
            for (bool f : Filled) any = any || f;
            if (any) {
                DatWrite("#ReportHeader\r\n" + DatRecord(1, "ReportHeader_", "IPT_Is_Any", "", "true") + "\r\n");
                bool quality = true;
                for (int type = 0; type < 4; ++type) {
                    if (!Filled[type * 3] && !Filled[type * 3 + 1] && !Filled[type * 3 + 2]) continue;
                    std::string line = DatRecord(2, "ReportHeader_", "IPT_Name", "", Types[type]);
                    for (int k = 0; k < 3; ++k) {
                        if (!Filled[type * 3 + k]) continue;
                        quality = quality && GridIsQuality(Ipt[type][k]);
                        line += DatRecord(2, "ReportHeader_", "IPT_Number_" + std::to_string(k), "",
                                          Transducers.Cell(k + 1, type + 1)) +
                                DatGridBlock2("ReportHeader", "IPT_" + std::to_string(k), Ipt[type][k]);
                    }
                    DatWrite(line + "\r\n");
                }
                DatWrite(DatRecordBool(3, "ReportHeader_", "IPT_IsQuality", "", quality) +
                         DatRecord(3, "ReportHeader_", "IPT_Is_Any", "", "true") + "\r\n");
            }
        }
        t = "#ReportHeader\r\n" + DatControlRecord("ReportHeader", "Oprobovanie", Oprobovanie) +
            DatControlRecord("ReportHeader", "PogreshnostChasov_nominal", ClockNominal) +
            DatControlRecord("ReportHeader", "PogreshnostChasov_facts", ClockFacts);
        DatWrite(t);
        t = DatRecordBool(0, "ReportHeader_", "PogreshnostChasov_IsQuality", "", true);
        if (stageU) t += DatRecord(1, "ReportHeader_", "IsU", "", "\r\n");
        t += DatRecord(0, "ReportHeader_", "Delimiter", "", "");
        if (stageP) t += DatRecord(1, "ReportHeader_", "IsProvalPerenapr", "", "\r\n");
        t += DatRecord(0, "ReportHeader_", "Delimiter", "", "");
        t += rows + DatRecord(0, "ReportHeader_", "SerialNumber", "", serial);
        DatWrite(t);
    }
    void WriteAppendix(const std::string& type) const {
        int k = 3;
        for (int r = 1; r <= 4; ++r) {
            if ((Transducers.Cell(1, r) + Transducers.Cell(2, r) + Transducers.Cell(3, r)).empty()) continue;
            if (Transducers.Cell(0, r) == type) {
                DatWrite(DatRecord(0, "", "IPT_PrilojenieNumber", "", std::to_string(k)));
                return;
            }
            ++k;
        }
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

    std::string ProtocolNumberText() override { return Protocol; }
    std::string SerialNumberText() override { return Serial; }
    void WriteProtocolNumber() override { DatWrite(DatControlRecord("ReportHeader", "ProtocolNumber", Protocol)); }
    void WriteProtocolDate() override { DatWrite(DatControlRecord("ReportHeader", "ProtocolDate", Date)); }
    void WriteSerialNumber() override { DatWrite(DatControlRecord("ReportHeader", "SerialNumber", Serial)); }
    void WriteTransducerAppendix(const std::string& type) override { Header.WriteAppendix(type); }
    void WriteHeaderRecords(bool primary, bool u, bool p) override { Header.Write(primary, u, p, Serial); }
    std::string ResultFolder(uint32_t serial, int protocol) override {
        std::string f = WorkingFolder + "Result/" + std::to_string(serial) + "/" + std::to_string(protocol) + "/";
        std::filesystem::create_directories(f);
        return f;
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
