// The test support that runs work in a child under a file-size limit.
#include "tests/platform/otherprocess.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "tests/wizard/testdir.h"

namespace {

// What the test program has buffered for its output when the child starts (its output going to a
// file already larger than the child's limit, as a log file is) is written once, by the program:
// the child, which could not write it under its limit, is not ended by it.
TEST(RunInChild, OutputBufferedBeforeTheChildStartsIsWrittenOnceByTheProgram) {
    const TempDir scratch;
    const std::string log = scratch / "log";
    const std::string before(100, 'x');
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
    std::fputs(before.c_str(), stdout);  // held in the buffer of a file
    const testsupport::ChildEnd end = testsupport::RunInChild(16, [] { return std::string("ran"); });
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    EXPECT_EQ(end.How(), "ended 0");
    EXPECT_EQ(end.told, "ran");
    EXPECT_EQ(ReadFile(log), before);
}

}  // namespace
