#include "driver/stopplan.h"

#include <map>

#include "driver/objwords.h"
#include "driver/sgerror.h"

namespace sgx {
namespace {

constexpr uint32_t kAll = (1u << StopPlan::kAddresses) - 1;

// Per device serial number: the units a type query cannot find (the empty type written over
// them) that its last object could not stop. Process-wide, allocated once and never destroyed.
std::mutex& LeftLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}

std::map<std::string, uint32_t>& Left() {
    static auto* left = new std::map<std::string, uint32_t>;
    return *left;
}

}  // namespace

void StopPlan::Opened(uint32_t withObject, uint32_t askedTwice, const std::string& serial) {
    uint32_t inherited = 0;
    if (!serial.empty()) {
        std::lock_guard<std::mutex> g(LeftLock());
        auto it = Left().find(serial);
        if (it != Left().end()) {
            inherited = it->second;
            Left().erase(it);
        }
    }
    std::lock_guard<std::mutex> g(m_);
    serial_ = serial;
    withObject &= kAll;
    // A unit the scan found but could not build an object for may play like any other.
    const uint32_t known = withObject | occupied_ | inherited;
    mayPlay_ |= known;
    typedEmpty_ |= inherited & ~withObject;
    ask_ |= kAll & ~known;
    askTwice_ = ask_ & ~askedTwice;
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
    if (frame && length > 2 && frame[2] < kAddresses) mayPlay_ |= 1u << frame[2];
    else ask_ = kAll;
}

void StopPlan::TypeRead(uint32_t address, uint32_t type) {
    if (address >= kAddresses) return;
    const uint32_t bit = 1u << address;
    std::lock_guard<std::mutex> g(m_);
    if (type == kNoUnit) {
        occupied_ &= ~bit;
    } else {
        occupied_ |= bit;
        typedEmpty_ &= ~bit;  // the address tells again whether a unit sits there
    }
}

void StopPlan::TypeWritten(uint32_t address, uint32_t type, bool unitThere) {
    if (address >= kAddresses) return;
    const uint32_t bit = 1u << address;
    std::lock_guard<std::mutex> g(m_);
    if (type != kNoUnit) {
        occupied_ |= bit;
        typedEmpty_ &= ~bit;
    } else if (unitThere || (occupied_ & bit)) {
        typedEmpty_ |= bit;  // the unit stays and answers, but its address reads empty
    }
}

void StopPlan::ModeAnswer(uint32_t address, CMD::CmdResult result) {
    if (address >= kAddresses) return;
    const uint32_t bit = 1u << address;
    std::lock_guard<std::mutex> g(m_);
    if (result == CMD::CMD_OK) {
        mayPlay_ &= ~bit;
        ask_ &= ~bit;
        refusal_[address] = 0;
    } else {
        refusal_[address] = CommandWord(result);
    }
}

void StopPlan::Ended() {
    std::lock_guard<std::mutex> g(m_);
    if (serial_.empty()) return;  // a device without a serial number has nothing to be known by
    const uint32_t left = typedEmpty_ & mayPlay_;
    std::lock_guard<std::mutex> l(LeftLock());
    if (left) Left()[serial_] = left;
    else Left().erase(serial_);
}

StopPlan::Reach StopPlan::ReachOf(uint32_t address, uint32_t withObject) const {
    std::lock_guard<std::mutex> g(m_);
    if (Has(withObject, address)) return Reach::Nothing;
    if (Has(mayPlay_, address)) return Reach::ModeFirst;
    if (Has(ask_, address)) return Reach::TypeFirst;
    return Reach::Nothing;
}

bool StopPlan::Owed() const {
    std::lock_guard<std::mutex> g(m_);
    return mayPlay_ || ask_ || synchronisation_;
}

bool StopPlan::UnitsOwed() const {
    std::lock_guard<std::mutex> g(m_);
    return mayPlay_ || ask_;
}

bool StopPlan::SynchronisationOwed() const {
    std::lock_guard<std::mutex> g(m_);
    return synchronisation_;
}

uint32_t StopPlan::Word() const {
    std::lock_guard<std::mutex> g(m_);
    for (uint32_t a = 0; a < kAddresses; ++a)
        if (Has(mayPlay_ | ask_, a) && refusal_[a]) return refusal_[a];
    return kWordGeneral;
}

bool StopPlan::StopWithoutObject(Device& device, uint32_t withObject, bool asksOnly) {
    bool done = true;
    for (uint32_t address = 0; address < kAddresses; ++address) {
        const uint32_t bit = 1u << address;
        const Reach reach = ReachOf(address, withObject);
        if (reach == Reach::Nothing || (asksOnly && reach != Reach::TypeFirst)) continue;
        try {
            if (reach == Reach::TypeFirst) {
                bool twice;
                {
                    std::lock_guard<std::mutex> g(m_);
                    twice = askTwice_ & bit;
                }
                // An address the open did not ask twice is believed empty only at two answers.
                const bool found = device.TypeAt(address) != kNoUnit || (twice && device.TypeAt(address) != kNoUnit);
                std::lock_guard<std::mutex> g(m_);
                ask_ &= ~bit;
                if (!found) continue;
                mayPlay_ |= bit;  // a unit without an object: it may play until it took mode 1
            }
            if (asksOnly) continue;
            const CMD::CmdResult r = device.SetMode1(address);
            ModeAnswer(address, r);
            if (r == CMD::CMD_OK) continue;
            // A unit that does not answer is given up only where two type queries find no unit,
            // and never where the driver wrote the empty type over it.
            bool typedEmpty;
            {
                std::lock_guard<std::mutex> g(m_);
                typedEmpty = typedEmpty_ & bit;
            }
            if (r == CMD::CMD_SHORT_READ && !typedEmpty && device.TypeAt(address) == kNoUnit &&
                device.TypeAt(address) == kNoUnit) {
                std::lock_guard<std::mutex> g(m_);
                mayPlay_ &= ~bit;
                continue;
            }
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
