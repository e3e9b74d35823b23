/*
 * Implements a serial port component. TThreadComm opens a platform serial device, writes its
 * timeouts and line settings, and starts a TCommEventThread that blocks for line events on its own
 * thread. Each nonzero event mask is posted to the GUI thread, where HandleCommEvent reads the
 * port status and calls the matching On callbacks. The event thread waits for that dispatch before
 * it waits for the next event. The recursive lock_ serialises configuration, reads and writes,
 * while handleLock_ guards only the device pointer, so Close can shut down a device that a blocked
 * Read is using. Failures go to CommError's message box, except the invalid-parameter code.
 */
#include "wizard/recorder/comm.h"

#include <cerrno>
#include <system_error>

#include "platform/qt/guithread.h"
#include "platform/qt/messagebox.h"

namespace {

// Indexed by the TBaudRate value; BaudRateValue takes it modulo 16, so any value lands in the
// table (17 gives index 1, 300).
constexpr uint32_t kBaudRates[] = {110, 300, 600, 1200, 2400, 4800, 9600, 14400,
                                   19200, 28800, 38400, 56000, 57600, 115200, 128000, 256000};
// EventMask indexes this by TCommEventMember value from evBreak on, so the order here must follow
// that enum's order.
constexpr uint32_t kEventValues[] = {
    platform::kEvBreak, platform::kEvCts, platform::kEvDsr, platform::kEvErr, platform::kEvRing,
    platform::kEvRlsd, platform::kEvRxChar, platform::kEvRxFlag, platform::kEvTxEmpty};

constexpr uint32_t kReadTotalTimeoutConstant = 1000;

// The code the error reporter shows for an errno: EINVAL is the invalid parameter.
int CodeOf(int error) { return error == EINVAL ? ERROR_INVALID_PARAMETER : error; }

}  // namespace

uint32_t BaudRateValue(TBaudRate rate) { return kBaudRates[static_cast<unsigned>(rate) % 16]; }
uint8_t ParityValue(TParity parity) { return static_cast<uint8_t>(parity); }
uint8_t StopBitsValue(TStopBits stop) { return static_cast<uint8_t>(stop); }
// The enum value plus 4: for example, value 4 gives 8 data bits.
uint8_t DataBitsValue(TDataBits data) { return static_cast<uint8_t>(4 + static_cast<int>(data)); }

// Adds the platform value of each member present. The loop visits each member once, so no value is
// added twice.
uint32_t EventMask(TCommEventType events) {
    uint32_t mask = 0;
    for (unsigned m = evBreak; m <= evTxEmpty; ++m)
        if (events.Contains(static_cast<TCommEventMember>(m))) mask += kEventValues[m];
    return mask;
}

TCommEventType AllCommEvents() {
    return {evBreak, evCts, evDsr, evError, evRing, evRlsd, evRxChar, evRxFlag, evTxEmpty};
}

// The name argument is unused. An invalid-parameter code never shows a box, so errors passed
// through CodeOf as EINVAL stay silent, while the -1 from Open and CheckOpen is shown as code -1.
void CommError(const std::string&, int code) {
    if (code == ERROR_INVALID_PARAMETER) return;
    // The error dialog of the class library: its own caption, one "Yes" button.
    platform_qt::MessageBoxCaption("Ошибка при работе портом!\n        Код ошибки = " + std::to_string(code), "Ошибка",
                                   platform_qt::MB_YESONLY | platform_qt::MB_ICONERROR);
}

// ---- TCommEventChars ----

void TCommEventChars::SetXOnChar(uint8_t c) { xon_ = c; Changed(); }
void TCommEventChars::SetXOffChar(uint8_t c) { xoff_ = c; Changed(); }
void TCommEventChars::SetErrorChar(uint8_t c) { error_ = c; Changed(); }
void TCommEventChars::SetEofChar(uint8_t c) { eof_ = c; Changed(); }
void TCommEventChars::SetEvtChar(uint8_t c) { evt_ = c; Changed(); }

