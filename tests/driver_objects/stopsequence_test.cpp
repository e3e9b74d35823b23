// Seeded random sequences of what a client and the device can do (opens, unit handles taken and
// closed, unit types written and read, starts and stops, raw frames, unplug and plug, addresses
// that read empty once, units that refuse or do not answer, closes and the driver's end), run
// through the exports over the simulated calibrator. After every step the device's own state is
// held against what the driver said:
//   - a stop, close or SG_Uninitialize that returned 0 left no unit playing and the synchronised
//     mode off;
//   - after a stop, a device with a unit playing or the synchronised mode on never shows a
//     calibrator status at rest;
//   - a calibrator at rest (nothing could start since its last stop that returned 0) sends
//     nothing at its stop;
//   - every unit object has an address of its own and an index of its own, in address order.
// A violation is shrunk to its shortest sequence, which the failure prints. SGX_STOP_SEED chooses
// the seed (printed), SGX_STOP_RUNS the number of sequences.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <sstream>

#include "driver/cmdunit.h"
#include "driverfixture.h"

namespace {

enum class Op {
    Open, TakeUnit, CloseUnit, TypeEmpty, TypeReal, ReadType, UnitsNumber, Start, Stop, RawFrame,
    Replug, EmptyOnce, Refuse, Silent, Heal, CloseCalibrator, Uninitialize
};
const char* const kOpNames[] = {"Open", "TakeUnit", "CloseUnit", "TypeEmpty", "TypeReal", "ReadType",
                                "UnitsNumber", "Start", "Stop", "RawFrame", "Replug", "EmptyOnce",
                                "Refuse", "Silent", "Heal", "CloseCalibrator", "Uninitialize"};

struct Step {
    Op op;
    uint8_t arg;  // a unit index, a held handle's position, or a local address
};

// The default calibrator's units: local address and type.
constexpr uint8_t kAddresses[] = {0, 1, 2, 5};
constexpr uint8_t kTypes[] = {2, 2, 2, 1};

std::string Text(const std::vector<Step>& steps) {
    std::ostringstream out;
    for (const Step& s : steps) out << kOpNames[static_cast<int>(s.op)] << "(" << int(s.arg) << ") ";
    return out.str();
}

uint32_t EnvNumber(const char* name, uint32_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? static_cast<uint32_t>(std::strtoul(v, nullptr, 0)) : fallback;
}

class StopSequences : public DriverTest {
protected:
    // Runs the steps on a fresh simulator and driver; the first violation, or none.
    std::optional<std::string> Run(const std::vector<Step>& steps) {
        SG_Uninitialize();
        bridge_.reset();
        sim_ = std::make_shared<sim::SimCalibrator>();
        bridge_ = std::make_unique<bridge::ScopedBridge>(sim_);
        h_ = 0;
        units_.clear();
        rested_ = false;
        std::optional<std::string> violation;
        for (size_t i = 0; i < steps.size() && !violation; ++i) {
            violation = Do(steps[i]);
            if (!violation) violation = Indexes();
            if (violation) *violation = "step " + std::to_string(i + 1) + ": " + *violation;
        }
        SG_Uninitialize();
        return violation;
    }

    std::vector<Step> Random(std::mt19937& rng) {
        std::uniform_int_distribution<int> length(5, 30), op(0, 16 + 6), arg(0, 255);
        std::vector<Step> steps{{Op::Open, 0}};
        for (int n = length(rng); n > 1; --n) {
            int o = op(rng);
            if (o > 16) o = o % 2 ? static_cast<int>(Op::Stop) : static_cast<int>(Op::Start);  // more of both
            steps.push_back({static_cast<Op>(o), static_cast<uint8_t>(arg(rng))});
        }
        return steps;
    }

