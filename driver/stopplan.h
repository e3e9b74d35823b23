#pragma once
// The stop of a calibrator, and what the driver knows of its device.
//
// What a stop is. SG_DisableSignalModeMultiple, SG_CloseHandle of a calibrator and the driver's
// end (SG_Uninitialize) each stop the device: every unit that may play gets mode 1 (a unit
// object by its own stop, an address without an object directly), and the synchronised mode
// (the crystal test) goes off; the close and the driver's end then power the calibrator off. A
// refusal does not end a stop: it goes on to every unit, and what it left owed keeps the
// signal-data bit (or the synchronised mode's bit) in the calibrator's status, and the word of its
// last refusal is returned. Word 0 means: no unit that answers plays, and the synchronised mode
// is off.
//
// What a stop owes. The plan below is told what happens on the device (the open, a start, a raw
// frame, a type written or read, a unit's answer to a mode command) and says what the next stop
// owes it; a stop sends exactly that. A unit may play from a start or a raw frame to its address
// until it took a mode command; a unit at rest that refuses a redundant mode 1 stays at rest.
// The first stop or close after an open first asks the addresses without an object for their
// type (a unit an earlier object or process left playing may sit there; an empty answer settles
// it, two where the open's scan did not ask twice), and reaches by mode 1 the addresses whose
// type was written empty over a unit (a type query cannot find it); a calibrator that then owes
// nothing is sent nothing more. An address without an object is reached with mode 1 when a unit
// there may play, by a type query first when the driver cannot tell whether a unit sits there.
//
// A unit that answers nothing. Where the driver saw a unit at an address (it built an object
// there, a unit answered there, or it wrote the empty type over a unit it saw there), a stop that
// cannot reach a unit that may play there returns the word and keeps the signal-data bit, even
// when the control unit now reports the address empty. Only a silent unit at an address that the
// control unit reports empty (at two type queries) and where the driver never saw one cannot be
// told from no unit, and is given up.
//
// What the driver knows of a device. That an address hides a unit (its type written empty over
// a unit the driver saw there, through this object or an earlier one of the device) belongs to
// the device, not to one object: it is kept for the device, under its serial
// number or, for a bridge without one, under its place on the bus (its USB index), across
// objects, driver starts and replugs, until a real type is read or written there; so is a unit
// that an object could not stop (its bridge gone, or the unit silent). A device inherits only
// what can be found on it, since another device may carry the same serial number or take the same
// place: the next object's first stop reaches those addresses with mode 1; a unit that answers is
// found (and stopped), one that does not is given up, with the stop's word once where its
// predecessor left it playing. So a calibrator where every unit answers comes to rest within two stops, whatever came
// before it.
//
// The plan has a lock of its own, and the device memory one more, the innermost locks of the
// driver: nothing is called while either is held.
#include <cstdint>
#include <mutex>
#include <string>

#include "driver/cmdcontrolunit.h"

namespace sgx {

class StopPlan {
public:
    enum class Reach { Nothing, ModeFirst, TypeFirst };

    // What the stop of the addresses without an object sends through.
    class Device {
    public:
        virtual ~Device() = default;
        virtual CMD::CmdResult SetMode1(uint32_t address) = 0;
        virtual uint32_t TypeAt(uint32_t address) = 0;  // may raise a result word
    };

    // The key of a device in the driver's memory: its serial number, or its USB index.
    static std::string DeviceKey(bool hasSerial, const std::string& serial, uint32_t index);
    // Tests: the driver's memory of every device is emptied (a test starts with devices it never met).
    static void ForgetDevices();

    // ---- Events ---------------------------------------------------------------------------
    // The device the object opened, before its scan reads a type.
    void Identify(const std::string& deviceKey);
    // The device's serial number was programmed anew: what is known of it goes with it.
    void Renamed(const std::string& deviceKey);
    // The open has built the unit objects of `withObject` (bit n: local address n) and asked the
    // addresses of `askedTwice` twice for their type.
    void Opened(uint32_t withObject, uint32_t askedTwice);
    // A unit object was built at the address: a unit answers there.
    void UnitBuilt(uint32_t address);
    // A signal start's device work begins on the units of `withObject`.
    void Started(uint32_t withObject);
    // The synchronised mode may go on (a start, a crystal test switched on), or went off.
    void SynchronisationMayBeOn();
    void SynchronisationOff();
    // A raw unit frame goes to the device (told before it is sent): the unit at its address may
    // play, and so may the synchronised mode. A frame that names no local address makes every
    // address asked again. Its answer, once it came, shows a unit there.
    void RawFrame(const uint8_t* frame, uint32_t length);
    void RawAnswer(const uint8_t* frame, uint32_t length, CMD::CmdResult result);
    void TypeRead(uint32_t address, uint32_t type);
    void TypeWritten(uint32_t address, uint32_t type);
    // A unit's answer to a mode command (mode 1, or mode 0 at the power-off): CMD_OK stops it.
    void ModeAnswer(uint32_t address, CMD::CmdResult result);
    // The object ends: a unit it could not stop stays known to the device.
    void Ended();

    // ---- Questions ------------------------------------------------------------------------
    // How the next stop reaches an address without an object.
    Reach ReachOf(uint32_t address, uint32_t withObject) const;
    // Whether the next stop has anything to do on the device.
    bool Owed() const;
    // Whether a unit may play (or an address is still to be asked or reached).
    bool UnitsOwed() const;
    bool SynchronisationOwed() const;
    // The word of a stop that left a unit owed: its last refusal, or the general word.
    uint32_t Word() const;
    // The stop's share among the addresses without an object; false when one is still owed.
    // With asksOnly, only what a stop asks first is done (type queries, hidden addresses).
    bool StopWithoutObject(Device& device, uint32_t withObject, bool asksOnly = false);

private:
    static bool Has(uint32_t mask, uint32_t address) {
        return address < CMD::kLocalAddresses && (mask >> address & 1);
    }
    // Whether a command's result came from a unit (an answer, also a refusal).
    static bool Answered(CMD::CmdResult r) { return r != CMD::CMD_SHORT_READ && r != CMD::CMD_SHORT_WRITE; }
    // What a stop does at an address where a unit that may play answered nothing; false when it
    // is still owed.
    bool Unanswered(Device& device, uint32_t address);
    // Units were seen at `addresses`, by this object and so by the device (under m_).
    void SawLocked(uint32_t addresses);
    mutable std::mutex m_;
    std::string key_;                            // the device in the driver's memory; empty: none yet
    uint32_t mayPlay_ = 0;                       // bit n: a unit at n may play
    uint32_t ask_ = 0;                           // bit n: not known whether a unit sits at n
    uint32_t askTwice_ = 0;                      // bit n: to be asked twice (the open did not)
    uint32_t probe_ = 0;                         // bit n: hidden; the first stop reaches it by mode 1
    uint32_t inherited_ = 0;                     // bit n: a unit an earlier object left playing
    uint32_t seen_ = 0;                          // bit n: a unit was seen at n
    uint32_t occupied_ = 0;                      // bit n: read occupied (at the open's scan)
    uint32_t told_ = 0;                          // bit n: given up by the last stop, with its word
    uint32_t refusal_[CMD::kLocalAddresses] = {};  // the last refusal's word per address
    bool synchronisation_ = true;                // the synchronised mode may be on
};

}  // namespace sgx
