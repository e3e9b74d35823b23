#pragma once
// The simulated calibrator: a bridge backend holding N virtual calibrators, each with its bridge
// EEPROM, its control unit and up to 16 units on its internal bus. It parses every write
// strictly (lengths, CRC-16 of control frames, checksums of unit frames), answers every control
// and unit command, models sample memory, DDS words, banks, calibration points, flash records
// and unit status, records a decoded log of every frame and bridge call, and offers switches for
// the faults a real calibrator can show. It never sleeps: a read returns at once with the reply
// bytes queued, so a missing reply is an immediate short read.
//
// It is written from the wire formats, not from the driver's encoders, and shares no code with
// them. Thread-safe: the driver's monitor thread and callers' threads use it at once.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "driver/bridge/ftbridge.h"

namespace sim {

// One calibration range of an output: its range code and the values at DAC codes 0 and 65535.
struct SimRange {
    uint8_t code;
    double low;
    double high;
};

struct SimUnitConfig {
    uint8_t address = 0;
    uint8_t type = 2;             // 1 voltage, 2 current
    uint8_t outputs = 1;
    uint8_t banks = 2;
    uint16_t samples = 1024;      // samples per period
    uint8_t infoFormat = 0;       // GET_INFO byte 2; not 0 makes the driver refuse the unit
    uint8_t param6 = 0x36;        // GET_INFO byte 5
    float values[12] = {};        // GET_INFO floats (distinct by default)
    uint32_t serial = 0;          // GET_STATUS bytes 18-21, most significant byte first
    uint16_t param0 = 0;          // GET_STATUS bytes 14-15
    uint8_t state = 1;            // GET_STATE byte 2: 1 loader, 0 program running
    uint32_t reply13 = 0x0001A5C3;  // GET_STATE bytes 13-16
    uint8_t programValid = 0x50;  // PROGRAM_CHECK byte 3
    std::vector<SimRange> ranges; // three per output; empty = the default for the type
};

struct SimDeviceConfig {
    std::string serial = "SIM0001";
    std::string description = "Calibrator simulator";
    std::string manufacturer = "Simulated";
    bool blankEeprom = false;
    uint32_t crystal = 134217728;  // 2^27 Hz
    bool loaderMode = false;       // control unit waits in its loader (PING silent)
    std::vector<SimUnitConfig> units;
};

// The good calibrator: three one-output current units at 0, 1 and 2 and one three-output
// voltage unit at 5, 2 banks, 1024 samples per period, calibration points on every range.
SimDeviceConfig DefaultDevice(const std::string& serial = "SIM0001");
SimUnitConfig CurrentUnit(uint8_t address);
SimUnitConfig VoltageUnit(uint8_t address);
std::vector<SimRange> DefaultRanges(uint8_t type);

// One entry of the log.
struct SimEvent {
    enum Kind { Call, Control, Unit, Violation, Note } kind = Call;
    int device = -1;
    std::string call;                 // Call: the bridge operation; Violation/Note: the text
    uint32_t a = 0, b = 0;            // Call: arguments (time-outs, purge mask, counts)
    uint8_t control = 0;              // Control/Unit: control code
    int address = -1;                 // Unit: local address
    int unitCode = -1;                // Unit: unit code
    std::vector<uint8_t> params;      // Control: payload; Unit: unit parameters
    std::vector<uint8_t> bytes;       // Call "Write": the bytes written
    std::string Text() const;
};

// What a unit holds and plays.
struct SimUnitView {
    bool present = false;
    uint8_t type = 0, outputs = 0, state = 0, statusBits = 0, mode = 0;
    int64_t phaseWords[3] = {0, 0, 0};
    uint32_t tuningWord = 0;
    bool ddsSet = false;
    bool calibrationEnabled = false;
    // The last kUnitRecordsKept SELECT_AREAS (first, second) and SWITCH_BANK (mode, periods).
    static constexpr size_t kUnitRecordsKept = 1024;
    std::vector<std::pair<uint8_t, uint8_t>> selectAreas;
    std::vector<std::pair<uint8_t, uint16_t>> switchBank;
};

// ---- What the units play -------------------------------------------------------------------
//
// The simulator's model of playing, which the observer below reports. Every output has two sample
// areas in the unit's memory, 0 and 1 (RAM targets output and output + 4); one of them is its
// steady area, the other its alternate area. A mode change (SET_MODE) makes area 0 steady again.
// WRITE_SAMPLES addresses the areas absolutely while the unit is stopped; while it runs (status
// bits 0x1C) area bit 0 of the target names the alternate area and 1 the steady area, so new data
// never lands under what plays. SWITCH_BANK with period count 0 makes the alternate area steady
// for every output whose alternate area received samples since its last switch; with a period
// count n > 0 the unit plays the alternate areas for n periods (a dip) and then the steady ones
// again. SELECT_AREAS is recorded only. A unit plays from SET_DDS_DATA until its next SET_MODE.

// One area of an output, decoded through the output's calibration points.
struct SimAreaSignal {
    std::vector<double> values;  // one period (the samples the driver sends); NaN: no such range
    double rms = 0;              // root mean square of the finite values, volts or amperes
    double peak = 0;             // largest magnitude among them
    bool complete = false;       // every value of the period is finite
};

// What one unit plays.
struct SimUnitPlay {
    int device = -1;
    uint8_t address = 0;
    uint8_t type = 0;             // 1 voltage unit, 2 current unit
    uint8_t outputs = 0;
    bool running = false;         // SET_DDS_DATA was the last mode-related command
    double frequency = 0;         // Hz, from the tuning word and the crystal
    double phase[3] = {0, 0, 0};  // degrees, from each output's phase word
    SimAreaSignal steady[3];      // what each output plays
    SimAreaSignal alternate[3];   // what it plays during a dip
};

struct SimDip {
    uint16_t periods = 0;
    SimUnitPlay play;  // at the moment the dip starts
};

// Told of every change of what a unit plays. Called on the thread that wrote to the simulated
// bridge, after the simulator's lock was released, so a listener may call back into it (and must
// not block for long: the driver waits for its write meanwhile).
class SimPlayListener {
public:
    virtual ~SimPlayListener() = default;
    // The unit started (SET_DDS_DATA), stopped (SET_MODE) or switched areas (SWITCH_BANK, 0).
    virtual void OnPlay(const SimUnitPlay&) {}
    // The unit plays its alternate areas for dip.periods periods, then its steady ones again.
    virtual void OnDip(const SimDip&) {}
};

// One sample-RAM entry: range code and DAC code.
struct SimSample {
    uint8_t range = 0;
    uint16_t code = 0;
};

class SimCalibrator : public bridge::IFtBridge {
public:
    explicit SimCalibrator(std::vector<SimDeviceConfig> devices = {DefaultDevice()});

