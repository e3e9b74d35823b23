#pragma once
// A RecorderPort wired straight to the simulated recorder, for in-process runs on a fake clock:
// a write hands the bytes to the recorder, a read takes one byte of its replies, or waits the
// read time-out of 1 s (of the platform clock) when there is none.
#include <cstdint>
#include <deque>

#include "platform/clock.h"
#include "sim/recorder/simrecorder.h"
#include "wizard/recorder/recorderport.h"

class SimPort : public RecorderPort {
public:
    explicit SimPort(simrec::SimRecorder& recorder) : recorder_(recorder) {
        recorder_.SetWriter([this](const uint8_t* d, size_t n) { input_.insert(input_.end(), d, d + n); });
    }
    ~SimPort() override { recorder_.SetWriter(nullptr); }
    void PurgeOut() override {}
    void PurgeIn() override { input_.clear(); }
    int32_t Write(const void* buffer, int32_t count) override {
        recorder_.Receive(static_cast<const uint8_t*>(buffer), static_cast<size_t>(count));
        return count;
    }
    int32_t Read(void* buffer, int32_t count) override {
        if (input_.empty() || count < 1) {
            platform::Sleep(1000);
            return 0;
        }
        *static_cast<uint8_t*>(buffer) = input_.front();
        input_.pop_front();
        return 1;
    }

private:
    simrec::SimRecorder& recorder_;
    std::deque<uint8_t> input_;
};
