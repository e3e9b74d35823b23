// The simulated calibrator.
#include "sim/calibrator/simcalibrator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <set>

namespace sim {

using namespace bridge;

// Computes the check value that closes every control frame and every control reply. HandleControl
// runs it over all bytes except the last two and compares the result with those two bytes read
// little-endian.
uint16_t SimCrc16(const uint8_t* data, size_t n) {
    // Bit by bit: reflected polynomial 0x8408, initial value 0xFFFF, no final XOR.
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        // Each set low bit is shifted out and folded back with the polynomial, so the lowest bit
        // of each byte is processed first.
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

// Computes the check value that closes every unit frame and unit reply, and every stored
// calibration record. Each byte counts as its value plus one, so an all-zero run of n bytes still
// sums to n. The 32-bit sum is cut to its low 16 bits, so a long frame wraps instead of
// overflowing.
uint16_t SimCheckSum(const uint8_t* data, size_t n) {
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum += data[i] + 1u;
    return static_cast<uint16_t>(sum);
}

namespace {

// Three ranges of five points each. Slot index = output * 15 + range * 5 + point, so output 1,
// range 2, point 3 is slot 28.
constexpr size_t kSlots = 15;  // calibration points per output

// Little-endian readers and writers for the frames' multi-byte fields. Calibration codes and the
// serial in GET_STATUS are the exceptions and are built big-endian by hand.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
void Put16(std::vector<uint8_t>& v, size_t at, uint16_t x) { v[at] = x & 0xFF; v[at + 1] = x >> 8; }
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = (x >> (8 * i)) & 0xFF;
}

// Fixed lengths of the unit commands: frame sent, reply (0: the command gets no reply).
struct UnitCommand {
    // Lengths include the whole unit frame: code, length byte, address, parameters and the two
    // checksum bytes. A 5-byte frame therefore carries no parameters.
    uint8_t code;
    uint8_t frame;
    uint8_t reply;
    const char* name;
};
// HandleUnit rejects any unit frame whose length differs from its row here. A nonzero reply length
// sizes the zeroed reply buffer, which gets the code and length in bytes 0 and 1 and the checksum
// in the last two.
constexpr UnitCommand kUnitCommands[] = {
    {0x00, 5, 19, "GET_STATE"},       {0x04, 5, 8, "PROGRAM_CHECK"},
    {0x07, 71, 0, "WRITE_SAMPLES"},   {0x09, 7, 5, "PROGRAM_LEAVE"},
    {0x0C, 5, 5, "CMD_0C"},           {0x0D, 5, 61, "GET_INFO"},
    {0x11, 5, 35, "CMD_11"},          {0x12, 5, 5, "CMD_12"},
    {0x13, 5, 5, "CMD_13"},           {0x17, 5, 14, "CMD_17"},
    {0x18, 7, 5, "SELECT_AREAS"},     {0x19, 6, 9, "CMD_19"},
    {0x1A, 5, 5, "PROGRAM_RUN"},      {0x1B, 19, 5, "WRITE_CALIBRATION_POINT"},
    {0x1C, 6, 17, "READ_CALIBRATION_POINT"}, {0x1D, 5, 35, "GET_STATUS"},
    {0x1E, 5, 5, "CMD_1E"},           {0x1F, 23, 5, "SET_DDS_DATA"},
    {0x20, 6, 5, "SET_MODE"},         {0x21, 8, 5, "SWITCH_BANK"},
    {0x24, 5, 5, "CALIBRATION_ENABLE"}, {0x25, 5, 100, "READ_BLOCK"},
    {0x26, 5, 5, "CMD_26"},
};
// Linear search by code. Returns nullptr when the table has no row for the code, and callers
// report that as a violation.
template <class T, size_t N>
const T* FindCode(const T (&table)[N], uint8_t code) {
    for (const auto& c : table)
        if (c.code == code) return &c;
    return nullptr;
}

// Fixed lengths of the control commands (0x50 varies).
struct ControlCommand {
    // Lengths cover code, 16-bit length, payload and the two CRC bytes.
    uint8_t code;
    uint16_t frame;
    uint16_t reply;
    const char* name;
};
// 0x50 has zero lengths because it carries a unit frame of any size. HandleControl checks it
// separately: it needs at least 12 bytes, which are 5 header bytes, a 5-byte unit frame and the
// CRC.
constexpr ControlCommand kControlCommands[] = {
    {0x34, 263, 8, "WRITE_FLASH"}, {0x35, 12, 263, "READ_FLASH"},
    {0x37, 5, 9, "GET_CRYSTAL_FREQUENCY"}, {0x38, 9, 8, "SET_CRYSTAL_FREQUENCY"},
    {0x39, 6, 8, "TEST_CRYSTAL_FREQUENCY"}, {0x3A, 6, 7, "GET_UNIT_TYPE"},
    {0x3B, 7, 7, "SET_UNIT_TYPE"}, {0x3E, 6, 8, "SET_POWER_MODE"},
    {0x3F, 5, 6, "GET_POWER_MODE"}, {0x50, 0, 0, "UNIT_PACKET"},
    {0x51, 5, 5, "PING"}, {0x55, 5, 5, "PING_LOADER"},
    {0x66, 5, 5, "RESTART"}, {0x67, 5, 5, "RESUME"},
};

// Area 1 holds two 250-byte chunks (offsets 0 and 250), and area 2 holds 34. Any other area has
// size 0, which makes every flash access to it fail.
size_t FlashRecordSize(uint8_t area) { return area == 1 ? 500 : area == 2 ? 8500 : 0; }

// Stored calibration record: range, code high, code low, value x 1e6 (int32 LE), 4 zeros,
// checksum of bytes 0..10.
std::vector<uint8_t> CalibrationRecord(uint8_t range, uint16_t code, double value) {
    // Example: range 0xC0, code 0x4000, value -50.0 gives r = {C0, 40, 00, then -50000000 as
    // little-endian int32, four zeros, checksum}.
    std::vector<uint8_t> r(13, 0);
    r[0] = range;
    r[1] = code >> 8;
    r[2] = code & 0xFF;
    // Rounding to micro-units before the cast keeps, for instance, 0.0015 exact as 1500 instead of
    // truncating a value like 1499.9999.
    Put32(r, 3, static_cast<uint32_t>(static_cast<int32_t>(std::llround(value * 1e6))));
    Put16(r, 11, SimCheckSum(r.data(), 11));
    return r;
}

}  // namespace

// Example for address 2: serial 0x10000002, param0 0x0102, values 1.252, 2.252 … 12.252. The
// address term keeps units on one device distinguishable in replies.
SimUnitConfig CurrentUnit(uint8_t address) {
    SimUnitConfig u;
    u.address = address;
    u.type = 2;
    u.outputs = 1;
    u.serial = 0x10000000u + address;
    u.param0 = static_cast<uint16_t>(0x0100 + address);
    for (int i = 0; i < 12; ++i) u.values[i] = 1.25f + static_cast<float>(i) + 0.001f * address;
    return u;
}

// Starts from the current unit and changes only type, output count, serial prefix and values, so
// every other field matches CurrentUnit.
SimUnitConfig VoltageUnit(uint8_t address) {
    SimUnitConfig u = CurrentUnit(address);
    u.type = 1;
    u.outputs = 3;
    u.serial = 0x20000000u + address;
    for (int i = 0; i < 12; ++i) u.values[i] = 100.5f + 2.0f * static_cast<float>(i) + 0.001f * address;
    return u;
}

// Type 1 gets ranges of ±100, ±300 and ±600, and every other type gets ±1, ±10 and ±50. UnitState
// uses these only when a config lists no ranges.
std::vector<SimRange> DefaultRanges(uint8_t type) {
    if (type == 1) return {{0xC0, -100, 100}, {0xA0, -300, 300}, {0xB0, -600, 600}};
    return {{0xC0, -1, 1}, {0xA0, -10, 10}, {0xB0, -50, 50}};
}

// Three current units at addresses 0 to 2 and one voltage unit at address 5, all on one device.
SimDeviceConfig DefaultDevice(const std::string& serial) {
    SimDeviceConfig d;
    d.serial = serial;
    d.units = {CurrentUnit(0), CurrentUnit(1), CurrentUnit(2), VoltageUnit(5)};
    return d;
}

// Renders an event as one line, for example "dev0 unit 5 code 1D" followed by its parameter bytes
// as " XX" pairs. Device -1 marks calls made with an unknown handle.
std::string SimEvent::Text() const {
    char buf[96];
    std::string s = "dev" + std::to_string(device) + " ";
    auto hex = [&](const std::vector<uint8_t>& v) {
        std::string h;
        for (uint8_t b : v) {
            std::snprintf(buf, sizeof buf, " %02X", b);
            h += buf;
        }
        return h;
    };
    switch (kind) {
    case Call:
        return s + call + " " + std::to_string(a) + " " + std::to_string(b);
    case Control:
        std::snprintf(buf, sizeof buf, "control %02X", control);
        return s + buf + hex(params);
    case Unit:
        std::snprintf(buf, sizeof buf, "unit %d code %02X", address, unitCode);
        return s + buf + hex(params);
    case Violation:
        return s + "VIOLATION " + call;
    case Note:
        return s + "note " + call;
    }
    return s;
}

// Everything one simulated unit remembers between frames. It is reached only through
// DeviceState::units and only with m_ held.
struct SimCalibrator::UnitState {
    SimUnitConfig cfg;
    bool silent = false;
    // Bit 0x04 is set by SET_MODE 1, 0x08 by PROGRAM_RUN and 0x10 by SET_DDS_DATA. Running() needs
    // all three, so a unit runs only after all of those commands, in any order.
    uint8_t statusBits = 0;
    uint8_t mode = 0;
    // The countdown that GET_STATUS reports at bytes 9 and 10. It decrements once per report
    // unless busyForever is set.
    uint16_t busy = 0;
    bool busyForever = false;
    // Queued values that GET_STATUS returns ahead of statusBits, one per request, until the queue
    // is empty.
    std::deque<uint8_t> scriptedBits;
    bool calibrationEnabled = false;
    int64_t phase[3] = {0, 0, 0};
    uint32_t tuning = 0;
    bool ddsSet = false;
    // Eight areas indexed output + 4 * area, matching WRITE_SAMPLES targets: 0 to 2 hold area 0
    // and 4 to 6 hold area 1.
    std::vector<std::vector<SimSample>> areas = std::vector<std::vector<SimSample>>(8);
    // One 13-byte calibration record per slot, kSlots per output.
    std::vector<std::vector<uint8_t>> slots;
    // The 64 raw bytes of the last WRITE_SAMPLES frame, zero-padded to the 96 that READ_BLOCK
    // returns.
    std::vector<uint8_t> lastBlock = std::vector<uint8_t>(96, 0);
    std::vector<std::pair<uint8_t, uint8_t>> selectAreas;
    std::vector<std::pair<uint8_t, uint16_t>> switchBank;
    std::map<uint8_t, uint8_t> statusOverride;  // unit code -> status byte
    uint8_t steady[3] = {0, 0, 0};              // each output's steady area
    bool fresh[3] = {false, false, false};      // its alternate area got samples since its switch
    bool playing = false;
    bool Running() const { return (statusBits & 0x1C) == 0x1C; }

