// Seeded random sequences of what a client and the devices can do, run through the exports over
// one or two simulated calibrators (distinct serial numbers, the same serial number, blank
// EEPROMs; unplugged, the second takes the first's USB index): opens, unit handles taken and
// closed, unit types written and read, starts and stops, bank switches and dips while playing,
// raw start and mode-1 frames, unplug and plug, addresses that read empty once or twice, units
// that refuse, do not answer or are slow to power up, lost replies, a stop from a second thread
// while the first starts, sets outputs, closes or sends a raw frame, closes, and the driver's end
// and start with handles still held. After every step the devices are held against what the driver
// said:
//   1. a stop, close or SG_Uninitialize that returned 0 left no unit playing that answers, and
//      the synchronised mode off;
//   2. where every unit answers, at most two stops bring a calibrator to rest (word 0, no signal
//      data or synchronised bit, nothing plays) whatever came before: judged at drawn points and
//      at the end of every sequence, on every device, through a new object where none is held;
//   3. a unit that answers nothing and plays is given up by such a 0 only where the driver never
//      saw a unit at its address through that object (an object there, a raw frame answered);
//   - after a stop, a device with a unit playing that the driver must know of never shows a
//     calibrator status at rest; a calibrator at rest (nothing could start since its last stop
//     that returned 0) sends nothing at its stop;
//   - every unit object has an address of its own and an index of its own, in address order;
//   - the simulator saw no protocol violation.
// A violation is shrunk to its shortest sequence, which the failure prints. SGX_STOP_SEED chooses
// the seed (printed), SGX_STOP_RUNS the number of sequences.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "driver/cmdunit.h"
#include "driverfixture.h"

namespace {

enum class Op {
    Open, TakeUnit, CloseUnit, TypeEmpty, TypeReal, ReadType, UnitsNumber, Start, Stop, RawFrame, RawMode1,
    Replug, Unplug, Plug, EmptyOnce, EmptyTwice, Refuse, Silent, Heal, LoseReplies, SlowUnit, Bank, Dip,
    StopWhileStarting, StopWhileSetting, StopWhileClosing, StopWhileRaw, Rest, CloseCalibrator, Uninitialize,
    Initialize, Count
};
const char* const kOpNames[] = {
    "Open", "TakeUnit", "CloseUnit", "TypeEmpty", "TypeReal", "ReadType", "UnitsNumber", "Start", "Stop",
    "RawFrame", "RawMode1", "Replug", "Unplug", "Plug", "EmptyOnce", "EmptyTwice", "Refuse", "Silent", "Heal",
    "LoseReplies", "SlowUnit", "Bank", "Dip", "StopWhileStarting", "StopWhileSetting", "StopWhileClosing",
    "StopWhileRaw", "Rest", "CloseCalibrator", "Uninitialize", "Initialize"};
static_assert(sizeof kOpNames / sizeof *kOpNames == static_cast<size_t>(Op::Count));

// The devices of a sequence.
enum class Devices { One, DistinctSerials, SameSerial, BlankEeproms, Count };
const char* const kDevicesNames[] = {"one device", "two, distinct serial numbers", "two, the same serial number",
                                     "two, blank EEPROMs"};

struct Step {
    Op op;
    uint8_t arg;  // a unit index, a held handle's position, a local address; bit 4: the device
};

struct Sequence {
    Devices devices = Devices::One;
    std::vector<Step> steps;
};

// The default calibrator's units: local address and type.
constexpr uint8_t kAddresses[] = {0, 1, 2, 5};
constexpr uint8_t kTypes[] = {2, 2, 2, 1};

std::string Text(const Sequence& q) {
    std::ostringstream out;
    out << "[" << kDevicesNames[static_cast<int>(q.devices)] << "] ";
    for (const Step& s : q.steps) out << kOpNames[static_cast<int>(s.op)] << "(" << int(s.arg) << ") ";
    return out.str();
}

uint32_t EnvNumber(const char* name, uint32_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? static_cast<uint32_t>(std::strtoul(v, nullptr, 0)) : fallback;
}

// A raw unit frame: code, length, address, parameters, checksum.
std::vector<uint8_t> UnitFrame(uint8_t code, uint8_t address, std::vector<uint8_t> params) {
    std::vector<uint8_t> f = {code, static_cast<uint8_t>(params.size() + 5), address};
    f.insert(f.end(), params.begin(), params.end());
    uint16_t sum = 0;
    for (uint8_t b : f) sum = static_cast<uint16_t>(sum + b + 1);
    f.push_back(static_cast<uint8_t>(sum)), f.push_back(static_cast<uint8_t>(sum >> 8));
    return f;
}

// DDS data (50 Hz from a 2^27 Hz crystal): the unit at the address starts playing.
std::vector<uint8_t> DdsFrame(uint8_t address) {
    std::vector<uint8_t> p(15, 0);
    p.push_back(0x00), p.push_back(0xC8), p.push_back(0x00);
    return UnitFrame(0x1F, address, p);
}

class StopSequences : public DriverTest {
protected:
    // Runs the sequence on fresh simulated devices and driver; the first violation, or none.
    std::optional<std::string> Run(const Sequence& q) {
        SG_Uninitialize();
        bridge_.reset();
        sim_ = std::make_shared<sim::SimCalibrator>(Configs(q.devices));
        bridge_ = std::make_unique<bridge::ScopedBridge>(sim_);
        sgx::StopPlan::ForgetDevices();
        devices_ = static_cast<int>(sim_->DeviceCount());
        held_.clear();
        units_.clear();
        plugged_[0] = plugged_[1] = true;
        for (auto& d : dev_) d = DeviceState{};
        std::optional<std::string> violation;
        for (size_t i = 0; i <= q.steps.size() && !violation; ++i) {
            // After the last step: every unit answers again, and every device comes to rest.
            violation = i < q.steps.size() ? Do(q.steps[i]) : Rest(true);
            if (!violation) violation = Observe();
            if (!violation) {
                const std::vector<sim::SimEvent> v = sim_->Violations();
                if (!v.empty()) violation = "protocol violation: " + v.front().Text();
            }
            if (violation) *violation = "step " + std::to_string(i + 1) + ": " + *violation;
        }
        SG_Uninitialize();
        return violation;
    }