void TCommEventChars::Assign(const TCommEventChars& source) {
    // Assigning to itself returns early, so it does not rewrite the port settings.
    if (&source == this) return;
    xon_ = source.xon_;
    xoff_ = source.xoff_;
    error_ = source.error_;
    eof_ = source.eof_;
    evt_ = source.evt_;
    Changed();
}

// Every setter and Assign end here. The owner rewrites the whole settings block, which does
// nothing while the owner has no device; without an owner only the stored character changes.
void TCommEventChars::Changed() {
    if (owner_) owner_->UpdateDataControlBlock();
}

// ---- TCommEventThread ----

// The hand-off between the event thread and the main thread's dispatch.
struct TCommEventThread::Gate {
    // m guards every field. cv wakes both the event thread, which waits for done, and Terminate,
    // which waits for dispatching to clear. Each posted closure holds a shared_ptr to the Gate, so
    // it stays valid if the closure runs after the TCommEventThread is gone.
    std::mutex m;
    std::condition_variable cv;
    // Cleared by RequestStop, so closures still queued on the GUI thread call nothing.
    THandler handler;
    bool stop = false;
    // dispatching and dispatcher let Terminate tell a dispatch on another thread, which it waits
    // for, from one on its own thread, which it must not wait for.
    bool dispatching = false;
    std::thread::id dispatcher;
    // posted numbers each event handed to the GUI, and done is the ticket of the last closure that
    // finished. The loop waits until done reaches its own ticket, so at most one event is in
    // flight.
    uint64_t posted = 0, done = 0;
};

TCommEventThread::TCommEventThread(std::shared_ptr<platform::SerialDevice> port, uint32_t suspendTime,
                                   TCommEventType events)
    : port_(std::move(port)), suspendTime_(suspendTime), gate_(std::make_shared<Gate>()) {
    // Fixes the monitored set on the device before Start, replacing the all-events mask that
    // AttachHandle set.
    port_->SetEventMask(EventMask(events));
}

TCommEventThread::~TCommEventThread() { Terminate(); }

void TCommEventThread::SetHandler(THandler handler) {
    std::lock_guard<std::mutex> l(gate_->m);
    gate_->handler = std::move(handler);
}

// The lambda uses this, so the object must outlive the thread; the destructor ensures that through
// Terminate's join.
void TCommEventThread::Start() { thread_ = std::thread([this] { Execute(); }); }

// Marks the gate stopped and drops the handler under the lock, waking an event thread that waits
// for a dispatch. Then it sets stop_ and wakes the device's blocking wait, so Execute can re-check
// stop_.
void TCommEventThread::RequestStop() {
    {
        std::lock_guard<std::mutex> l(gate_->m);
        gate_->stop = true;
        gate_->handler = nullptr;
        gate_->cv.notify_all();
    }
    stop_ = true;
    port_->WakeEventWait();
}

