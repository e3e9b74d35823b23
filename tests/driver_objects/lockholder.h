#pragma once
// Holds an object's lock on a thread of its own until released, so a test can meet a lock that
// another thread holds.
#include <future>
#include <mutex>
#include <thread>

class LockHolder {
public:
    explicit LockHolder(std::recursive_mutex& m) {
        std::promise<void> held;
        auto heldFuture = held.get_future();
        thread_ = std::thread([&m, &held, this] {
            std::lock_guard<std::recursive_mutex> guard(m);
            held.set_value();
            release_.get_future().wait();
        });
        heldFuture.wait();
    }
    ~LockHolder() { Release(); }
    void Release() {
        if (!thread_.joinable()) return;
        release_.set_value();
        thread_.join();
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

private:
    std::promise<void> release_;
    std::thread thread_;
};
