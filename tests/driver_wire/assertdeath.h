#pragma once
// Death tests of the command layer's assertions (debug builds). Each runs in a freshly started copy
// of the test program ("threadsafe" style: nothing of the parent's threads or sanitizer state is
// forked along), dumps no core, and must print glibc's assertion message for the expected
// expression: a crash or a sanitizer report instead fails the test.
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace wiretest {

inline void WithoutCoreDump() {
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

}  // namespace wiretest

// expressionRegex: the asserted expression as a POSIX extended regular expression.
#define EXPECT_ASSERTION_FAILS(statement, expressionRegex)                          \
    do {                                                                            \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                             \
        EXPECT_DEATH(                                                               \
            {                                                                       \
                ::wiretest::WithoutCoreDump();                                      \
                statement;                                                          \
            },                                                                      \
            ::std::string("Assertion `") + (expressionRegex) + "' failed");         \
    } while (0)