    // Every area is sized to cfg.samples so WRITE_SAMPLES can store by block without growing it.
    // The output count is raised to at least 1 so a zero-output unit still gets kSlots slots.
    explicit UnitState(const SimUnitConfig& c) : cfg(c) {
        for (auto& a : areas) a.assign(cfg.samples, SimSample{});
        if (cfg.ranges.empty()) cfg.ranges = DefaultRanges(cfg.type);
        // Slots beyond the first three ranges, or beyond the configured ranges, stay all-zero
        // records.
        slots.assign(kSlots * std::max<int>(cfg.outputs, 1), std::vector<uint8_t>(13, 0));
        for (int o = 0; o < cfg.outputs; ++o)
            for (size_t r = 0; r < cfg.ranges.size() && r < 3; ++r)
                for (int p = 0; p < 5; ++p) {
                    // The five points sit at codes 0, 16384, 32768, 49151 and 65535; lround takes
                    // 16383.75 and 32767.5 up and 49151.25 down.
                    uint16_t code = static_cast<uint16_t>(std::lround(65535.0 * p / 4));
                    const SimRange& g = cfg.ranges[r];
                    // The value lies on the straight line from low to high. For range ±100 at code
                    // 16384 this is -100 + 200 * 16384 / 65535, about -50.0.
                    double v = g.low + (g.high - g.low) * code / 65535.0;
                    slots[o * kSlots + r * 5 + p] = CalibrationRecord(g.code, code, v);
                }
    }
};

// Everything one simulated device remembers. Instances are owned by devices_ and deleted in the
// destructor, and they own their UnitState pointers.
struct SimCalibrator::DeviceState {
    SimDeviceConfig cfg;
    bool plugged = true;
    bool blank = false;
    bool loader = false;
    bool dead = false;
    bool strictPower = false;
    bool powered = false;
    bool sync = false;
    uint32_t crystal = 0;
    // Open refuses a second handle while this is above zero.
    int openCount = 0;  // handles open now
    // Reply bytes waiting for Read. Queue appends to it, and Read, Purge with FT_PURGE_RX,
    // ResetDevice, Close and Unplug consume or clear it.
    std::deque<uint8_t> rx;
    // Keyed by address & 0x0F, so a frame to an address above 15 finds no unit.
    std::map<uint8_t, UnitState*> units;
    std::map<uint8_t, uint8_t> extraTypes;  // SET_UNIT_TYPE at an address without a unit
    std::map<uint8_t, std::deque<uint8_t>> scriptedTypes;  // next GET_UNIT_TYPE answers
    std::map<std::pair<uint8_t, uint16_t>, std::vector<uint8_t>> flash;
    // Keyed by control code (0x34 or 0x35) and chunk offset. An empty value means the chunk gets
    // no reply at all; a value is the status WRITE_FLASH reports.
    std::map<std::pair<uint8_t, uint32_t>, std::optional<uint8_t>> flashFailures;
    // Per control code, a status byte that replaces the one the command would report.
    std::map<uint8_t, uint8_t> controlStatus;
    std::optional<FtStatus> openFailure, closeFailure, purgeFailure, readFailure;
    std::optional<uint32_t> shortWrite;
    // The remaining number of replies to drop, truncate or corrupt. Queue decrements each counter
    // as it applies the fault.
    int drop = 0;
    int truncate = 0;
    uint32_t truncateTo = 0;
    int corrupt = 0;
    uint32_t corruptAt = 0;
    ProgramData programmed;
    ~DeviceState() {
        for (auto& u : units) delete u.second;
    }
};

// Copies each config, then builds one UnitState per unit keyed by its low address nibble. The
// programmed EEPROM data starts from the config's strings, so EeRead returns them until EeProgram
// replaces them.
SimCalibrator::SimCalibrator(std::vector<SimDeviceConfig> devices) {
    for (auto& c : devices) {
        auto* d = new DeviceState;
        d->cfg = c;
        d->blank = c.blankEeprom;
        d->loader = c.loaderMode;
        d->crystal = c.crystal;
        for (const auto& u : c.units) d->units[u.address & 0x0F] = new UnitState(u);
        d->programmed.Manufacturer = c.manufacturer;
        d->programmed.Description = c.description;
        d->programmed.SerialNumber = c.serial;
        devices_.push_back(d);
    }
}

SimCalibrator::~SimCalibrator() {
    for (auto* d : devices_) delete d;
}

// Counts every configured device, plugged or not. ListDevices counts only plugged ones.
size_t SimCalibrator::DeviceCount() const { return devices_.size(); }

// at() throws std::out_of_range for an index outside devices_, so every switch and observer fails
// loudly on a bad device number.
SimCalibrator::DeviceState& SimCalibrator::Dev(int device) { return *devices_.at(static_cast<size_t>(device)); }
const SimCalibrator::DeviceState& SimCalibrator::Dev(int device) const {
    return *devices_.at(static_cast<size_t>(device));
}

namespace {

// Estimates an event's memory from its object size plus the capacities of its strings and byte
// vectors. This is what the log budget is charged against.
size_t EventBytes(const SimEvent& e) {
    return sizeof e + e.call.capacity() + e.params.capacity() + e.bytes.capacity();
}

// Keeps the last `n` records of a unit.
template <class T>
void KeepLast(std::vector<T>& records, size_t n) {
    // Example: with n = 3 and five records, the first two are erased and the newest three stay.
    if (records.size() > n) records.erase(records.begin(), records.end() - static_cast<std::ptrdiff_t>(n));
}

}  // namespace

// Violations are copied into violations_ until kViolationsKept are held. That copy is never
// trimmed by the budget, so Violations() still returns them after the log has dropped them.
void SimCalibrator::Event(SimEvent e) {
    if (e.kind == SimEvent::Violation && violations_.size() < kViolationsKept) violations_.push_back(e);
    logBytes_ += EventBytes(e);
    log_.push_back(std::move(e));
    // Drops the oldest events until the estimate fits kLogBudget, but always keeps the event just
    // added. logDropped_ counts how many were lost, for the note that Log() prepends.
    while (logBytes_ > kLogBudget && log_.size() > 1) {
        logBytes_ -= EventBytes(log_.front());
        log_.pop_front();
        ++logDropped_;
    }
}

void SimCalibrator::Violation(int device, const std::string& text) {
    SimEvent e;
    e.kind = SimEvent::Violation;
    e.device = device;
    e.call = text;
    Event(e);
}

// Always writes *status: FT_INVALID_HANDLE for an unknown handle, FT_IO_ERROR for a device that is
// unplugged while its handle is still open, FT_OK otherwise. Callers look up handles_[handle] only
// when the result is non-null, because operator[] would insert an entry for an unknown handle.
SimCalibrator::DeviceState* SimCalibrator::ByHandle(uint32_t handle, FtStatus* status) {
    auto it = handles_.find(handle);
    if (it == handles_.end()) {
        *status = FT_INVALID_HANDLE;
        return nullptr;
    }
    DeviceState& d = Dev(it->second);
    if (!d.plugged) {
        *status = FT_IO_ERROR;
        return nullptr;
    }
    *status = FT_OK;
    return &d;
}

static SimEvent CallEvent(int device, const char* name, uint32_t a = 0, uint32_t b = 0) {
    SimEvent e;
    e.kind = SimEvent::Call;
    e.device = device;
    e.call = name;
    e.a = a;
    e.b = b;
    return e;
}

FtStatus SimCalibrator::ListDevices(uint32_t* count) {
    std::lock_guard<std::mutex> g(m_);
    Event(CallEvent(-1, "ListDevices"));
    // An armed list failure is returned after the call is logged, and *count is left untouched.
    if (listFailure_) return *listFailure_;
    uint32_t n = 0;
    for (auto* d : devices_) n += d->plugged ? 1 : 0;
    *count = n;
    return FT_OK;
}

FtStatus SimCalibrator::Open(uint32_t index, uint32_t* handle) {
    std::lock_guard<std::mutex> g(m_);
    // The index counts only plugged devices. With device 0 unplugged, index 0 opens device 1.
    uint32_t k = 0;
    for (size_t i = 0; i < devices_.size(); ++i) {
        DeviceState& d = *devices_[i];
        if (!d.plugged) continue;
        if (k++ != index) continue;
        Event(CallEvent(static_cast<int>(i), "Open", index));
        // Failures are checked in a fixed order: an armed open failure first, then an existing
        // handle, then a new handle is issued.
        if (d.openFailure) return *d.openFailure;
        if (d.openCount > 0) return FT_DEVICE_NOT_OPENED;
        ++d.openCount;
        // Each handle is one more than the last one issued, so a closed handle's number is not
        // handed out again and later calls with it get FT_INVALID_HANDLE.
        uint32_t id = ++lastHandle_;
        handles_[id] = static_cast<int>(i);
        *handle = id;
        return FT_OK;
    }
    Event(CallEvent(-1, "Open", index));
    return FT_DEVICE_NOT_FOUND;
}

// The handle is released and pending replies are discarded even when the close then reports an
// armed failure or an unplugged device, so the caller can always open again afterwards.
FtStatus SimCalibrator::Close(uint32_t handle) {
    std::lock_guard<std::mutex> g(m_);
    auto it = handles_.find(handle);
    if (it == handles_.end()) {
        Event(CallEvent(-1, "Close", handle));
        return FT_INVALID_HANDLE;
    }
    int i = it->second;
    DeviceState& d = Dev(i);
    handles_.erase(it);
    --d.openCount;
    d.rx.clear();
    Event(CallEvent(i, "Close", handle));
    if (d.closeFailure) return *d.closeFailure;
    return d.plugged ? FT_OK : FT_IO_ERROR;
}

FtStatus SimCalibrator::SetTimeouts(uint32_t handle, uint32_t readMs, uint32_t writeMs) {
    std::lock_guard<std::mutex> g(m_);
    FtStatus s;
    DeviceState* d = ByHandle(handle, &s);
    Event(CallEvent(d ? handles_[handle] : -1, "SetTimeouts", readMs, writeMs));
    return s;
}

FtStatus SimCalibrator::Purge(uint32_t handle, uint32_t mask) {
    std::lock_guard<std::mutex> g(m_);
    FtStatus s;
    DeviceState* d = ByHandle(handle, &s);
    Event(CallEvent(d ? handles_[handle] : -1, "Purge", mask));
    if (!d) return s;
    if (d->purgeFailure) return *d->purgeFailure;
    if (mask & FT_PURGE_RX) d->rx.clear();
    return FT_OK;
}

// The written bytes are logged even for a bad handle. Any reply they cause is queued, not
// returned; the caller reads it with Read.
FtStatus SimCalibrator::Write(uint32_t handle, const void* data, uint32_t count, uint32_t* written) {
    std::unique_lock<std::mutex> g(m_);
    FtStatus s;
    DeviceState* d = ByHandle(handle, &s);
    int dev = d ? handles_[handle] : -1;
    SimEvent e = CallEvent(dev, "Write", count);
    e.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + count);
    Event(e);
    if (!d) return s;
    *written = count;
    // With a short write armed, *written is cut and no frame is parsed, so no reply is queued.
    if (d->shortWrite) {
        *written = std::min(*d->shortWrite, count);
        return FT_OK;  // the device took only part of it, and nothing complete
    }
    bool gateHit = false;
    HandleWrite(dev, static_cast<const uint8_t*>(data), count, &gateHit);
    // When an armed gate matches a frame in this write, the writing thread announces it and waits
    // on gateCv_. The wait releases m_, so the test thread can run WaitGateReached and ReleaseGate
    // in turn; replies are already queued at that point.
    if (gateHit) {
        gate_.reached = true;
        gateCv_.notify_all();
        gateCv_.wait(g, [&] { return gate_.released; });
    }
    // Play reports gathered under m_ are moved out and delivered after unlocking, so a listener
    // may call Playing or other locked methods without deadlocking on the non-recursive mutex.
    std::vector<std::pair<SimUnitPlay, int>> plays;
    plays.swap(pendingPlays_);
    g.unlock();
    DeliverPlays(std::move(plays));
    return FT_OK;
}

