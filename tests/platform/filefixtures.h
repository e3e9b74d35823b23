#pragma once
// Fixtures for tests of settings files on disk: a FIFO that offers a text to its reader, the time
// of a file's last change, and the process's time zone.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"

// Offers `text` to every reader that opens the FIFO while it lives, so a reader that opens it
// (which a settings file never should) reads that text instead of waiting for ever for a writer.
// The writer only opens while a reader has the FIFO open, so it never blocks itself.
class FifoWriter {
public:
    FifoWriter(std::string fifo, std::string text) : prev_(std::signal(SIGPIPE, SIG_IGN)) {
        writer_ = std::thread([this, fifo = std::move(fifo), text = std::move(text)] {
            while (!stop_) {
                const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0) {
                    std::this_thread::yield();
                    continue;
                }
                (void)!::write(fd, text.data(), text.size());
                ::close(fd);
            }
        });
    }
    ~FifoWriter() {
        stop_ = true;
        writer_.join();
        std::signal(SIGPIPE, prev_);
    }

private:
    void (*prev_)(int);
    std::atomic<bool> stop_{false};
    std::thread writer_;
};

// The names in a folder, sorted.
using Names = std::vector<std::string>;
inline Names FileNames(const std::string& dir) {
    Names out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Sets the file's last change to a local date and time.
inline void SetChanged(const std::string& f, const platform::WallTime& w) {
    const std::time_t t = static_cast<std::time_t>(platform::LocalToEpochMs(w) / 1000);
    const struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << f;
}

inline mode_t ModeOf(const std::string& f) {
    struct stat st {};
    EXPECT_EQ(::stat(f.c_str(), &st), 0) << f;
    return st.st_mode & 07777;
}


// Sets the process's time zone for the length of a scope.
class ScopedZone {
public:
    explicit ScopedZone(const char* zone) {
        if (const char* tz = std::getenv("TZ")) old_ = tz, had_ = true;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedZone() {
        if (had_) ::setenv("TZ", old_.c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::string old_;
    bool had_ = false;
};
