#pragma once
// A FIFO made for a test under a file's name. Should the program under test wait on it (an open for
// writing waits until a reader comes), a reader comes after a long while, so that the test goes on
// and fails on what it then sees instead of hanging.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace testfifo {

class TestFifo {
public:
    explicit TestFifo(const std::string& path) : path_(path) {
        made_ = ::mkfifo(path.c_str(), 0666) == 0;
        rescuer_ = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (cv_.wait_for(lock, std::chrono::seconds(30), [this] { return done_; })) return;
            // Opening for reading without waiting lets a waiting writer's open return.
            const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            cv_.wait(lock, [this] { return done_; });
            if (fd >= 0) ::close(fd);
        });
    }
    ~TestFifo() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        rescuer_.join();
    }
    TestFifo(const TestFifo&) = delete;
    TestFifo& operator=(const TestFifo&) = delete;

    bool Made() const { return made_; }
    // The name still holds a FIFO.
    bool StillThere() const {
        struct stat st {};
        return ::lstat(path_.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    }

private:
    std::string path_;
    bool made_ = false;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread rescuer_;
};

}  // namespace testfifo
