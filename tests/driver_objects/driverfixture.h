#pragma once
// A running driver over the simulated calibrator on fake time, in a temporary current directory
// (where the comment store lives).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "driver/bridge/ftbridge.h"
#include "driver/include/sgxdrv.h"
#include "driver/monitor.h"
#include "driver/objcalibrator.h"
#include "driver/objsignaloutput.h"
#include "driver/objunit.h"
#include "driver/sgerror.h"
#include "platform/clock.h"
#include "sim/calibrator/simcalibrator.h"

// A fake clock that also records every sleep asked of it.
class RecordingClock : public platform::FakeClock {
public:
    void SleepMs(uint64_t ms) override {
        {
            std::lock_guard<std::mutex> g(m_);
            sleeps_.push_back(ms);
        }
        platform::FakeClock::SleepMs(ms);
    }
    // The sleeps of at least `min` milliseconds (the pauses of the power-on), in order.
    std::vector<uint64_t> LongSleeps(uint64_t min = 1000) {
        std::lock_guard<std::mutex> g(m_);
        std::vector<uint64_t> out;
        for (uint64_t s : sleeps_)
            if (s >= min) out.push_back(s);
        return out;
    }

private:
    std::mutex m_;
    std::vector<uint64_t> sleeps_;
};

// Waits until the running monitor has carried out everything posted so far (and whatever that
// posted in turn). The outcome of posted state changes is final afterwards, so tests read it
// once instead of polling against a time bound that a slow machine could miss.
inline void Settle() { sgx::WaitMonitorIdle(); }

class DriverTest : public ::testing::Test {
protected:
    explicit DriverTest(std::vector<sim::SimDeviceConfig> devices = {sim::DefaultDevice()})
        : sim_(std::make_shared<sim::SimCalibrator>(std::move(devices))) {}

    void SetUp() override {
        char tmpl[] = "/tmp/sgx-driver-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        oldCwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        bridge_ = std::make_unique<bridge::ScopedBridge>(Bridge());
        sgx::StopPlan::ForgetDevices();  // the simulated devices are new to the driver
    }
    void TearDown() override {
        SG_Uninitialize();
        bridge_.reset();
        sgx::SetUnitFactory(nullptr);
        std::filesystem::current_path(oldCwd_);
        std::filesystem::remove_all(dir_);
    }
    // The backend the driver talks to (tests may wrap the simulator).
    virtual std::shared_ptr<bridge::IFtBridge> Bridge() { return sim_; }

    void Start() {
        ASSERT_EQ(SG_Initialize(), 0u);
        Settle();
        uint32_t state = 0;
        ASSERT_EQ(SG_GetDriverStatus(&state), 0u);
        ASSERT_EQ(state, static_cast<uint32_t>(SG_DRIVER_RUNNING));
    }
    // The handle of the calibrator with the USB index; the monitor is idle, so nothing is busy.
    SG_Handle Open(uint32_t index = 0) {
        Settle();
        SG_Handle h = 0;
        EXPECT_EQ(SG_GetCalibratorHandle(index, &h), 0u);
        EXPECT_NE(h, 0u);
        return h;
    }
    // The calibrator's status record once every posted change has run; `done` must hold then.
    _SG_CalibratorStatus WaitStatus(SG_Handle h, const std::function<bool(const _SG_CalibratorStatus&)>& done) {
        Settle();
        _SG_CalibratorStatus st{};
        EXPECT_EQ(SG_GetCalibratorStatus(h, &st), 0u);
        EXPECT_TRUE(done(st)) << "status " << st.nStatus << " error " << st.nErrorCode;
        return st;
    }
    _SG_CalibratorStatus WaitStatusIs(SG_Handle h, uint32_t status) {
        return WaitStatus(h, [status](const _SG_CalibratorStatus& s) { return s.nStatus == status; });
    }
    SG_Handle OpenReady(uint32_t index = 0) {
        Start();
        SG_Handle h = Open(index);
        WaitStatusIs(h, SG_SB_POWER | SG_SB_INITIALIZATION);
        return h;
    }
    // The default calibrator's voltage unit (unit index 3) and its three outputs, in order.
    void OpenVoltageOutputs(SG_Handle cal, SG_Handle& unit, std::vector<SG_Handle>& outs) {
        ASSERT_EQ(Retry([&] { return SG_GetUnitHandle(cal, 3, &unit); }), 0u);
        for (uint32_t k = 0; k < 3; ++k) {
            SG_Handle o = 0;
            ASSERT_EQ(Retry([&] { return SG_GetSignalOutputHandle(unit, k, &o); }), 0u);
            outs.push_back(o);
        }
    }
    // The calibrator object; a lookup that meets the monitor at work (busy) is made again once
    // the monitor has carried out what was posted.
    template <class F>
    static auto FindAgain(F&& find) {
        for (;;) {
            try {
                return find();
            } catch (const ::SgError& e) {
                if (e.word != 0x000F0001u) throw;
            }
            Settle();
        }
    }
    std::shared_ptr<sgx::ObjCalibrator> CalibratorObject(SG_Handle h) {
        return FindAgain([&] { return sgx::GetObjManager()->FindCalibrator(h, true); });
    }
    sgx::ObjPtr FindUnit(SG_Handle h) {
        return FindAgain([&] { return sgx::GetObjManager()->FindUnit(h, true); });
    }
    std::shared_ptr<sgx::ObjSignalOutput> FindOutput(SG_Handle h) {
        return std::dynamic_pointer_cast<sgx::ObjSignalOutput>(
            FindAgain([&] { return sgx::GetObjManager()->FindSignalOutput(h, true); }));
    }

