/*
 * Shows the bench as a window with one tab per page, plus a status line and three buttons. The
 * constructor creates the list widgets, hands them to LoadBenchPages, and connects the buttons and
 * selection changes. Each button click runs its calibrator call through Act, which routes any
 * failure to the status line and then refreshes the buttons. UpdateButtons enables Play only when
 * the calibrator is open and a signal is selected. It enables Stop only while something plays, and
 * Dip only while a dip or overvoltage page plays.
 */
#include "sim/bench/benchwindow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cstdio>

#include "platform/exception.h"
#include "wizard/measurement/listwidget.h"
#include "wizard/measurement/measurearray.h"

namespace bench {

BenchWindow::BenchWindow(const std::string& iniPath, int transducerType, QWidget* parent) : QWidget(parent) {
    setWindowTitle(QString::fromUtf8("Испытательный стенд (имитация)"));
    auto* layout = new QVBoxLayout(this);
    Tabs = new QTabWidget(this);
    // Every page's tab stays in sight; a long title is shortened, its tooltip shows it whole.
    Tabs->setElideMode(Qt::ElideRight);
    // With scroll buttons off and titles elided, all six tabs share the bar's width.
    Tabs->setUsesScrollButtons(false);
    std::vector<MeasureListView*> views;
    // Short captions, whole down to the narrowest bench that run-demo opens (480 pixels); the tooltip
    // and the status line name the page as the wizard titles it.
    const char* const captions[] = {"U, 3-пр.", "U, 4-пр.", "Провал", "Перенапр.", "Ток", "Угол U-I"};
    // k walks the captions in step with the titles; both have six entries.
    size_t k = 0;
    for (const std::string& title : BenchPageTitles()) {
        auto* list = new MeasureListWidget(Tabs);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        const int tab = Tabs->addTab(list, QString::fromUtf8(captions[k++]));
        Tabs->setTabToolTip(tab, QString::fromStdString(title));
        Lists.push_back(list);
        views.push_back(list);
    }
    // The lists must exist first, because the sets fill them; a throw here leaves the constructor
    // by the same exception.
    pages_ = LoadBenchPages(iniPath, transducerType, views);
    layout->addWidget(Tabs, 1);

    // The status line above the buttons: a text that wraps takes its room from the list, and the
    // buttons stay at the window's foot whatever it says.
    Status = new QLabel(this);
    Status->setWordWrap(true);
    Status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(Status);
    auto* buttons = new QHBoxLayout;
    PlayButton = new QPushButton(QString::fromUtf8("Подать сигнал"), this);
    StopButton = new QPushButton(QString::fromUtf8("Снять сигнал"), this);
    DipButton = new QPushButton(QString::fromUtf8("Провал / перенапряжение"), this);
    for (QPushButton* b : {PlayButton, StopButton, DipButton}) buttons->addWidget(b);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    connect(PlayButton, &QPushButton::clicked, this, [this] { PlayClick(); });
    connect(StopButton, &QPushButton::clicked, this, [this] { StopClick(); });
    connect(DipButton, &QPushButton::clicked, this, [this] { DipClick(); });
    connect(Tabs, &QTabWidget::currentChanged, this, [this] { UpdateButtons(); });
    for (MeasureListWidget* list : Lists)
        connect(list, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    // A double click on a signal applies it.
    for (MeasureListWidget* list : Lists)
        connect(list, &QTreeWidget::itemDoubleClicked, this, [this] {
            // The check makes a double click do nothing while the calibrator is closed or no
            // signal is selected.
            if (PlayButton->isEnabled()) PlayClick();
        });
    SetStatus("Калибратор подключается…");
    // Every button starts disabled, because the calibrator is not open yet.
    UpdateButtons();
    resize(760, 560);
}

BenchWindow::~BenchWindow() {
    // Nothing stays at the recorder's inputs once the bench goes.
    if (calibrator_.PlayingPage()) {
        try {
            calibrator_.Stop();
        } catch (const Exception&) {
        }
    }
    // The sets clear their lists when they go: before the lists do.
    pages_.clear();
}

void BenchWindow::OpenCalibrator() {
    Act([this] {
        // On a throw, Act shows the driver's or the wizard's text in red instead.
        const std::string serial = calibrator_.Open();
        SetStatus("Калибратор " + serial + " подключён. Сигнал не подаётся.");
    });
}

int BenchWindow::SelectedPage() const {
    const int k = Tabs->currentIndex();
    // A tab counts only when one of its rows is selected; on a tab with no selection the result is
    // -1.
    return k >= 0 && SelectedSignalOf(k) >= 0 ? k : -1;
}

int BenchWindow::SelectedSignalOf(int page) const {
    const MeasureListWidget* list = Lists.at(static_cast<size_t>(page));
    // The first selected row; single-selection mode leaves at most one.
    for (int i = 0; i < list->ItemCount(); ++i)
        if (list->ItemSelected(i)) return i;
    return -1;
}

int BenchWindow::SelectedSignal() const {
    const int k = SelectedPage();
    return k < 0 ? -1 : SelectedSignalOf(k);
}

std::string BenchWindow::StatusText() const { return Status->text().toStdString(); }

std::string BenchWindow::PlayingText() const {
    const BenchPage* p = calibrator_.PlayingPage();
    // Called only after a Play or Dip succeeded, so a page is playing and p is not null.
    return "Подаётся испытательный сигнал " + SignalCaption(*p, calibrator_.PlayingIndex()) + " (" + p->Title + ")";
}

void BenchWindow::PlayClick() {
    const int k = SelectedPage(), i = SelectedSignal();
    // Nothing happens without a selection or an open calibrator.
    if (k < 0 || i < 0 || !calibrator_.IsOpen()) return;
    // Capturing by reference is enough because Act runs the action before returning.
    Act([&] {
        calibrator_.Play(pages_[static_cast<size_t>(k)], i);
        SetStatus(PlayingText() + ".");
    });
}

void BenchWindow::StopClick() {
    if (!calibrator_.IsOpen()) return;
    Act([this] {
        calibrator_.Stop();
        SetStatus("Сигнал снят.");
    });
}

void BenchWindow::DipClick() {
    const BenchPage* p = calibrator_.PlayingPage();
    if (!p || !p->Dip) return;
    Act([&] {
        calibrator_.Dip();
        // Page 2 holds the dips and page 3 the overvoltages, so the address decides which word the
        // status uses.
        SetStatus(PlayingText() + (p == &pages_[2] ? "; подан провал." : "; подано перенапряжение."));
    });
}

template <class F>
void BenchWindow::Act(F action) {
    // An Exception is caught before std::exception so its own Message is shown; other thrown types
    // pass through.
    try {
        action();
    } catch (const Exception& e) {
        SetStatus(e.Message, true);
    } catch (const std::exception& e) {
        SetStatus(e.what(), true);
    }
    // Runs after a failure too, so the buttons reflect the calibrator's state either way.
    UpdateButtons();
}

void BenchWindow::SetStatus(const std::string& text, bool failure) {
    Status->setText(QString::fromStdString(text));
    Status->setStyleSheet(failure ? "color: red" : "");
    // Each status is also written to standard output and flushed at once, so a process reading it
    // sees each line as it happens.
    std::printf("tlverify-bench: %s\n", text.c_str());
    std::fflush(stdout);
}

void BenchWindow::UpdateButtons() {
    const bool open = calibrator_.IsOpen();
    PlayButton->setEnabled(open && SelectedSignal() >= 0);
    // Playing status comes from the calibrator, which clears it before a stop, so Stop is disabled
    // even after a failed stop.
    StopButton->setEnabled(open && calibrator_.PlayingPage());
    DipButton->setEnabled(open && calibrator_.PlayingPage() && calibrator_.PlayingPage()->Dip);
}

}  // namespace bench
