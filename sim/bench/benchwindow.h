#pragma once
// The window of the simulated test bench, "Испытательный стенд (имитация)": one tab per
// measurement page with its test signals as the wizard lists them, the buttons that apply the
// selected signal, remove it and play the playing signal's dip or overvoltage, and a status line.
#include <QWidget>
#include <string>
#include <vector>

#include "sim/bench/benchstand.h"

class MeasureListWidget;
class QLabel;
class QPushButton;
class QTabWidget;

namespace bench {

class BenchWindow : public QWidget {
public:
    // Throws Exception when the settings file lacks a set.
    BenchWindow(const std::string& iniPath, int transducerType, QWidget* parent = nullptr);
    ~BenchWindow() override;

    // Opens the calibrator (the driver's power-up takes a few seconds); the status line tells the
    // outcome. Called once the window shows.
    void OpenCalibrator();

    const std::vector<BenchPage>& Pages() const { return pages_; }
    // The page and signal that a click on "Подать сигнал" would play, or -1.
    int SelectedPage() const;
    int SelectedSignal() const;
    std::string StatusText() const;

    QTabWidget* Tabs = nullptr;
    std::vector<MeasureListWidget*> Lists;
    QPushButton* PlayButton = nullptr;  // "Подать сигнал"
    QPushButton* StopButton = nullptr;  // "Снять сигнал"
    QPushButton* DipButton = nullptr;   // "Провал / перенапряжение"
    QLabel* Status = nullptr;

private:
    void PlayClick();
    void StopClick();
    void DipClick();
    // Runs a calibrator action; its failure goes to the status line.
    template <class F>
    void Act(F action);
    int SelectedSignalOf(int page) const;
    void SetStatus(const std::string& text, bool failure = false);
    void UpdateButtons();
    std::string PlayingText() const;

    std::vector<BenchPage> pages_;
    BenchCalibrator calibrator_;
};

}  // namespace bench