    // The shortest sequence found that still violates, removing one step at a time.
    std::vector<Step> Shrink(std::vector<Step> steps) {
        for (bool smaller = true; smaller;) {
            smaller = false;
            for (size_t i = 0; i < steps.size(); ++i) {
                std::vector<Step> fewer = steps;
                fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(i));
                if (Run(fewer)) {
                    steps = std::move(fewer);
                    smaller = true;
                    break;
                }
            }
        }
        return steps;
    }

private:
    std::optional<std::string> Do(const Step& s) {
        const uint8_t k = s.arg % 4, address = kAddresses[k];
        switch (s.op) {
        case Op::Open:
            if (SG_Initialize() != 0) return "SG_Initialize failed";
            Settle();
            if (!h_ && Retry([&] { return SG_GetCalibratorHandle(0, &h_); }) != 0) h_ = 0;
            Settle();
            rested_ = false;
            return {};
        case Op::TakeUnit: {
            SG_Handle u = 0;
            if (h_ && Retry([&] { return SG_GetUnitHandle(h_, k, &u); }) == 0) units_.push_back(u);
            Settle();
            return {};
        }
        case Op::CloseUnit:
            if (!units_.empty()) {
                const size_t i = s.arg % units_.size();
                SG_CloseHandle(units_[i]);
                units_.erase(units_.begin() + static_cast<std::ptrdiff_t>(i));
            }
            return {};
        case Op::TypeEmpty:
        case Op::TypeReal:
            if (h_) Retry([&] { return SG_SetUnitType(h_, address, s.op == Op::TypeEmpty ? 255 : kTypes[k]); });
            return {};
        case Op::ReadType: {
            uint32_t type = 0;
            if (h_) Retry([&] { return SG_GetUnitType(h_, address, &type); });
            return {};
        }
        case Op::UnitsNumber: {
            uint32_t n = 0;
            if (h_) Retry([&] { return SG_GetUnitsNumber(h_, &n); });
            return {};
        }
        case Op::Start:
            if (!h_) return {};
            Playable();
            Retry([&] { return SG_EnableSignalModeMultiple(h_); });
            Settle();
            rested_ = false;
            return {};
        case Op::RawFrame: {
            if (!h_) return {};
            const uint8_t to = s.arg & 4 ? 3 : address;  // now and then an address without a unit
            std::vector<uint8_t> f = {0x1F, 23, to};
            f.resize(18, 0);
            f.push_back(0x00), f.push_back(0xC8), f.push_back(0x00);
            uint16_t sum = 0;
            for (uint8_t b : f) sum = static_cast<uint16_t>(sum + b + 1);
            f.push_back(static_cast<uint8_t>(sum)), f.push_back(static_cast<uint8_t>(sum >> 8));
            uint8_t reply[16] = {};
            uint32_t length = 5;
            rested_ = false;
            Retry([&] { return SG_SendPacketDirect(h_, f.data(), 23, reply, &length, 1000); });
            Settle();
            return {};
        }
        case Op::Replug:
            sim_->Unplug(0);
            Settle();
            sim_->Plug(0);
            Settle();
            h_ = 0;
            units_.clear();
            rested_ = false;
            return {};
        case Op::EmptyOnce: sim_->ScriptUnitTypes(0, address, {255}); return {};
        case Op::Refuse: sim_->SetUnitStatus(0, address, CMD::UNIT_SET_MODE, 0x51); return {};
        case Op::Silent: sim_->SetUnitSilent(0, address, true); return {};
        case Op::Heal:
            sim_->SetUnitStatus(0, address, CMD::UNIT_SET_MODE, std::nullopt);
            sim_->SetUnitSilent(0, address, false);
            return {};
        case Op::Stop: return Stop();
        case Op::CloseCalibrator: {
            if (!h_) return {};
            const uint32_t word = SG_CloseHandle(h_);
            Settle();
            h_ = 0;
            units_.clear();
            return word == 0 ? AtRestOnDevice("close") : std::nullopt;
        }
        case Op::Uninitialize: {
            uint32_t state = 0;
            SG_GetDriverStatus(&state);
            if (state != SG_DRIVER_RUNNING) return {};  // nothing to end
            const bool open = h_ != 0;  // the driver's end reaches only a calibrator it holds
            const uint32_t word = SG_Uninitialize();
            h_ = 0;
            units_.clear();
            rested_ = false;
            return word == 0 && open ? AtRestOnDevice("SG_Uninitialize") : std::nullopt;
        }
        }
        return {};
    }

