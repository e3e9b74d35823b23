#include "wizard/progress/progress.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QThread>
#include <QWindow>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>

#include "platform/qt/guithread.h"
#include "platform/qt/messagebox.h"

namespace {

std::atomic<bool> g_quitRequested{false};
std::mutex g_exitLock;
ProgramExit g_exit = [](int code) { std::exit(code); };
std::set<TProgressDlg*> g_dialogs;  // GUI thread only
bool g_programEnding = false;  // GUI thread only: RequestProgramEnd was called

// The event-loop level of every wait of the GUI thread running now, the innermost last (GUI
// thread only). While the innermost wait runs at the level the GUI thread is at, the user's input
// that reaches the windows is discarded: by the wait's own pumps and by every pump nested in it
// (a timer's included), so a handler that waits is never entered again from inside its wait and
// nothing done meanwhile reaches the pages afterwards. A modal loop opened inside the wait (a
// message box) is a level of its own and takes its input as usual.
std::vector<int> g_waitLevels;

int LoopLevel() { return QThread::currentThread()->loopLevel(); }

bool DiscardingInput() { return !g_waitLevels.empty() && g_waitLevels.back() == LoopLevel(); }

// What the user does to a window: clicks, keys (and the shortcuts they would trigger), the wheel,
// touches, the pen, and the window's close command, as the window system hands them over.
bool IsUserAction(const QEvent* e) {
    switch (e->type()) {
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
            return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::ContextMenu:
        case QEvent::Close:
            return e->spontaneous();
        default:
            return false;
    }
}

class InputDiscarder : public QObject {
public:
    bool eventFilter(QObject*, QEvent* e) override {
        if (!DiscardingInput() || !IsUserAction(e)) return false;
        if (e->type() == QEvent::ShortcutOverride) e->accept();  // taken: no shortcut fires
        if (e->type() == QEvent::Close) e->ignore();             // the window stays
        return true;
    }
};

InputDiscarder* Discarder() {
    static auto* discarder = new InputDiscarder;  // lives as long as the process
    return discarder;
}

// A wait of the GUI thread begins or ends at the current level of the event loop.
void EnterWaitLevel() {
    if (g_waitLevels.empty()) qApp->installEventFilter(Discarder());
    g_waitLevels.push_back(LoopLevel());
}
void LeaveWaitLevel() {
    g_waitLevels.pop_back();
    if (g_waitLevels.empty()) qApp->removeEventFilter(Discarder());
}

// Truncation toward zero into the range of the controls (a NaN becomes 0).
int TruncToInt(double v) {
    if (std::isnan(v)) return 0;
    v = std::trunc(v);
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(v);
}

// Waits on the GUI thread until `done`, serving posted calls (the worker's control changes and
// message boxes) and discarding the user's input.
template <typename Done>
void WaitServingGui(Done done) {
    if (done()) return;
    MainThreadWait wait;
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Wakes a GUI thread that waits in WaitServingGui.
void WakeGui() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(app, [] {}, Qt::QueuedConnection);
    }
}

}  // namespace

Exception_ProgressContinue::Exception_ProgressContinue()
    : Exception("Процесс вычислений прерван пользователем.") {}

// ---------------------------------------------------------------------------------------------
// CalculateThread

CalculateThread::CalculateThread(TProgressDlg* dlg, TProgressExecuteEvent handler, uint32_t DataHandle, uint64_t run)
    : dlg_(dlg), handler_(std::move(handler)), DataHandle_(DataHandle), run_(run) {}

CalculateThread::~CalculateThread() {
    if (thread_.joinable()) thread_.join();
}

void CalculateThread::Start() { thread_ = std::thread([this] { ThreadProc(); }); }

void CalculateThread::Execute() {
    // The run traces only what its handler traces.
    if (handler_) handler_(dlg_, DataHandle_);
    dlg_->Finish(run_);
}

void CalculateThread::DoTerminate() { dlg_->Finish(run_); }