    Sequence Random(std::mt19937& rng) {
        std::uniform_int_distribution<int> length(5, 30), op(0, static_cast<int>(Op::Count) - 1 + 6), arg(0, 255),
            devices(0, static_cast<int>(Devices::Count) - 1);
        Sequence q;
        q.devices = static_cast<Devices>(devices(rng));
        q.steps.push_back({Op::Open, 0});
        for (int n = length(rng); n > 1; --n) {
            int o = op(rng);
            if (o >= static_cast<int>(Op::Count)) o = o % 2 ? static_cast<int>(Op::Stop) : static_cast<int>(Op::Start);
            q.steps.push_back({static_cast<Op>(o), static_cast<uint8_t>(arg(rng))});
        }
        return q;
    }

    // The shortest sequence found that still violates, removing one step at a time.
    Sequence Shrink(Sequence q) {
        for (bool smaller = true; smaller;) {
            smaller = false;
            for (size_t i = 0; i < q.steps.size(); ++i) {
                Sequence fewer = q;
                fewer.steps.erase(fewer.steps.begin() + static_cast<std::ptrdiff_t>(i));
                if (Run(fewer)) {
                    q = std::move(fewer);
                    smaller = true;
                    break;
                }
            }
        }
        return q;
    }

private:
    // A calibrator handle the test holds: the device it was opened on, the addresses where the
    // driver saw a unit through it, and whether the driver ended since (a stale handle).
    struct Held {
        SG_Handle h = 0;
        int dev = 0;
        bool stale = false;
        bool rested = false;
        uint32_t seen = 0;
    };
    struct DeviceState {
        uint32_t silent = 0, refusing = 0;  // bit n: the unit at n answers nothing, refuses its mode
    };

