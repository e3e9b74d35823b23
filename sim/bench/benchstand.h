#pragma once
// The bench behind the window: the test signals of the six measurement pages, built from the
// wizard's settings file by the wizard's own parameter sets, and the calibrator that plays them,
// opened and driven through the wizard's calibrator code (the driver library over its simulated
// calibrator), so a signal leaves the bench exactly as automatic verification would play it.
#include <memory>
#include <string>
#include <vector>

class MeasureListView;
class MeasurePointArray;

namespace bench {

// One measurement page of the wizard and its test signals.
struct BenchPage {
    std::string Title;
    std::unique_ptr<MeasurePointArray> Set;
    bool Dip = false;  // dips or overvoltages: the signal has a second bank
};

// The measurement pages in the wizard's order. `lists[k]` (may be null) shows page k's signals
// as the wizard's page lists them: number, then each parameter's nominal value.
// `transducerType` (1..5) is the clamps' type, which chooses the current and angle sets.
// Throws Exception when the settings file lacks a set.
std::vector<BenchPage> LoadBenchPages(const std::string& iniPath, int transducerType,
                                      const std::vector<MeasureListView*>& lists);
// The page titles in that order (the lists are made before the sets).
std::vector<std::string> BenchPageTitles();

// The calibrator of the bench. Only one per process: it uses the calibrator code's pool.
class BenchCalibrator {
public:
    // Starts the driver, finds the calibrators, opens the first one and takes its units and
    // outputs; throws Exception with the driver's or the wizard's text. Returns its serial number.
    std::string Open();
    bool IsOpen() const { return open_; }
    // Plays signal `index` of the page (its dip or overvoltage amplitudes in the second bank).
    void Play(const BenchPage& page, int index);
    void Stop();
    // The dip or overvoltage of the playing signal, once.
    void Dip();
    // The page and signal playing, or null / -1.
    const BenchPage* PlayingPage() const { return page_; }
    int PlayingIndex() const { return index_; }

private:
    bool open_ = false;
    const BenchPage* page_ = nullptr;
    int index_ = -1;
};

// "№ 12": the signal's number as the wizard's prompt names it.
std::string SignalCaption(const BenchPage& page, int index);

}  // namespace bench
