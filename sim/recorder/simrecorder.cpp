/*
 * Simulates the recorder's serial protocol and its minute store against a scaled clock. Receive
 * gathers bytes into requests that start with a command word. Answer builds each reply from the
 * configuration, recorder state and faults, and ApplyReplyFault may distort it. Replies are
 * written and log entries delivered only after the mutex is released. Each locked entry point that
 * reads or changes time-dependent state calls CatchUp first. CatchUp closes every elapsed minute
 * into records_ while recording and moves finished running events into the current minute's
 * events_.
 */
#include "sim/recorder/simrecorder.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>

namespace simrec {
namespace {

constexpr int64_t kMinuteMs = 60000;
constexpr int64_t kDayMs = 86400000;
constexpr size_t kRecordSize = 254;
constexpr size_t kEventSlots = 16;
// Records are keyed day * 1440 + minute; indices of 8 * 1440 and above are never stored.
constexpr uint32_t kStoredDays = 8;  // "rpnt" addresses days 0..7

struct Word {
    const char* Text;
    size_t Payload;
};
// Payload is the number of bytes that follow the word. No word is a prefix of another, so a
// leading match is unambiguous.
constexpr Word kWords[] = {
    {"find", 0}, {"stop", 0}, {"lcnfg", 10}, {"rtest", 0}, {"clear", 0},
    {"work", 0}, {"rinfo", 0}, {"ltime", 3}, {"rtime", 0}, {"rpnt", 3},
};

// The word the buffer starts with, if it starts with a whole one.
const Word* LeadingWord(const std::vector<uint8_t>& b) {
    for (const Word& w : kWords) {
        std::string_view t(w.Text);
        if (b.size() >= t.size() && std::equal(t.begin(), t.end(), b.begin())) return &w;
    }
    return nullptr;
}

// True when the buffer can still grow into a request.
bool CanBeRequest(const std::vector<uint8_t>& b) {
    // Once the word is complete, the buffer may grow to the word plus its payload, for example up
    // to 7 bytes for "rpnt".
    if (const Word* w = LeadingWord(b)) return b.size() <= std::string_view(w->Text).size() + w->Payload;
    for (const Word& w : kWords) {
        std::string_view t(w.Text);
        // A partial word is kept as long as some word starts with it; "rt" may still become
        // "rtest" or "rtime".
        if (b.size() < t.size() && std::equal(b.begin(), b.end(), t.begin())) return true;
    }
    return false;
}

void PutU16(std::vector<uint8_t>& b, size_t offset, uint32_t v) {
    // Larger values saturate at 0xFFFF instead of wrapping.
    if (v > 0xFFFF) v = 0xFFFF;
    b[offset] = static_cast<uint8_t>(v >> 8);
    b[offset + 1] = static_cast<uint8_t>(v & 0xFF);
}

void PutU24(std::vector<uint8_t>& b, size_t offset, uint32_t v) {
    b[offset] = static_cast<uint8_t>((v >> 16) & 0xFF);
    b[offset + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
    b[offset + 2] = static_cast<uint8_t>(v & 0xFF);
}

// Only the last two decimal digits are kept: 2024 becomes 0x24.
uint8_t Bcd(int v) { return static_cast<uint8_t>(((v / 10) % 10) << 4 | (v % 10)); }

// Strict packed BCD: both nibbles 0..9.
std::optional<int> FromBcdStrict(uint8_t b) {
    // 0x59 gives 59, and 0x5A gives nullopt.
    if ((b >> 4) > 9 || (b & 0x0F) > 9) return std::nullopt;
    return (b >> 4) * 10 + (b & 0x0F);
}

// dd mm yy hh mi ss
void PutDateTime(std::vector<uint8_t>& b, size_t offset, int64_t epochMs) {
    platform::WallTime w = platform::EpochMsToWall(epochMs);
    b[offset] = Bcd(w.Day);
    b[offset + 1] = Bcd(w.Month);
    b[offset + 2] = Bcd(w.Year % 100);
    b[offset + 3] = Bcd(w.Hour);
    b[offset + 4] = Bcd(w.Minute);
    b[offset + 5] = Bcd(w.Second);
}

// Rounds toward negative infinity for a positive divisor: FloorDiv(-1, 60000) is -1, where plain
// division gives 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Rounds to whole units and clamps to 0..65535, with NaN and negative values giving 0; 230.004 V
// at 0.01 gives 23000.
uint32_t Scaled(double value, double unit) {
    double v = std::round(value / unit);
    if (!(v > 0)) return 0;
    return v > 65535.0 ? 65535u : static_cast<uint32_t>(v);
}

// An angle in degrees brought into 0..360.
double Wrap360(double deg) {
    double r = std::fmod(deg, 360.0);
    if (r < 0) r += 360.0;
    // Angles that would round to 360.00 at a 0.01 scale become 0, for example 359.996.
    return r >= 359.995 ? 0.0 : r;
}

std::complex<double> Phasor(const SimOutput& o) { return std::polar(o.Amplitude, o.PhaseAngle * M_PI / 180.0); }

std::string Hex(const std::vector<uint8_t>& b) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < b.size(); ++i) {
        // Four bytes hold " XX" and the terminator.
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
        s += buf;
    }
    return s;
}

}  // namespace