// Never waits. It hands over at most count bytes that are already queued, so an empty queue gives
// *received = 0 and FT_OK. An armed read failure leaves the queued bytes in place.
FtStatus SimCalibrator::Read(uint32_t handle, void* data, uint32_t count, uint32_t* received) {
    std::lock_guard<std::mutex> g(m_);
    FtStatus s;
    DeviceState* d = ByHandle(handle, &s);
    *received = 0;
    uint32_t n = 0;
    if (d && !d->readFailure) {
        n = static_cast<uint32_t>(std::min<size_t>(count, d->rx.size()));
        auto* p = static_cast<uint8_t*>(data);
        for (uint32_t i = 0; i < n; ++i) {
            p[i] = d->rx.front();
            d->rx.pop_front();
        }
        *received = n;
    }
    Event(CallEvent(d ? handles_[handle] : -1, "Read", count, n));
    if (!d) return s;
    if (d->readFailure) return *d->readFailure;
    return FT_OK;
}

FtStatus SimCalibrator::ResetDevice(uint32_t handle) {
    std::lock_guard<std::mutex> g(m_);
    FtStatus s;
    DeviceState* d = ByHandle(handle, &s);
    Event(CallEvent(d ? handles_[handle] : -1, "ResetDevice"));
    if (d) d->rx.clear();
    return s;
}