    static std::vector<sim::SimDeviceConfig> Configs(Devices d) {
        if (d == Devices::One) return {sim::DefaultDevice("SIM0001")};
        std::vector<sim::SimDeviceConfig> out = {sim::DefaultDevice("SIM0001"),
                                                 sim::DefaultDevice(d == Devices::DistinctSerials ? "SIM0002" : "SIM0001")};
        if (d == Devices::BlankEeproms) out[0].blankEeprom = out[1].blankEeprom = true;
        return out;
    }

    int Dev(uint8_t arg) const { return devices_ > 1 ? (arg >> 4) & 1 : 0; }
    // The USB index of a plugged device: its place among the plugged ones.
    uint32_t Index(int dev) const {
        uint32_t i = 0;
        for (int d = 0; d < dev; ++d) i += plugged_[d] ? 1 : 0;
        return i;
    }
    int DeviceAt(uint32_t index) const {
        for (int d = 0; d < devices_; ++d)
            if (plugged_[d] && Index(d) == index) return d;
        return -1;
    }
    bool Running() {
        uint32_t state = 0;
        SG_GetDriverStatus(&state);
        return state == SG_DRIVER_RUNNING;
    }
    // A held calibrator: a stale one now and then (bit 7), else one the driver still has.
    Held* Cal(uint8_t arg) {
        std::vector<Held*> pick;
        for (Held& c : held_)
            if (c.stale == bool(arg & 0x80)) pick.push_back(&c);
        return pick.empty() ? nullptr : pick[arg % pick.size()];
    }
    void Forget(SG_Handle h) {
        for (Held& c : held_)
            if (c.h == h) c.stale = true;
    }
    // The device of a calibrator is no longer held by the driver: its object went.
    void Gone(int dev) {
        for (Held& c : held_)
            if (c.dev == dev) c.stale = true;
    }