// CRC-16/XMODEM: polynomial 0x1021, initial value 0, most significant bit first, no final XOR.
uint16_t Crc16Xmodem(const uint8_t* data, size_t size) {
    uint16_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= static_cast<uint16_t>(data[i]) << 8;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}

SimSignal SimSignal::Balanced(double volts, double amperes, double hertz) {
    SimSignal s;
    // 240 degrees for B and 120 for C put B 120 degrees behind A.
    const double angles[3] = {0.0, 240.0, 120.0};
    for (int p = 0; p < 3; ++p) {
        s.Outputs[Ia + p] = SimOutput{hertz, angles[p], amperes, amperes, 0.0};
        s.Outputs[Ua + p] = SimOutput{hertz, angles[p], volts, volts, 0.0};
    }
    return s;
}

std::string LogEntry::Text() const {
    char tick[32];
    std::snprintf(tick, sizeof tick, "%llu ", static_cast<unsigned long long>(Tick));
    std::string s = tick;
    if (What == Rejected) return s + "rejected [" + Hex(Bytes) + "] " + Note;
    s += Word;
    if (!Bytes.empty()) s += " [" + Hex(Bytes) + "]";
    s += Replied ? " -> [" + Hex(Reply) + "]" : " -> no reply";
    if (!Note.empty()) s += " (" + Note + ")";
    return s;
}

SimRecorder::SimRecorder(SimRecorderConfig config) : config_(std::move(config)) {
    // A zero, negative or NaN scale falls back to real time.
    if (!(config_.TimeScale > 0)) config_.TimeScale = 1.0;
    platform::WallTime start = config_.Start ? *config_.Start : platform::Now();
    baseEpoch_ = platform::WallToEpochMs(start);
    // baseEpoch_ and baseTick_ anchor the simulated clock together; SetEpoch moves both.
    baseTick_ = platform::TickCount();
    processedEpoch_ = baseEpoch_;
    lastWorkStart_ = lastErase_ = baseEpoch_;
}

void SimRecorder::SetWriter(std::function<void(const uint8_t*, size_t)> writer) {
    std::lock_guard<std::mutex> l(m_);
    writer_ = std::move(writer);
}

void SimRecorder::SetReplyWait(std::function<bool(uint64_t)> wait) {
    std::lock_guard<std::mutex> l(m_);
    replyWait_ = std::move(wait);
}

void SimRecorder::SetLogListener(std::function<void(const LogEntry&)> listener) {
    std::lock_guard<std::mutex> l(m_);
    listener_ = std::move(listener);
}

int64_t SimRecorder::NowEpochMs() {
    uint64_t ticks = platform::TickCount() - baseTick_;
    // Elapsed ticks are multiplied by TimeScale: 1000 ticks at a scale of 60 add 60000 ms, one
    // simulated minute.
    return baseEpoch_ + static_cast<int64_t>(static_cast<double>(ticks) * config_.TimeScale);
}

void SimRecorder::SetEpoch(int64_t epochMs) {
    // CatchUp first, so minutes up to the old time are closed under the old clock.
    CatchUp();
    // An event under way lasts as long as it lasts, whatever the clock is set to.
    for (RunningEvent& e : running_) e.EndEpochMs += epochMs - processedEpoch_;
    baseEpoch_ = epochMs;
    baseTick_ = platform::TickCount();
    processedEpoch_ = epochMs;
    events_.clear();  // the minute in progress starts over
}

uint32_t SimRecorder::TrueMinuteIndex(int64_t epochMs) const {
    // The minute of the day comes from the epoch, but the day part is dayCount_ (days since the
    // last clear). Epoch 90061000 gives minute 1501 - 1440 = 61.
    int64_t minuteOfDay = FloorDiv(epochMs, kMinuteMs) - FloorDiv(epochMs, kDayMs) * 1440;
    return dayCount_ * 1440 + static_cast<uint32_t>(minuteOfDay);
}