// A blank EEPROM answers FT_EEPROM_NOT_PROGRAMMED. Otherwise each string is cut to one byte less
// than its size constant.
FtStatus SimCalibrator::EeRead(uint32_t handle, ProgramData* data) {
    std::lock_guard<std::mutex> g(m_);
    FtStatus s;
    DeviceState* d = ByHandle(handle, &s);
    Event(CallEvent(d ? handles_[handle] : -1, "EeRead"));
    if (!d) return s;
    if (d->blank) return FT_EEPROM_NOT_PROGRAMMED;
    data->Manufacturer = d->programmed.Manufacturer.substr(0, kManufacturerSize - 1);
    data->Description = d->programmed.Description.substr(0, kDescriptionSize - 1);
    data->SerialNumber = d->programmed.SerialNumber.substr(0, kSerialNumberSize - 1);
    data->VendorId = kVendorId;
    data->ProductId = kProductId;
    return FT_OK;
}

// Stores whatever it is given and marks the EEPROM as programmed, so the next EeRead returns this
// data.
FtStatus SimCalibrator::EeProgram(uint32_t handle, const ProgramData& data) {
    std::lock_guard<std::mutex> g(m_);
    FtStatus s;
    DeviceState* d = ByHandle(handle, &s);
    Event(CallEvent(d ? handles_[handle] : -1, "EeProgram"));
    if (!d) return s;
    d->programmed = data;
    d->blank = false;
    return FT_OK;
}

// Applies armed reply faults in order: drop, then corrupt, then truncate. A dropped reply consumes
// only the drop counter. A corruption whose byte index lies past the reply's end leaves that
// counter unused for a later, longer reply.
void SimCalibrator::Queue(int device, std::vector<uint8_t> reply) {
    DeviceState& d = Dev(device);
    if (d.drop > 0) {
        --d.drop;
        SimEvent n;
        n.kind = SimEvent::Note;
        n.device = device;
        n.call = "reply dropped";
        Event(n);
        return;
    }
    if (d.corrupt > 0 && d.corruptAt < reply.size()) {
        --d.corrupt;
        // Inverts every bit of the chosen byte, so the reply's CRC or checksum no longer matches.
        reply[d.corruptAt] ^= 0xFF;
    }
    if (d.truncate > 0) {
        --d.truncate;
        // Example: TruncateReplies(dev, 3, 1) turns the next 8-byte reply into its first 3 bytes.
        // Replies already no longer than 3 bytes still use up the count.
        if (reply.size() > d.truncateTo) reply.resize(d.truncateTo);
    }
    d.rx.insert(d.rx.end(), reply.begin(), reply.end());
}

void SimCalibrator::HandleWrite(int device, const uint8_t* data, uint32_t count, bool* gateHit) {
    // A write carries one or more complete control frames; each length field says where the
    // next one starts.
    uint32_t pos = 0;
    // Example: a 13-byte write holding a 5-byte and an 8-byte frame reads length 5 at offset 1,
    // handles it, then reads length 8 at offset 6 and stops at 13.
    while (pos < count) {
        uint32_t left = count - pos;
        // A malformed frame ends parsing of the write, but frames before it have already been
        // handled and may have queued replies.
        if (left < 5) {
            Violation(device, "write ends inside a frame (" + std::to_string(left) + " bytes left)");
            return;
        }
        uint16_t len = Le16(data + pos + 1);
        if (len < 5 || len > left) {
            Violation(device, "control frame length " + std::to_string(len) + " with " +
                                  std::to_string(left) + " bytes left");
            return;
        }
        HandleControl(device, data + pos, len, gateHit);
        pos += len;
    }
}

// n is the frame length from HandleWrite, at least 5 and within the write. The checks run in this
// order: CRC, then code, then length. A frame that fails any check gets no reply and no Control
// event, only a violation.
void SimCalibrator::HandleControl(int device, const uint8_t* f, uint32_t n, bool* gateHit) {
    DeviceState& d = Dev(device);
    char name[64];
    std::snprintf(name, sizeof name, "control %02X", f[0]);
    if (SimCrc16(f, n - 2) != Le16(f + n - 2)) {
        Violation(device, std::string(name) + ": bad CRC");
        return;
    }
    const ControlCommand* c = FindCode(kControlCommands, f[0]);
    if (!c) {
        Violation(device, std::string(name) + ": unknown code");
        return;
    }
    if (c->code != 0x50 && n != c->frame) {
        Violation(device, std::string(name) + ": frame of " + std::to_string(n) + " bytes, expected " +
                              std::to_string(c->frame));
        return;
    }
    if (c->code == 0x50 && n < 12) {
        Violation(device, "control 50: frame of " + std::to_string(n) + " bytes holds no unit frame");
        return;
    }
    // The event is logged, and the gate tested, before the dead and loader checks, so frames a
    // device ignores still show up and can still stop the writer.
    SimEvent e;
    e.kind = SimEvent::Control;
    e.device = device;
    e.control = f[0];
    e.params.assign(f + 3, f + n - 2);
    Event(e);

    // In a 0x50 frame the unit frame starts at byte 5, so f[5] is its command code. Bytes 3 and 4
    // are echoed back in the wrapped reply.
    int unitCode = c->code == 0x50 ? f[5] : -1;
    if (gate_.armed && !gate_.reached && gate_.device == device && gate_.control == f[0] &&
        (gate_.unitCode < 0 || gate_.unitCode == unitCode))
        *gateHit = true;

    // A dead control unit and a loader that is asked anything but 0x55 or 0x66 queue nothing. 0x55
    // outside the loader gets no reply either.
    if (d.dead) return;
    if (d.loader && c->code != 0x55 && c->code != 0x66) return;  // the loader answers only these
    if (!d.loader && c->code == 0x55) return;

    std::vector<uint8_t> r;
    // Starts a zeroed reply with the command's code and its total length. The CRC goes into the
    // last two bytes after the switch.
    auto reply = [&](size_t len) {
        r.assign(len, 0);
        r[0] = f[0];
        Put16(r, 1, static_cast<uint16_t>(len));
    };
    // Returns the status armed with SetControlStatus for this code, or def when none is armed.
    auto status = [&](uint8_t def) {
        auto it = d.controlStatus.find(f[0]);
        return it != d.controlStatus.end() ? it->second : def;
    };
    const uint8_t* p = f + 3;  // payload
    switch (c->code) {
    case 0x34: {  // WRITE_FLASH: area, record, offset, count, 250 bytes
        uint8_t area = p[0];
        uint16_t rec = Le16(p + 1);
        uint32_t off = Le32(p + 3);
        uint8_t cnt = p[7];
        reply(8);
        r[3] = area;
        size_t size = FlashRecordSize(area);
        uint8_t st = 0x50;
        // Status 0x52 marks a chunk that is not 250 bytes, not on a 250-byte boundary, or not
        // inside the record. For area 1 only offsets 0 and 250 pass.
        if (size == 0 || cnt != 250 || off % 250 != 0 || uint64_t{off} + 250 > size) st = 0x52;
        auto fail = d.flashFailures.find({0x34, off});
        if (fail != d.flashFailures.end()) {
            // An armed failure with no value sends no reply at all. One with a value replaces the
            // computed status, and a status set with SetControlStatus is applied after it.
            if (!fail->second) return;
            st = *fail->second;
        }
        st = status(st);
        if (st == 0x50) {
            // The record is created zero-filled at its full size the first time any chunk of it is
            // accepted, so unwritten chunks read back as zeros.
            auto& rec_ = d.flash[{area, rec}];
            rec_.resize(size, 0);
            std::memcpy(rec_.data() + off, p + 8, 250);
        }
        r[4] = st;
        r[5] = cnt;
        break;
    }
    case 0x35: {  // READ_FLASH: area, record, offset
        uint8_t area = p[0];
        uint16_t rec = Le16(p + 1);
        uint32_t off = Le32(p + 3);
        size_t size = FlashRecordSize(area);
        // An invalid read gets a note, not a violation, and no reply.
        if (size == 0 || off % 250 != 0 || uint64_t{off} + 250 > size) {
            SimEvent nt;
            nt.kind = SimEvent::Note;
            nt.device = device;
            nt.call = "flash read outside a record";
            Event(nt);
            return;
        }
        if (d.flashFailures.count({0x35, off})) return;
        // 263 bytes = 3 header bytes + 7 echoed request bytes + count byte + 250 data bytes + 2
        // CRC bytes. A record never written reads as zeros.
        reply(263);
        std::memcpy(r.data() + 3, p, 7);
        r[10] = 250;
        auto it = d.flash.find({area, rec});
        if (it != d.flash.end()) std::memcpy(r.data() + 11, it->second.data() + off, 250);
        break;
    }
    case 0x37:
        reply(9);
        Put32(r, 3, d.crystal);
        break;
    case 0x38:
        reply(8);
        r[4] = status(0x50);
        if (r[4] == 0x50) d.crystal = Le32(p);
        break;
    // Echoes the requested flag. With status 0x50 it records whether synchronisation is on.
    case 0x39:
        reply(8);
        r[3] = p[0];
        r[4] = status(0x50);
        if (r[4] == 0x50) d.sync = p[0] != 0;
        break;
    case 0x3A: {
        reply(7);
        uint8_t a = p[0];
        r[3] = a;
        // Reports 255 when the address has neither a unit nor a type set by SET_UNIT_TYPE.
        // Scripted answers override both, one per request.
        r[4] = 255;
        if (a < 16 && d.units.count(a)) r[4] = d.units[a]->cfg.type;
        else if (d.extraTypes.count(a)) r[4] = d.extraTypes[a];
        auto scripted = d.scriptedTypes.find(a);
        if (scripted != d.scriptedTypes.end() && !scripted->second.empty()) {
            r[4] = scripted->second.front();
            scripted->second.pop_front();
        }
        break;
    }
    case 0x3B: {
        reply(7);
        uint8_t a = p[0];
        r[3] = a;
        // Addresses 16 and above, or ones without a unit, keep the type in extraTypes, which
        // GET_UNIT_TYPE reports from then on.
        if (a < 16 && d.units.count(a)) d.units[a]->cfg.type = p[1];
        else d.extraTypes[a] = p[1];
        r[4] = p[1];
        break;
    }
    case 0x3E:
        reply(8);
        r[3] = p[0];
        // Only 0x11 and 0x10 are accepted; 0x11 turns power on. The state changes only if the
        // final status is 0x50, which includes any status armed with SetControlStatus.
        r[4] = status(p[0] == 0x11 || p[0] == 0x10 ? 0x50 : 0x52);
        if (r[4] == 0x50) d.powered = p[0] == 0x11;
        break;
    case 0x3F:
        reply(6);
        r[3] = d.powered ? 0x11 : 0x10;
        break;
    case 0x50: {
        // The unit frame lies between the 5 header bytes and the 2 CRC bytes. When the unit gives
        // no reply, the control frame gets none either.
        auto u = HandleUnit(device, f + 5, n - 7);
        if (!u) return;
        // The wrapped reply is the unit reply plus 5 header bytes and 2 CRC bytes.
        reply(u->size() + 7);
        r[3] = f[3];
        r[4] = f[4];
        std::memcpy(r.data() + 5, u->data(), u->size());
        break;
    }
    case 0x66:
        reply(5);
        // Leaving the loader makes every other control command answer again.
        d.loader = false;
        break;
    default:  // 0x51, 0x55, 0x67
        reply(5);
        break;
    }
    Put16(r, r.size() - 2, SimCrc16(r.data(), r.size() - 2));
    Queue(device, std::move(r));
}

