/*
 * Builds the six measurement pages of the bench from the settings file through the wizard's
 * parameter-set classes, and drives the wizard's calibrator code to play their signals.
 * LoadBenchPages fills each page's list view while it builds the sets, so the views must exist
 * before the call. BenchCalibrator::Open must succeed before Play, Stop or Dip are used. The
 * calibrator records which page and signal are playing only after the calibrator code has accepted
 * the signal.
 */
#include "sim/bench/benchstand.h"

#include <filesystem>

#include "platform/exception.h"
#include "platform/inifile.h"
#include "wizard/calibrator/calibratortree.h"
#include "wizard/calibrator/poverkacalibrator.h"
#include "wizard/measurement/paramsets.h"
#include "wizard/recorder/texts.h"

namespace bench {

namespace {

// The search reports to nobody: the window shows the outcome.
class SilentProgress : public CalibratorProgress {
public:
    // Message boxes are answered with 1 at once, so the search never stops to wait for a person.
    void Begin(const std::string&, double, double) override {}
    void Current(double) override {}
    void Continue() override {}
    void End() override {}
    int MessageBox(const std::string&, unsigned) override { return 1; }
};

// 600000 ms is ten minutes; Open passes it both to the pool's creation and to the selection.
constexpr uint32_t kSearchWindowMs = 600000;

}  // namespace

std::vector<std::string> BenchPageTitles() {
    return {"3-х проводная схема",
            "4-х проводная схема",
            "Провал напряжения",
            "Коэффициент временного перенапряжения",
            "Действующее значение силы тока",
            "Угол сдвига фаз между каналами напряжения и тока"};
}

std::vector<BenchPage> LoadBenchPages(const std::string& iniPath, int transducerType,
                                      const std::vector<MeasureListView*>& lists) {
    // A missing path or a directory throws here, before any set is built.
    if (!std::filesystem::is_regular_file(iniPath)) throw Exception("no settings file " + iniPath);
    const platform::IniFile ini(iniPath);
    // The name prefixes the current and angle section names; for a name X they are "X_I" and
    // "X_Ph_UI".
    const std::string latin = TransducerTypeName(static_cast<uint8_t>(transducerType));
    if (latin.empty()) throw Exception("unknown transducer type " + std::to_string(transducerType));
    // A page beyond the end of `lists` gets a null view, so an empty vector builds all six sets
    // with no lists.
    auto list = [&](size_t k) { return k < lists.size() ? lists[k] : nullptr; };
    const std::vector<std::string> titles = BenchPageTitles();
    // The signals do not depend on the verification kind; only the tolerances do.
    const bool primary = true;
    // The indices follow BenchPageTitles and the window's tab order.
    std::vector<BenchPage> pages(6);
    pages[0].Set = std::make_unique<Params_U>("U3", list(0), ini, primary);
    pages[1].Set = std::make_unique<Params_U>("U4", list(1), ini, primary);
    pages[2].Set = std::make_unique<Params_ProvalPerenapr>("Proval", ProvalValueCaption, ProvalTimeCaption, list(2),
                                                           ini, primary);
    pages[3].Set = std::make_unique<Params_ProvalPerenapr>("Perenapr", PerenaprValueCaption, PerenaprTimeCaption,
                                                           list(3), ini, primary);
    pages[4].Set = Params_I__Create(latin + "_I", static_cast<uint8_t>(transducerType), true, true, true, list(4),
                                    ini, primary);
    pages[5].Set = std::make_unique<Params_Ph_UI>(latin + "_Ph_UI", true, true, true, list(5), ini, primary);
    for (size_t k = 0; k < pages.size(); ++k) {
        pages[k].Title = titles[k];
        // Only the dip and overvoltage sets, at indices 2 and 3, have the second bank that Dip
        // plays.
        pages[k].Dip = k == 2 || k == 3;
    }
    return pages;
}

std::string SignalCaption(const BenchPage& page, int index) {
    // The caption uses the signal's own Number, not its row; at() throws std::out_of_range for a
    // bad index.
    return "№ " + std::to_string(page.Set->Signals.at(static_cast<size_t>(index)).Number);
}

std::string BenchCalibrator::Open() {
    SilentProgress progress;
    CreateCalibratorPool(progress, kSearchWindowMs);
    TCalibrator* c = CalibratorPool->front();  // the pool holds at least one, or it threw
    // The first calibrator of the pool is selected, whatever else the search found.
    SelectCalibrator(c, progress, kSearchWindowMs);
    CreatePoverkaCalibrator(c);
    // Set only once the pool, the selection and the verification calibrator all succeeded, so
    // after a throw IsOpen stays false.
    open_ = true;
    _SG_CalibratorInfo info{};
    c->GetCalibratorInfo(info);
    return DriverText(info.sSerialNumber, sizeof info.sSerialNumber);
}

void BenchCalibrator::Play(const BenchPage& page, int index) {
    // Cleared before the start, so a throwing SignalStart leaves nothing reported as playing.
    page_ = nullptr;
    index_ = -1;
    PoverkaCalibrator->SignalStart(page.Set.get(), index, page.Dip);
    page_ = &page;
    index_ = index;
}

void BenchCalibrator::Stop() {
    // Cleared first, so even a failed SignalStop leaves the bench reporting that nothing plays.
    page_ = nullptr;
    index_ = -1;
    PoverkaCalibrator->SignalStop();
}

void BenchCalibrator::Dip() {
    // Does nothing unless a dip or overvoltage page is playing.
    if (!page_ || !page_->Dip) return;
    PoverkaCalibrator->ProvalPerenaprExecute(page_->Set.get(), index_);
}

}  // namespace bench
