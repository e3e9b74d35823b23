#pragma once
// Command sequences of the wizard that tests run against the simulated recorder: in process on a
// fake clock, over a pseudo-terminal, or as its program. They talk through the installed exchange
// target.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/clock.h"
#include "wizard/recorder/commands.h"

// The initialisation of the COM page, without its messages: find, stop, lcnfg, clear, work,
// rinfo, rtest. The recorder must be the one with `serial`, take the configuration and pass its
// self-test. Use under ASSERT_NO_FATAL_FAILURE.
inline void InitialiseRecorder(const TConfigRecord& config, uint16_t serial, TDeviceRecord& device) {
    TFindRecord find;
    ASSERT_TRUE(Command_find(find));
    EXPECT_EQ(find.SerialNumber, serial);
    EXPECT_EQ(find.PasswordState, 0);
    ASSERT_TRUE(Command_stop());
    ASSERT_TRUE(Command_lcnfg(config));
    ASSERT_TRUE(Command_clear());
    ASSERT_TRUE(Command_work());
    ASSERT_TRUE(Command_rinfo(device));
    device.SerialNumber = find.SerialNumber;
    EXPECT_TRUE(ConfigMatches(device, config));
    bool passed = false;
    ASSERT_TRUE(Command_rtest(passed));
    EXPECT_TRUE(passed);
}

// Polls "rinfo" every 500 ms until the minute index is `index`; false after `limitMs`.
inline bool WaitForMinuteIndex(uint32_t index, TInfoRecord& info, uint64_t limitMs) {
    const uint64_t end = platform::TickCount() + limitMs;
    while (platform::TickCount() <= end) {
        if (Command_rinfo(info) && info.DayCount * 1440u + info.MinuteCount == index) return true;
        platform::Sleep(500);
    }
    return false;
}

// A recorder with a password set, a failed self-test (Device_Init 0x10) and "lcnfg" ignored:
// each shows through its command, and none of them fails an exchange.
inline void ExpectRefusingRecorder() {
    TFindRecord find;
    ASSERT_TRUE(Command_find(find));
    EXPECT_EQ(find.PasswordState, 0xFF);
    TConfigRecord three;
    three.Flag_ConnectionType = 1;
    ASSERT_TRUE(Command_lcnfg(three));
    TDeviceRecord device;
    ASSERT_TRUE(Command_rinfo(device));
    EXPECT_FALSE(ConfigMatches(device, three));
    EXPECT_TRUE(ConfigMatches(device, TConfigRecord{}));
    bool passed = true;
    ASSERT_TRUE(Command_rtest(passed));
    EXPECT_FALSE(passed);
}
