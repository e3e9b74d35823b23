#pragma once
// A small tree object that records its updates and its end, and can fail its end with a word.
#include <mutex>
#include <string>
#include <vector>

#include "driver/cmdunit.h"
#include "driver/obj.h"
#include "driver/objwords.h"

struct FakeLog {
    std::mutex m;
    std::vector<std::string> closed;  // names, in the order their ends ran
    std::vector<std::string> updates;
    std::vector<std::string> Updates() {
        std::lock_guard<std::mutex> g(m);
        return updates;
    }
};

class FakeObj : public sgx::Obj {
public:
    FakeObj(sgx::ObjKind kind, uint32_t index, uint32_t parent, FakeLog* log, std::string name, uint32_t closeWord = 0)
        : sgx::Obj(kind, index, parent), log_(log), name_(std::move(name)), closeWord_(closeWord) {}
    int UpdateStatus(uint32_t bits, int set) override {
        {
            std::lock_guard<std::mutex> g(log_->m);
            log_->updates.push_back(name_ + ":" + std::to_string(bits) + "/" + std::to_string(set));
        }
        if (bits & failBits_) return 0;  // a handler that fails without raising
        return sgx::Obj::UpdateStatus(bits, set);
    }
    void FailBits(uint32_t bits) { failBits_ = bits; }

protected:
    void OnClose() override {
        {
            std::lock_guard<std::mutex> g(log_->m);
            log_->closed.push_back(name_);
        }
        if (closeWord_) sgx::RaiseWord(closeWord_);
    }

private:
    FakeLog* log_;
    std::string name_;
    uint32_t closeWord_;
    uint32_t failBits_ = 0;
};


inline std::shared_ptr<FakeObj> AddFake(sgx::Obj& parent, sgx::ObjKind kind, uint32_t index, FakeLog* log,
                                        const std::string& name, uint32_t closeWord = 0) {
    return parent.AddChild<FakeObj>([&](uint32_t ph) {
        return std::make_shared<FakeObj>(kind, index, ph, log, name, closeWord);
    });
}

// A stand-in unit of a calibrator: a FakeObj of the unit kind at a local address.
class FakeUnit : public CMD::CmdUnit, public FakeObj {
public:
    FakeUnit(uint32_t address, uint32_t parent, FakeLog* log)
        : FakeObj(sgx::ObjKind::Unit, address, parent, log, "u" + std::to_string(address)) {
        SetLocalAddress(address);
    }
};