void SimRecorder::CatchUp() {
    const int64_t now = NowEpochMs();
    int64_t lastMinute = FloorDiv(now, kMinuteMs);
    // After a long jump only the last stored days' worth of boundaries can matter.
    int64_t firstNeeded = lastMinute - int64_t(kStoredDays) * 1440 - 1;
    if (FloorDiv(processedEpoch_, kMinuteMs) < firstNeeded) {
        int64_t skipTo = firstNeeded * kMinuteMs;
        // Advances dayCount_ by the number of midnights skipped.
        dayCount_ += static_cast<uint32_t>(FloorDiv(skipTo, kDayMs) - FloorDiv(processedEpoch_, kDayMs));
        processedEpoch_ = skipTo;
        events_.clear();
        while (!running_.empty() && running_.front().EndEpochMs < skipTo) running_.erase(running_.begin());
    }
    while (FloorDiv(processedEpoch_, kMinuteMs) < lastMinute) {
        int64_t boundary = (FloorDiv(processedEpoch_, kMinuteMs) + 1) * kMinuteMs;
        // Events ending before the boundary belong to the minute being closed.
        EndEventsBefore(boundary);
        if (recording_) CloseMinute(boundary - kMinuteMs);
        events_.clear();
        // Counted after closing, so the last minute of a day keeps the old day number.
        if (boundary % kDayMs == 0) ++dayCount_;
        processedEpoch_ = boundary;
    }
    if (now > processedEpoch_) processedEpoch_ = now;
    // Ends events whose end time is no later than the current moment.
    EndEventsBefore(processedEpoch_ + 1);
}

void SimRecorder::EndEventsBefore(int64_t epochMs) {
    // running_ stays sorted by end time because TriggerProvalPerenapr inserts in order, so the
    // loop stops at the first later event.
    while (!running_.empty() && running_.front().EndEpochMs < epochMs) {
        const RunningEvent e = running_.front();
        running_.erase(running_.begin());
        AddEvent(e.PhaseTime, e.TypeDepth, e.Phase);
    }
}

void SimRecorder::CloseMinute(int64_t minuteStart) {
    uint32_t index = TrueMinuteIndex(minuteStart);
    // Minutes past the eight stored days are dropped; a minute with the same index replaces the
    // earlier record.
    if (index >= kStoredDays * 1440) return;
    records_[index] = EncodeRecord(minuteStart);
}

