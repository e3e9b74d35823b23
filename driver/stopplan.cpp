#include "driver/stopplan.h"

#include <map>

#include "driver/objwords.h"
#include "driver/sgerror.h"

namespace sgx {
namespace {

using CMD::kLocalAddresses;
using CMD::kNoUnit;

constexpr uint32_t kAll = (1u << kLocalAddresses) - 1;

// What the driver knows of one device, whichever object it has.
struct DeviceRecord {
    uint32_t hidden = 0;  // bit n: the empty type was written over a unit seen at n
    uint32_t owed = 0;    // bit n: a unit at n may play (an object could not stop it)
    uint32_t seen = 0;    // bit n: a unit was seen at n
};

// The driver's memory of the devices it met, by key. Process-wide, allocated once and never
// destroyed; its lock is taken inside a plan's lock, never the other way round.
class DeviceMemory {
public:
    static DeviceMemory& Get() {
        static auto* memory = new DeviceMemory;
        return *memory;
    }
    DeviceRecord Of(const std::string& key) {
        std::lock_guard<std::mutex> g(m_);
        auto it = records_.find(key);
        return it == records_.end() ? DeviceRecord{} : it->second;
    }
    // Sets the bits of `set` and clears those of `clear` in the device's record.
    void Change(const std::string& key, uint32_t DeviceRecord::*field, uint32_t set, uint32_t clear) {
        if (key.empty()) return;
        std::lock_guard<std::mutex> g(m_);
        DeviceRecord& r = records_[key];
        r.*field = (r.*field | set) & ~clear;
        if (!r.hidden && !r.owed && !r.seen) records_.erase(key);
    }
    void Copy(const std::string& from, const std::string& to) {
        std::lock_guard<std::mutex> g(m_);
        auto it = records_.find(from);
        if (it == records_.end() || from == to) return;
        const DeviceRecord r = it->second;
        DeviceRecord& t = records_[to];
        t.hidden |= r.hidden;
        t.owed |= r.owed;
        t.seen |= r.seen;
    }

