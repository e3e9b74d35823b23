#pragma once
// One opened calibrator: its USB bridge, the control unit behind it and the unit objects of the
// occupied local addresses of its internal bus. Its state changes (power, initialisation, signal
// data, synchronised mode) run on the monitor thread; the identification, unit-type, crystal and
// resume methods run on callers' threads. Every method holds the calibrator's lock.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "driver/cmdcontrolunit.h"
#include "driver/include/sgxdrv.h"
#include "driver/obj.h"
#include "driver/stopplan.h"

namespace sgx {

class ObjCalibrator;

// Builds the unit object of a local address below a calibrator (the argument is the
// calibrator's handle, the unit's parent). Without one (the normal case) the calibrator builds an
// ObjUnit; tests install stand-ins with SetUnitFactory.
using UnitFactory = std::function<ObjPtr(uint32_t localAddress, uint32_t calibratorHandle)>;
UnitFactory SetUnitFactory(UnitFactory factory);  // returns the previous one

class ObjCalibrator : public CMD::CmdControlUnit, public Obj {
public:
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
    // Nothing the next stop owes the device (StopPlan), neither signal data nor synchronised
    // mode recorded, and no state change of the calibrator waiting at the monitor.
    bool IsAtRest();
    // The handles of the calibrator and its units when a change of one of them still waits at
    // the monitor (a stop comes after it: its caller waits for them, holding no lock), else none.
    std::vector<uint32_t> PendingChanges();
    // The calibrator-wide stop (driver/stopplan.h), on the caller's thread, once nothing of it
    // waits at the monitor. Returns its word.
    uint32_t Stop();
    // What the next stop owes the device; told by the units of their mode answers.
    const std::shared_ptr<StopPlan>& Plan() { return plan_; }

    uint32_t GetLocalAddressesNumber() { return CMD::kLocalAddresses; }
    bool IsLocalAddressValid(uint32_t localAddress) { return localAddress < CMD::kLocalAddresses; }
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
    // The object's end: synchronised mode off and the units without an object stopped, as a
    // stop would; power off (failures ignored); then the device is closed. A failing close, or a
    // unit or synchronised mode the end could not stop on a device still there, is raised as
    // its word after the rest was done.
    void OnClose() override;

private:
    class StopDevice;
    // Bit n for each local address n that has a unit object.
    uint32_t AddressesWithObject();
    // Once the initialisation has built its units: their children order and their unit indexes
    // follow their local addresses, whatever order a type answer that changed made them found in.
    void OrderUnitsByAddress();
    // The plan's addresses without an object (asksOnly: only those to be asked); false when one
    // is still owed.
    bool StopUnitsWithoutObject(bool asksOnly = false);
    // Tells the plan which device was opened (its serial number, or without one its USB index).
    void TellPlanDevice();
    // Tells the plan which units the open built and whether its scan asked every address twice.
    void TellPlanOpened(bool scanned);
    // The crystal test (synchronised mode) off; true when the device took it.
    bool SwitchSynchronisationOff();

    uint32_t crystalFrequency_ = 0;
    bool deviceOpen_ = false;
    uint32_t synchronisationWord_ = 0;  // the refusal of the last synchronised mode off
    std::shared_ptr<StopPlan> plan_ = std::make_shared<StopPlan>();
};

}  // namespace sgx