// Checks run in this order: length byte, then checksum, then code, then table length. Each failure
// is a violation and gives no reply. An accepted frame is logged before the address lookup, so
// frames to absent or silent units still appear in the log.
std::optional<std::vector<uint8_t>> SimCalibrator::HandleUnit(int device, const uint8_t* u, uint32_t n) {
    DeviceState& d = Dev(device);
    char name[64];
    std::snprintf(name, sizeof name, "unit code %02X", u[0]);
    if (u[1] != n) {
        Violation(device, std::string(name) + ": length byte " + std::to_string(u[1]) + " in a frame of " +
                              std::to_string(n) + " bytes");
        return std::nullopt;
    }
    if (SimCheckSum(u, n - 2) != Le16(u + n - 2)) {
        Violation(device, std::string(name) + ": bad checksum");
        return std::nullopt;
    }
    const UnitCommand* c = FindCode(kUnitCommands, u[0]);
    if (!c) {
        Violation(device, std::string(name) + ": unknown code");
        return std::nullopt;
    }
    if (n != c->frame) {
        Violation(device, std::string(name) + ": frame of " + std::to_string(n) + " bytes, expected " +
                              std::to_string(c->frame));
        return std::nullopt;
    }
    uint8_t addr = u[2];
    SimEvent e;
    e.kind = SimEvent::Unit;
    e.device = device;
    e.control = 0x50;
    e.address = addr;
    e.unitCode = u[0];
    e.params.assign(u + 3, u + n - 2);
    Event(e);

    auto it = d.units.find(addr);
    if (addr > 15 || it == d.units.end()) return std::nullopt;  // nobody at that address
    UnitState& s = *it->second;
    // A silent unit, or any unit while strict power is on and power is off, takes the frame's
    // effects but gives no reply; only the logging above happens.
    if (s.silent || (d.strictPower && !d.powered)) return std::nullopt;
    const uint8_t* p = u + 3;

    if (c->code == 0x07) {  // sample frames are taken silently; the batch's read-block answers
        uint8_t target = p[0], block = p[1];
        // Target bits 0 and 1 name the output and bit 2 names the area, so targets 0 to 2 and 4 to
        // 6 are valid. Each block holds 16 samples of 4 bytes (range, code high, code low, zero
        // pad), which is why the frame is 71 bytes.
        bool ok = (target <= 2 || (target >= 4 && target <= 6)) && (target & 3) < s.cfg.outputs &&
                  static_cast<size_t>(block) * 16 + 16 <= s.cfg.samples;
        for (int i = 0; i < 16 && ok; ++i) ok = p[2 + 4 * i + 3] == 0;
        if (!ok) {
            Violation(device, "WRITE_SAMPLES: target " + std::to_string(target) + " block " +
                                  std::to_string(block) + " or a pad byte out of place");
            return std::nullopt;
        }
        // While the unit runs, area bit 0 names the area beside the one that plays.
        const int o = target & 3;
        uint8_t area = static_cast<uint8_t>(target >> 2);
        // Example: with steady[0] = 1 while running, target 0 writes area 0 (the one beside it)
        // and target 4 writes area 1 (the steady one). When not running, the target's own area bit
        // is used as it stands.
        if (s.Running()) area = area == 0 ? static_cast<uint8_t>(1 - s.steady[o]) : s.steady[o];
        // Marks the output's alternate area as loaded, so a later SWITCH_BANK with zero periods
        // swaps to it.
        if (area != s.steady[o]) s.fresh[o] = true;
        for (int i = 0; i < 16; ++i) {
            const uint8_t* q = p + 2 + 4 * i;
            s.areas[o + 4 * area][block * 16 + i] = SimSample{q[0], static_cast<uint16_t>((q[1] << 8) | q[2])};
        }
        s.lastBlock.assign(p + 2, p + 66);
        s.lastBlock.resize(96, 0);
        return std::nullopt;
    }

    // Bytes 0 and 1 carry the code and the reply length from the table. The checksum is added
    // after the switch.
    std::vector<uint8_t> r(c->reply, 0);
    r[0] = c->code;
    r[1] = c->reply;
    uint8_t st = 0x50;
    // The listed commands return data at byte 2 and up. Every other command reports a status byte
    // at byte 2.
    const bool statusReply = c->code != 0x00 && c->code != 0x0D && c->code != 0x1D && c->code != 0x1C &&
                             c->code != 0x25 && c->code != 0x11 && c->code != 0x17;
    auto ov = s.statusOverride.find(c->code);
    // A unit that answers a command with a status other than 0x50 has refused it and carried
    // nothing of it out, as the control unit does.
    const bool refused = statusReply && ov != s.statusOverride.end() && ov->second != 0x50;
    // A refused command skips every effect below, yet the reply is still built and sent with the
    // override status.
    if (!refused) {
        switch (c->code) {
        case 0x00:  // GET_STATE
            r[2] = s.cfg.state;
            r[3] = 0x03;
            r[4] = 0x04;
            Put16(r, 5, 0x0605);
            Put16(r, 7, 0x0807);
            Put32(r, 9, 0x0C0B0A09);
            Put32(r, 13, s.cfg.reply13);
            break;
        case 0x04:
            r[3] = s.cfg.programValid;
            r[4] = 0x04;
            r[5] = 0x05;
            break;
        case 0x09:
            // Leaving the program clears bit 0x08, so Running() turns false until the next
            // PROGRAM_RUN.
            s.cfg.state = 1;
            s.statusBits &= static_cast<uint8_t>(~0x08);
            break;
        case 0x0D:  // GET_INFO
            r[2] = s.cfg.infoFormat;
            r[3] = 0x03;
            r[4] = s.cfg.outputs;
            r[5] = s.cfg.param6;
            r[6] = s.cfg.banks;
            r[7] = 0x07;
            // Copies the twelve floats of the config in their in-memory byte order.
            std::memcpy(r.data() + 8, s.cfg.values, 48);
            Put16(r, 56, s.cfg.samples);
            r[58] = 0x3A;
            break;
        case 0x1D: {  // GET_STATUS
            uint8_t bits = s.statusBits;
            // A scripted value takes the place of the real bits for one report, and the real bits
            // are left unchanged.
            if (!s.scriptedBits.empty()) {
                bits = s.scriptedBits.front();
                s.scriptedBits.pop_front();
            }
            r[2] = bits;
            r[3] = 0x03;
            r[4] = 0x04;
            Put32(r, 5, 0x08070605);
            Put16(r, 9, s.busy);
            // Example: SetBusyCount(dev, 5, 3, false) makes successive reports show 3, 2, 1, then
            // 0 from then on.
            if (s.busy > 0 && !s.busyForever) --s.busy;
            Put16(r, 11, 0x0C0B);
            r[13] = 0x0D;
            Put16(r, 14, s.cfg.param0);
            Put16(r, 16, 0x1110);
            // The serial is the one field here sent big-endian.
            r[18] = s.cfg.serial >> 24;
            r[19] = (s.cfg.serial >> 16) & 0xFF;
            r[20] = (s.cfg.serial >> 8) & 0xFF;
            r[21] = s.cfg.serial & 0xFF;
            Put32(r, 22, 0x19181716);
            r[26] = 0x1A;
            r[27] = 0x1B;
            r[28] = 0x1C;
            Put16(r, 29, 0x1E1D);
            Put16(r, 31, 0x201F);
            break;
        }
        case 0x18:
            // Records the request and keeps only the newest kUnitRecordsKept entries, so a long
            // run keeps the log bounded.
            s.selectAreas.push_back({p[0], p[1]});
            KeepLast(s.selectAreas, SimUnitView::kUnitRecordsKept);
            break;
        case 0x1A:
            s.cfg.state = 0;
            // Sets the program bit, one of the three that Running() needs.
            s.statusBits |= 0x08;
            break;
        case 0x1B: {  // WRITE_CALIBRATION_POINT: slot, 13-byte record
            uint8_t slot = p[0];
            const uint8_t* rec = p + 1;
            // Refusals are checked in this order: slot out of range (0x53), bad record checksum
            // (0x54), calibration not enabled by CALIBRATION_ENABLE (0x55). Only a record that
            // passes all three is stored.
            if (slot >= s.slots.size()) st = 0x53;
            else if (SimCheckSum(rec, 11) != Le16(rec + 11)) st = 0x54;
            else if (!s.calibrationEnabled) st = 0x55;
            else s.slots[slot].assign(rec, rec + 13);
            break;
        }
        case 0x1C: {
            uint8_t slot = p[0];
            // A slot out of range leaves the data bytes zero, and the command sends no status
            // byte.
            if (slot < s.slots.size()) std::memcpy(r.data() + 2, s.slots[slot].data(), 13);
            break;
        }
        case 0x1F:  // SET_DDS_DATA: three 5-byte phase words, 3-byte tuning word
            for (int i = 0; i < 3; ++i) {
                uint64_t w = 0;
                // Each 5-byte phase word is little-endian.
                for (int k = 4; k >= 0; --k) w = (w << 8) | p[5 * i + k];
                // Example: five 0xFF bytes give 0xFFFFFFFFFF, which becomes -1.
                if (w & (1ull << 39)) w |= ~((1ull << 40) - 1);  // sign of the 40-bit word
                s.phase[i] = static_cast<int64_t>(w);
            }
            s.tuning = p[15] | (p[16] << 8) | (p[17] << 16);
            s.ddsSet = true;
            s.statusBits |= 0x10;
            s.playing = true;
            // Starts the play and queues a report of it. PlayOf takes its snapshot now, under m_,
            // and Write delivers it once the lock is released.
            pendingPlays_.push_back({PlayOf(device, addr), 0});
            break;
        case 0x20:
            s.mode = p[0];
            // Every mode change returns each output to area 0 and forgets loaded alternates. A
            // unit that was playing stops and reports the stop.
            for (int o = 0; o < 3; ++o) {
                s.steady[o] = 0;
                s.fresh[o] = false;
            }
            if (s.playing) {
                s.playing = false;
                pendingPlays_.push_back({PlayOf(device, addr), 0});
            }
            // Mode 1 sets 0x04 but clears 0x10, so SET_DDS_DATA must follow before Running() holds
            // again. Mode 0 clears both bits, and other modes leave the bits as they are.
            if (p[0] == 1) {
                s.statusBits |= 0x04;
                s.statusBits &= static_cast<uint8_t>(~0x10);
            } else if (p[0] == 0) {
                s.statusBits &= static_cast<uint8_t>(~(0x04 | 0x10));
            }
            break;
        case 0x21: {
            const uint16_t periods = Le16(p + 1);
            s.switchBank.push_back({p[0], periods});
            KeepLast(s.switchBank, SimUnitView::kUnitRecordsKept);
            // Zero periods make a lasting switch: each output whose alternate area got samples
            // swaps areas, and a playing unit reports the new state. Outputs with nothing new keep
            // their area.
            if (periods == 0) {
                for (int o = 0; o < 3; ++o) {
                    if (s.fresh[o]) s.steady[o] = static_cast<uint8_t>(1 - s.steady[o]);
                    s.fresh[o] = false;
                }
                if (s.playing) pendingPlays_.push_back({PlayOf(device, addr), 0});
            } else {
                // A nonzero count reports a dip of that many periods, which the listener gets
                // through OnDip. The steady areas stay as they were.
                pendingPlays_.push_back({PlayOf(device, addr), periods});
                for (bool& f : s.fresh) f = false;  // what a dip played is not a new bank
            }
            break;
        }
        case 0x24:
            s.calibrationEnabled = true;
            break;
        case 0x25:
            // Returns the last sample block as written, zero-padded, in the 100-byte reply.
            std::memcpy(r.data() + 2, s.lastBlock.data(), 96);
            break;
        case 0x19:
            Put32(r, 3, 0x19191919);
            break;
        case 0x11:
            for (size_t i = 2; i < 33; ++i) r[i] = static_cast<uint8_t>(i);
            break;
        case 0x17:
            for (size_t i = 2; i < 12; ++i) r[i] = static_cast<uint8_t>(0x70 + i);
            break;
        default:
            break;
        }
    }
    // An override replaces byte 2 for every command. For commands that return data it is not a
    // refusal and the data stays.
    if (ov != s.statusOverride.end()) st = ov->second;
    if (statusReply || ov != s.statusOverride.end()) r[2] = st;
    Put16(r, r.size() - 2, SimCheckSum(r.data(), r.size() - 2));
    return r;
}

