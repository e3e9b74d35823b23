#pragma once
// Serial port component: one serial port with its line settings, fixed time-outs, purges, modem
// lines and an event thread that reports line events to the main thread. TThreadComm holds the
// behaviour, TComm publishes it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/serialdevice.h"
#include "wizard/recorder/recorderport.h"

class QObject;

enum TBaudRate {
    br___110, br___300, br___600, br__1200, br__2400, br__4800, br__9600, br_14400,
    br_19200, br_28800, br_38400, br_56000, br_57600, br115200, br128000, br256000
};
enum TParity { paNone, paOdd, paEven, paMark, paSpace };
enum TStopBits { sb10, sb15, sb20 };
enum TDataBits { da4, da5, da6, da7, da8 };
enum TFlowControl { fcNone, fcCTS, fcDTR, fcSoftware, fcDefault };

// The rate of a TBaudRate in bit/s; the DCB values of the other enumerations.
uint32_t BaudRateValue(TBaudRate rate);
uint8_t ParityValue(TParity parity);      // NOPARITY 0 .. SPACEPARITY 4
uint8_t StopBitsValue(TStopBits stop);    // ONESTOPBIT 0, ONE5STOPBITS 1, TWOSTOPBITS 2
uint8_t DataBitsValue(TDataBits data);    // byte size 4 .. 8

// A set of up to 32 members of an enumeration.
template <typename E>
class TSet {
public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> members) {
        for (E m : members) bits_ |= Bit(m);
    }
    constexpr bool Contains(E m) const { return (bits_ & Bit(m)) != 0; }
    constexpr TSet& Include(E m) { bits_ |= Bit(m); return *this; }
    constexpr TSet& Exclude(E m) { bits_ &= ~Bit(m); return *this; }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr bool operator==(const TSet&) const = default;

private:
    static constexpr uint32_t Bit(E m) { return 1u << static_cast<unsigned>(m); }
    uint32_t bits_ = 0;
};

enum TCommOptionMember { coParityCheck, coDsrSensitivity, coIgnoreXOff, coErrorChar, coNullStrip };
using TCommOption = TSet<TCommOptionMember>;

enum TCommEventMember { evBreak, evCts, evDsr, evError, evRing, evRlsd, evRxChar, evRxFlag, evTxEmpty };
using TCommEventType = TSet<TCommEventMember>;

// The comm event mask of a set: the sum of its members' event values.
uint32_t EventMask(TCommEventType events);
TCommEventType AllCommEvents();

// Windows' "invalid parameter": a code the error reporter never shows.
constexpr int ERROR_INVALID_PARAMETER = 87;

// The error reporter: a modal error box "Ошибка при работе портом!\n        Код ошибки = <code>"
// for every code but 87. The reason is not shown. Callable from any thread.
void CommError(const std::string& reason, int code);

class TThreadComm;

// The five special characters of the line; writing one re-applies the owner's line settings.
class TCommEventChars {
public:
    explicit TCommEventChars(TThreadComm* owner = nullptr) : owner_(owner) {}
    uint8_t XOnChar() const { return xon_; }
    uint8_t XOffChar() const { return xoff_; }
    uint8_t ErrorChar() const { return error_; }
    uint8_t EofChar() const { return eof_; }
    uint8_t EvtChar() const { return evt_; }
    void SetXOnChar(uint8_t c);
    void SetXOffChar(uint8_t c);
    void SetErrorChar(uint8_t c);
    void SetEofChar(uint8_t c);
    void SetEvtChar(uint8_t c);
    // Copies the five characters.
    void Assign(const TCommEventChars& source);

private:
    void Changed();
    TThreadComm* owner_;
    uint8_t xon_ = 17, xoff_ = 19, error_ = 0, eof_ = 0, evt_ = 0;
};