void CalculateThread::ThreadProc() noexcept {
    try {
        Execute();
    } catch (...) {
        // The handler's own exception ends the run; the window still closes below.
    }
    try {
        DoTerminate();
    } catch (...) {
    }
    finished_ = true;
    WakeGui();
}

// ---------------------------------------------------------------------------------------------
// TProgressDlg

TProgressDlg::TProgressDlg(QWidget* owner) : QDialog(owner) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(385, 121);

    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(8, 8, 369, 16);

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(8, 40, 369, 20);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);

    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    CancelBtn->setGeometry(148, 78, 92, 30);
    connect(CancelBtn, &QPushButton::clicked, this, [this] { platform_qt::Guarded([this] { CancelBtnClick(CancelBtn); }); });

    g_dialogs.insert(this);
}

TProgressDlg::~TProgressDlg() {
    g_dialogs.erase(this);
    FormDestroy(this);
}

void TProgressDlg::FormActivate(QObject*) { CancelBtn->setEnabled(true); }

void TProgressDlg::CancelBtnClick(QObject*) {
    CancelBtn->setEnabled(false);
    StopThread();
}

void TProgressDlg::StopThread() {
    std::lock_guard<std::mutex> l(threadLock_);
    if (thread_) thread_->Terminate();
}

bool TProgressDlg::FormCloseQuery(QObject*) { return !CancelBtn->isEnabled(); }

void TProgressDlg::FormDestroy(QObject*) {
    {
        std::lock_guard<std::mutex> l(viewLock_);
        view_.pos = view_.min;
        view_.text.clear();
    }
    ApplyView();
}

void TProgressDlg::Finish(uint64_t run) {
    QMetaObject::invokeMethod(this, [this, run] { ApplyFinish(run); }, Qt::QueuedConnection);
}

void TProgressDlg::ApplyFinish(uint64_t run) {
    if (run != run_ || finishApplied_) return;
    finishApplied_ = true;
    ApplyView();
    CancelBtn->setEnabled(false);
    hide();
    close();
}

template <typename F>
void TProgressDlg::ChangeView(F change) {
    {
        std::lock_guard<std::mutex> l(viewLock_);
        if (!change(view_)) return;
    }
    if (platform_qt::IsGuiThread()) {
        ApplyView();
    } else if (!syncPosted_.exchange(true)) {
        // One hand-over at a time: it carries the latest state, so a tight loop of changes does
        // not flood the GUI thread.
        QMetaObject::invokeMethod(
            this,
            [this] {
                syncPosted_ = false;
                ApplyView();
            },
            Qt::QueuedConnection);
    }
}

void TProgressDlg::ApplyView() {
    View v;
    {
        std::lock_guard<std::mutex> l(viewLock_);
        v = view_;
    }
    QString text = QString::fromStdString(v.text);
    if (Label1->text() != text) Label1->setText(text);
    if (ProgressBar1->minimum() != v.min || ProgressBar1->maximum() != v.max) ProgressBar1->setRange(v.min, v.max);
    if (ProgressBar1->value() != v.pos) ProgressBar1->setValue(v.pos);
}

void TProgressDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Activation events depend on the window manager; the window enables Cancel as it shows,
    // unless the run it shows was cancelled already.
    bool cancelled;
    {
        std::lock_guard<std::mutex> l(threadLock_);
        cancelled = thread_ && thread_->Terminated();
    }
    if (!event->spontaneous() && !cancelled) FormActivate(this);
}

void TProgressDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Esc presses Cancel, and only an enabled one; it never closes the window by itself.
        if (CancelBtn->isEnabled()) CancelBtn->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TProgressDlg::reject() {
    // The window's close command arrives here; the close query decides.
    if (FormCloseQuery(this)) QDialog::reject();
}

void TProgressDlg::setVisible(bool visible) {
    QDialog::setVisible(visible);
    if (!visible && loop_) loop_->exit();
}