// ---- Switches ----------------------------------------------------------------------------

#define SIM_LOCKED std::lock_guard<std::mutex> lock_(m_)

// Open handles survive the unplug but then get FT_IO_ERROR. Pending replies are lost. The listener
// is called after m_ is released.
void SimCalibrator::Unplug(int device) {
    {
        SIM_LOCKED;
        Dev(device).plugged = false;
        Dev(device).rx.clear();
    }
    NotifyDeviceChange();
}
void SimCalibrator::Plug(int device) {
    {
        SIM_LOCKED;
        Dev(device).plugged = true;
    }
    NotifyDeviceChange();
}
void SimCalibrator::SetDeviceChangeListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> l(listenerLock_);
    deviceChangeListener_ = std::move(listener);
}
// The listener is copied under listenerLock_ and called with no lock held, so it may call back
// into the simulator or replace itself.
void SimCalibrator::NotifyDeviceChange() {
    std::function<void()> listener;
    {
        std::lock_guard<std::mutex> l(listenerLock_);
        listener = deviceChangeListener_;
    }
    if (listener) listener();
}
// Each fault switch takes an empty optional to clear the fault again.
void SimCalibrator::FailListDevices(std::optional<FtStatus> s) { SIM_LOCKED; listFailure_ = s; }
void SimCalibrator::FailOpen(int device, std::optional<FtStatus> s) { SIM_LOCKED; Dev(device).openFailure = s; }
void SimCalibrator::FailClose(int device, std::optional<FtStatus> s) { SIM_LOCKED; Dev(device).closeFailure = s; }
void SimCalibrator::FailPurge(int device, std::optional<FtStatus> s) { SIM_LOCKED; Dev(device).purgeFailure = s; }
void SimCalibrator::FailRead(int device, std::optional<FtStatus> s) { SIM_LOCKED; Dev(device).readFailure = s; }
void SimCalibrator::ShortWrite(int device, std::optional<uint32_t> w) { SIM_LOCKED; Dev(device).shortWrite = w; }
// The count applies to the next replies that Queue handles, whatever command caused them.
void SimCalibrator::DropReplies(int device, int count) { SIM_LOCKED; Dev(device).drop = count; }
void SimCalibrator::TruncateReplies(int device, uint32_t length, int count) {
    SIM_LOCKED;
    Dev(device).truncateTo = length;
    Dev(device).truncate = count;
}
void SimCalibrator::CorruptReplies(int device, uint32_t byteIndex, int count) {
    SIM_LOCKED;
    Dev(device).corruptAt = byteIndex;
    Dev(device).corrupt = count;
}
void SimCalibrator::SetControlStatus(int device, uint8_t code, std::optional<uint8_t> status) {
    SIM_LOCKED;
    if (status) Dev(device).controlStatus[code] = *status;
    else Dev(device).controlStatus.erase(code);
}
void SimCalibrator::SetUnitStatus(int device, uint8_t address, uint8_t code, std::optional<uint8_t> status) {
    SIM_LOCKED;
    // at() throws std::out_of_range when the address has no unit.
    auto& m = Dev(device).units.at(address)->statusOverride;
    if (status) m[code] = *status;
    else m.erase(code);
}
// An empty status makes that chunk go unanswered. A value becomes the chunk's WRITE_FLASH status.
// Writing here replaces any earlier entry for the same code and offset.
void SimCalibrator::FailFlashChunk(int device, uint8_t code, uint32_t offset, std::optional<uint8_t> status) {
    SIM_LOCKED;
    Dev(device).flashFailures[{code, offset}] = status;
}
void SimCalibrator::SetLoaderMode(int device, bool loader) { SIM_LOCKED; Dev(device).loader = loader; }
void SimCalibrator::SetControlUnitDead(int device, bool dead) { SIM_LOCKED; Dev(device).dead = dead; }
void SimCalibrator::SetStrictPower(int device, bool strict) { SIM_LOCKED; Dev(device).strictPower = strict; }
void SimCalibrator::SetUnitSilent(int device, uint8_t address, bool silent) {
    SIM_LOCKED;
    Dev(device).units.at(address)->silent = silent;
}
void SimCalibrator::SetBusyCount(int device, uint8_t address, uint16_t start, bool forever) {
    SIM_LOCKED;
    auto* u = Dev(device).units.at(address);
    u->busy = start;
    u->busyForever = forever;
}
void SimCalibrator::ScriptStatusBits(int device, uint8_t address, std::vector<uint8_t> seq) {
    SIM_LOCKED;
    auto* u = Dev(device).units.at(address);
    u->scriptedBits.assign(seq.begin(), seq.end());
}
void SimCalibrator::ScriptUnitTypes(int device, uint8_t address, std::vector<uint8_t> seq) {
    SIM_LOCKED;
    Dev(device).scriptedTypes[address].assign(seq.begin(), seq.end());
}
void SimCalibrator::SetUnitState(int device, uint8_t address, uint8_t state) {
    SIM_LOCKED;
    Dev(device).units.at(address)->cfg.state = state;
}
void SimCalibrator::SetEepromBlank(int device, bool blank) { SIM_LOCKED; Dev(device).blank = blank; }
void SimCalibrator::SetCrystal(int device, uint32_t hz) { SIM_LOCKED; Dev(device).crystal = hz; }