    void Clear() {
        std::lock_guard<std::mutex> g(m_);
        records_.clear();
    }

private:
    std::mutex m_;
    std::map<std::string, DeviceRecord> records_;
};

}  // namespace

std::string StopPlan::DeviceKey(bool hasSerial, const std::string& serial, uint32_t index) {
    return hasSerial ? "serial " + serial : "place " + std::to_string(index);
}

void StopPlan::ForgetDevices() { DeviceMemory::Get().Clear(); }

void StopPlan::Identify(const std::string& deviceKey) {
    std::lock_guard<std::mutex> g(m_);
    key_ = deviceKey;
}

void StopPlan::Renamed(const std::string& deviceKey) {
    std::lock_guard<std::mutex> g(m_);
    DeviceMemory::Get().Copy(key_, deviceKey);
    key_ = deviceKey;
}

void StopPlan::SawLocked(uint32_t addresses) {
    seen_ |= addresses;
    DeviceMemory::Get().Change(key_, &DeviceRecord::seen, addresses, 0);
}

void StopPlan::Opened(uint32_t withObject, uint32_t askedTwice) {
    std::lock_guard<std::mutex> g(m_);
    const DeviceRecord record = DeviceMemory::Get().Of(key_);
    withObject &= kAll;
    SawLocked(withObject);
    // A unit the scan found but could not build an object for may play like any other.
    const uint32_t known = withObject | occupied_;
    const uint32_t hidden = record.hidden & ~known;
    mayPlay_ |= known;
    // A hidden unit is looked for with mode 1; a unit its predecessor left playing may play.
    probe_ |= hidden;
    inherited_ |= record.owed & ~known;
    mayPlay_ |= inherited_;
    ask_ |= kAll & ~known & ~hidden;
    askTwice_ = ask_ & ~askedTwice;
}

void StopPlan::UnitBuilt(uint32_t address) {
    if (address >= kLocalAddresses) return;
    std::lock_guard<std::mutex> g(m_);
    SawLocked(1u << address);
}

void StopPlan::Started(uint32_t withObject) {
    std::lock_guard<std::mutex> g(m_);
    mayPlay_ |= withObject & kAll;
}

void StopPlan::SynchronisationMayBeOn() {
    std::lock_guard<std::mutex> g(m_);
    synchronisation_ = true;
}

void StopPlan::SynchronisationOff() {
    std::lock_guard<std::mutex> g(m_);
    synchronisation_ = false;
}

void StopPlan::RawFrame(const uint8_t* frame, uint32_t length) {
    std::lock_guard<std::mutex> g(m_);
    synchronisation_ = true;
    if (frame && length > 2 && frame[2] < kLocalAddresses) {
        mayPlay_ |= 1u << frame[2];
    } else {
        const uint32_t hidden = DeviceMemory::Get().Of(key_).hidden;
        probe_ |= hidden;
        ask_ = kAll & ~hidden;
        askTwice_ = 0;
    }
}

void StopPlan::RawAnswer(const uint8_t* frame, uint32_t length, CMD::CmdResult result) {
    if (!frame || length <= 2 || frame[2] >= kLocalAddresses || !Answered(result)) return;
    std::lock_guard<std::mutex> g(m_);
    SawLocked(1u << frame[2]);
}

void StopPlan::TypeRead(uint32_t address, uint32_t type) {
    if (address >= kLocalAddresses) return;
    const uint32_t bit = 1u << address;
    std::lock_guard<std::mutex> g(m_);
    if (type == kNoUnit) {
        occupied_ &= ~bit;
        return;
    }
    // The address tells again whether a unit sits there.
    occupied_ |= bit;
    probe_ &= ~bit;
    DeviceMemory::Get().Change(key_, &DeviceRecord::hidden, 0, bit);
}

void StopPlan::TypeWritten(uint32_t address, uint32_t type) {
    if (address >= kLocalAddresses) return;
    const uint32_t bit = 1u << address;
    std::lock_guard<std::mutex> g(m_);
    if (type != kNoUnit) {
        occupied_ |= bit;
        probe_ &= ~bit;
        DeviceMemory::Get().Change(key_, &DeviceRecord::hidden, 0, bit);
    } else if ((seen_ | DeviceMemory::Get().Of(key_).seen) & bit) {
        // The unit stays and answers, but its address reads empty from now on: where the driver
        // was still to ask it, it reaches it with mode 1 instead.
        DeviceMemory::Get().Change(key_, &DeviceRecord::hidden, bit, 0);
        if (ask_ & bit) {
            ask_ &= ~bit;
            askTwice_ &= ~bit;
            probe_ |= bit;
        }
    }
}

void StopPlan::ModeAnswer(uint32_t address, CMD::CmdResult result) {
    if (address >= kLocalAddresses) return;
    const uint32_t bit = 1u << address;
    std::lock_guard<std::mutex> g(m_);
    if (!Answered(result)) {
        refusal_[address] = CommandWord(result);
        return;
    }
    SawLocked(bit);
    probe_ &= ~bit;
    inherited_ &= ~bit;
    if (result == CMD::CMD_OK) {
        mayPlay_ &= ~bit;
        ask_ &= ~bit;
        refusal_[address] = 0;
        DeviceMemory::Get().Change(key_, &DeviceRecord::owed, 0, bit);
    } else {
        refusal_[address] = CommandWord(result);
    }
}

void StopPlan::Ended() {
    std::lock_guard<std::mutex> g(m_);
    DeviceMemory::Get().Change(key_, &DeviceRecord::owed, mayPlay_, 0);
}

StopPlan::Reach StopPlan::ReachOf(uint32_t address, uint32_t withObject) const {
    std::lock_guard<std::mutex> g(m_);
    if (Has(withObject, address)) return Reach::Nothing;
    if (Has(mayPlay_ | probe_, address)) return Reach::ModeFirst;
    if (Has(ask_, address)) return Reach::TypeFirst;
    return Reach::Nothing;
}

bool StopPlan::Owed() const {
    std::lock_guard<std::mutex> g(m_);
    return mayPlay_ || ask_ || probe_ || synchronisation_;
}

bool StopPlan::UnitsOwed() const {
    std::lock_guard<std::mutex> g(m_);
    return mayPlay_ || ask_ || probe_;
}

bool StopPlan::SynchronisationOwed() const {
    std::lock_guard<std::mutex> g(m_);
    return synchronisation_;
}

uint32_t StopPlan::Word() const {
    std::lock_guard<std::mutex> g(m_);
    for (uint32_t a = 0; a < kLocalAddresses; ++a)
        if (Has(mayPlay_ | ask_ | told_, a) && refusal_[a]) return refusal_[a];
    return kWordGeneral;
}

bool StopPlan::Unanswered(Device& device, uint32_t address) {
    const uint32_t bit = 1u << address;
    bool seen, inherited;
    {
        std::lock_guard<std::mutex> g(m_);
        seen = seen_ & bit;
        inherited = inherited_ & bit;
    }
    if (seen) return false;  // a unit was there: it is not given up on a type answer
    if (inherited) {
        // Not found on this device: given up, once with the word (its predecessor left it
        // playing, and this may be that device).
        std::lock_guard<std::mutex> g(m_);
        inherited_ &= ~bit;
        mayPlay_ &= ~bit;
        told_ |= bit;
        DeviceMemory::Get().Change(key_, &DeviceRecord::owed, 0, bit);
        return false;
    }
    // Never seen: given up where the address reads empty at two type queries (one empty answer
    // is not believed, as at the open).
    if (device.TypeAt(address) != kNoUnit || device.TypeAt(address) != kNoUnit) return false;
    std::lock_guard<std::mutex> g(m_);
    mayPlay_ &= ~bit;
    ask_ &= ~bit;  // the two answers settle the address's question too
    askTwice_ &= ~bit;
    return true;
}

bool StopPlan::StopWithoutObject(Device& device, uint32_t withObject, bool asksOnly) {
    if (!asksOnly) {
        std::lock_guard<std::mutex> g(m_);
        told_ = 0;
    }
    bool done = true;
    for (uint32_t address = 0; address < kLocalAddresses; ++address) {
        const uint32_t bit = 1u << address;
        const Reach reach = ReachOf(address, withObject);
        if (reach == Reach::Nothing) continue;
        bool probing, twice;
        {
            std::lock_guard<std::mutex> g(m_);
            probing = (probe_ & bit) && !(mayPlay_ & bit);
            twice = askTwice_ & bit;
        }
        // What a stop asks first: the type queries, the hidden addresses.
        if (asksOnly && reach == Reach::ModeFirst && !probing) continue;
        try {
            if (reach == Reach::TypeFirst) {
                // An address the open did not ask twice is believed empty only at two answers.
                const bool found = device.TypeAt(address) != kNoUnit || (twice && device.TypeAt(address) != kNoUnit);
                std::lock_guard<std::mutex> g(m_);
                ask_ &= ~bit;
                askTwice_ &= ~bit;
                if (!found) continue;
                mayPlay_ |= bit;  // a unit without an object: it may play until it took mode 1
            }
            if (asksOnly && !probing) continue;
            const CMD::CmdResult r = device.SetMode1(address);
            ModeAnswer(address, r);
            if (r == CMD::CMD_OK) continue;
            if (probing) {
                // A hidden unit that nothing is known to have started: found (it answered) or not.
                std::lock_guard<std::mutex> g(m_);
                probe_ &= ~bit;
                continue;
            }
            if (!Answered(r) && Unanswered(device, address)) continue;
            done = false;
        } catch (const SgError& e) {
            std::lock_guard<std::mutex> g(m_);
            refusal_[address] = e.word;
            done = false;
        }
    }
    return done;
}

}  // namespace sgx
