#pragma once
// "Электрическое сопротивление и электрическая прочность изоляции клещей": the insulation results of
// every current-transducer set, one outer tab per transducer type and one inner tab per phase.
#include <array>
#include <cstdint>
#include <vector>

#include "wizard/frame2.h"
#include "wizard/measurement/datfile.h"

class TComboBox;
class TPageControl;
class TStringGrid;

struct TransducerInsulationData {
    std::array<GridSnapshot, 12> Grids;       // type t, phase k at t * 3 + k
    std::array<std::string, 12> Serials;      // the inner tabs' captions
    std::vector<uint8_t> FilledMap;           // 12 entries: the header grid's serials
};

class TFrame18 : public TFrame2 {
    Q_OBJECT
public:
    TFrame18(QWidget* parent, const std::string& name);

    TPageControl* PageControl1;  // one tab per transducer type
    std::array<TPageControl*, 4> InnerPages{};  // PageControl2 .. PageControl5
    TPageControl* PageControl2;
    TPageControl* PageControl3;
    TPageControl* PageControl4;
    TPageControl* PageControl5;
    std::array<TStringGrid*, 12> Grids{};  // StringGrid1 .. StringGrid12
    TComboBox* ComboBox1;  // the shared pass/fail editor

    // Which type and phase tabs hold a transducer (set when the block page is left).
    std::vector<uint8_t> FilledMap = std::vector<uint8_t>(12, 0);

    void StringGrid1DblClick(QObject* Sender);
    void StringGrid1DrawCell(TStringGrid* grid, int ACol, int ARow, bool selected);
    void StringGrid1Enter(QObject* Sender);
    void StringGrid1KeyPress(QObject* Sender, char& Key);
    void ComboBox1Change(QObject* Sender);
    void ComboBox1Enter(QObject* Sender);
    void ComboBox1Exit(QObject* Sender);
    void ComboBox1KeyPress(QObject* Sender, char& Key);

    TransducerInsulationData Snapshot() const;

    // Sections "IPT-5_1" .. "IPT-3000_3".
    void LoadSettings(platform::IniFile& file, const std::string& section) override;
    void SaveSettings(platform::IniFile& file, const std::string& section) override;
};

// The transducer grid that last had the focus (null until one had).
extern TStringGrid* CurrentInsulationGrid;

void WriteTransducerInsulation(const TransducerInsulationData& page);