    std::optional<std::string> Do(const Step& s) {
        const uint8_t k = s.arg % 4, address = kAddresses[k];
        const int dev = Dev(s.arg);
        Held* c = Cal(s.arg);
        const SG_Handle h = c ? c->h : 0;
        switch (s.op) {
        case Op::Open: {
            if (SG_Initialize() != 0) return "SG_Initialize failed";
            Settle();
            uint32_t count = 0;
            sim_->ListDevices(&count);
            if (count == 0) return {};
            const uint32_t index = s.arg % count;
            SG_Handle opened = 0;
            if (Retry([&] { return SG_GetCalibratorHandle(index, &opened); }) != 0) return {};
            Settle();
            bool known = false;
            for (Held& held : held_) known = known || (held.h == opened && !held.stale);
            if (!known) held_.push_back({opened, DeviceAt(index), false, false, 0});
            for (Held& held : held_)
                if (held.h == opened) held.rested = false;
            return {};
        }
        case Op::Initialize: SG_Initialize(); Settle(); return {};
        case Op::TakeUnit: {
            SG_Handle u = 0;
            if (h && Retry([&] { return SG_GetUnitHandle(h, k, &u); }) == 0) units_.push_back(u);
            Settle();
            return {};
        }
        case Op::CloseUnit:
            if (!units_.empty()) {
                const size_t i = s.arg % units_.size();
                SG_CloseHandle(units_[i]);
                units_.erase(units_.begin() + static_cast<std::ptrdiff_t>(i));
            }
            Settle();
            return {};
        case Op::TypeEmpty:
        case Op::TypeReal:
            if (h) Retry([&] { return SG_SetUnitType(h, address, s.op == Op::TypeEmpty ? 255 : kTypes[k]); });
            return {};
        case Op::ReadType: {
            uint32_t type = 0;
            if (h) Retry([&] { return SG_GetUnitType(h, address, &type); });
            return {};
        }
        case Op::UnitsNumber: {
            uint32_t n = 0;
            if (h) Retry([&] { return SG_GetUnitsNumber(h, &n); });
            return {};
        }
        case Op::Start:
            if (!h) return {};
            Playable(h);
            Retry([&] { return SG_EnableSignalModeMultiple(h); });
            Settle();
            c->rested = false;
            return {};
        case Op::Bank:
        case Op::Dip:
            if (!units_.empty()) {
                const SG_Handle u = units_[s.arg % units_.size()];
                if (s.op == Op::Bank) SG_SetActiveBankMultiple(u, s.arg >> 7);
                else SG_SetBrownoutMultiple(u, 1 + (s.arg & 7));
                Settle();
                for (Held& held : held_) held.rested = false;
            }
            return {};
        case Op::RawFrame:
        case Op::RawMode1: {
            if (!h) return {};
            const uint8_t to = s.arg & 4 ? 3 : address;  // now and then an address without a unit
            if (Raw(*c, s.op == Op::RawFrame ? DdsFrame(to) : UnitFrame(0x20, to, {1}))) c->seen |= 1u << to;
            Settle();
            return {};
        }
        case Op::Replug:
        case Op::Unplug:
            if (!plugged_[dev]) return {};
            sim_->Unplug(dev);
            plugged_[dev] = false;
            Settle();
            Gone(dev);
            if (s.op == Op::Unplug) return {};
            [[fallthrough]];
        case Op::Plug:
            if (plugged_[dev]) return {};
            sim_->Plug(dev);
            plugged_[dev] = true;
            Settle();
            return {};
        case Op::EmptyOnce: sim_->ScriptUnitTypes(dev, address, {255}); return {};
        case Op::EmptyTwice: sim_->ScriptUnitTypes(dev, address, {255, 255}); return {};
        case Op::Refuse:
            sim_->SetUnitStatus(dev, address, CMD::UNIT_SET_MODE, 0x51);
            dev_[dev].refusing |= 1u << address;
            return {};
        case Op::Silent:
            sim_->SetUnitSilent(dev, address, true);
            dev_[dev].silent |= 1u << address;
            return {};
        case Op::Heal:
            sim_->SetUnitStatus(dev, address, CMD::UNIT_SET_MODE, std::nullopt);
            sim_->SetUnitSilent(dev, address, false);
            dev_[dev].silent &= ~(1u << address);
            dev_[dev].refusing &= ~(1u << address);
            return {};
        case Op::LoseReplies: sim_->DropReplies(dev, 1 + s.arg % 3); return {};
        case Op::SlowUnit: sim_->SetBusyCount(dev, address, static_cast<uint16_t>(1 + s.arg % 5)); return {};
        case Op::Stop: return c && !c->stale ? Stop(*c) : std::nullopt;
        case Op::StopWhileStarting:
        case Op::StopWhileSetting:
        case Op::StopWhileClosing:
        case Op::StopWhileRaw:
            if (c && !c->stale) While(s.op, *c, address);
            return {};
        case Op::Rest: return Rest(false);
        case Op::CloseCalibrator: {
            if (!h) return {};
            const bool stale = c->stale;
            const Held closed = *c;
            const uint32_t word = SG_CloseHandle(h);
            Settle();
            Forget(h);
            return word == 0 && !stale ? AtRestOnDevice("close", closed) : std::nullopt;
        }
        case Op::Uninitialize: {
            if (!Running()) return {};
            std::vector<Held> ended;
            for (Held& held : held_)
                if (!held.stale) ended.push_back(held);
            const uint32_t word = SG_Uninitialize();
            for (Held& held : held_) held.stale = true;
            units_.clear();
            if (word != 0) return {};
            for (const Held& e : ended)  // the driver's end reaches the calibrators it holds
                if (auto v = AtRestOnDevice("SG_Uninitialize", e)) return v;
            return {};
        }
        case Op::Count: break;
        }
        return {};
    }

    // Sends a raw frame through the calibrator; true when a unit answered it.
    bool Raw(Held& c, const std::vector<uint8_t>& frame) {
        uint8_t reply[16] = {};
        uint32_t length = 5;
        c.rested = false;
        return Retry([&] {
                   return SG_SendPacketDirect(c.h, frame.data(), static_cast<uint32_t>(frame.size()), reply, &length,
                                              1000);
               }) == 0;
    }