// The 254-byte minute record, from the layout of the minute block: every value u16 big-endian.
std::vector<uint8_t> SimRecorder::EncodeRecord(int64_t minuteStart) {
    std::vector<uint8_t> r(kRecordSize, 0);
    const auto& o = signal_.Outputs;
    std::complex<double> u[3], i[3];
    double rasm[3];
    for (int p = 0; p < 3; ++p) {
        u[p] = Phasor(o[SimSignal::Ua + p]);
        i[p] = Phasor(o[SimSignal::Ia + p]) * config_.Transducers[p].Ratio;
        double amps = std::abs(i[p]);
        // Chooses the smallest scale whose step keeps the current within u16: 100 A takes 1000, a
        // step of 0.01 A, encoded as 10000.
        rasm[p] = amps <= 65.535 ? 100 : amps <= 655.35 ? 1000 : 10000;  // current = I_1 * Rasm * 1e-5
        // A zero scale from the fault writes current 0.
        if (faults_.RasmIP) rasm[p] = (*faults_.RasmIP)[p];
    }
    PutU16(r, 0, ++fileRecordNumber_);
    for (int p = 0; p < 3; ++p) {
        uint32_t phase = Scaled(std::abs(u[p]), 0.01);
        // The line voltage comes from the phasor difference: 230 V balanced gives 398.37 V,
        // written as 39837.
        uint32_t line = Scaled(std::abs(u[p] - u[(p + 1) % 3]), 0.01);
        uint32_t current = rasm[p] > 0 ? Scaled(std::abs(i[p]), rasm[p] * 1e-5) : 0;
        PutU16(r, 2 + 2 * p, phase);    // U
        PutU16(r, 8 + 2 * p, phase);    // U_1
        PutU16(r, 14 + 2 * p, line);    // U_lin (AB, BC, CA)
        PutU16(r, 20 + 2 * p, line);    // U_lin_1
        PutU16(r, 28 + 2 * p, current); // I
        PutU16(r, 34 + 2 * p, current); // I_1
        const SimOutput& ux = o[SimSignal::Ua + p];
        const SimOutput& uy = o[SimSignal::Ua + (p + 1) % 3];
        // 0 when either voltage is missing. Ua at 0 and Ub at 240 give Wrap360(-240) = 120,
        // written as 12000.
        double uu = (ux.Amplitude > 0 && uy.Amplitude > 0) ? Wrap360(ux.PhaseAngle - uy.PhaseAngle) : 0.0;
        double ui = (ux.Amplitude > 0 && std::abs(i[p]) > 0) ? Wrap360(ux.PhaseAngle - o[SimSignal::Ia + p].PhaseAngle) : 0.0;
        PutU16(r, 48 + 2 * p, Scaled(uu, 0.01));  // Ph_UU_usr
        PutU16(r, 54 + 2 * p, Scaled(ui, 0.01));  // Ph_UI_usr
        PutU16(r, 98 + 2 * p, static_cast<uint32_t>(rasm[p]));  // Rasm_I_P
    }
    // Positive-sequence values (a = 1 at 120 degrees).
    const std::complex<double> a = std::polar(1.0, 2.0 * M_PI / 3.0);
    // For the balanced set from Balanced, a rotates each phase back onto A, so the result equals
    // the phase voltage.
    PutU16(r, 26, Scaled(std::abs((u[0] + a * u[1] + a * a * u[2]) / 3.0), 0.01));
    // The positive-sequence current uses phase A's scale.
    PutU16(r, 40, Scaled(std::abs((i[0] + a * i[1] + a * a * i[2]) / 3.0), rasm[0] > 0 ? rasm[0] * 1e-5 : 1.0));
    // All three frequency fields take Ua's frequency.
    uint32_t f = Scaled(o[SimSignal::Ua].Frequency, 0.01);
    PutU16(r, 42, f);  // F_usr_1
    PutU16(r, 44, f);
    PutU16(r, 46, f);
    PutU16(r, 104, faults_.FlagsError);
    PutU16(r, 106, faults_.FlagsIncorrect);
    PutU16(r, 118, 25);  // Temperature
    uint16_t counters[6] = {};  // dips A, overvoltages A, dips B, ...
    // At most 16 events, 4 bytes each from offset 120, ending before the counters at 184.
    for (size_t k = 0; k < events_.size() && k < kEventSlots; ++k) {
        PutU16(r, 120 + 4 * k, events_[k].PhaseTime);
        PutU16(r, 122 + 4 * k, events_[k].TypeDepth);
        int code = events_[k].PhaseTime >> 14, type = events_[k].TypeDepth >> 14;
        // Phase codes 2, 1 and 0 are A, B and C. A B overvoltage (code 1, type 2) counts in slot 1
        // * 2 + 1 = 3; code 3 is not counted.
        if (code <= 2 && (type == 1 || type == 2)) ++counters[(2 - code) * 2 + (type - 1)];
    }
    for (int k = 0; k < 6; ++k) PutU16(r, 184 + 2 * (24 + k), counters[k]);  // Proval_counter_A ...
    PutU16(r, 184 + 2 * 30, static_cast<uint32_t>(std::min(events_.size(), kEventSlots)));  // Osob_sob_counter
    PutDateTime(r, 248, minuteStart);
    return r;
}

std::vector<uint8_t> SimRecorder::EncodeInfo(int64_t now) {
    std::vector<uint8_t> b(48, 0);
    std::copy(config_.Versions.begin(), config_.Versions.end(), b.begin());
    PutU16(b, 6, cnfg_.Unominal);
    PutU16(b, 8, cnfg_.Uproval);
    PutU16(b, 10, cnfg_.Uperenapr);
    PutU16(b, 12, cnfg_.Fnom);
    b[14] = cnfg_.ConnectionType;
    b[15] = cnfg_.RecordType;
    b[16] = recording_ ? 0xFF : 0x00;
    for (int p = 0; p < 3; ++p) {
        const SimTransducer& t = config_.Transducers[p];
        b[17 + 5 * p] = t.Type;
        b[18 + 5 * p] = t.Range;
        PutU24(b, 19 + 5 * p, t.SerialNumber);
    }
    PutDateTime(b, 32, lastWorkStart_);
    PutDateTime(b, 38, lastErase_);
    uint32_t index = TrueMinuteIndex(now);
    // Stall reports the index from the last "work". Skip doubles the distance from it: work at 100
    // and true index 103 give 106.
    if (faults_.MinuteIndex == MinuteIndexFault::Stall) index = workIndex_;
    if (faults_.MinuteIndex == MinuteIndexFault::Skip && index >= workIndex_) index = workIndex_ + 2 * (index - workIndex_);
    uint32_t day = index / 1440;
    // The day count is clamped to 255 unless a fault byte replaces it.
    b[44] = faults_.DayCount ? *faults_.DayCount : static_cast<uint8_t>(std::min<uint32_t>(day, 255));
    // MinuteIndex reads bytes 44..46 back, so these faults show there as well.
    PutU16(b, 45, index % 1440);
    b[47] = 0x00;  // round buffer partly filled
    return b;
}

