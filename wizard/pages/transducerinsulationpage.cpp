/*
 * The insulation-results page covers four transducer types with three phases each. Each outer tab
 * is one type and holds an inner tab control with one small grid per phase, twelve grids in all,
 * the grid for type t and phase k at index t * 3 + k. One hidden pass/fail combo box serves every
 * grid: entering a grid makes it the current grid and moves the combo into that grid's tab, and
 * the combo's events edit that grid through verdict_editor. Snapshot copies the grids, the
 * inner-tab captions and FilledMap into plain data, which WriteTransducerInsulation turns into
 * "ReportHeader" records.
 */
#include "wizard/pages/transducerinsulationpage.h"

#include <QPushButton>
#include <QBoxLayout>
#include <QLabel>

#include "wizard/controls/combobox.h"
#include "wizard/controls/pagecontrol.h"
#include "wizard/controls/stringgrid.h"
#include "wizard/pages/blockinsulationpage.h"
#include "wizard/report/controlserialize.h"

TStringGrid* CurrentInsulationGrid = nullptr;

namespace {
// All three tables are indexed by position: the type index n / 3 for TypeSections and TypeNames,
// and the phase index k for PhaseCaptions.
const char* const TypeSections[4] = {"IPT-5", "IPT-300", "IPT-800", "IPT-3000"};
const char* const TypeNames[4] = {"ИПТ5", "ИПТ300", "ИПТ800", "ИПТ3000"};
const char* const PhaseCaptions[3] = {"Фаза A", "Фаза B", "Фаза C"};
}  // namespace

TFrame18::TFrame18(QWidget* parent, const std::string& name) : TFrame2(parent, name) {
    SetTitle("Электрическое сопротивление и электрическая прочность изоляции клещей");
    SetHelpText({"Внесите результаты проверки электрического сопротивления и электрической прочности изоляции и проверки "
                 "входных электрических цепей комплектов ИПТ, выполненных до подключения регистратора к компьютеру.",
                 "", "Результат выберите двойным щелчком по ячейке или клавишей Enter."});
    PageControl1 = new TPageControl(Panel13, "PageControl1");
    const char* outerCaptions[4] = {"ИПТ-5", "ИПТ-300", "ИПТ-800", "ИПТ-3000"};
    // Object names follow the indices: type t gets TabSheet(t+1) and PageControl(t+2), and phase k
    // of type t gets n = t * 3 + k, TabSheet(5+n) and StringGrid(n+1). For example, t = 1 and k =
    // 2 give n = 5, TabSheet10 and StringGrid6.
    for (int t = 0; t < 4; ++t) {
        const std::string sheetName = "TabSheet" + std::to_string(t + 1);
        QWidget* sheet = PageControl1->AddSheet(sheetName.c_str(), outerCaptions[t]);
        auto* v = new QVBoxLayout(sheet);
        v->addWidget(new QLabel(QStringLiteral("Заводские номера"), sheet));
        const std::string innerName = "PageControl" + std::to_string(t + 2);
        auto* inner = new TPageControl(sheet, innerName.c_str());
        InnerPages[static_cast<size_t>(t)] = inner;
        v->addWidget(inner, 1);
        for (int k = 0; k < 3; ++k) {
            const int n = t * 3 + k;
            const std::string phaseName = "TabSheet" + std::to_string(5 + n);
            QWidget* phase = inner->AddSheet(phaseName.c_str(), PhaseCaptions[k]);
            auto* pl = new QVBoxLayout(phase);
            const std::string gridName = "StringGrid" + std::to_string(n + 1);
            auto* g = new TStringGrid(phase, gridName.c_str(), 4, 3, 3, 1, false);
            g->SetFontPixelSize(12);
            g->SetDefaultColWidth(100);
            g->SetDefaultRowHeight(24);
            g->FitToCells();
            // All twelve grids share the same handlers, which recover the grid from the sender.
            g->OnDblClick = [this](QObject* s) { StringGrid1DblClick(s); };
            g->OnEnter = [this](QObject* s) { StringGrid1Enter(s); };
            g->OnKeyPress = [this](QObject* s, char& key) { StringGrid1KeyPress(s, key); };
            pl->addWidget(g, 0, Qt::AlignLeft | Qt::AlignTop);
            pl->addStretch(1);
            Grids[static_cast<size_t>(n)] = g;
        }
    }
    // The named fields point to the same objects as the InnerPages entries; they are not separate
    // controls.
    PageControl2 = InnerPages[0];
    PageControl3 = InnerPages[1];
    PageControl4 = InnerPages[2];
    PageControl5 = InnerPages[3];
    auto* l = new QVBoxLayout(Panel13);
    l->setContentsMargins(8, 4, 8, 8);
    l->addWidget(PageControl1);

    // The single editor starts hidden in the first phase tab and is moved to another tab by
    // StringGrid1Enter.
    ComboBox1 = new TComboBox(Grids[0]->parentWidget(), "ComboBox1", TComboBox::DropDownList, {FailText, PassText});
    ComboBox1->hide();
    ComboBox1->OnChange = [this](QObject* s) { ComboBox1Change(s); };
    ComboBox1->OnEnter = [this](QObject* s) { ComboBox1Enter(s); };
    ComboBox1->OnExit = [this](QObject* s) { ComboBox1Exit(s); };
    ComboBox1->OnKeyPress = [this](QObject* s, char& k) { ComboBox1KeyPress(s, k); };
}

