// The main form's handlers that decide the wizard's way: the verification kind, the operations
// and the transducer insulation page.
#include "platform/inifile.h"
#include "wizard/controls/combobox.h"
#include "wizard/controls/edit.h"
#include "wizard/controls/pagecontrol.h"
#include "wizard/controls/stringgrid.h"
#include "wizard/mainform.h"
#include "wizard/measurement/listwidget.h"
#include "wizard/measurement/paramsets.h"
#include "wizard/trace/tracelog.h"

// Index 0 of the combo box means primary verification, and every step below uses that choice.
void TForm1::Frame161BitBtn2Click(QObject*) {
    AutoFunc trace("TForm1::Frame161BitBtn2Click");
    const bool primary = Frame161->ComboBox1->ItemIndex() == 0;
    // A nominal that is not a number stops here, before anything changed.
    const std::string limit = ClockErrorLimit(Frame121->PogreshnostChasovNominal, primary);
    IsPrimaryPoverka = primary;
    Frame121->Edit7->SetText(limit);
    ParamsU4.reset();
    // Each set is built after IsPrimaryPoverka is assigned, because it takes the flag when made.
    // Each old set is destroyed before its replacement is made on the same list.
    ParamsU4 = std::make_unique<Params_U>("U4", Frame91->ListView1, *IniFile, IsPrimaryPoverka);
    ParamsU3.reset();
    ParamsU3 = std::make_unique<Params_U>("U3", Frame92->ListView1, *IniFile, IsPrimaryPoverka);
    ParamsProval.reset();
    ParamsProval = std::make_unique<Params_ProvalPerenapr>("Proval", ProvalValueCaption, ProvalTimeCaption,
                                                           Frame93->ListView1, *IniFile, IsPrimaryPoverka);
    ParamsPerenapr.reset();
    ParamsPerenapr = std::make_unique<Params_ProvalPerenapr>("Perenapr", PerenaprValueCaption, PerenaprTimeCaption,
                                                             Frame96->ListView1, *IniFile, IsPrimaryPoverka);
    ShowNeighbourPage(Frame161, true);
}

void TForm1::Frame111BitBtn2Click(QObject*) {
    AutoFunc trace("TForm1::Frame111BitBtn2Click");
    Frame111->Action1Execute(nullptr);
    TFrame11* s = Frame111;
    // The page list is rebuilt from nothing on each press: four leading pages, then a pair for
    // each chosen stage in this order, then the header page (with the two insulation pages for
    // primary verification only), and the report page last. With only Stage_U chosen the list is
    // Frame161, Frame81, Frame101, Frame111, Frame92, Frame91, Frame131.
    PageList->clear();
    std::vector<TFrame2*> pages = {Frame161, Frame81, Frame101, Frame111};
    if (s->Stage_Auto) pages.insert(pages.end(), {Frame191, Frame201});
    if (s->Stage_U) pages.insert(pages.end(), {Frame92, Frame91});
    if (s->Stage_ProvalPerenapr) pages.insert(pages.end(), {Frame93, Frame96});
    if (s->Stage_I) pages.insert(pages.end(), {Frame94, Frame95});
    if (s->Stage_ReportHeader) {
        pages.push_back(Frame121);
        if (IsPrimaryPoverka) pages.insert(pages.end(), {Frame171, Frame181});
    }
    pages.push_back(Frame131);
    for (TFrame2* p : pages) AddPage(p);
    // The pages are added before the calibrator connection is tried, so when it fails the new list
    // stays but the wizard does not move on.
    if (s->Stage_Auto && !ConnectCalibratorPool()) return;
    ShowNeighbourPage(Frame111, true);
}

void TForm1::Frame171BitBtn2Click(QObject*) {
    AutoFunc trace("TForm1::Frame171BitBtn2Click");
    const GridSnapshot grid = Frame121->StringGrid2->Snapshot();
    // The map has twelve entries, three cells for each of up to four transducer types;
    // GridFilledMap may grow it for a larger grid, and the resize cuts it back to twelve.
    std::vector<uint8_t> map(12, 0);
    GridFilledMap(map, grid);
    map.resize(12, 0);
    bool any = false;
    for (int r = 1; r <= 4 && r < grid.RowCount; ++r) {
        TPageControl* inner = Frame181->InnerPages[static_cast<size_t>(r - 1)];
        bool typeFilled = false;
        for (int k = 0; k < 3; ++k) {
            // With one fixed row and one fixed column, this is GridFilledMap's entry for column k
            // + 1 of row r: row 2 with k = 1 reads entry 4, and that tab is captioned from cell
            // (2, 2). A type's outer tab shows when any of its three cells is filled.
            const bool filled = map[static_cast<size_t>((r - 1) * 3 + k)] != 0;
            inner->SetCaption(k, grid.Cell(k + 1, r));
            inner->SetTabVisible(k, filled);
            typeFilled = typeFilled || filled;
        }
        Frame181->PageControl1->SetCaption(r - 1, grid.Cell(0, r));
        Frame181->PageControl1->SetTabVisible(r - 1, typeFilled);
        any = any || typeFilled;
    }
    Frame181->FilledMap = map;
    // The transducer insulation page follows the block insulation page only when some type has a
    // filled cell.
    if (any)
        InsertPage(PageIndex(Frame171) + 1, Frame181);
    else
        RemovePage(Frame181);
    ShowNeighbourPage(Frame171, true);
}
