// The automatic road end to end, offscreen: the kind page, the stages with automatic verification,
// the COM page on the simulated recorder, the calibrator pages on the real driver over its
// simulated calibrator, and one test signal on each of the six measurement pages (on the dip and
// overvoltage pages also the longest, 60 s), played by the simulated calibrator and measured by
// the simulated recorder that hears it over the link.
#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/link/simlink.h"
#include "sim/recorder/recorderlink.h"
#include "tests/calibrator_e2e/e2efixture.h"
#include "tests/verify_gui/measurefixture.h"
#include "wizard/calibrator/calibratortree.h"
#include "wizard/calibrator/poverkacalibrator.h"
#include "wizard/calibrator/tsgxdrv.h"
#include "wizard/controls/richedit.h"
#include "wizard/pages/calibratorpage.h"

namespace {

struct AutoRoad : vgui::MeasureFixture {
    static void SetUpTestSuite() { e2e::PrepareEnvironment("speed 50\ndevice SIM0001\n"); }

    void SetUp() override {
        vgui::MeasureFixture::SetUp();
        SetDriverLibraryPath(e2e::RealDriverPath());
        Cable(simrec::SimWiring{});
        listener = std::make_unique<simlink::LinkListener>(simlink::LinkSocketPath(true), [this](const std::string& t) {
            std::lock_guard<std::mutex> l(m);
            if (link) link->Apply(t);
        });
    }
    void TearDown() override {
        listener.reset();
        vgui::MeasureFixture::TearDown();
    }
    // Re-cables the calibrator to the recorder.
    void Cable(simrec::SimWiring wiring) {
        std::lock_guard<std::mutex> l(m);
        link = std::make_unique<simrec::RecorderLink>(sim, wiring);
    }

    // Kind, COM and stage pages, then the calibrator pages with the simulated calibrator.
    void ConnectAutomatic() {
        ASSERT_NO_FATAL_FAILURE(Connect("[Stage]\r\nIsAutoPoverka=1\r\nStage_Auto=1\r\nStage_U=1\r\nStage_I=1\r\n"
                                        "Stage_ProvalPerenapr=1\r\nStage_ReportHeader=0\r\n"));
        form->Frame101->BitBtn2->click();
        ASSERT_EQ(Shown(), form->Frame111);
        ASSERT_TRUE(form->Frame111->Stage_Auto);
        form->Frame111->BitBtn2->click();  // the calibrator search
        ASSERT_TRUE(prompts.Boxes().empty()) << prompts.Boxes().front().text;
        ASSERT_EQ(Shown(), form->Frame191);
        ASSERT_EQ(form->Frame191->ComboBox1->count(), 1);
        EXPECT_EQ(form->Frame191->ComboBox1->itemText(0).toStdString(), "SIM0001");
        EXPECT_FALSE(form->Frame191->BitBtn2->isEnabled());
        form->Frame191->ComboBox1->setCurrentIndex(0);
        form->Frame191->ComboBox1Change(nullptr);
        Picture("calibrator-page.png");
        form->Frame191->BitBtn2->click();  // opens it
        ASSERT_TRUE(prompts.Boxes().empty()) << prompts.Boxes().front().text;
        ASSERT_EQ(Shown(), form->Frame201);
        EXPECT_EQ(form->Frame201->RichEdit1->Text().rfind("Калибратор\n   Заводской номер: SIM0001\n", 0), 0u);
        Picture("calibrator-info-page.png");
        form->Frame201->BitBtn2->click();
        ASSERT_TRUE(PoverkaCalibrator);
        ASSERT_TRUE(prompts.Boxes().empty()) << prompts.Boxes().front().text;
    }

    // What the technician sees, kept as a build artefact.
    void Picture(const char* name) {
        if (const char* out = std::getenv("TLV_OUT_DIR")) {
            const QString dir = QString::fromUtf8(out) + "/../artifacts";
            QDir().mkpath(dir);
            form->grab().save(dir + "/" + name);
        }
    }

    void MeasureAuto(TFrame9* page, int index) {
        prompts.Clear();
        ASSERT_NO_FATAL_FAILURE(Measure(page, index));
        QApplication::processEvents();
    }

    std::mutex m;
    std::unique_ptr<simrec::RecorderLink> link;
    std::unique_ptr<simlink::LinkListener> listener;
};

TEST_F(AutoRoad, EveryPageIsMeasuredFromTheCalibratorAndAMixedUpCableFails) {
    ASSERT_NO_FATAL_FAILURE(ConnectAutomatic());
    struct Page {
        TFrame9* page;
        MeasurePointArray* set;
    } pages[] = {
        {form->Frame91, ParamsU4.get()},    {form->Frame92, ParamsU3.get()},    {form->Frame93, ParamsProval.get()},
        {form->Frame96, ParamsPerenapr.get()}, {form->Frame94, ParamsI.get()}, {form->Frame95, ParamsPhUI.get()},
    };
    for (const Page& p : pages) {
        SCOPED_TRACE(p.set->Name);
        // The first signal; of dips and overvoltages also the last, 60 s long, which the calibrator
        // starts 20 s into the first of its two minutes: it ends in the second.
        std::vector<int> points{0};
        if (p.set == ParamsProval.get() || p.set == ParamsPerenapr.get())
            points.push_back(static_cast<int>(p.set->Signals.size()) - 1);
        for (int index : points) {
            SCOPED_TRACE(index);
            ASSERT_NO_FATAL_FAILURE(MeasureAuto(p.page, index));
            const auto boxes = prompts.Boxes();
            EXPECT_TRUE(boxes.empty()) << boxes.front().text;  // no prompt in automatic mode, no failure
            EXPECT_TRUE(p.page->ListView1->ItemChecked(index));
            EXPECT_FALSE(p.page->ListView1->ItemMark(index));
        }
        p.set->RecalcQuality();
        EXPECT_TRUE(p.set->IsQuality());  // "Да"
    }

    // The voltage cables of phases B and C swapped: the angles between the voltages are wrong.
    Cable(*simrec::SimWiring::Parse("Ia,Ib,Ic,Ua,Uc,Ub"));
    ASSERT_NO_FATAL_FAILURE(MeasureAuto(form->Frame91, 1));
    EXPECT_TRUE(form->Frame91->ListView1->ItemChecked(1));
    EXPECT_TRUE(form->Frame91->ListView1->ItemMark(1));
    ParamsU4->RecalcQuality();
    EXPECT_FALSE(ParamsU4->IsQuality());  // "Нет"
}

}  // namespace