void TFrame18::StringGrid1DrawCell(TStringGrid* grid, int ACol, int ARow, bool selected) {
    verdict_editor::DrawCell(ComboBox1, grid, ACol, ARow, selected);
}

void TFrame18::StringGrid1DblClick(QObject* Sender) {
    auto* grid = dynamic_cast<TStringGrid*>(Sender);
    // A double click on a grid that is not the current one is ignored. Until some grid has been
    // entered, CurrentInsulationGrid is null, so every double click is ignored.
    if (!grid || grid != CurrentInsulationGrid) return;
    verdict_editor::DblClick(ComboBox1, grid);
}

void TFrame18::StringGrid1Enter(QObject* Sender) {
    auto* grid = dynamic_cast<TStringGrid*>(Sender);
    if (!grid) return;
    CurrentInsulationGrid = grid;
    // The combo is reparented only when the entered grid sits in another tab, and it is hidden
    // there so it never appears beside a grid it is not editing.
    if (ComboBox1->parentWidget() != grid->parentWidget()) {
        ComboBox1->setParent(grid->parentWidget());
        ComboBox1->hide();
    }
}

void TFrame18::StringGrid1KeyPress(QObject* Sender, char& Key) {
    // Enter (code 13) acts as a double click, including the check that the grid is the current
    // one.
    if (Key == 13) StringGrid1DblClick(Sender);
}

// These four handlers do nothing until a grid has had the focus and set CurrentInsulationGrid.
void TFrame18::ComboBox1Change(QObject*) {
    if (CurrentInsulationGrid) verdict_editor::Change(ComboBox1, CurrentInsulationGrid);
}
void TFrame18::ComboBox1Enter(QObject*) {
    if (CurrentInsulationGrid) verdict_editor::Enter(ComboBox1, CurrentInsulationGrid);
}
void TFrame18::ComboBox1Exit(QObject*) {
    if (CurrentInsulationGrid) verdict_editor::Exit(ComboBox1, CurrentInsulationGrid);
}
void TFrame18::ComboBox1KeyPress(QObject*, char& Key) {
    if (CurrentInsulationGrid) verdict_editor::KeyPress(ComboBox1, CurrentInsulationGrid, Key);
}

TransducerInsulationData TFrame18::Snapshot() const {
    TransducerInsulationData d;
    for (size_t n = 0; n < 12; ++n) {
        d.Grids[n] = Grids[n]->Snapshot();
        // The serial number of grid n is the caption of inner tab n % 3 on control n / 3; for
        // example, n = 7 reads InnerPages[2], tab 1.
        d.Serials[n] = InnerPages[n / 3]->Caption(static_cast<int>(n % 3));
    }
    d.FilledMap = FilledMap;
    // The copy is padded with zeros (or cut) to exactly 12 entries, so the writer can index all
    // twelve whatever FilledMap held.
    d.FilledMap.resize(12, 0);
    return d;
}

void TFrame18::LoadSettings(platform::IniFile& file, const std::string&) {
    for (size_t n = 0; n < 12; ++n) {
        // The section comes from the type and the key from the 1-based phase; for example, n = 4
        // loads section "IPT-300", key "2".
        LoadGrid(file, TypeSections[n / 3], std::to_string(n % 3 + 1), Grids[n]);
        Grids[n]->FitColumnsToText(100);
        verdict_editor::FitColumn(ComboBox1, Grids[n]);
    }
}

void TFrame18::SaveSettings(platform::IniFile& file, const std::string&) {
    for (size_t n = 0; n < 12; ++n) SaveGrid(file, TypeSections[n / 3], std::to_string(n % 3 + 1), Grids[n]);
}

void WriteTransducerInsulation(const TransducerInsulationData& p) {
    bool any = false;
    // If no phase of any type is filled, nothing is written at all.
    for (uint8_t f : p.FilledMap) any = any || f;
    if (!any) return;
    const std::string prefix = "ReportHeader_";
    // The output is an opening record, then one block per filled type, then the quality record and
    // a closing IPT_Is_Any record.
    DatWrite("#ReportHeader\r\n" + DatRecord(1, prefix, "IPT_Is_Any", "", "true") + "\r\n");
    bool quality = true;
    for (size_t t = 0; t < 4; ++t) {
        // A type is written only if at least one of its three phases is filled, and within it only
        // the filled phases add their serial number and grid.
        const bool typeFilled = p.FilledMap[t * 3] || p.FilledMap[t * 3 + 1] || p.FilledMap[t * 3 + 2];
        if (!typeFilled) continue;
        std::string text = DatRecord(2, prefix, "IPT_Name", "", TypeNames[t]);
        for (size_t k = 0; k < 3; ++k) {
            if (!p.FilledMap[t * 3 + k]) continue;
            const GridSnapshot& g = p.Grids[t * 3 + k];
            // Quality is the AND over every filled grid of every type, so a single grid that fails
            // makes IPT_IsQuality false; unfilled grids do not count.
            quality = quality && GridIsQuality(g);
            // Phase keys here are 0-based: phase C of a type writes IPT_Number_2 and IPT_2,
            // whereas the settings keys are 1-based.
            text += DatRecord(2, prefix, "IPT_Number_" + std::to_string(k), "", p.Serials[t * 3 + k]);
            text += DatGridBlock2("ReportHeader", "IPT_" + std::to_string(k), g);
        }
        DatWrite(text + "\r\n");
    }
    DatWrite(DatRecordBool(3, prefix, "IPT_IsQuality", "", quality));
    DatWrite(DatRecord(3, prefix, "IPT_Is_Any", "", "true") + "\r\n");
}
