#pragma once
// One opened calibrator: its USB bridge, the control unit behind it and the unit objects of the
// occupied local addresses of its internal bus. Its state changes (power, initialisation, signal
// data, synchronised mode) run on the monitor thread; the identification, unit-type, crystal and
// resume methods run on callers' threads. Every method holds the calibrator's lock.
#include <cstdint>
#include <functional>
#include <memory>

#include "driver/cmdcontrolunit.h"
#include "driver/include/sgxdrv.h"
#include "driver/obj.h"

namespace sgx {

class ObjCalibrator;

// Builds the unit object of a local address below a calibrator (the argument is the
// calibrator's handle, the unit's parent). Without one (the normal case) the calibrator builds an
// ObjUnit; tests install stand-ins with SetUnitFactory.
using UnitFactory = std::function<ObjPtr(uint32_t localAddress, uint32_t calibratorHandle)>;
UnitFactory SetUnitFactory(UnitFactory factory);  // returns the previous one

class ObjCalibrator : public CMD::CmdControlUnit, public Obj {
public:
    static constexpr uint32_t kLocalAddresses = 16;
    static constexpr uint32_t kNoUnit = 255;

    // Opens the USB device of the index (raising its status as an SG_E_FTDI word) and posts its
    // power-on, then its initialisation.
    ObjCalibrator(uint32_t deviceIndex, uint32_t parentHandle);
    ~ObjCalibrator() override;

    // The object's handle (the USB device's is CMD::CmdControlUnit::GetHandle).
    uint32_t GetHandle() { return Obj::GetHandle(); }

    // Handles the bits in the order ERROR, INITIALIZATION, POWER, DATA, SYNCHRONIZATION and stops
    // at the first handler that fails; only when all succeed are the bits recorded.
    int UpdateStatus(uint32_t bits, int set) override;

    int PowerSequence(int set);
    int Initialize(int set);
    int ErrorSequence(int set);
    int DataSequence(int set);
    int SynchronizationSequence(int set);

    void GetInfo(_SG_CalibratorInfo* info);
    void SetInfo(const _SG_CalibratorInfo* info);
    void GetStatusRecord(_SG_CalibratorStatus* status);
    // Nothing plays and nothing is about to: neither signal data nor synchronised mode recorded,
    // no unit with signal data or an error of its own, no state change of the calibrator waiting
    // at the monitor, no unit on the device without an object here, and nothing that can start a
    // unit or the synchronised mode went to the device since its units and its synchronised mode
    // were last stopped. A stop then has nothing to do on the device.
    bool IsAtRest();
    // Something that can start a unit or the synchronised mode goes to the device (a start, a
    // raw unit frame, a crystal test switched on): until the next completed stop the device
    // is not known to be at rest. A raw unit frame (anyUnit) can also start a unit that has no
    // object here; the next stop then reaches the units the device holds without one too.
    void NoteDeviceMayPlay(bool anyUnit = false);

    uint32_t GetLocalAddressesNumber() { return kLocalAddresses; }
    bool IsLocalAddressValid(uint32_t localAddress) { return localAddress < kLocalAddresses; }
    uint32_t GetUnitType(uint32_t localAddress);
    void SetUnitType(uint32_t localAddress, uint32_t type);
    uint32_t GetUnitsNumber();
    // The unit index of a unit at the address: the number of occupied addresses below it (one
    // type query per address), whatever the address itself reads. Units above never count, so
    // a unit whose own address reads empty for a moment cannot take the index of one above it.
    uint32_t GetUnitIndex(uint32_t localAddress);
    uint32_t GetUnitLocalAddress(uint32_t unitIndex);

    uint32_t GetCrystalFrequency();
    void SetCrystalFrequency(uint32_t frequency);
    void TestCrystalFrequency(uint8_t on);
    void Resume();

    ObjPtr AddUnit(uint32_t localAddress);
    // The unit object of the local address, or none: the one place units are found by address.
    ObjPtr UnitAt(uint32_t localAddress);

protected:
    // The object's end: synchronised mode off, power off (failures ignored), then the device is
    // closed; a failing close is raised as an SG_E_FTDI word after the rest was done.
    void OnClose() override;
    // A unit closed while it may play leaves it to the next stop.
    void OnChildClose(Obj& child) override;

private:
    // Bit n for each local address n that has a unit object.
    uint32_t AddressesWithObject();
    bool HasUnitAt(uint32_t localAddress);
    void NoteUnitType(uint32_t localAddress, uint32_t type);
    // Whether a unit object may be playing: the units were not stopped since something could
    // start them, or the unit holds signal data or an error of its own.
    bool UnitMayPlay(Obj& unit);
    // Once the initialisation has built its units: their children order and their unit indexes
    // follow their local addresses, whatever order a type answer that changed made them found in.
    void OrderUnitsByAddress();
    // Mode 1 to every unit of the stop's duty (units the device may play without an object
    // here). The address is asked again first, unless the driver wrote an empty type over its
    // unit: one that reads empty now is forgotten. A unit that took it leaves the duty. False
    // when one of them did not take it.
    bool StopUnitsWithoutObject();
    // The crystal test (synchronised mode) off; true when the device took it.
    bool SwitchSynchronisationOff();

    uint32_t crystalFrequency_ = 0;
    uint32_t occupied_ = 0;  // bit n: address n last read occupied, or was last set to a unit's type
    // Addresses where the driver wrote the empty type over a unit (which is still there and
    // still answers): a type query no longer tells whether a unit sits there.
    uint32_t typedEmpty_ = 0;
    // Addresses without a unit object that the next stop must reach: left playing by a closed
    // unit object, or not yet asked since the open (a unit an earlier object left playing may sit
    // at an address that read empty then), or open to a raw frame since the last stop.
    uint32_t stopDuty_ = 0;
    bool deviceOpen_ = false;
    // Whether the units and the synchronised mode were stopped after the last NoteDeviceMayPlay.
    // The units of a new object are stopped by their own power-up; its synchronised mode may
    // still be on from before the object (a crystal test, a closed handle, a bridge plugged back
    // into a self-powered calibrator) until the initialisation has switched it off.
    bool unitsStopped_ = true;
    bool synchronisationStopped_ = false;
};

}  // namespace sgx