void TProgressDlg::ShowModal() {
    if (finishApplied_) return;
    setWindowModality(Qt::ApplicationModal);
    // Kept above the window that was active, as the application's modal windows are.
    QWidget* active = QApplication::activeWindow();
    if (active && active != this && active->windowHandle()) {
        winId();
        if (windowHandle()) windowHandle()->setTransientParent(active->windowHandle());
    }
    if (QScreen* s = QGuiApplication::primaryScreen()) {
        // The whole window, frame included where the platform already knows it, is centred.
        winId();
        QRect area = s->availableGeometry();
        QSize outer = frameGeometry().size();
        move(area.center() - QPoint(outer.width() / 2, outer.height() / 2));
    }
    show();
    if (!isVisible() || finishApplied_) return;
    QEventLoop loop;
    loop_ = &loop;
    loop.exec(QEventLoop::DialogExec);
    loop_ = nullptr;
    if (isVisible()) hide();
}

bool TProgressDlg::WorkerDone() const {
    std::lock_guard<std::mutex> l(threadLock_);
    return !thread_ || thread_->Finished();
}

void TProgressDlg::StopAndWaitForWorker() {
    StopThread();
    ReleaseWorker();
}

void TProgressDlg::ReleaseWorker() {
    if (QCoreApplication::instance()) WaitServingGui([this] { return WorkerDone(); });
    std::unique_ptr<CalculateThread> old;
    {
        std::lock_guard<std::mutex> l(threadLock_);
        old = std::move(thread_);
    }
    // `old` joins a thread whose body has ended.
}

bool TProgressDlg::AwaitPreviousRun() {
    if (!WorkerDone() && !finishApplied_) {
        // The previous run's window was closed after Cancel while its handler still runs: show
        // that run until it ends. Closing the window again refuses the new run.
        ShowModal();
        if (!finishApplied_) return false;
    }
    // Its Finish has been carried out; the thread is at most in its last steps.
    ReleaseWorker();
    return true;
}

void TProgressDlg::StartRun(uint32_t DataHandle) {
    ++run_;
    finishApplied_ = false;
    auto worker = std::make_unique<CalculateThread>(this, OnExecute, DataHandle, run_);
    CalculateThread* w = worker.get();
    {
        std::lock_guard<std::mutex> l(threadLock_);
        thread_ = std::move(worker);
    }
    w->Start();
}

// ---------------------------------------------------------------------------------------------
// TProgressDialog

TProgressDialog::TProgressDialog(QObject* owner) : QObject(owner), dlg_(new TProgressDlg()) {}

TProgressDialog::~TProgressDialog() {
    dlg_->StopAndWaitForWorker();
    delete dlg_;
}

std::string TProgressDialog::Title() const { return dlg_->windowTitle().toStdString(); }

void TProgressDialog::SetTitle(const std::string& title) {
    QString t = QString::fromStdString(title);
    if (dlg_->windowTitle() != t) dlg_->setWindowTitle(t);
}

TProgressExecuteEvent TProgressDialog::OnExecute() const { return dlg_->OnExecute; }

void TProgressDialog::SetOnExecute(TProgressExecuteEvent handler) { dlg_->OnExecute = std::move(handler); }

void TProgressDialog::Execute(TProgressExecuteEvent handler, uint32_t DataHandle) {
    if (handler) dlg_->OnExecute = std::move(handler);
    if (!dlg_->OnExecute || g_programEnding) return;
    if (!dlg_->AwaitPreviousRun()) return;
    dlg_->StartRun(DataHandle);
    dlg_->ShowModal();
}

void TProgressDialog::Begin(const std::string& text, double min, double max) {
    int lo = TruncToInt(min);
    int hi = TruncToInt(max);
    dlg_->ChangeView([&](TProgressDlg::View& v) {
        v.min = lo;
        v.max = hi;
        v.pos = lo;
        v.text = text;
        return true;
    });
}

