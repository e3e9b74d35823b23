#pragma once
// What the next stop of one calibrator owes its device: which local addresses it must reach and
// how, and whether the synchronised mode must be switched off. The calibrator and its units tell
// the plan what happens on the device (the open, a start, a raw frame, a type written or read, a
// unit that took or refused a mode); the plan answers, and a stop sends exactly what it says.
//
// A stop first asks the addresses the driver cannot tell about; a calibrator that then owes
// nothing is sent nothing more. Otherwise the stop sends mode 1 to every unit object (each unit's
// own stop), reaches the addresses without an object that the plan names, and switches the
// synchronised mode off. A refusal does not end it. An address without an object is reached:
//   - directly with mode 1 when a unit there may play (started, or sent a raw frame, before its
//     object was closed or without one; found by the open but not built); a unit that does not
//     answer is looked for with two type queries, and only an address that reads empty at both is
//     given up (one empty answer is not believed, as at the open);
//   - by a type query first when the driver cannot tell whether a unit sits there (the addresses
//     that read empty at the open: a unit an earlier object or process left playing may sit
//     there); an empty answer settles it (two, where the open did not ask twice), a unit found is
//     sent mode 1.
// A unit may play from a start, a raw frame to its address, or from before the calibrator's
// object, until it took a mode command; a unit at rest that refuses one stays at rest.
// A unit whose type the driver wrote empty over it still plays and answers, but a type query no
// longer finds it: the plan keeps it until it took a mode, and a unit that does not answer there
// is never given up on a type answer. What such a unit still owes when its calibrator object ends
// without reaching it (its bridge gone) is kept under the device's serial number for the next
// object of that device; nothing passes to another device.
//
// The plan has a lock of its own, the innermost of the driver: nothing is called while it is held.
#include <cstdint>
#include <mutex>
#include <string>

#include "driver/cmdcontrolunit.h"

namespace sgx {

class StopPlan {
public:
    static constexpr uint32_t kAddresses = 16;
    static constexpr uint32_t kNoUnit = 255;
    enum class Reach { Nothing, ModeFirst, TypeFirst };

    // What the stop of the addresses without an object sends through.
    class Device {
    public:
        virtual ~Device() = default;
        virtual CMD::CmdResult SetMode1(uint32_t address) = 0;
        virtual uint32_t TypeAt(uint32_t address) = 0;  // may raise a result word
    };

    // ---- Events ---------------------------------------------------------------------------
    // The open has built the unit objects of `withObject` (bit n: local address n) and asked the
    // addresses of `askedTwice` twice for their type. The device may still play anything from
    // before the object: the units it found until they took mode 1 (with an object, by their
    // power-up), the other addresses until they were asked (twice in all). `serial` names the
    // device (empty: no identity); it inherits what an earlier object of it could not stop.
    void Opened(uint32_t withObject, uint32_t askedTwice, const std::string& serial);
    // A signal start's device work begins on the units of `withObject`.
    void Started(uint32_t withObject);
    // The synchronised mode may go on (a start, a crystal test switched on), or went off.
    void SynchronisationMayBeOn();
    void SynchronisationOff();
    // A raw unit frame goes to the device: the unit at its address may play, and so may the
    // synchronised mode. A frame that names no local address makes every address asked again.
    void RawFrame(const uint8_t* frame, uint32_t length);
    void TypeRead(uint32_t address, uint32_t type);
    // `unitThere`: the address has a unit object.
    void TypeWritten(uint32_t address, uint32_t type, bool unitThere);
    // A unit answered a mode command (mode 1, or mode 0 at the power-off): CMD_OK stops it.
    void ModeAnswer(uint32_t address, CMD::CmdResult result);
    // The object ends; what its device still owes among the units a type query cannot find is
    // kept for the next object of the same device (not when the device was reached).
    void Ended();

    // ---- Questions ------------------------------------------------------------------------
    // How the next stop reaches an address without an object.
    Reach ReachOf(uint32_t address, uint32_t withObject) const;
    // Whether the next stop has anything to do on the device.
    bool Owed() const;
    // Whether a unit may play (or an address is still to be asked).
    bool UnitsOwed() const;
    bool SynchronisationOwed() const;
    // The word of a stop that left a unit owed: its last refusal, or the general word.
    uint32_t Word() const;
    // The stop's share among the addresses without an object; false when one is still owed.
    // With asksOnly, only the addresses to be asked are asked (nothing else is sent).
    bool StopWithoutObject(Device& device, uint32_t withObject, bool asksOnly = false);

private:
    static bool Has(uint32_t mask, uint32_t address) { return address < kAddresses && (mask >> address & 1); }
    mutable std::mutex m_;
    std::string serial_;
    uint32_t mayPlay_ = 0;                       // bit n: a unit at n may play
    uint32_t ask_ = 0;                           // bit n: not known whether a unit sits at n
    uint32_t askTwice_ = 0;                      // bit n: to be asked twice (the open did not)
    uint32_t occupied_ = 0;                      // bit n: read occupied, or typed over a unit
    uint32_t typedEmpty_ = 0;                    // bit n: the empty type written over a unit
    uint32_t refusal_[kAddresses] = {};          // the last refusal's word per address
    bool synchronisation_ = true;                // the synchronised mode may be on
};

}  // namespace sgx
