// Raised result words at the export boundary, the handle counter and the driver state.
#include <gtest/gtest.h>

#include <new>
#include <set>
#include <thread>

#include "driver/sgerror.h"

namespace {

TEST(SgError, TheBoundaryReturnsTheRaisedWordAndAFixedWordForOtherFailures) {
    // A body that returns nothing maps to 0, and a returned word passes through unchanged.
    EXPECT_EQ(SgGuard([] {}), 0u);
    EXPECT_EQ(SgGuard([] { return 0x000F0001u; }), 0x000F0001u);
    // The raised detail lands in the upper half of the word and the error kind in the lower half.
    // For example, detail 0x21 with SG_E_COMMAND gives 0x00210008.
    EXPECT_EQ(SgGuard([] { SgRaise(SG_E_COMMAND, 0x21); }), 0x00210008u);
    EXPECT_EQ(SgGuard([] { SgRaise(SG_E_FTDI, 15); }), 0x000F0006u);
    EXPECT_EQ(SgGuard([] { throw std::bad_alloc(); }), kSgUnexpectedFailure);
    // Only a raised word is decoded. Any other thrown type, even an int with the same value, maps
    // to kSgUnexpectedFailure.
    EXPECT_EQ(SgGuard([] { throw 0x000F0001; }), kSgUnexpectedFailure);  // a bare int is no word
}

TEST(SgError, DriverStateGatesTheTree) {
    // The driver state is process-wide, so it is saved here and restored at the end to keep other
    // tests unaffected.
    const uint32_t before = GetDriverState();
    SetDriverState(SG_DRIVER_STOPPED);
    EXPECT_EQ(GetDriverState(), 0u);
    // While stopped, the check raises detail 2 with kind 2.
    EXPECT_EQ(SgGuard([] { CheckDriverState(); }), 0x00020002u);
    SetDriverState(SG_DRIVER_RUNNING);
    EXPECT_EQ(GetDriverState(), 2u);
    EXPECT_EQ(SgGuard([] { CheckDriverState(); }), 0u);
    SetDriverState(before);
}

TEST(SgError, HandlesFromManyThreadsAreUniqueAndNeverZero) {
    std::vector<std::vector<uint32_t>> got(4);
    std::vector<std::thread> threads;
    for (auto& g : got)
        threads.emplace_back([&g] {
            // Four threads take 1000 handles each at once, so any duplicate or lost increment
            // would shrink the set below 4000.
            for (int i = 0; i < 1000; ++i) g.push_back(NewHandle());
        });
    for (auto& t : threads) t.join();
    std::set<uint32_t> all;
    for (const auto& g : got) all.insert(g.begin(), g.end());
    EXPECT_EQ(all.size(), 4000u);
    EXPECT_EQ(all.count(0), 0u);
    const uint32_t next = NewHandle();
    // Holds only when nothing else took a handle between the last thread's call and this one.
    EXPECT_EQ(next, *all.rbegin() + 1);  // the counter only counts up
}

}  // namespace