    // A stop from a second thread while this one starts, sets outputs, closes or sends a raw
    // frame. What the stop met first is not known: only the later steps judge the outcome.
    void While(Op op, Held& c, uint8_t address) {
        std::vector<SG_Handle> outputs;
        if (auto o = Object(c.h))
            for (const sgx::ObjPtr& u : o->GetChildren())
                if (auto* unit = dynamic_cast<sgx::ObjUnit*>(u.get()))
                    for (auto& out : unit->GetSignalOutputs()) outputs.push_back(out->GetHandle());
        std::thread stop([&] { Retry([&] { return SG_DisableSignalModeMultiple(c.h); }); });
        switch (op) {
        case Op::StopWhileStarting: SG_EnableSignalModeMultiple(c.h); break;
        case Op::StopWhileSetting:
            for (SG_Handle o : outputs) SG_SetAmplitude(o, 1.0);
            break;
        case Op::StopWhileClosing:
            SG_CloseHandle(c.h);
            c.stale = true;
            break;
        default:
            if (Raw(c, DdsFrame(address))) c.seen |= 1u << address;
            break;
        }
        stop.join();
        Settle();
        c.rested = false;
    }

    // Rule 2: once every unit answers again, at most two stops bring each calibrator to rest;
    // at the end of a sequence (`all`), on every device, through a new object where none is held.
    std::optional<std::string> Rest(bool all) {
        for (int d = 0; d < devices_; ++d) {
            for (uint8_t a = 0; a < 16; ++a) {
                if (all) sim_->ScriptUnitTypes(d, a, {});
                if (!sim_->Unit(d, a).present) continue;
                sim_->SetUnitStatus(d, a, CMD::UNIT_SET_MODE, std::nullopt);
                sim_->SetUnitSilent(d, a, false);
            }
            sim_->DropReplies(d, 0);
            dev_[d] = DeviceState{};
            if (all && !plugged_[d]) {
                sim_->Plug(d);
                plugged_[d] = true;
                Settle();
            }
        }
        if (all) {
            SG_Initialize();
            Settle();
            uint32_t count = 0;
            sim_->ListDevices(&count);
            for (uint32_t i = 0; i < count; ++i) {
                SG_Handle opened = 0;
                if (Retry([&] { return SG_GetCalibratorHandle(i, &opened); }) != 0) continue;
                Settle();
                bool known = false;
                for (Held& held : held_) known = known || (held.h == opened && !held.stale);
                if (!known) held_.push_back({opened, DeviceAt(i), false, false, 0});
            }
        }
        for (Held& c : held_) {
            if (c.stale) continue;
            _SG_CalibratorStatus st{};
            if (SG_GetCalibratorStatus(c.h, &st) != 0 || !(st.nStatus & SG_SB_INITIALIZATION)) continue;
            uint32_t word = 0;
            for (int n = 0; n < 2; ++n) {
                word = Retry([&] { return SG_DisableSignalModeMultiple(c.h); });
                Settle();
            }
            SG_GetCalibratorStatus(c.h, &st);
            const std::string what = "device " + std::to_string(c.dev) + " where every unit answers";
            if (word != 0) return what + ": the second stop returned " + std::to_string(word);
            if (st.nStatus & (SG_SB_DATA | SG_SB_SYNCHRONIZATION))
                return what + ": status " + std::to_string(st.nStatus) + " after two stops";
            if (auto v = AtRestOnDevice("the second stop", c)) return what + ": " + *v;
            c.rested = true;
        }
        return {};
    }