void SimRecorder::ApplyPatches(const std::string& word, std::vector<uint8_t>& bytes) {
    auto it = faults_.Patches.find(word);
    if (it == faults_.Patches.end()) return;
    // Offsets beyond the reply are ignored.
    for (auto [offset, value] : it->second)
        if (offset < bytes.size()) bytes[offset] = value;
}

void SimRecorder::AddEvent(uint16_t phaseTime, uint16_t typeDepth, int phase) {
    // Events count only while recording; after 16 in one minute the rest are dropped.
    if (!recording_ || events_.size() >= kEventSlots) return;
    // Bit p of the mask drops events of phase p; phase -1 (code 3) is never dropped.
    if (phase >= 0 && (faults_.MissingEventPhases >> phase) & 1) return;
    // Keeps the low 14 bits and sets the phase code to 3.
    if (phase == 0 && faults_.EventPhaseCode3) phaseTime = static_cast<uint16_t>(0xC000 | (phaseTime & 0x3FFF));
    events_.push_back({phaseTime, typeDepth});
}

// Answers one request; nothing when the request gets no reply (note says why).
std::vector<uint8_t> SimRecorder::Answer(const std::string& word, const std::vector<uint8_t>& p, std::string& note) {
    CatchUp();
    // All time fields use the processed time, which CatchUp has just brought to now.
    const int64_t now = processedEpoch_;
    std::vector<uint8_t> reply;
    if (word == "find") {
        reply = {static_cast<uint8_t>(config_.SerialNumber >> 8), static_cast<uint8_t>(config_.SerialNumber & 0xFF),
                 static_cast<uint8_t>(faults_.PasswordSet ? 0xFF : 0x00)};
    } else if (word == "stop") {
        recording_ = false;
        running_.clear();  // their ends are never seen
        reply = {'Y'};
    } else if (word == "lcnfg") {
        SimConfigState c;
        // Receive only calls Answer with the full payload, so the 10 bytes are present; values are
        // big-endian.
        c.Unominal = static_cast<uint16_t>(p[0] << 8 | p[1]);
        c.Uproval = static_cast<uint16_t>(p[2] << 8 | p[3]);
        c.Uperenapr = static_cast<uint16_t>(p[4] << 8 | p[5]);
        c.Fnom = static_cast<uint16_t>(p[6] << 8 | p[7]);
        c.ConnectionType = p[8];
        c.RecordType = p[9];
        bool valid = (c.Fnom == 5000 || c.Fnom == 6000) && c.ConnectionType <= 2 && (c.RecordType == 0 || c.RecordType == 0xFF);
        if (!valid) {
            note = "configuration refused";
            reply = {'N'};
        } else {
            if (faults_.IgnoreConfig) note = "configuration ignored";
            else cnfg_ = c;
            reply = {'Y'};
        }
    } else if (word == "rtest") {
        reply.assign(faults_.SelfTest.begin(), faults_.SelfTest.end());
    } else if (word == "clear") {
        // The recording state is kept; the next minute indices start again at day 0.
        dayCount_ = 0;
        records_.clear();
        events_.clear();
        lastErase_ = now;
        reply = {'Y'};
    } else if (word == "work") {
        // Restarting while already recording keeps the current minute's events.
        if (!recording_) events_.clear();
        recording_ = true;
        lastWorkStart_ = now;
        // The reference point for the Stall and Skip minute index faults.
        workIndex_ = TrueMinuteIndex(now);
        reply = {'Y'};
    } else if (word == "rinfo") {
        reply = EncodeInfo(now);
    } else if (word == "ltime") {
        auto h = FromBcdStrict(p[0]), m = FromBcdStrict(p[1]), s = FromBcdStrict(p[2]);
        if (!h || !m || !s || *h > 23 || *m > 59 || *s > 59) {
            note = "time refused";
            reply = {'N'};
        } else {
            if (faults_.IgnoreTimeSet) {
                note = "time ignored";
            } else {
                int64_t midnight = FloorDiv(now, kDayMs) * kDayMs;
                // Keeps the date and replaces the time of day, plus the shift fault in seconds:
                // 0x12 0x30 0x00 gives midnight + 45000000 ms.
                SetEpoch(midnight + ((*h * 60 + *m) * 60 + *s + faults_.TimeSetShiftSeconds) * 1000LL);
            }
            reply = {'Y'};
        }
    } else if (word == "rtime") {
        reply.assign(7, 0);
        platform::WallTime w = platform::EpochMsToWall(now);
        // A DayOfWeek of 0 maps to 7.
        reply[0] = Bcd(w.DayOfWeek == 0 ? 7 : w.DayOfWeek);  // Monday 1 .. Sunday 7
        PutDateTime(reply, 1, now);
    } else if (word == "rpnt") {
        unsigned day = p[0], minute = static_cast<unsigned>(p[1] << 8 | p[2]);
        if (day > 7 || minute > 1439) {
            note = "invalid minute address";
            // An empty reply means no reply; patches and reply faults are not applied.
            return {};
        }
        auto it = records_.find(day * 1440 + minute);
        if (it == records_.end()) {
            note = "minute not recorded";
            return {};
        }
        std::vector<uint8_t> data = it->second;
        // Patches apply before the CRC, so a patched record still carries a matching CRC; reply
        // faults in Receive act on the framed bytes.
        ApplyPatches(word, data);
        uint16_t crc = Crc16Xmodem(data.data(), data.size());
        // One start byte, 254 record bytes and two CRC bytes.
        reply.reserve(257);
        reply.push_back(0x7E);
        reply.insert(reply.end(), data.begin(), data.end());
        reply.push_back(static_cast<uint8_t>(crc >> 8));
        reply.push_back(static_cast<uint8_t>(crc & 0xFF));
        return reply;
    }
    ApplyPatches(word, reply);
    return reply;
}