// Resets the whole gate, so a gate that was reached or released earlier can be armed again.
// unitCode -1 matches any unit code, and the unit code is checked only for 0x50 frames.
void SimCalibrator::ArmGate(int device, uint8_t control, int unitCode) {
    SIM_LOCKED;
    gate_ = Gate{};
    gate_.armed = true;
    gate_.device = device;
    gate_.control = control;
    gate_.unitCode = unitCode;
}
// Blocks the calling thread until a Write hits the armed gate. It must be called between ArmGate
// and ReleaseGate, or the writer stays blocked.
void SimCalibrator::WaitGateReached() {
    std::unique_lock<std::mutex> g(m_);
    gateCv_.wait(g, [&] { return gate_.reached; });
}
// Lets the blocked writer go on and disarms the gate, so later matching frames pass without
// stopping.
void SimCalibrator::ReleaseGate() {
    SIM_LOCKED;
    gate_.released = true;
    gate_.armed = false;
    gateCv_.notify_all();
}

// ---- Observers ---------------------------------------------------------------------------

std::vector<SimEvent> SimCalibrator::Log() const {
    SIM_LOCKED;
    std::vector<SimEvent> out;
    out.reserve(log_.size() + 1);
    // When events were dropped, the copy starts with a note giving how many, so a reader knows the
    // log is not complete.
    if (logDropped_) {
        SimEvent cut;
        cut.kind = SimEvent::Note;
        cut.call = "log cut: " + std::to_string(logDropped_) + " earlier events dropped";
        out.push_back(std::move(cut));
    }
    out.insert(out.end(), log_.begin(), log_.end());
    return out;
}
std::vector<SimEvent> SimCalibrator::Violations() const { SIM_LOCKED; return violations_; }
// Clears the kept violations as well as the log, and resets the drop count.
void SimCalibrator::ClearLog() {
    SIM_LOCKED;
    log_.clear();
    logBytes_ = 0;
    logDropped_ = 0;
    violations_.clear();
}
uint64_t SimCalibrator::LogDropped() const { SIM_LOCKED; return logDropped_; }
bool SimCalibrator::Powered(int device) const { SIM_LOCKED; return Dev(device).powered; }
bool SimCalibrator::Synchronised(int device) const { SIM_LOCKED; return Dev(device).sync; }
bool SimCalibrator::InLoader(int device) const { SIM_LOCKED; return Dev(device).loader; }
uint32_t SimCalibrator::Crystal(int device) const { SIM_LOCKED; return Dev(device).crystal; }
int SimCalibrator::OpenCount(int device) const { SIM_LOCKED; return Dev(device).openCount; }
ProgramData SimCalibrator::LastProgrammed(int device) const { SIM_LOCKED; return Dev(device).programmed; }

std::vector<uint8_t> SimCalibrator::Flash(int device, uint8_t area, uint16_t record) const {
    SIM_LOCKED;
    const auto& f = Dev(device).flash;
    auto it = f.find({area, record});
    // An unwritten record reads as zeros of its full size; an unknown area yields an empty vector.
    if (it == f.end()) return std::vector<uint8_t>(FlashRecordSize(area), 0);
    return it->second;
}