void TProgressDialog::Current(double value) {
    dlg_->ChangeView([value](TProgressDlg::View& v) {
        // The value is compared before it is truncated.
        if (!(v.min <= value && value <= v.max)) return false;
        int pos = TruncToInt(value);
        if (pos == v.pos) return false;
        v.pos = pos;
        return true;
    });
    DispatchPendingMessages();
}

void TProgressDialog::Continue() {
    std::lock_guard<std::mutex> l(dlg_->threadLock_);
    if (dlg_->thread_ && dlg_->thread_->Terminated()) throw Exception_ProgressContinue();
}

void TProgressDialog::End() {
    dlg_->ChangeView([](TProgressDlg::View& v) {
        v.pos = v.min;
        v.text.clear();
        return true;
    });
}

QWidget* TProgressDialog::GetHandle() const { return dlg_; }

int TProgressDialog::_MessageBox(const std::string& text, unsigned flags) {
    return platform_qt::MessageBox(text, flags, dlg_);
}

// ---------------------------------------------------------------------------------------------
// Message pump

void DispatchPendingMessages(bool userInput) {
    if (platform_qt::IsGuiThread()) {
        if (g_programEnding && !platform_qt::MessageBoxOnScreen()) g_quitRequested = true;
        if (!g_quitRequested.exchange(false)) {
            if (QCoreApplication::instance()) {
                if (userInput || DiscardingInput()) {
                    QCoreApplication::processEvents(QEventLoop::AllEvents);
                } else {
                    EnterWaitLevel();
                    QCoreApplication::processEvents(QEventLoop::AllEvents);
                    LeaveWaitLevel();
                }
            }
            if (!g_quitRequested.exchange(false)) return;
        }
        EndProgramOnGuiThread();
        return;
    }
    // A worker has no queue of its own; a quit request it takes goes to the GUI thread, which
    // alone ends the program.
    if (g_quitRequested.exchange(false)) platform_qt::PostToGui([] { EndProgramOnGuiThread(); });
}

MainThreadWait::MainThreadWait() : active_(platform_qt::IsGuiThread() && qobject_cast<QGuiApplication*>(qApp)) {
    if (!active_) return;
    EnterWaitLevel();
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

MainThreadWait::~MainThreadWait() {
    if (!active_) return;
    // What the user did since the last pump: taken from the window system now, and discarded.
    DispatchPendingMessages(false);
    QGuiApplication::restoreOverrideCursor();
    LeaveWaitLevel();
}

void PostQuitRequest() { g_quitRequested = true; }

namespace {

// Ends the program once no message box is on the stack: a worker may wait for the answer of one
// that is closing now, and that answer is given only when its loop has returned.
void EndOnceNoBoxIsOpen() {
    if (platform_qt::MessageBoxOnScreen()) {
        QMetaObject::invokeMethod(qApp, [] { EndOnceNoBoxIsOpen(); }, Qt::QueuedConnection);
        return;
    }
    EndProgramOnGuiThread();
}

}  // namespace

void RequestProgramEnd() {
    g_programEnding = true;
    platform_qt::RefuseMessageBoxes();
    for (TProgressDlg* d : g_dialogs) d->StopThread();
    EndOnceNoBoxIsOpen();
}

void EndProgramOnGuiThread() {
    static bool ending = false;
    if (ending) return;
    ending = true;
    for (TProgressDlg* d : g_dialogs) d->StopThread();
    if (QCoreApplication::instance()) {
        WaitServingGui([] {
            for (TProgressDlg* d : g_dialogs)
                if (!d->WorkerDone()) return false;
            return true;
        });
    }
    ProgramExit exit;
    {
        std::lock_guard<std::mutex> l(g_exitLock);
        exit = g_exit;
    }
    ending = false;
    exit(0);
}

ProgramExit SetProgramExit(ProgramExit exit) {
    std::lock_guard<std::mutex> l(g_exitLock);
    ProgramExit prev = std::move(g_exit);
    g_exit = exit ? std::move(exit) : ProgramExit([](int code) { std::exit(code); });
    return prev;
}