bool SimRecorder::ApplyReplyFault(const std::string& word, std::vector<uint8_t>& reply, uint64_t& delayMs, std::string& note) {
    auto it = faults_.Replies.find(word);
    // No entry or kind None leaves the reply as it is.
    if (it == faults_.Replies.end() || it->second.Kind == ReplyFaultKind::None) return true;
    ReplyFault f = it->second;
    // A one-shot fault is removed before it acts, so only the next reply to that word is affected.
    if (f.OneShot) faults_.Replies.erase(it);
    switch (f.Kind) {
    case ReplyFaultKind::None: break;
    case ReplyFaultKind::NoReply: note = "fault: no reply"; return false;
    case ReplyFaultKind::Delay: delayMs = f.Value; note = "fault: late"; break;
    case ReplyFaultKind::Truncate:
        if (reply.size() > f.Value) reply.resize(f.Value);
        note = "fault: short";
        break;
    case ReplyFaultKind::Extra: reply.insert(reply.end(), f.Value, 0x55); note = "fault: long"; break;
    case ReplyFaultKind::WrongStart:
        if (!reply.empty()) reply[0] ^= 0x01;
        note = "fault: start byte";
        break;
    case ReplyFaultKind::BadCrc:
        if (!reply.empty()) reply.back() ^= 0xFF;
        note = "fault: CRC";
        break;
    case ReplyFaultKind::SwapCrc:
        if (reply.size() >= 2) std::swap(reply[reply.size() - 1], reply[reply.size() - 2]);
        note = "fault: CRC swapped";
        break;
    case ReplyFaultKind::AnswerN:
        if (reply.size() == 1) reply[0] = 'N';
        note = "fault: N";
        break;
    }
    // A reply truncated to nothing counts as no reply.
    return !reply.empty();
}

void SimRecorder::Emit(LogEntry e) {
    if (config_.LogLimit && log_.size() >= config_.LogLimit)
        log_.erase(log_.begin(), log_.begin() + static_cast<long>(log_.size() - config_.LogLimit / 2));
    log_.push_back(e);
    // Entries are queued for the listener only while one is set.
    if (listener_) unsent_.push_back(std::move(e));
}

void SimRecorder::Reject(std::vector<uint8_t> bytes, std::string note) {
    LogEntry e;
    e.What = LogEntry::Rejected;
    e.Tick = platform::TickCount();
    e.Bytes = std::move(bytes);
    e.Note = std::move(note);
    Emit(std::move(e));
}