    // Bridge operations.
    bridge::FtStatus ListDevices(uint32_t* count) override;
    bridge::FtStatus Open(uint32_t index, uint32_t* handle) override;
    bridge::FtStatus Close(uint32_t handle) override;
    bridge::FtStatus SetTimeouts(uint32_t handle, uint32_t readMs, uint32_t writeMs) override;
    bridge::FtStatus Purge(uint32_t handle, uint32_t mask) override;
    bridge::FtStatus Write(uint32_t handle, const void* data, uint32_t count, uint32_t* written) override;
    bridge::FtStatus Read(uint32_t handle, void* data, uint32_t count, uint32_t* received) override;
    bridge::FtStatus ResetDevice(uint32_t handle) override;
    bridge::FtStatus EeRead(uint32_t handle, bridge::ProgramData* data) override;
    bridge::FtStatus EeProgram(uint32_t handle, const bridge::ProgramData& data) override;
    // Unplug and Plug call it after the change, outside the simulator's lock.
    void SetDeviceChangeListener(std::function<void()> listener) override;

    size_t DeviceCount() const;

    // ---- Fault switches -------------------------------------------------------------------
    void Unplug(int device);   // gone: not counted; every call on its handles fails with 4
    void Plug(int device);
    void FailListDevices(std::optional<bridge::FtStatus> status);
    void FailOpen(int device, std::optional<bridge::FtStatus> status);
    void FailClose(int device, std::optional<bridge::FtStatus> status);
    void FailPurge(int device, std::optional<bridge::FtStatus> status);
    void FailRead(int device, std::optional<bridge::FtStatus> status);
    void ShortWrite(int device, std::optional<uint32_t> written);  // every write reports this count
    void DropReplies(int device, int count);                       // the next count replies vanish
    void TruncateReplies(int device, uint32_t length, int count);  // the next count replies are cut
    void CorruptReplies(int device, uint32_t byteIndex, int count);  // one byte flipped (0xFF xor)
    void SetControlStatus(int device, uint8_t code, std::optional<uint8_t> status);  // status byte
    // The status byte of the unit's answers to the unit code; a status other than 0x50 refuses a
    // command that answers with a status: nothing of it is carried out.
    void SetUnitStatus(int device, uint8_t address, uint8_t unitCode, std::optional<uint8_t> status);
    // A failing flash chunk: status for a write chunk (nullopt: the chunk gets no reply); a read
    // chunk at that offset gets no reply.
    void FailFlashChunk(int device, uint8_t code, uint32_t offset, std::optional<uint8_t> status);
    void SetLoaderMode(int device, bool loader);
    void SetControlUnitDead(int device, bool dead);          // answers nothing at all
    void SetStrictPower(int device, bool strict);            // units silent while unpowered
    void SetUnitSilent(int device, uint8_t address, bool silent);  // typed but never answers
    void SetBusyCount(int device, uint8_t address, uint16_t start, bool forever = false);
    void ScriptStatusBits(int device, uint8_t address, std::vector<uint8_t> sequence);  // next polls
    // The next GET_UNIT_TYPE answers for the address, whatever sits there; then the stored type.
    void ScriptUnitTypes(int device, uint8_t address, std::vector<uint8_t> sequence);
    void SetUnitState(int device, uint8_t address, uint8_t state);
    void SetEepromBlank(int device, bool blank);
    void SetCrystal(int device, uint32_t hz);

