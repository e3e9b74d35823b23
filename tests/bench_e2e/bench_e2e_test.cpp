// The manual road end to end, offscreen, with the simulated test bench in the technician's place:
// the kind and COM pages on the simulated recorder, then one test signal on each of the six
// measurement pages. Each prompt is answered on the bench's window as a technician would: the
// page's tab, the signal with the prompted number, "Подать сигнал"; for dips and overvoltages
// also "Провал / перенапряжение" once the measured minute runs, the longest ones (60 s, measured
// for two minutes) too. The bench plays through the real
// driver library over its simulated calibrator, and the simulated recorder hears it over the
// link. Then a signal of the wrong page is applied: the point is measured red and the set's
// verdict is "Нет".
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/bench/benchwindow.h"
#include "sim/link/simlink.h"
#include "sim/recorder/recorderlink.h"
#include "tests/calibrator_e2e/e2efixture.h"
#include "tests/verify_gui/measurefixture.h"
#include "wizard/calibrator/tsgxdrv.h"
#include "wizard/measurement/listwidget.h"

namespace {

struct BenchRoad : vgui::MeasureFixture {
    static void SetUpTestSuite() { e2e::PrepareEnvironment("speed 50\ndevice SIM0001\n"); }

    void SetUp() override {
        vgui::MeasureFixture::SetUp();
        SetDriverLibraryPath(e2e::RealDriverPath());
        recorderLink = std::make_unique<simrec::RecorderLink>(sim);
        listener = std::make_unique<simlink::LinkListener>(simlink::LinkSocketPath(true), [this](const std::string& t) {
            recorderLink->Apply(t);
            if (auto m = simlink::Decode(t)) heard.Add(*m);
        });
    }
    void TearDown() override {
        EndDipper();
        stand.reset();
        listener.reset();
        vgui::MeasureFixture::TearDown();
    }

    // The bench on the wizard's own settings file; the recorder's clamps are of type 3.
    void OpenBench() {
        stand = std::make_unique<bench::BenchWindow>(std::string(dir / "TLVerify.INI"), 3);
        stand->resize(900, 500);
        stand->show();
        stand->OpenCalibrator();
        ASSERT_EQ(stand->StatusText(), "Калибратор SIM0001 подключён. Сигнал не подаётся.");
    }

    // What the technician does on the bench: the page's tab, the signal, "Подать сигнал"; then
    // the recorder hears the signal's steady voltages.
    void Apply(int page, int index) {
        QTabBar* bar = stand->Tabs->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(page).center());
        ASSERT_EQ(stand->Tabs->currentIndex(), page);
        MeasureListWidget* list = stand->Lists[size_t(page)];
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->topLevelItem(index)).center());
        ASSERT_EQ(stand->SelectedSignal(), index);
        heard.Clear();
        QTest::mouseClick(stand->PlayButton, Qt::LeftButton);
        const bench::BenchPage& p = stand->Pages()[size_t(page)];
        EXPECT_EQ(stand->StatusText(), "Подаётся испытательный сигнал " + bench::SignalCaption(p, index) + " (" +
                                           p.Title + ").");
        const SignalIface& s = p.Set->Signals[size_t(index)];
        ASSERT_TRUE(heard.WaitFor([&](const simlink::LinkMessage& m) {
            const auto* play = std::get_if<simlink::LinkPlay>(&m);
            if (!play) return false;
            int voltages = 0;
            for (const auto& o : play->Outputs)
                if (o.Type == 1 && std::abs(o.Rms - s.Channels[3 + o.Index].dAmplitude) < 0.01) ++voltages;
            return voltages == 3;
        })) << "the recorder never heard signal " << s.Number;
    }

    // The dip button, pressed on the GUI thread once the measured minute is 15 s old, as the
    // page's help asks.
    void DipLaterOnBench() {
        DipLater([this] {
            QMetaObject::invokeMethod(stand.get(), [this] {
                ASSERT_TRUE(stand->DipButton->isEnabled());
                QTest::mouseClick(stand->DipButton, Qt::LeftButton);
            }, Qt::QueuedConnection);
        });
    }

    // Measures item `index` of a wizard page; its prompt is answered by applying signal
    // `applyIndex` of bench page `applyPage`, with its dip when `dip`.
    void MeasureWith(TFrame9* page, MeasurePointArray* set, int index, int applyPage, int applyIndex, bool dip) {
        prompts.Clear();
        prompts.onPrompt = [=, this](const std::string& caption) {
            EXPECT_EQ(caption, std::to_string(set->Signals[size_t(index)].Number));
            Apply(applyPage, applyIndex);
            if (dip) DipLaterOnBench();
        };
        ASSERT_NO_FATAL_FAILURE(Measure(page, index));
        EndDipper();
        QApplication::processEvents();
    }

    void Picture(QWidget* w, const char* name) {
        if (const char* out = std::getenv("TLV_OUT_DIR")) {
            const QString folder = QString::fromUtf8(out) + "/../artifacts";
            QDir().mkpath(folder);
            w->grab().save(folder + "/" + name);
        }
    }

    std::unique_ptr<simrec::RecorderLink> recorderLink;
    std::unique_ptr<simlink::LinkListener> listener;
    e2e::LinkWatch heard;
    std::unique_ptr<bench::BenchWindow> stand;
};

