#pragma once
// The main window with the simulated recorder on a pseudo-terminal behind COM1, both on one fast
// clock, and message boxes that answer a run's prompt by applying that test signal to the
// recorder's inputs, as the technician's signal source would.
#include <QApplication>
#include <QPushButton>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "sim/recorder/ptyrecorder.h"
#include "tests/wizard/formfixture.h"
#include "wizard/controls/combobox.h"
#include "wizard/measurement/listwidget.h"
#include "wizard/measurement/paramsets.h"
#include "wizard/pages/compage.h"
#include "wizard/pages/kindpage.h"
#include "wizard/pages/measurepage.h"

namespace vgui {

const std::string kPrompt = "Подайте на входы испытательный сигнал № ";

// The recorder's inputs as a test signal's channels program them.
inline simrec::SimSignal SignalOf(const SignalIface& s, double scale = 1.0) {
    simrec::SimSignal sig;
    for (int k = 0; k < 6; ++k) {
        const SignalChannel& c = s.Channels[k];
        sig.Outputs[k] = {c.dFrequency, c.dPhaseAngle, c.dAmplitude * scale, c.dAmplitudeProvalPerenapr * scale,
                          c.dTimeProvalPerenapr};
    }
    return sig;
}

// Records every box; a prompt is answered with OK after `onPrompt` ran.
class PromptingBoxes : public platform_qt::MessageBoxService {
public:
    struct Box {
        std::string text;
        unsigned flags;
        QWidget* owner;
    };
    std::function<void(const std::string&)> onPrompt;
    int Show(QWidget* owner, const std::string& text, const std::string&, unsigned flags) override {
        {
            std::lock_guard<std::mutex> l(m_);
            boxes_.push_back({text, flags, owner});
        }
        if (text.rfind(kPrompt, 0) == 0 && onPrompt) onPrompt(text.substr(kPrompt.size()));
        return platform_qt::IDOK;
    }
    std::vector<Box> Boxes() {
        std::lock_guard<std::mutex> l(m_);
        return boxes_;
    }
    void Clear() {
        std::lock_guard<std::mutex> l(m_);
        boxes_.clear();
    }

private:
    std::mutex m_;
    std::vector<Box> boxes_;
};

struct MeasureFixture : FormFixture {
    platform::FastClock clock{20, platform::WallTime{2024, 12, 15, 10, 0, 0, 0, 0}};
    platform::ScopedClock scoped{&clock};
    simrec::SimRecorder sim{RecorderConfig()};
    simrec::PtyRecorder pty{sim};
    PromptingBoxes prompts;
    platform_qt::MessageBoxService* beforePrompts = nullptr;
    std::thread dipper;
    std::atomic<bool> stopDipper{false};

    static simrec::SimRecorderConfig RecorderConfig() {
        simrec::SimRecorderConfig c;
        c.SerialNumber = 4321;
        c.Start = platform::WallTime{2024, 12, 15, 10, 0, 0, 0, 0};
        // Clamps of type 3 (ИПТ800) with a coil of 50 turns through each, as the test signals assume.
        for (int p = 0; p < 3; ++p) c.Transducers[p] = {3, 0, 100001u + p, 50.0};
        return c;
    }

    void SetUp() override {
        pty.Start();
        setenv("TLVERIFY_COM1", pty.SlavePath().c_str(), 1);
    }
    void TearDown() override {
        EndDipper();
        ReleaseParameterSets();
        FormFixture::TearDown();
        if (beforePrompts) platform_qt::SetMessageBoxService(nullptr);
        unsetenv("TLVERIFY_COM1");
        pty.Stop();
    }

    // The kind page (periodic) and the COM page on COM1: the sets exist, the recorder is ready.
    // `extra` goes before the shipped settings.
    void Connect(const std::string& extra = "") {
        Open(extra);
        beforePrompts = platform_qt::SetMessageBoxService(&prompts);
        form->show();
        form->Frame161->ComboBox1->SetItemIndex(1);
        form->Frame161->BitBtn2->click();
        form->Frame81->ComboBox1->SetText("1");
        form->Frame81->BitBtn2->click();
        ASSERT_TRUE(form->Comm1->Enabled());
        ASSERT_TRUE(ParamsU4 && ParamsU3 && ParamsI && ParamsPhUI && ParamsProval && ParamsPerenapr);
        ASSERT_TRUE(prompts.Boxes().empty()) << prompts.Boxes().front().text;
    }

    // A dip or overvoltage applied once the measured minute (00:02 after the alignment) is 15 s old:
    // by the recorder itself, or by `apply` (on the watching thread).
    void DipLater(std::function<void()> apply = {}) {
        EndDipper();
        stopDipper = false;
        dipper = std::thread([this, apply] {
            const uint64_t giveUp = platform::TickCount() + 300000;
            while (!stopDipper && platform::TickCount() < giveUp) {
                platform::WallTime t = sim.ClockTime();
                if (t.Hour == 0 && t.Minute == 2 && t.Second >= 15) {
                    if (apply)
                        apply();
                    else
                        sim.TriggerProvalPerenapr();
                    return;
                }
                platform::Sleep(200);
            }
        });
    }
    void EndDipper() {
        stopDipper = true;
        if (dipper.joinable()) dipper.join();
    }

    // Selects item `index` of the page's list, as a click on it does, and presses "Измерить".
    void Measure(TFrame9* page, int index) {
        Show(page);
        MeasureListWidget* list = page->ListView1;
        list->clearSelection();
        list->setCurrentItem(list->topLevelItem(index));
        ASSERT_TRUE(page->Button2->isEnabled());
        page->Button2->click();
    }
};

}  // namespace vgui