void TCommEventThread::Terminate() {
    RequestStop();
    {
        // A dispatch running on another thread still uses the port: let it finish. One running on
        // this thread is the caller itself (a handler that closes the port).
        std::unique_lock<std::mutex> l(gate_->m);
        gate_->cv.wait(l, [&] { return !gate_->dispatching || gate_->dispatcher == std::this_thread::get_id(); });
    }
    // Joining from the thread itself would throw std::system_error, so a Terminate that runs on
    // the event thread skips the join.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TCommEventThread::Execute() {
    // The closures capture this shared copy of the Gate.
    std::shared_ptr<Gate> gate = gate_;
    while (!stop_) {
        uint32_t mask = port_->WaitEvent(stop_);
        // A zero mask posts nothing and loops back to check stop_.
        if (!mask) continue;
        eventMask_ = mask;
        uint64_t ticket;
        {
            std::lock_guard<std::mutex> l(gate->m);
            // After a stop request, no further event reaches the GUI.
            if (gate->stop) break;
            ticket = ++gate->posted;
        }
        // Runs on the GUI thread. The lock is released around the handler call, so the handler may
        // call Close or Terminate, which take the same mutex, without deadlock.
        platform_qt::PostToGui([gate, mask, ticket, self = this] {
            std::unique_lock<std::mutex> l(gate->m);
            THandler handler = gate->stop ? nullptr : gate->handler;
            if (handler) {
                gate->dispatching = true;
                gate->dispatcher = std::this_thread::get_id();
                l.unlock();
                try {
                    handler(self, mask);
                } catch (...) {
                    l.lock();
                    gate->dispatching = false;
                    gate->done = ticket;
                    gate->cv.notify_all();
                    throw;  // shown by the GUI thread's guard
                }
                l.lock();
                gate->dispatching = false;
            }
            // Set even when no handler ran (stopped or unset), so the event thread's wait still
            // ends.
            gate->done = ticket;
            gate->cv.notify_all();
        });
        std::unique_lock<std::mutex> l(gate->m);
        // Ends on this event's completion or on a stop, so eventMask_ is next written only after
        // the previous dispatch has ended.
        gate->cv.wait(l, [&] { return gate->stop || gate->done >= ticket; });
    }
    // Both aborts, and the receive queue discarded. The transmit queue is left to drain: a write
    // here returns once its bytes are queued, so clearing it would drop bytes Write reported as
    // written (on a pseudo-terminal, bytes the peer has not read yet).
    port_->Purge(true, true, false, true);
}

// ---- TThreadComm ----

TThreadComm::TThreadComm(QObject* owner) : owner_(owner), eventChars_(std::make_unique<TCommEventChars>(this)) {}

TThreadComm::~TThreadComm() { Close(); }

// Returns a copy of the shared pointer, so the caller keeps the device alive even if Close swaps
// it out meanwhile.
std::shared_ptr<platform::SerialDevice> TThreadComm::Handle() const {
    std::lock_guard<std::mutex> l(handleLock_);
    return handle_;
}

platform::SerialSettings TThreadComm::DataControlBlock() const {
    std::lock_guard<std::recursive_mutex> l(lock_);
    return dcb_;
}

// open_ is set only after the pointer is stored, so a Read or Write that sees open_ also finds the
// device.
void TThreadComm::AttachHandle(std::shared_ptr<platform::SerialDevice> device) {
    {
        std::lock_guard<std::mutex> l(handleLock_);
        handle_ = std::move(device);
    }
    open_ = true;
    Handle()->SetEventMask(platform::kEvAll);
}

void TThreadComm::CreateHandle() {
    int error = 0;
    std::unique_ptr<platform::PosixSerialDevice> device =
        platform::PosixSerialDevice::Open(platform::ResolvePortName(deviceName_), error);
    // A port that cannot be opened, or is no serial device, stays closed without a message.
    if (device) AttachHandle(std::move(device));
}

// The pointer is taken out under handleLock_, and Shutdown is called outside it. The device object
// itself is freed when the last holder, such as a running Read, drops its copy.
void TThreadComm::DestroyHandle() {
    std::shared_ptr<platform::SerialDevice> old;
    {
        std::lock_guard<std::mutex> l(handleLock_);
        old.swap(handle_);
    }
    open_ = false;
    if (old) old->Shutdown();
}

