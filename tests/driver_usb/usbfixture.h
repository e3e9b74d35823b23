#pragma once
// Fixture of the tests over the emulated bridge: a fresh libftdi1 backend installed as the
// driver's bridge, emulated chips on bus 1, a temporary current directory (the comment store).
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/bridge/ftbridge.h"
#include "driver/bridge/ftdiops.h"
#include "driver/include/sgxdrv.h"
#include "driver/monitor.h"
#include "platform/clock.h"
#include "tests/driver_usb/emulatedftdi.h"

// The number of open file descriptors of the process (device nodes, libusb's timer descriptors,
// umockdev's sockets): equal before and after when everything opened was released. Event
// descriptors are left out: GLib keeps one for a client of umockdev's device emulation now and
// then, on its own thread, long after the client went; a libusb context that stays open still
// shows by its timer descriptor.
inline int OpenFds() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        char target[64] = {};
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) > 0 && std::string(target) == "anon_inode:[eventfd]") continue;
        ++n;
    }
    closedir(d);
    return n - 1;  // the listing's own descriptor
}

// The driver's pauses (the power-on's seconds, the read time-outs' polls) run on fake time; the
// USB transfers themselves run in real time in libusb.
class UsbTest : public ::testing::Test {
protected:
    // An export made again while it meets the monitor at work (the busy word 0x000F0001), once
    // the monitor has carried out what was posted.
    static uint32_t Retry(const std::function<uint32_t()>& call) {
        for (;;) {
            const uint32_t word = call();
            if (word != 0x000F0001u) return word;
            Settle();
        }
    }
    static void Settle() { sgx::WaitMonitorIdle(); }
    // Waits until `done` holds: uevents reach libusb's device monitor, and from it the driver's
    // watch, on threads of their own. The bound only keeps a broken run from hanging; it is
    // real time, far beyond what delivery takes, and no outcome depends on it.
    static bool WaitFor(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            Settle();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    void SetUp() override {
        ASSERT_TRUE(usbtest::InMockEnvironment()) << "run under umockdev-wrapper";
        // In the run's own temporary directory, which its launcher removes however the run ends.
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/sgx-usb-XXXXXX";
        dir_ = ::mkdtemp(tmpl.data());
        oldCwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        backend_ = bridge::CreateLibFtdiBridge();
        installed_ = std::make_unique<bridge::ScopedBridge>(backend_);
    }
    void TearDown() override {
        SG_Uninitialize();
        installed_.reset();
        backend_.reset();
        chips_.clear();
        std::filesystem::current_path(oldCwd_);
        std::filesystem::remove_all(dir_);
    }
    // A chip with the calibrator `config` as device `devnum` of bus 1, plugged in.
    usbtest::EmulatedFtdi& AddChip(int devnum, sim::SimDeviceConfig config = sim::DefaultDevice(), bool serialPort = false) {
        chips_.push_back(std::make_unique<usbtest::EmulatedFtdi>(devnum, std::move(config)));
        chips_.back()->Plug(serialPort);
        return *chips_.back();
    }

    // The driver running, with the calibrator of index `index` initialised (powered).
    SG_Handle StartAndOpen(uint32_t index = 0) {
        EXPECT_EQ(SG_Initialize(), 0u);
        Settle();
        SG_Handle h = 0;
        EXPECT_EQ(Retry([&] { return SG_GetCalibratorHandle(index, &h); }), 0u);
        Settle();
        _SG_CalibratorStatus st{};
        EXPECT_EQ(Retry([&] { return SG_GetCalibratorStatus(h, &st); }), 0u);
        EXPECT_EQ(st.nStatus, static_cast<uint32_t>(SG_SB_POWER | SG_SB_INITIALIZATION)) << st.nErrorCode;
        return h;
    }

    platform::FakeClock clock_;
    platform::ScopedClock scopedClock_{&clock_};
    std::shared_ptr<bridge::IFtBridge> backend_;
    std::unique_ptr<bridge::ScopedBridge> installed_;
    std::vector<std::unique_ptr<usbtest::EmulatedFtdi>> chips_;
    std::filesystem::path dir_, oldCwd_;
};
