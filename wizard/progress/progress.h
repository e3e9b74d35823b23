#pragma once
// The progress dialog: every long operation of the wizard runs its handler on a worker thread while
// a small modal window with a step text, a progress bar and a "Cancel" button keeps the main window
// blocked but painted. Also the message pump that long waits call.
#include <QDialog>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/exception.h"

class QEventLoop;
class QLabel;
class QProgressBar;
class QPushButton;

// Raised by TProgressDialog::Continue once the user has cancelled the run.
class Exception_ProgressContinue : public Exception {
public:
    Exception_ProgressContinue();
};

// The handler of a run: Sender is the progress window, DataHandle the run's selector.
using TProgressExecuteEvent = std::function<void(QObject* Sender, uint32_t DataHandle)>;

class TProgressDlg;

// The worker of one run. It holds the window, the handler and the DataHandle before it starts.
class CalculateThread {
public:
    CalculateThread(TProgressDlg* dlg, TProgressExecuteEvent handler, uint32_t DataHandle, uint64_t run);
    ~CalculateThread();  // waits for the thread
    CalculateThread(const CalculateThread&) = delete;
    CalculateThread& operator=(const CalculateThread&) = delete;

    void Start();
    // The terminate request: a flag the handler sees at its next TProgressDialog::Continue.
    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }
    // True once the thread body has ended (handler returned or an exception left it).
    bool Finished() const { return finished_; }

protected:
    // Runs the handler, then closes the run's window.
    void Execute();
    // Runs whenever the thread ends, also after an exception; closes the run's window as well.
    void DoTerminate();

private:
    void ThreadProc() noexcept;

    TProgressDlg* dlg_;
    TProgressExecuteEvent handler_;
    uint32_t DataHandle_;
    uint64_t run_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

// The progress window. Its controls belong to the GUI thread; a worker changes them only through
// TProgressDialog, which hands every change over in order.
class TProgressDlg : public QDialog {
public:
    explicit TProgressDlg(QWidget* owner = nullptr);
    ~TProgressDlg() override;

    QLabel* Label1;
    QProgressBar* ProgressBar1;
    QPushButton* CancelBtn;
    // The handler of the run.
    TProgressExecuteEvent OnExecute;

    void FormActivate(QObject* Sender);
    void CancelBtnClick(QObject* Sender);
    // Asks the worker of the current run to stop; does not interrupt it.
    void StopThread();
    // True when the window may close: only while CancelBtn is disabled.
    bool FormCloseQuery(QObject* Sender);
    void FormDestroy(QObject* Sender);
    // Disables CancelBtn, hides and closes the window. Callable from any thread: it is carried out
    // on the GUI thread after every change handed over before it, once per run, and never touches
    // a later run.
    void Finish(uint64_t run);

    // Ends the modal loop whenever the window hides.
    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;

private:
    friend class TProgressDialog;
    friend void EndProgramOnGuiThread();

    // What the controls show; written by any thread, applied on the GUI thread.
    struct View {
        std::string text;
        int min = 0, max = 100, pos = 0;
    };
    template <typename F>
    void ChangeView(F change);
    void ApplyView();
    void ApplyFinish(uint64_t run);

    // Runs the modal loop until the window hides.
    void ShowModal();
    // The latest run's worker has ended, or there is none.
    bool WorkerDone() const;
    // Asks the latest worker to stop and waits for it, serving the GUI meanwhile.
    void StopAndWaitForWorker();
    // Waits for the latest worker to end (serving the GUI) and frees it.
    void ReleaseWorker();
    // Before a new run: waits for a worker whose window was closed after Cancel. False when the
    // window was closed again before that worker ended (the new run is refused).
    bool AwaitPreviousRun();
    void StartRun(uint32_t DataHandle);

    mutable std::mutex viewLock_;
    View view_;
    std::atomic<bool> syncPosted_{false};

    mutable std::mutex threadLock_;
    std::unique_ptr<CalculateThread> thread_;  // the latest run's worker
    uint64_t run_ = 0;                          // GUI thread only
    bool finishApplied_ = true;                 // GUI thread only
    QEventLoop* loop_ = nullptr;
};

// The non-visual component the main form owns as ProgressDialog1.
class TProgressDialog : public QObject {
public:
    explicit TProgressDialog(QObject* owner = nullptr);
    // Asks a still running worker to stop and waits for it before the window goes.
    ~TProgressDialog() override;

    std::string Title() const;
    void SetTitle(const std::string& title);  // only when it differs
    TProgressExecuteEvent OnExecute() const;
    void SetOnExecute(TProgressExecuteEvent handler);

    // Main thread. A given handler replaces the stored one; with none stored, returns at once.
    // Otherwise runs the handler on a new worker under the modal window and returns when the window
    // has closed. A worker of an earlier run that is still going (its window was closed after
    // Cancel) is waited for first, under the window; closing the window again refuses this run.
    void Execute(TProgressExecuteEvent handler, uint32_t DataHandle);
    // Any thread. Range min..max (each truncated toward zero), position min, the step text.
    void Begin(const std::string& text, double min, double max);
    // Any thread. Within min..max sets the position (truncated toward zero); then pumps messages.
    void Current(double value);
    // Throws Exception_ProgressContinue when the user has cancelled the latest run.
    void Continue();
    // Any thread. Position back to the minimum, empty step text.
    void End();
    // The window: the owner of message boxes shown during a run.
    QWidget* GetHandle() const;
    // A message box owned by the window, the application title as caption; from any thread.
    int _MessageBox(const std::string& text, unsigned flags);

private:
    TProgressDlg* dlg_;
};

// The message pump of long waits. On the GUI thread it processes the pending events, so painting,
// timers and posted work go on; the user's input is discarded when `userInput` is false, and also
// while a MainThreadWait runs at this level of the event loop, so a pump nested in such a wait
// (the main form's timer included) never delivers it. On a worker there is nothing to dispatch.
// A pending quit request ends the program: on the GUI thread at once, from a worker by handing it
// to the GUI thread.
void DispatchPendingMessages(bool userInput = true);

// A wait of the GUI thread inside an event handler (a busy driver, the recorder's check, a worker
// that is ending). While it lasts the windows show the wait cursor, and what the user clicks or
// types meanwhile has no effect: every pump inside it discards that input, and as it ends one
// more pump takes what the window system still holds and discards it too, so it never reaches
// the pages after the handler. Does nothing on a worker thread or without an application.
class MainThreadWait {
public:
    MainThreadWait();
    ~MainThreadWait();
    MainThreadWait(const MainThreadWait&) = delete;
    MainThreadWait& operator=(const MainThreadWait&) = delete;

private:
    bool active_;
};

// Queues a quit request, taken by the next DispatchPendingMessages on any thread.
void PostQuitRequest();
// The end of the session or of the program from outside (a terminating signal). GUI thread. Every
// message box refuses from now on (an open one closes as cancelled), every running worker is asked
// to stop, no progress run starts any more; once no box is on the screen the program ends as on a
// quit request (the workers are waited for, the exit call saves the pages).
void RequestProgramEnd();
// Ends the program on the GUI thread: stops the running progress workers, waits for them, then
// calls the program exit with code 0.
void EndProgramOnGuiThread();
// The call that ends the program (std::exit by default); tests install their own. Returns the
// previous one.
using ProgramExit = std::function<void(int)>;
ProgramExit SetProgramExit(ProgramExit exit);