void TThreadComm::Open() {
    int queueError = 0;
    {
        std::unique_lock<std::recursive_mutex> l(lock_);
        // Opening twice reports code -1. The lock is released before the box appears.
        if (open_) {
            l.unlock();
            CommError("Open", -1);
            return;
        }
        CreateHandle();
        // CreateHandle failed: the port stays closed, silently.
        if (!open_) return;
        UpdateCommTimeouts();
        UpdateDataControlBlock();
        std::shared_ptr<platform::SerialDevice> device = Handle();
        // The queue error is kept and reported after the lock is released, even when the event
        // thread then fails to start.
        queueError = device->SetupQueues(readBufSize_, writeBufSize_);
        try {
            auto thread = std::make_unique<TCommEventThread>(device, suspendTime_, monitorEvents_);
            thread->SetHandler([this](TCommEventThread* sender, uint32_t mask) { HandleCommEvent(sender, mask); });
            thread->Start();
            eventThread_ = std::move(thread);
        } catch (const std::system_error&) {
            // A thread that cannot be created (std::thread throws system_error) closes the port
            // again without a message.
            DestroyHandle();
        }
    }
    if (queueError) CommError("SetupComm", CodeOf(queueError));
}

void TThreadComm::Close() {
    std::shared_ptr<platform::SerialDevice> device = Handle();
    if (!device) return;
    // A Read or Write blocked on another thread returns at once instead of holding the lock.
    device->Shutdown();
    std::unique_ptr<TCommEventThread> thread;
    {
        std::lock_guard<std::recursive_mutex> l(lock_);
        // Another Close finished first, or the port was reopened with a new device; this call
        // leaves it alone.
        if (Handle() != device) return;  // closed meanwhile by another caller
        thread = std::move(eventThread_);
        // Asked to stop under the lock, so no event is posted after the handle is gone.
        if (thread) thread->RequestStop();
        DestroyHandle();
    }
    // Ended outside the lock: a handler running on the main thread may itself be waiting for it.
    if (thread) thread->Terminate();
}

// Reports code -1 when the port is already open; a closed port gives nothing.
void TThreadComm::CheckOpen() {
    if (open_) CommError("CheckOpen", -1);
}

void TThreadComm::UpdateCommTimeouts() {
    std::shared_ptr<platform::SerialDevice> device = Handle();
    if (!device) return;
    // The write bound per byte follows the rate; reads wait at most one second in total.
    uint32_t multiplier = 19200u / BaudRateValue(baudRate_);
    if (int e = device->SetTimeouts(kReadTotalTimeoutConstant, multiplier)) CommError("SetCommTimeouts", CodeOf(e));
}

// Reads the device's current settings as the base, so fields not set below, flow control among
// them, keep the port's values. dcb_ takes the values read even if the later SetSettings fails.
void TThreadComm::UpdateDataControlBlock() {
    std::shared_ptr<platform::SerialDevice> device = Handle();
    if (!device) return;
    device->SetupQueues(readBufSize_, writeBufSize_);
    platform::SerialSettings dcb = dcb_;
    if (device->GetSettings(dcb) == 0) dcb_ = dcb;
    dcb.BaudRate = BaudRateValue(baudRate_);
    dcb.Parity = ParityValue(parity_);
    dcb.StopBits = StopBitsValue(stopBits_);
    dcb.ByteSize = DataBitsValue(dataBits_);
    dcb.XonChar = eventChars_->XOnChar();
    dcb.XoffChar = eventChars_->XOffChar();
    dcb.ErrorChar = eventChars_->ErrorChar();
    dcb.EofChar = eventChars_->EofChar();
    dcb.EvtChar = eventChars_->EvtChar();
    dcb.XonLim = 1024;
    dcb.XoffLim = 1024;
    dcb.fParity = options_.Contains(coParityCheck);
    dcb.fDsrSensitivity = options_.Contains(coDsrSensitivity);
    dcb.fTXContinueOnXoff = options_.Contains(coIgnoreXOff);
    dcb.fErrorChar = options_.Contains(coErrorChar);
    dcb.fNull = options_.Contains(coNullStrip);
    // Flow control stays as the port has it: FlowControl is stored only.
    if (int e = device->SetSettings(dcb)) CommError("SetCommState", CodeOf(e));
    else dcb_ = dcb;
}