    // Control codes the device received, in order (forwarded unit frames show as 0x50).
    std::vector<uint8_t> ControlCodes(int device = 0) {
        std::vector<uint8_t> out;
        for (const sim::SimEvent& e : sim_->Log())
            if (e.kind == sim::SimEvent::Control && e.device == device) out.push_back(e.control);
        return out;
    }
    static std::string Hex(uint8_t code, const std::vector<uint8_t>& params) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%02X", code);
        std::string t = buf;
        for (uint8_t b : params) {
            std::snprintf(buf, sizeof buf, " %02X", b);
            t += buf;
        }
        return t;
    }

public:
    // An export call made again while it meets the monitor at work (the busy word), as a client
    // retries it: once the monitor has carried out what was posted.
    static uint32_t Retry(const std::function<uint32_t()>& call) {
        for (;;) {
            const uint32_t word = call();
            if (word != 0x000F0001u) return word;
            Settle();
        }
    }

protected:
    // Gives every output of the current units an amplitude their ranges can play (the default
    // 220 fits only a voltage output).
    void PlayableDefaults(SG_Handle h, double amps = 1.0) {
        Settle();
        for (const sgx::ObjPtr& u : CalibratorObject(h)->GetChildren()) {
            auto* unit = dynamic_cast<sgx::ObjUnit*>(u.get());
            if (!unit || unit->nType != 2) continue;
            for (auto& o : unit->GetSignalOutputs()) o->SetAmplitude(amps);
        }
        Settle();
    }
    // The control frames the device received ("3E 10": code and payload in hex), the unit frames
    // forwarded to its units ("u5 20 01": local address, unit code and parameters) and the
    // bridge's "Open" and "Close" of it, in order.
    std::vector<std::string> Steps(int device = 0) {
        std::vector<std::string> out;
        for (const sim::SimEvent& e : sim_->Log()) {
            if (e.device != device) continue;
            if (e.kind == sim::SimEvent::Call && (e.call == "Close" || e.call == "Open")) {
                out.push_back(e.call);
            } else if (e.kind == sim::SimEvent::Control && e.control != 0x50) {
                out.push_back(Hex(e.control, e.params));
            } else if (e.kind == sim::SimEvent::Unit) {
                // A forwarded unit frame: "u5 20 01" is SET_MODE 1 to the unit at address 5.
                out.push_back("u" + std::to_string(e.address) + " " + Hex(static_cast<uint8_t>(e.unitCode), e.params));
            }
        }
        return out;
    }

    // The type queries of the default calibrator's addresses without a unit (all but 0, 1, 2
    // and 5), in address order: what the first stop or the close after an open asks again.
    static std::vector<std::string> EmptyAddressQueries() {
        std::vector<std::string> out;
        for (uint8_t a = 0; a < 16; ++a)
            if (a != 0 && a != 1 && a != 2 && a != 5) out.push_back(Hex(0x3A, {a}));
        return out;
    }

    std::shared_ptr<sim::SimCalibrator> sim_;
    RecordingClock clock_;
    platform::ScopedClock scopedClock_{&clock_};
    std::unique_ptr<bridge::ScopedBridge> bridge_;
    std::string dir_;
    std::filesystem::path oldCwd_;
};