SimUnitView SimCalibrator::Unit(int device, uint8_t address) const {
    SIM_LOCKED;
    SimUnitView v;
    const auto& units = Dev(device).units;
    auto it = units.find(address);
    // For an address without a unit, the view comes back as default-constructed and no fields are
    // filled in.
    if (it == units.end()) return v;
    const UnitState& s = *it->second;
    v.present = true;
    v.type = s.cfg.type;
    v.outputs = s.cfg.outputs;
    v.state = s.cfg.state;
    v.statusBits = s.statusBits;
    v.mode = s.mode;
    for (int i = 0; i < 3; ++i) v.phaseWords[i] = s.phase[i];
    v.tuningWord = s.tuning;
    v.ddsSet = s.ddsSet;
    v.calibrationEnabled = s.calibrationEnabled;
    v.selectAreas = s.selectAreas;
    v.switchBank = s.switchBank;
    return v;
}

std::vector<SimSample> SimCalibrator::Area(int device, uint8_t address, uint8_t target) const {
    SIM_LOCKED;
    // Both lookups throw std::out_of_range for an absent address or a target outside 0 to 7.
    return Dev(device).units.at(address)->areas.at(target);
}

std::vector<uint8_t> SimCalibrator::CalibrationSlot(int device, uint8_t address, uint8_t slot) const {
    SIM_LOCKED;
    return Dev(device).units.at(address)->slots.at(slot);
}

// Converts each stored sample to a value by piecewise-linear interpolation over the five points of
// the range whose code matches the sample's range byte. A sample whose range matches no slot, or
// fewer than two points, yields NaN.
std::vector<double> SimCalibrator::AreaValues(int device, uint8_t address, uint8_t target) const {
    SIM_LOCKED;
    const UnitState& s = *Dev(device).units.at(address);
    const int output = target & 3;
    std::vector<double> out;
    for (const SimSample& x : s.areas.at(target)) {
        double v = std::numeric_limits<double>::quiet_NaN();
        for (int r = 0; r < 3; ++r) {
            // The five points of range r, by code.
            std::vector<std::pair<double, double>> pts;
            for (int p = 0; p < 5; ++p) {
                const auto& rec = s.slots.at(output * kSlots + r * 5 + p);
                if (rec[0] != x.range) continue;
                int32_t micro = static_cast<int32_t>(Le32(rec.data() + 3));
                pts.push_back({static_cast<double>((rec[1] << 8) | rec[2]), micro * 1e-6});
            }
            if (pts.size() < 2) continue;
            std::sort(pts.begin(), pts.end());
            size_t k = 1;
            while (k + 1 < pts.size() && x.code > pts[k].first) ++k;
            const auto& a = pts[k - 1];
            const auto& b = pts[k];
            // Example: points (0, -100) and (16384, about -50), sample code 8192 gives about -75.
            // Equal codes return the lower point's value so there is no division by zero.
            v = b.first == a.first ? a.second : a.second + (b.second - a.second) * (x.code - a.first) / (b.first - a.first);
            break;
        }
        out.push_back(v);
    }
    return out;
}

double SimCalibrator::Frequency(int device, uint8_t address) const {
    SIM_LOCKED;
    const auto& d = Dev(device);
    // The tuning word scaled by the crystal over 2^37. Example: tuning 1024 with a 134217728 Hz
    // crystal gives 1 Hz.
    return d.units.at(address)->tuning * static_cast<double>(d.crystal) / 137438953472.0;
}

// Called with m_ held. Unlike AreaValues it uses only each range's first and fifth points, so it
// maps codes through one straight line.
SimAreaSignal SimCalibrator::Decode(const UnitState& s, uint8_t memory) const {
    SimAreaSignal a;
    const int output = memory & 3;
    // Example: 100 samples decode only the first 96, matching what whole 16-sample blocks can
    // fill.
    const size_t sent = s.cfg.samples / 16 * 16;  // the driver sends whole blocks only
    const std::vector<SimSample>& area = s.areas.at(memory);
    double sum = 0;
    size_t finite = 0;
    for (size_t i = 0; i < sent && i < area.size(); ++i) {
        const SimSample& x = area[i];
        double v = std::numeric_limits<double>::quiet_NaN();
        for (int r = 0; r < 3; ++r) {
            // The line through the range's points of the lowest and the highest code.
            const auto& lo = s.slots.at(output * kSlots + r * 5);
            const auto& hi = s.slots.at(output * kSlots + r * 5 + 4);
            if (lo[0] != x.range) continue;
            const double c1 = (lo[1] << 8) | lo[2], c5 = (hi[1] << 8) | hi[2];
            const double v1 = static_cast<int32_t>(Le32(lo.data() + 3)) * 1e-6;
            const double v5 = static_cast<int32_t>(Le32(hi.data() + 3)) * 1e-6;
            v = c5 == c1 ? v1 : v1 + (v5 - v1) * (x.code - c1) / (c5 - c1);
            break;
        }
        a.values.push_back(v);
        if (std::isfinite(v)) {
            sum += v * v;
            a.peak = std::max(a.peak, std::fabs(v));
            ++finite;
        }
    }
    // Complete means every decoded sample had a matching range and there was at least one. RMS and
    // peak cover only the finite values.
    a.complete = finite == a.values.size() && finite > 0;
    a.rms = finite ? std::sqrt(sum / static_cast<double>(finite)) : 0.0;
    return a;
}

// Needs m_ held by its caller, which is Playing or HandleUnit. An absent address returns a default
// play with none of its fields filled in.
SimUnitPlay SimCalibrator::PlayOf(int device, uint8_t address) const {
    SimUnitPlay play;
    const DeviceState& d = Dev(device);
    auto it = d.units.find(address);
    if (it == d.units.end()) return play;
    const UnitState& s = *it->second;
    play.device = device;
    play.address = address;
    play.type = s.cfg.type;
    play.outputs = s.cfg.outputs;
    play.running = s.playing;
    play.frequency = s.tuning * static_cast<double>(d.crystal) / 137438953472.0;
    for (int o = 0; o < 3 && o < s.cfg.outputs; ++o) {
        // A phase word counts 2^35 per full turn, so 2^33 gives 90 degrees.
        play.phase[o] = s.phase[o] * 360.0 / 34359738368.0;
        // Each output reports both areas, the steady one and the other, as they are at this
        // moment.
        play.steady[o] = Decode(s, static_cast<uint8_t>(o + 4 * s.steady[o]));
        play.alternate[o] = Decode(s, static_cast<uint8_t>(o + 4 * (1 - s.steady[o])));
    }
    return play;
}

SimUnitPlay SimCalibrator::Playing(int device, uint8_t address) const {
    SIM_LOCKED;
    return PlayOf(device, address);
}

void SimCalibrator::SetPlayListener(std::shared_ptr<SimPlayListener> listener) {
    std::lock_guard<std::mutex> l(listenerLock_);
    playListener_ = std::move(listener);
}

// Called without m_ held. Each entry with zero periods becomes OnPlay, and any other count becomes
// OnDip with that many periods. Plays are dropped when no listener is set.
void SimCalibrator::DeliverPlays(std::vector<std::pair<SimUnitPlay, int>> plays) {
    if (plays.empty()) return;
    std::shared_ptr<SimPlayListener> listener;
    {
        std::lock_guard<std::mutex> l(listenerLock_);
        listener = playListener_;
    }
    if (!listener) return;
    for (auto& [play, periods] : plays) {
        if (periods == 0) {
            listener->OnPlay(play);
        } else {
            SimDip dip;
            dip.periods = static_cast<uint16_t>(periods);
            dip.play = std::move(play);
            listener->OnDip(dip);
        }
    }
}

double SimCalibrator::PhaseDegrees(int device, uint8_t address, int output) const {
    SIM_LOCKED;
    // Uses the same 2^35-per-turn conversion as PlayOf.
    return Dev(device).units.at(address)->phase[output] * 360.0 / 34359738368.0;
}

}  // namespace sim