// For the property setters. The recursive lock also allows a call while Open already holds it.
void TThreadComm::UpdateDataControlBlockLock() {
    std::lock_guard<std::recursive_mutex> l(lock_);
    UpdateDataControlBlock();
}

// open_ is a fast check without the lock. The handle is checked again under the lock because a
// Close may have run in between. On a device error the error state is cleared and the bytes
// written so far are returned, which may be fewer than count.
int32_t TThreadComm::Write(const void* buffer, int32_t count) {
    if (!open_) return -1;
    std::lock_guard<std::recursive_mutex> l(lock_);
    std::shared_ptr<platform::SerialDevice> device = Handle();
    if (!device) return -1;
    int32_t done = 0;
    if (device->Write(buffer, count, done) != 0) device->ClearError(nullptr, nullptr);
    return done;
}

int32_t TThreadComm::Read(void* buffer, int32_t count) {
    if (!open_) return -1;
    std::lock_guard<std::recursive_mutex> l(lock_);
    std::shared_ptr<platform::SerialDevice> device = Handle();
    if (!device) return -1;
    // Pending error flags are cleared before every read, even one of zero bytes. A closed port
    // gives -1.
    device->ClearError(nullptr, nullptr);
    if (count == 0) return 0;
    int32_t done = 0;
    if (device->Read(buffer, count, done) != 0) device->ClearError(nullptr, nullptr);
    return done;
}

void TThreadComm::PurgeIn() {
    // Purge's flags are transmit abort, receive abort, transmit clear and receive clear, so this
    // aborts and discards receiving only. PurgeOut does the same for sending. Neither takes lock_.
    if (auto device = Handle()) device->Purge(false, true, false, true);
}

void TThreadComm::PurgeOut() {
    if (auto device = Handle()) device->Purge(true, false, true, false);
}

int32_t TThreadComm::InQueCount() {
    auto device = Handle();
    if (!device) return -1;
    uint32_t errors = 0;
    platform::SerialStatus status;
    // Reading the counts also clears the device's pending error flags, and the flags themselves
    // are discarded.
    device->ClearError(&errors, &status);
    return static_cast<int32_t>(status.cbInQue);
}

int32_t TThreadComm::OutQueCount() {
    auto device = Handle();
    if (!device) return -1;
    uint32_t errors = 0;
    platform::SerialStatus status;
    device->ClearError(&errors, &status);
    return static_cast<int32_t>(status.cbOutQue);
}

bool TThreadComm::GetModemState(int line) {
    auto device = Handle();
    uint32_t bits = 0;
    if (!device || device->GetModemStatus(bits) != 0) return false;
    switch (line) {
        case 1: return (bits & platform::kMsCtsOn) != 0;
        case 2: return (bits & platform::kMsDsrOn) != 0;
        case 3: return (bits & platform::kMsRingOn) != 0;
        case 4: return (bits & platform::kMsRlsdOn) != 0;
        default: return false;
    }
}

bool TThreadComm::GetComState(int flag) {
    auto device = Handle();
    if (!device) return false;
    uint32_t errors = 0;
    platform::SerialStatus status;
    device->ClearError(&errors, &status);
    // Flags 2 to 5 select a hold or XOFF state; any other value, 1 included, gives the CTS hold.
    switch (flag) {
        case 2: return status.fDsrHold;
        case 3: return status.fRlsdHold;
        case 4: return status.fXoffHold;
        case 5: return status.fXoffSent;
        default: return status.fCtsHold;
    }
}

void TThreadComm::EscapeComm(int function) {
    int error = 0;
    {
        std::lock_guard<std::recursive_mutex> l(lock_);
        auto device = Handle();
        // A closed port reports -1. Device codes go through CodeOf, so EINVAL stays silent.
        if (!device) error = -1;
        else error = CodeOf(device->Escape(function));
    }
    if (error) CommError("EscapeCommFunction", error);
}