    std::optional<std::string> Stop() {
        if (!h_) return {};
        const bool rested = rested_;
        sim_->ClearLog();
        const uint32_t word = Retry([&] { return SG_DisableSignalModeMultiple(h_); });
        Settle();
        if (rested && !Steps().empty()) return "a stop of a calibrator at rest sent " + Steps().front();
        if (word == 0) {
            rested_ = true;
            if (auto v = AtRestOnDevice("stop")) return v;
        } else {
            rested_ = false;
        }
        _SG_CalibratorStatus st{};
        if (SG_GetCalibratorStatus(h_, &st) == 0 && (st.nStatus & SG_SB_INITIALIZATION) &&
            !(st.nStatus & (SG_SB_DATA | SG_SB_SYNCHRONIZATION)) && (Playing() || sim_->Synchronised(0)))
            return "a stop shows rest (status " + std::to_string(st.nStatus) + ", word " + std::to_string(word) +
                   ") while the device plays";
        return {};
    }

    bool Playing() {
        for (uint8_t a = 0; a < 16; ++a)
            if (sim_->Playing(0, a).running) return true;
        return false;
    }

    std::optional<std::string> AtRestOnDevice(const char* what) {
        for (uint8_t a = 0; a < 16; ++a)
            if (sim_->Playing(0, a).running) return std::string(what) + " returned 0 while unit " + std::to_string(a) + " plays";
        if (sim_->Synchronised(0)) return std::string(what) + " returned 0 while the device is synchronised";
        return {};
    }

    std::shared_ptr<sgx::ObjCalibrator> Object() {
        auto root = sgx::GetObjManager();
        return h_ && root ? FindAgain([&] { return root->FindCalibrator(h_, true); }) : nullptr;
    }

    // Amplitudes every output of the units held can play.
    void Playable() {
        if (auto c = Object()) {
            for (const sgx::ObjPtr& u : c->GetChildren()) {
                auto* unit = dynamic_cast<sgx::ObjUnit*>(u.get());
                if (unit && unit->nType == 2)
                    for (auto& o : unit->GetSignalOutputs()) o->SetAmplitude(1.0);
            }
        }
        Settle();
    }

    std::optional<std::string> Indexes() {
        auto c = Object();
        if (!c) return {};
        std::vector<std::pair<uint32_t, uint32_t>> seen;  // address, index
        for (const sgx::ObjPtr& u : c->GetChildren()) {
            auto* unit = dynamic_cast<sgx::ObjUnit*>(u.get());
            if (!unit || unit->IsClosed()) continue;
            const uint32_t address = unit->GetLocalAddress(), index = unit->Obj::GetIndex();
            for (const auto& [a, i] : seen) {
                if (a == address) return "two unit objects at address " + std::to_string(a);
                if (i == index) return "two unit objects with index " + std::to_string(i);
                if ((a < address) != (i < index)) return "unit indexes out of address order";
            }
            seen.emplace_back(address, index);
        }
        return {};
    }

    SG_Handle h_ = 0;
    std::vector<SG_Handle> units_;
    bool rested_ = false;
};

TEST_F(StopSequences, HoldWhatTheDriverSaysOfTheDevice) {
    const uint32_t seed = EnvNumber("SGX_STOP_SEED", 45), runs = EnvNumber("SGX_STOP_RUNS", 500);
    std::printf("stop sequences: seed %u, %u sequences (SGX_STOP_SEED, SGX_STOP_RUNS)\n", seed, runs);
    std::mt19937 rng(seed);
    for (uint32_t n = 0; n < runs; ++n) {
        const std::vector<Step> steps = Random(rng);
        if (std::optional<std::string> violation = Run(steps)) {
            const std::vector<Step> shortest = Shrink(steps);
            ADD_FAILURE() << "seed " << seed << ", sequence " << n + 1 << ": " << *violation << "\n  shortest: "
                          << Text(shortest) << "\n  " << Run(shortest).value_or("(passes alone)");
            break;
        }
    }
    EXPECT_TRUE(sim_->Violations().empty());
}

}  // namespace