void SimRecorder::Receive(const uint8_t* data, size_t size) {
    struct Out {
        std::vector<uint8_t> Bytes;
        uint64_t DelayMs;
    };
    std::vector<Out> out;
    std::vector<LogEntry> entries;
    std::function<void(const uint8_t*, size_t)> writer;
    std::function<bool(uint64_t)> replyWait;
    std::function<void(const LogEntry&)> listener;
    {
        std::lock_guard<std::mutex> l(m_);
        CatchUp();
        const uint64_t tick = platform::TickCount();
        // A partial request left longer than kRequestGapMs since the previous chunk is rejected
        // instead of being completed by new bytes.
        if (!pending_.empty() && tick - pendingTick_ > kRequestGapMs) {
            Reject(pending_, "incomplete request");
            pending_.clear();
        }
        std::vector<uint8_t> dropped;
        for (size_t k = 0; k < size; ++k) {
            pending_.push_back(data[k]);
            // Drops leading bytes until the buffer could still become a request: in "xwork" the
            // "x" goes.
            while (!pending_.empty() && !CanBeRequest(pending_)) {  // resynchronise
                dropped.push_back(pending_.front());
                pending_.erase(pending_.begin());
            }
            const Word* w = LeadingWord(pending_);
            // Waits until the word and its whole payload are in.
            if (!w || pending_.size() != std::string_view(w->Text).size() + w->Payload) continue;
            if (!dropped.empty()) {
                Reject(std::move(dropped), "no command word");
                dropped.clear();
            }
            if (k + 1 < size) {  // a request ends its chunk; more bytes mean a wrong payload length
                std::vector<uint8_t> all = pending_;
                all.insert(all.end(), data + k + 1, data + size);
                // The rest of the chunk goes into the rejection, and the loop stops, so no later
                // bytes of this chunk are parsed.
                Reject(std::move(all), "request followed by further bytes");
                pending_.clear();
                break;
            }
            LogEntry e;
            e.Tick = tick;
            e.Word = w->Text;
            e.Bytes.assign(pending_.begin() + static_cast<long>(e.Word.size()), pending_.end());
            pending_.clear();
            std::vector<uint8_t> reply = Answer(e.Word, e.Bytes, e.Note);
            uint64_t delay = 0;
            // Answer may return nothing, and a fault may suppress the reply; either way the entry
            // is logged without one.
            if (!reply.empty() && ApplyReplyFault(e.Word, reply, delay, e.Note)) {
                e.Replied = true;
                e.Reply = reply;
                out.push_back({std::move(reply), delay});
            }
            Emit(std::move(e));
        }
        if (!dropped.empty()) Reject(std::move(dropped), "no command word");
        // The gap check for the next chunk is measured from this one.
        pendingTick_ = tick;
        // Copies are taken under the lock so callbacks run without it and may call back into the
        // recorder.
        entries.swap(unsent_);
        writer = writer_;
        replyWait = replyWait_;
        listener = listener_;
    }
    if (listener)
        for (const LogEntry& e : entries) listener(e);
    for (const Out& o : out) {
        if (o.DelayMs) {
            // Without a wait function the delay is a plain sleep; a wait that returns false drops
            // this reply and every later one.
            if (!replyWait) platform::Sleep(o.DelayMs);
            else if (!replyWait(o.DelayMs)) return;
        }
        if (writer) writer(o.Bytes.data(), o.Bytes.size());
    }
}

void SimRecorder::ApplySignal(const SimSignal& signal) {
    std::lock_guard<std::mutex> l(m_);
    CatchUp();
    // CatchUp first, so elapsed minutes are recorded with the old signal.
    signal_ = signal;
}

SimSignal SimRecorder::Signal() {
    std::lock_guard<std::mutex> l(m_);
    return signal_;
}