void TThreadComm::SetDTRState(bool state) { EscapeComm(state ? platform::kSetDtr : platform::kClrDtr); }
void TThreadComm::SetRTSState(bool state) { EscapeComm(state ? platform::kSetRts : platform::kClrRts); }
// true sends the XON escape, false the XOFF one.
void TThreadComm::SetXONState(bool state) { EscapeComm(state ? platform::kSetXon : platform::kSetXoff); }

void TThreadComm::SetBREAKState(bool state) {
    EscapeComm(state ? platform::kSetBreak : platform::kClrBreak);
    std::lock_guard<std::recursive_mutex> l(lock_);
    // After the break change, both queues are aborted and cleared.
    if (auto device = Handle()) device->Purge(true, true, true, true);
}

void TThreadComm::HandleCommEvent(TCommEventThread*, uint32_t mask) {
    uint32_t errors = 0;
    platform::SerialStatus status;
    // The status is read once and shared by every callback below; errors feed OnError.
    if (auto device = Handle()) device->ClearError(&errors, &status);
    if ((mask & platform::kEvBreak) && OnBreak) OnBreak(this);
    if ((mask & platform::kEvCts) && OnCts) OnCts(this);
    if ((mask & platform::kEvDsr) && OnDsr) OnDsr(this);
    if ((mask & platform::kEvErr) && OnError) OnError(this, errors);
    if ((mask & platform::kEvRing) && OnRing) OnRing(this);
    if ((mask & platform::kEvRlsd) && OnRlsd) OnRlsd(this);
    // Skipped when the status shows an empty input queue.
    if ((mask & platform::kEvRxChar) && OnRxChar && status.cbInQue != 0) OnRxChar(this, status.cbInQue);
    if ((mask & platform::kEvRxFlag) && OnRxFlag) OnRxFlag(this);
    if ((mask & platform::kEvTxEmpty) && OnTxEmpty) OnTxEmpty(this);
    // Called for every dispatched mask, whichever bits it holds.
    if (OnComStatEvent) OnComStatEvent(this, mask, status);
}

// ---- property writers ----

void TThreadComm::SetDeviceName(const std::string& name) {
    // These values define the device or the event thread at Open. While the port is open, these
    // setters ignore the new value without notice.
    if (!open_) deviceName_ = name;
}
void TThreadComm::SetReadBufSize(uint16_t size) {
    if (!open_) readBufSize_ = size;
}
void TThreadComm::SetWriteBufSize(uint16_t size) {
    if (!open_) writeBufSize_ = size;
}
void TThreadComm::SetSuspendTime(uint32_t t) {
    if (!open_) suspendTime_ = t;
}
void TThreadComm::SetMonitorEvents(TCommEventType events) {
    if (!open_) monitorEvents_ = events;
}

// The line settings take effect at once on an open port; the same value again changes nothing.
void TThreadComm::SetBaudRate(TBaudRate rate) {
    if (rate == baudRate_) return;
    baudRate_ = rate;
    UpdateDataControlBlockLock();
}
void TThreadComm::SetParity(TParity parity) {
    if (parity == parity_) return;
    parity_ = parity;
    UpdateDataControlBlockLock();
}
void TThreadComm::SetStopBits(TStopBits stop) {
    if (stop == stopBits_) return;
    stopBits_ = stop;
    UpdateDataControlBlockLock();
}
void TThreadComm::SetDataBits(TDataBits data) {
    if (data == dataBits_) return;
    dataBits_ = data;
    UpdateDataControlBlockLock();
}
void TThreadComm::SetOptions(TCommOption options) {
    if (options == options_) return;
    options_ = options;
    UpdateDataControlBlockLock();
}
void TThreadComm::SetFlowControl(TFlowControl flow) {
    if (flow == flowControl_) return;
    // A change still rereads and rewrites the whole settings block, though the flow control value
    // is not part of it.
    flowControl_ = flow;
    UpdateDataControlBlockLock();
}