    // Holds the first write that carries the control code (and the unit code, if given) after
    // it has been taken in, until ReleaseGate; its replies are queued before it blocks.
    void ArmGate(int device, uint8_t control, int unitCode = -1);
    void WaitGateReached();
    void ReleaseGate();

    // ---- Observers ------------------------------------------------------------------------
    // The log keeps the newest events since the last ClearLog, up to kLogBudget bytes (each event
    // with what it holds), so a simulator that runs for ever stays within that much: a log that
    // lost its oldest events starts with a note of how many. The protocol violations since the
    // last ClearLog are kept apart (the first kViolationsKept of them) and never cut that way.
    static constexpr size_t kLogBudget = 4u << 20;
    static constexpr size_t kViolationsKept = 1024;
    std::vector<SimEvent> Log() const;
    std::vector<SimEvent> Violations() const;
    void ClearLog();
    uint64_t LogDropped() const;  // events dropped from the log since the last ClearLog
    bool Powered(int device) const;
    bool Synchronised(int device) const;
    bool InLoader(int device) const;
    uint32_t Crystal(int device) const;
    int OpenCount(int device) const;
    bridge::ProgramData LastProgrammed(int device) const;  // the whole record of the last EeProgram
    std::vector<uint8_t> Flash(int device, uint8_t area, uint16_t record) const;
    SimUnitView Unit(int device, uint8_t address) const;
    std::vector<SimSample> Area(int device, uint8_t address, uint8_t target) const;  // N entries
    // The 13 stored bytes of a calibration slot.
    std::vector<uint8_t> CalibrationSlot(int device, uint8_t address, uint8_t slot) const;
    // What an output plays from one sample area (target = output, or output + 4): each entry's
    // DAC code mapped back to a physical value through the output's calibration points of the
    // entry's range code (NaN where the range code is not one of the output's).
    std::vector<double> AreaValues(int device, uint8_t address, uint8_t target) const;
    double Frequency(int device, uint8_t address) const;             // tuning word x crystal / 2^37
    // What the unit plays now (the model above).
    SimUnitPlay Playing(int device, uint8_t address) const;
    // The listener of every change of what a unit plays (null: none).
    void SetPlayListener(std::shared_ptr<SimPlayListener> listener);
    double PhaseDegrees(int device, uint8_t address, int output) const;  // phase word x 360 / 2^35

private:
    struct UnitState;
    struct DeviceState;
    DeviceState& Dev(int device);
    const DeviceState& Dev(int device) const;
    DeviceState* ByHandle(uint32_t handle, bridge::FtStatus* status);
    void Event(SimEvent e);
    void Violation(int device, const std::string& text);
    void HandleWrite(int device, const uint8_t* data, uint32_t count, bool* gateHit);
    void HandleControl(int device, const uint8_t* f, uint32_t n, bool* gateHit);
    std::optional<std::vector<uint8_t>> HandleUnit(int device, const uint8_t* u, uint32_t n);
    void Queue(int device, std::vector<uint8_t> reply);

    void NotifyDeviceChange();
    SimUnitPlay PlayOf(int device, uint8_t address) const;  // under the lock
    SimAreaSignal Decode(const UnitState& s, uint8_t memory) const;
    // Tells the listener what HandleWrite queued, outside the lock.
    void DeliverPlays(std::vector<std::pair<SimUnitPlay, int>> plays);
    std::shared_ptr<SimPlayListener> playListener_;
    std::vector<std::pair<SimUnitPlay, int>> pendingPlays_;  // play and dip periods (0: OnPlay)
    mutable std::mutex m_;
    std::mutex listenerLock_;
    std::function<void()> deviceChangeListener_;
    std::vector<DeviceState*> devices_;
    std::map<uint32_t, int> handles_;
    uint32_t lastHandle_ = 0;
    std::optional<bridge::FtStatus> listFailure_;
    std::deque<SimEvent> log_;
    size_t logBytes_ = 0;       // what log_ holds, by EventBytes
    uint64_t logDropped_ = 0;   // events dropped from its front since the last ClearLog
    std::vector<SimEvent> violations_;

    struct Gate {
        bool armed = false, reached = false, released = false;
        int device = -1;
        uint8_t control = 0;
        int unitCode = -1;
    } gate_;
    std::condition_variable gateCv_;

public:
    ~SimCalibrator() override;
};

// CRC-16/MCRF4XX and the unit checksum, as the simulator computes them (for tests that build
// frames by hand).
uint16_t SimCrc16(const uint8_t* data, size_t n);
uint16_t SimCheckSum(const uint8_t* data, size_t n);

}  // namespace sim