void SimRecorder::TriggerProvalPerenapr() {
    std::lock_guard<std::mutex> l(m_);
    CatchUp();
    // Unominal is stored in steps of 0.01.
    const double unom = cnfg_.Unominal * 0.01;
    if (!recording_) return;
    const SimOutput& ua = signal_.Outputs[SimSignal::Ua];
    // The calibrator plays trunc(duration / 10) periods of the dip level.
    double periods = std::trunc(ua.TimeProvalPerenapr * 0.1);
    // The event time is stored in 10 ms steps, capped at 0x3FFF. A time of 50 gives 5 periods: at
    // 50 Hz that is 100 ms, stored as 10.
    double ms = ua.Frequency > 0 ? periods * 1000.0 / ua.Frequency : 0.0;
    uint32_t time = std::min<uint32_t>(static_cast<uint32_t>(std::lround(ms / 10.0)), 0x3FFF);
    const int64_t end = processedEpoch_ + std::llround(ms);
    // After the events that end no later (the phases of one event keep their order A, B, C).
    auto at = std::find_if(running_.begin(), running_.end(), [end](const RunningEvent& e) { return e.EndEpochMs > end; });
    for (int p = 0; p < 3; ++p) {
        const SimOutput& u = signal_.Outputs[SimSignal::Ua + p];
        // Phases whose dip level equals the steady level, or a zero nominal voltage, give no
        // event.
        if (u.AmplitudeProvalPerenapr == u.Amplitude || unom <= 0) continue;
        uint32_t type, depth;
        if (u.AmplitudeProvalPerenapr < u.Amplitude) {  // dip: depth in 0.1 % of the nominal voltage
            type = 1;
            // With unom 230, a dip to 115 gives depth 500 and an overvoltage of 253 gives 1100.
            depth = static_cast<uint32_t>(std::lround(std::max(0.0, (unom - u.AmplitudeProvalPerenapr) / unom * 1000.0)));
        } else {  // overvoltage: factor U / Unom in 0.001
            type = 2;
            depth = static_cast<uint32_t>(std::lround(u.AmplitudeProvalPerenapr / unom * 1000.0));
        }
        depth = std::min<uint32_t>(depth, 0x3FFF);
        uint16_t code = static_cast<uint16_t>(2 - p);  // A 2, B 1, C 0
        // Inserting after the previous phase keeps A, B, C in order at one end time.
        at = running_.insert(at, {end, static_cast<uint16_t>(code << 14 | time), static_cast<uint16_t>(type << 14 | depth), p}) + 1;
    }
    EndEventsBefore(processedEpoch_ + 1);  // one that took no time
}

void SimRecorder::InjectEvent(uint16_t phaseTime, uint16_t typeDepth) {
    std::lock_guard<std::mutex> l(m_);
    CatchUp();
    int code = phaseTime >> 14;
    // Codes 0..2 give phases C, B, A; code 3 gives -1, which no mask drops.
    AddEvent(phaseTime, typeDepth, code <= 2 ? 2 - code : -1);
}

void SimRecorder::SetFaults(const SimFaults& faults) {
    std::lock_guard<std::mutex> l(m_);
    CatchUp();
    faults_ = faults;
}

SimFaults SimRecorder::Faults() {
    std::lock_guard<std::mutex> l(m_);
    return faults_;
}

platform::WallTime SimRecorder::ClockTime() {
    std::lock_guard<std::mutex> l(m_);
    return platform::EpochMsToWall(NowEpochMs());
}

void SimRecorder::SetClockTime(const platform::WallTime& t) {
    std::lock_guard<std::mutex> l(m_);
    SetEpoch(platform::WallToEpochMs(t));
}

uint32_t SimRecorder::MinuteIndex() {
    std::lock_guard<std::mutex> l(m_);
    CatchUp();
    std::vector<uint8_t> info = EncodeInfo(processedEpoch_);
    // Decoded from the info block, so the faults and the 255 day clamp show here as they do on the
    // line.
    return info[44] * 1440u + static_cast<uint32_t>(info[45] << 8 | info[46]);
}

bool SimRecorder::Recording() {
    std::lock_guard<std::mutex> l(m_);
    return recording_;
}

SimConfigState SimRecorder::Configuration() {
    std::lock_guard<std::mutex> l(m_);
    return cnfg_;
}

std::optional<std::vector<uint8_t>> SimRecorder::StoredRecord(uint8_t day, uint16_t minute) {
    std::lock_guard<std::mutex> l(m_);
    CatchUp();
    // No range check: an unstored or out-of-range address gives nullopt.
    auto it = records_.find(day * 1440u + minute);
    if (it == records_.end()) return std::nullopt;
    return it->second;
}

std::vector<LogEntry> SimRecorder::Log() {
    std::lock_guard<std::mutex> l(m_);
    return log_;
}

void SimRecorder::ClearLog() {
    std::lock_guard<std::mutex> l(m_);
    log_.clear();
}

double BenchCoilTurns(uint8_t transducerType) {
    switch (transducerType) {
        case 1:
        case 2: return 20.0;   // ИПТ300
        case 3: return 50.0;   // ИПТ800
        case 4: return 150.0;  // ИПТ3000
        default: return 1.0;   // ИПТ5, none
    }
}

}  // namespace simrec