// At the narrowest width run-demo gives it, the bench shows every page's tab name whole.
TEST_F(BenchRoad, EveryTabNameIsWholeAtTheNarrowestBench) {
    ASSERT_NO_FATAL_FAILURE(Open());
    bench::BenchWindow narrow(std::string(dir / "TLVerify.INI"), 3);
    narrow.resize(480, 600);
    narrow.show();
    QApplication::processEvents();
    ASSERT_EQ(narrow.width(), 480);
    const QTabBar* bar = narrow.Tabs->tabBar();
    ASSERT_EQ(bar->count(), 6);
    // A tab that has to shorten its name is narrower than the name and the tab's own spacing.
    const int spacing = bar->style()->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, bar);
    for (int i = 0; i < bar->count(); ++i) {
        SCOPED_TRACE(bar->tabText(i).toStdString());
        EXPECT_GE(bar->tabRect(i).width(), bar->fontMetrics().size(Qt::TextShowMnemonic, bar->tabText(i)).width() + spacing);
    }
}

TEST_F(BenchRoad, EveryPagePassesWithTheBenchsSignalAndASignalOfTheWrongPageFails) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_NO_FATAL_FAILURE(OpenBench());
    // Bench pages: 0 three-wire, 1 four-wire, 2 dips, 3 overvoltages, 4 currents, 5 angles.
    struct Page {
        TFrame9* page;
        MeasurePointArray* set;
        int benchPage;
        bool dip;
    } pages[] = {
        {form->Frame92, ParamsU3.get(), 0, false},      {form->Frame91, ParamsU4.get(), 1, false},
        {form->Frame93, ParamsProval.get(), 2, true},   {form->Frame96, ParamsPerenapr.get(), 3, true},
        {form->Frame94, ParamsI.get(), 4, false},       {form->Frame95, ParamsPhUI.get(), 5, false},
    };
    for (const Page& p : pages) {
        SCOPED_TRACE(p.set->Name);
        // The bench lists the same signals as the wizard's page.
        const bench::BenchPage& b = stand->Pages()[size_t(p.benchPage)];
        ASSERT_EQ(b.Set->Name, p.set->Name);
        ASSERT_EQ(stand->Lists[size_t(p.benchPage)]->ItemCount(), p.page->ListView1->ItemCount());
        // The second signal; of dips and overvoltages also the last, 60 s long: it ends in the
        // minute after the one it began in, the second of the two that it measures.
        std::vector<int> points{1};
        if (p.dip) points.push_back(static_cast<int>(p.set->Signals.size()) - 1);
        for (int index : points) {
            SCOPED_TRACE(index);
            ASSERT_NO_FATAL_FAILURE(MeasureWith(p.page, p.set, index, p.benchPage, index, p.dip));
            const auto boxes = prompts.Boxes();
            ASSERT_EQ(boxes.size(), 1u) << boxes.back().text;  // the prompt and nothing else
            EXPECT_TRUE(p.page->ListView1->ItemChecked(index));
            EXPECT_FALSE(p.page->ListView1->ItemMark(index));
        }
        p.set->RecalcQuality();
        EXPECT_TRUE(p.set->IsQuality());  // "Да"
    }
    Picture(stand.get(), "bench-manual-road.png");

    // The three-wire page's № 12 (220 V between the lines) answered with the four-wire page's № 2
    // (220 V on each phase): the line voltages read 381 V, far beyond their 0.2 %.
    ASSERT_NO_FATAL_FAILURE(MeasureWith(form->Frame92, ParamsU3.get(), 1, 1, 1, false));
    EXPECT_EQ(prompts.Boxes().size(), 1u);
    MeasureListWidget* list = form->Frame92->ListView1;
    EXPECT_TRUE(list->ItemChecked(1));
    EXPECT_TRUE(list->ItemMark(1));
    EXPECT_EQ(list->topLevelItem(1)->foreground(0).color(), QColor(Qt::red));
    const std::string ua = list->topLevelItem(1)->text(1).toStdString();
    EXPECT_EQ(ua.rfind("220/381.0", 0), 0u) << ua;
    ParamsU3->RecalcQuality();
    EXPECT_FALSE(ParamsU3->IsQuality());  // "Нет"

    // "Снять сигнал": nothing plays any more.
    heard.Clear();
    QTest::mouseClick(stand->StopButton, Qt::LeftButton);
    EXPECT_EQ(stand->StatusText(), "Сигнал снят.");
    EXPECT_FALSE(stand->DipButton->isEnabled());
    ASSERT_TRUE(heard.WaitFor([](const simlink::LinkMessage& m) {
        const auto* play = std::get_if<simlink::LinkPlay>(&m);
        if (!play || play->Outputs.empty()) return false;
        for (const auto& o : play->Outputs)
            if (o.Rms != 0) return false;
        return true;
    }));
}

}  // namespace