    std::optional<std::string> Stop(Held& c) {
        const bool rested = c.rested;
        sim_->ClearLog();
        const uint32_t word = Retry([&] { return SG_DisableSignalModeMultiple(c.h); });
        Settle();
        if (rested && !Steps(c.dev).empty()) return "a stop of a calibrator at rest sent " + Steps(c.dev).front();
        c.rested = word == 0;
        if (word == 0)
            if (auto v = AtRestOnDevice("stop", c)) return v;
        _SG_CalibratorStatus st{};
        if (SG_GetCalibratorStatus(c.h, &st) == 0 && (st.nStatus & SG_SB_INITIALIZATION) &&
            !(st.nStatus & (SG_SB_DATA | SG_SB_SYNCHRONIZATION)))
            if (auto v = AtRestOnDevice("a stop that shows rest (word " + std::to_string(word) + ")", c)) return v;
        return {};
    }

    // Rules 1 and 3 for a 0 through the calibrator.
    std::optional<std::string> AtRestOnDevice(const std::string& what, const Held& c) {
        if (c.dev < 0 || !plugged_[c.dev]) return {};
        for (uint8_t a = 0; a < 16; ++a) {
            if (!sim_->Playing(c.dev, a).running) continue;
            const bool silent = dev_[c.dev].silent >> a & 1;
            if (!silent) return what + " returned 0 while unit " + std::to_string(a) + " plays and answers";
            if (c.seen >> a & 1) return what + " returned 0 while unit " + std::to_string(a) + " plays, silent where the driver saw it";
        }
        if (sim_->Synchronised(c.dev)) return what + " returned 0 while the device is synchronised";
        return {};
    }

    std::shared_ptr<sgx::ObjCalibrator> Object(SG_Handle h) {
        auto root = sgx::GetObjManager();
        return h && root ? FindAgain([&] { return root->FindCalibrator(h, true); }) : nullptr;
    }

    // Amplitudes every output of the units held can play.
    void Playable(SG_Handle h) {
        if (auto c = Object(h)) {
            for (const sgx::ObjPtr& u : c->GetChildren()) {
                auto* unit = dynamic_cast<sgx::ObjUnit*>(u.get());
                if (unit && unit->nType == 2)
                    for (auto& o : unit->GetSignalOutputs()) o->SetAmplitude(1.0);
            }
        }
        Settle();
    }

    // What the driver's objects show: the addresses it saw a unit at, one object per address and
    // unit indexes in address order.
    std::optional<std::string> Observe() {
        for (Held& held : held_) {
            if (held.stale) continue;
            auto c = Object(held.h);
            if (!c) continue;
            std::vector<std::pair<uint32_t, uint32_t>> seen;  // address, index
            for (const sgx::ObjPtr& u : c->GetChildren()) {
                auto* unit = dynamic_cast<sgx::ObjUnit*>(u.get());
                if (!unit || unit->IsClosed()) continue;
                const uint32_t address = unit->GetLocalAddress(), index = unit->Obj::GetIndex();
                held.seen |= 1u << address;
                for (const auto& [a, i] : seen) {
                    if (a == address) return "two unit objects at address " + std::to_string(a);
                    if (i == index) return "two unit objects with index " + std::to_string(i);
                    if ((a < address) != (i < index)) return "unit indexes out of address order";
                }
                seen.emplace_back(address, index);
            }
        }
        return {};
    }

    int devices_ = 1;
    bool plugged_[2] = {true, true};
    DeviceState dev_[2];
    std::vector<Held> held_;
    std::vector<SG_Handle> units_;
};

TEST_F(StopSequences, HoldWhatTheDriverSaysOfTheDevices) {
    const uint32_t seed = EnvNumber("SGX_STOP_SEED", 45), runs = EnvNumber("SGX_STOP_RUNS", 60);
    std::printf("stop sequences: seed %u, %u sequences (SGX_STOP_SEED, SGX_STOP_RUNS)\n", seed, runs);
    std::mt19937 rng(seed);
    for (uint32_t n = 0; n < runs; ++n) {
        const Sequence q = Random(rng);
        if (std::optional<std::string> violation = Run(q)) {
            const Sequence shortest = Shrink(q);
            ADD_FAILURE() << "seed " << seed << ", sequence " << n + 1 << ": " << *violation << "\n  shortest: "
                          << Text(shortest) << "\n  " << Run(shortest).value_or("(passes alone)");
            break;
        }
    }
}

}  // namespace