// The event thread of an open port: waits for comm events and has each one dispatched on the
// main thread, waiting until the dispatch is done.
class TCommEventThread {
public:
    using THandler = std::function<void(TCommEventThread* sender, uint32_t mask)>;
    // Created suspended; sets the port's event mask from `events`.
    TCommEventThread(std::shared_ptr<platform::SerialDevice> port, uint32_t suspendTime, TCommEventType events);
    ~TCommEventThread();
    TCommEventThread(const TCommEventThread&) = delete;
    TCommEventThread& operator=(const TCommEventThread&) = delete;

    void SetHandler(THandler handler);
    void Start();
    // Tells the thread to end without waiting: no handler is called from now on and a pending
    // dispatch is abandoned.
    void RequestStop();
    // RequestStop, then waits for a dispatch in progress on another thread and joins the thread.
    void Terminate();
    uint32_t LastEventMask() const { return eventMask_; }
    uint32_t SuspendTime() const { return suspendTime_; }

private:
    struct Gate;
    void Execute();

    std::shared_ptr<platform::SerialDevice> port_;
    std::atomic<uint32_t> eventMask_{0};
    uint32_t suspendTime_;
    std::shared_ptr<Gate> gate_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class TThreadComm : public RecorderPort {
public:
    using TNotifyEvent = std::function<void(TThreadComm* sender)>;
    using TCommErrorEvent = std::function<void(TThreadComm* sender, uint32_t errors)>;
    using TCommRxCharEvent = std::function<void(TThreadComm* sender, uint32_t count)>;
    using TCommStatEvent =
        std::function<void(TThreadComm* sender, uint32_t mask, const platform::SerialStatus& status)>;

    explicit TThreadComm(QObject* owner = nullptr);
    ~TThreadComm() override;
    TThreadComm(const TThreadComm&) = delete;
    TThreadComm& operator=(const TThreadComm&) = delete;

    void Open();
    void Close();
    bool Enabled() const { return open_; }
    int32_t Write(const void* buffer, int32_t count) override;
    int32_t Read(void* buffer, int32_t count) override;
    void PurgeIn() override;
    void PurgeOut() override;
    int32_t InQueCount();
    int32_t OutQueCount();
    bool GetModemState(int line);
    bool GetComState(int flag);
    void EscapeComm(int function);
    void SetDTRState(bool state);
    void SetRTSState(bool state);
    void SetXONState(bool state);
    void SetBREAKState(bool state);
    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }
    void UpdateDataControlBlock();
    void UpdateDataControlBlockLock();
    void UpdateCommTimeouts();
    void CheckOpen();
    void HandleCommEvent(TCommEventThread* sender, uint32_t mask);

    // The DCB last read from and written to the port.
    platform::SerialSettings DataControlBlock() const;

protected:
    // Opens the device file named DeviceName; on success hands it to AttachHandle.
    virtual void CreateHandle();
    void DestroyHandle();
    // Makes `device` the port's handle and sets the open flag; sets the event mask of all events.
    void AttachHandle(std::shared_ptr<platform::SerialDevice> device);

    // Properties, published by TComm.
    const std::string& DeviceName() const { return deviceName_; }
    void SetDeviceName(const std::string& name);
    int32_t ReadTimeout() const { return readTimeout_; }
    void SetReadTimeout(int32_t ms) { readTimeout_ = ms; }
    int32_t WriteTimeout() const { return writeTimeout_; }
    void SetWriteTimeout(int32_t ms) { writeTimeout_ = ms; }
    uint16_t ReadBufSize() const { return readBufSize_; }
    void SetReadBufSize(uint16_t size);
    uint16_t WriteBufSize() const { return writeBufSize_; }
    void SetWriteBufSize(uint16_t size);
    uint32_t SuspendTime() const { return suspendTime_; }
    void SetSuspendTime(uint32_t t);
    TCommEventType MonitorEvents() const { return monitorEvents_; }
    void SetMonitorEvents(TCommEventType events);
    TBaudRate BaudRate() const { return baudRate_; }
    void SetBaudRate(TBaudRate rate);
    TParity Parity() const { return parity_; }
    void SetParity(TParity parity);
    TStopBits StopBits() const { return stopBits_; }
    void SetStopBits(TStopBits stop);
    TDataBits DataBits() const { return dataBits_; }
    void SetDataBits(TDataBits data);
    TCommEventChars* EventChars() { return eventChars_.get(); }
    void SetEventChars(const TCommEventChars& chars) { eventChars_->Assign(chars); }
    TCommOption Options() const { return options_; }
    void SetOptions(TCommOption options);
    TFlowControl FlowControl() const { return flowControl_; }
    void SetFlowControl(TFlowControl flow);

