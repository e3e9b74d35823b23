#pragma once
// The simulated power-quality recorder: a test fixture that answers the recorder's ten command
// words from its own state (configuration, clock, minute counter, stored minute records), with
// switches for the faults a real recorder or line can show, and a log of what it received.
//
// The core has no I/O: bytes from the line go to Receive(), replies leave through the writer set
// with SetWriter(). PtyRecorder (ptyrecorder.h) puts it on a pseudo-terminal.
//
// Time: the recorder's clock runs at Config.TimeScale times the platform clock
// (platform::TickCount()), starting at Config.Start (default: platform::Now() at construction).
// Minute boundaries are processed lazily, whenever a request arrives or the API is called, so a
// fake clock drives it deterministically.
//
// Behaviour the wizard relies on, and the choices made where a real recorder is not described:
// - "rinfo" echoes the last accepted "lcnfg"; Flag_State is 00 after "stop" and FF after "work".
// - MinuteCount is the clock's hh*60+mm and DayCount the midnights passed since "clear", so the
//   minute index steps by exactly one at every ss 59 -> 00. "ltime" sets the time of day (the date
//   stays) and restarts the minute in progress; the clock runs whether recording or not.
// - While recording, each minute boundary closes the minute that ended: the signal applied at
//   that moment, the events logged during the minute, and its start time as DateTime.
// - "rpnt" of a minute that was never closed, or with a day above 7 or a minute above 1439,
//   gets no reply.
// - "lcnfg" with a frequency other than 50/60 Hz, a connection type above 2 or a record type
//   other than 00/FF, and "ltime" with a time that is not valid BCD, are answered 'N' and change
//   nothing.
// - The weekday of "rtime" runs from 1 (Monday) to 7 (Sunday).
// - Events: a dip's depth is (Unom - Udip) / Unom in 0.1 %, an overvoltage's Udip / Unom in
//   0.001, both against the configured Unominal; the duration is trunc(duration / 10) periods
//   of the Ua frequency, in 10 ms units. The recorder knows an event's duration only when the
//   event ends, so it logs the event in the minute in which it ends (its start plus its duration
//   on the recorder's clock); an event that begins while the recorder is stopped, or is still
//   under way at a "stop", is not logged.
// - Currents: Rasm_I_P is 100, 1000 or 10000, the smallest that keeps I_1 within 16 bits
//   (current = I_1 * Rasm_I_P * 1e-5).
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace simrec {

// One calibrator output as the recorder sees it. Amplitudes are RMS values (volts on a voltage
// output, amperes on a current output), angles in degrees, the dip/overvoltage duration in the
// calibrator's units (ten times the number of periods).
struct SimOutput {
    double Frequency = 50.0;
    double PhaseAngle = 0.0;
    double Amplitude = 0.0;
    double AmplitudeProvalPerenapr = 0.0;
    double TimeProvalPerenapr = 0.0;
};

// The signal at the recorder's inputs: the six outputs in the order Ia, Ib, Ic, Ua, Ub, Uc.
struct SimSignal {
    enum Channel { Ia = 0, Ib, Ic, Ua, Ub, Uc };
    std::array<SimOutput, 6> Outputs{};

    // A balanced three-phase signal: voltages at 0/240/120 degrees, currents in phase with them.
    static SimSignal Balanced(double volts, double amperes, double hertz = 50.0);
};

// A current transducer (clamp) on one phase. Type 0 means none. Ratio is what the clamp sees per
// ampere of the calibrator's output (the turns of a coil through it).
struct SimTransducer {
    uint8_t Type = 0;
    uint8_t Range = 0;
    uint32_t SerialNumber = 0;  // 24 bits on the wire
    double Ratio = 1.0;
};

// The turns of the test bench's coil through a clamp of this type: the calibrator's current
// output passes an ИПТ300 20 times, an ИПТ800 50, an ИПТ3000 150 and an ИПТ5 once, as the
// default test signals of each type assume. 1 for no or an unknown type.
double BenchCoilTurns(uint8_t transducerType);

struct SimRecorderConfig {
    uint16_t SerialNumber = 1234;
    std::array<uint8_t, 6> Versions{1, 2, 3, 4, 5, 6};  // microcontroller, FPGA, DSP: two bytes each
    std::array<SimTransducer, 3> Transducers{};          // phases A, B, C
    double TimeScale = 1.0;                               // recorder clock / platform clock
    std::optional<platform::WallTime> Start;              // recorder clock at construction
    size_t LogLimit = 0;  // when above 0, the oldest log entries go once the log holds this many
};

// What can go wrong with one reply.
enum class ReplyFaultKind {
    None,
    NoReply,     // the request is taken but nothing is sent
    Delay,       // the reply is sent Value ms (platform clock) late
    Truncate,    // only the first Value bytes are sent
    Extra,       // Value bytes 0x55 follow the reply
    WrongStart,  // the first byte is changed (0x7E of a block becomes 0x7F)
    BadCrc,      // the last byte (the CRC low byte of a block) is inverted
    SwapCrc,     // the last two bytes are swapped
    AnswerN,     // a one-byte acknowledgement is 'N' (the command still takes effect)
};

struct ReplyFault {
    ReplyFaultKind Kind = ReplyFaultKind::None;
    uint32_t Value = 0;
    bool OneShot = false;  // cleared after the first reply it applied to
};

enum class MinuteIndexFault {
    None,
    Stall,  // "rinfo" keeps reporting the minute index of the last "work"
    Skip,   // "rinfo" reports the index advancing by two per minute from the last "work"
};

// Switches for the device's failure paths. All default to a healthy recorder.
struct SimFaults {
    std::map<std::string, ReplyFault> Replies;  // per command word
    bool PasswordSet = false;                   // "find" reports FF
    std::array<uint8_t, 4> SelfTest{};          // "rtest" fault masks
    bool IgnoreConfig = false;                  // "lcnfg" acknowledged but not stored
    bool IgnoreTimeSet = false;                 // "ltime" acknowledged but the clock keeps running
    int TimeSetShiftSeconds = 0;                // "ltime" sets the clock this far from what was asked
    MinuteIndexFault MinuteIndex = MinuteIndexFault::None;
    std::optional<uint8_t> DayCount;            // "rinfo" reports this DayCount
    uint16_t FlagsError = 0;                    // written into every closed minute record
    uint16_t FlagsIncorrect = 0;
    std::optional<std::array<uint16_t, 3>> RasmIP;  // Rasm_I_P of every record (0 or 25: invalid)
    uint8_t MissingEventPhases = 0;             // bit 0 A, bit 1 B, bit 2 C: their events are lost
    bool EventPhaseCode3 = false;               // events of phase A carry the phase code 3
    // Bytes replaced in a reply before it is framed: word -> (offset, value). Invalid BCD such as
    // 0xAA in a date, or the weekday 0 of "rtime". For "rpnt" the offset is into the 254 data
    // bytes and the CRC is computed over the patched bytes.
    std::map<std::string, std::vector<std::pair<size_t, uint8_t>>> Patches;
};

struct LogEntry {
    enum Kind { Request, Rejected };
    Kind What = Request;
    uint64_t Tick = 0;                 // platform clock at arrival
    std::string Word;                  // the command word (Request)
    std::vector<uint8_t> Bytes;        // payload (Request) or the rejected bytes
    std::vector<uint8_t> Reply;        // what was sent (Request)
    bool Replied = false;
    std::string Note;                  // why there was no reply, or why bytes were rejected
    std::string Text() const;          // one line: tick, word, payload and reply in hex
};

// The configuration the recorder holds ("lcnfg" payload).
struct SimConfigState {
    uint16_t Unominal = 22000, Uproval = 19800, Uperenapr = 24200, Fnom = 5000;
    uint8_t ConnectionType = 0, RecordType = 0;
};

class SimRecorder {
public:
    explicit SimRecorder(SimRecorderConfig config = {});

    // Where replies go; called outside the recorder's lock, one call per reply.
    void SetWriter(std::function<void(const uint8_t*, size_t)> writer);
    // How a late reply waits its delay (ms of the platform clock), outside the lock: true when the
    // reply is then sent, false when the line is being shut down (the reply and any after it in
    // the same chunk are dropped). Without one, platform::Sleep.
    void SetReplyWait(std::function<bool(uint64_t)> wait);

    // Bytes from the line, as one read delivered them. A complete request is answered at once;
    // a request followed by further bytes in the same chunk, a partial request that waited more
    // than kRequestGapMs for its rest, and bytes that start no command word are logged and get
    // no reply.
    void Receive(const uint8_t* data, size_t size);
    static constexpr uint64_t kRequestGapMs = 2000;

    // The signal at the inputs; the minute record closed at a boundary takes the signal applied
    // at that moment.
    void ApplySignal(const SimSignal& signal);
    SimSignal Signal();
    // Starts a dip or overvoltage now on every voltage phase whose dip amplitude differs from its
    // steady amplitude (nothing while stopped); each is logged in the minute in which it ends.
    void TriggerProvalPerenapr();
    // Logs one raw event (the two words of an event entry) that ends now: into the current minute.
    void InjectEvent(uint16_t phaseTime, uint16_t typeDepth);

    void SetFaults(const SimFaults& faults);
    SimFaults Faults();

    // The recorder's clock; SetClockTime moves it as "ltime" does, but with the date as well.
    platform::WallTime ClockTime();
    void SetClockTime(const platform::WallTime& t);
    uint32_t MinuteIndex();  // DayCount * 1440 + MinuteCount as "rinfo" reports them
    bool Recording();
    SimConfigState Configuration();
    // The stored 254-byte record of (day, minute), if that minute was closed.
    std::optional<std::vector<uint8_t>> StoredRecord(uint8_t day, uint16_t minute);

    std::vector<LogEntry> Log();
    void ClearLog();
    // Called with each new log entry (outside the lock), e.g. to print it.
    void SetLogListener(std::function<void(const LogEntry&)> listener);

private:
    struct Event {
        uint16_t PhaseTime, TypeDepth;
    };
    struct RunningEvent {
        int64_t EndEpochMs;  // recorder clock
        uint16_t PhaseTime, TypeDepth;
        int Phase;  // 0 A, 1 B, 2 C
    };

    void CatchUp();                      // processes the minute boundaries up to now
    int64_t NowEpochMs();                // recorder clock, ms since 1970 (local time)
    void SetEpoch(int64_t epochMs);
    void CloseMinute(int64_t minuteStartEpochMs);
    void AddEvent(uint16_t phaseTime, uint16_t typeDepth, int phase);
    void EndEventsBefore(int64_t epochMs);  // logs the running events that end before this moment
    uint32_t TrueMinuteIndex(int64_t epochMs) const;

    std::vector<uint8_t> Answer(const std::string& word, const std::vector<uint8_t>& payload, std::string& note);
    std::vector<uint8_t> EncodeInfo(int64_t now);
    std::vector<uint8_t> EncodeRecord(int64_t minuteStartEpochMs);
    void ApplyPatches(const std::string& word, std::vector<uint8_t>& bytes);
    bool ApplyReplyFault(const std::string& word, std::vector<uint8_t>& reply, uint64_t& delayMs, std::string& note);
    void Reject(std::vector<uint8_t> bytes, std::string note);
    void Emit(LogEntry entry);

    std::mutex m_;
    SimRecorderConfig config_;
    SimFaults faults_;
    SimSignal signal_;
    SimConfigState cnfg_;

    // Clock: epoch = baseEpoch_ + scale * (tick - baseTick_)
    int64_t baseEpoch_ = 0;
    uint64_t baseTick_ = 0;
    int64_t processedEpoch_ = 0;  // minute boundaries up to here are done

    bool recording_ = false;
    uint32_t dayCount_ = 0;       // midnights since "clear"
    uint32_t workIndex_ = 0;      // true minute index at the last "work"
    uint16_t fileRecordNumber_ = 0;
    int64_t lastWorkStart_ = 0, lastErase_ = 0;
    std::vector<Event> events_;   // of the minute being recorded
    std::vector<RunningEvent> running_;  // events under way, in the order in which they end
    std::map<uint32_t, std::vector<uint8_t>> records_;  // by minute index

    // Request assembly.
    std::vector<uint8_t> pending_;
    uint64_t pendingTick_ = 0;

    std::vector<LogEntry> log_;
    std::vector<LogEntry> unsent_;  // entries for the listener, delivered outside the lock
    std::function<void(const uint8_t*, size_t)> writer_;
    std::function<bool(uint64_t)> replyWait_;
    std::function<void(const LogEntry&)> listener_;
};

// CRC-16/XMODEM (polynomial 0x1021, initial value 0, most significant bit first, no final XOR).
uint16_t Crc16Xmodem(const uint8_t* data, size_t size);

}  // namespace simrec