    TNotifyEvent OnBreak, OnCts, OnDsr;
    TCommErrorEvent OnError;
    TNotifyEvent OnRing, OnRlsd;
    TCommRxCharEvent OnRxChar;
    TNotifyEvent OnRxFlag, OnTxEmpty;
    TCommStatEvent OnComStatEvent;

private:
    std::shared_ptr<platform::SerialDevice> Handle() const;

    QObject* owner_;
    std::shared_ptr<platform::SerialDevice> handle_;
    mutable std::mutex handleLock_;  // guards the pointer only; the device is thread-safe
    std::atomic<bool> open_{false};
    platform::SerialSettings dcb_;
    std::string deviceName_ = "Com2";
    int32_t readTimeout_ = 1000, writeTimeout_ = 1000;
    uint16_t readBufSize_ = 4096, writeBufSize_ = 2048;
    uint32_t suspendTime_ = 5;
    TCommEventType monitorEvents_ = AllCommEvents();
    TBaudRate baudRate_ = br__9600;
    TParity parity_ = paNone;
    TStopBits stopBits_ = sb10;
    TDataBits dataBits_ = da8;
    std::unique_ptr<TCommEventChars> eventChars_;
    TCommOption options_;
    TFlowControl flowControl_ = fcDefault;
    std::unique_ptr<TCommEventThread> eventThread_;
    mutable std::recursive_mutex lock_;
};

class TComm : public TThreadComm {
public:
    explicit TComm(QObject* owner = nullptr) : TThreadComm(owner) {}

    using TThreadComm::DeviceName;
    using TThreadComm::SetDeviceName;
    using TThreadComm::ReadTimeout;
    using TThreadComm::SetReadTimeout;
    using TThreadComm::WriteTimeout;
    using TThreadComm::SetWriteTimeout;
    using TThreadComm::ReadBufSize;
    using TThreadComm::SetReadBufSize;
    using TThreadComm::WriteBufSize;
    using TThreadComm::SetWriteBufSize;
    using TThreadComm::SuspendTime;
    using TThreadComm::SetSuspendTime;
    using TThreadComm::MonitorEvents;
    using TThreadComm::SetMonitorEvents;
    using TThreadComm::BaudRate;
    using TThreadComm::SetBaudRate;
    using TThreadComm::Parity;
    using TThreadComm::SetParity;
    using TThreadComm::StopBits;
    using TThreadComm::SetStopBits;
    using TThreadComm::DataBits;
    using TThreadComm::SetDataBits;
    using TThreadComm::EventChars;
    using TThreadComm::SetEventChars;
    using TThreadComm::Options;
    using TThreadComm::SetOptions;
    using TThreadComm::FlowControl;
    using TThreadComm::SetFlowControl;

    using TThreadComm::OnBreak;
    using TThreadComm::OnCts;
    using TThreadComm::OnDsr;
    using TThreadComm::OnRing;
    using TThreadComm::OnRlsd;
    using TThreadComm::OnError;
    using TThreadComm::OnRxChar;
    using TThreadComm::OnRxFlag;
    using TThreadComm::OnTxEmpty;
    using TThreadComm::OnComStatEvent;
};
