#pragma once
// The recorder's end of the simulator link (sim/link/simlink.h): what the simulated calibrator
// plays becomes the signal at the simulated recorder's inputs, and each brownout a dip or
// overvoltage in its event log.
//
// Cabling: the standard cabling takes the current units (type 2) in ascending address order,
// output 0 of each, as Ia, Ib, Ic, and outputs 0, 1, 2 of the voltage unit (type 1) with the
// lowest address as Ua, Ub, Uc. A wiring can mix the cables up, as a technician could.
#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "sim/link/simlink.h"
#include "sim/recorder/simrecorder.h"

namespace simrec {

struct SimWiring {
    // Recorder input k (Ia, Ib, Ic, Ua, Ub, Uc) gets the standard cabling's channel Channels[k].
    std::array<int, 6> Channels{0, 1, 2, 3, 4, 5};
    // "Ib,Ia,Ic,Ua,Ub,Uc": six channel names, each once.
    static std::optional<SimWiring> Parse(std::string_view spec);
};

class RecorderLink {
public:
    explicit RecorderLink(SimRecorder& recorder, SimWiring wiring = {});
    // Decodes one message and applies it; false (and nothing changes) when it does not decode.
    bool Apply(const std::string& text);
    void Apply(const simlink::LinkMessage& message);
    int Applied() const { return applied_; }
    int Rejected() const { return rejected_; }

private:
    struct Cable {
        bool present = false;
        uint8_t address = 0, index = 0;
    };
    // The standard cabling's six channels in the calibrator layout of the last play message.
    std::array<Cable, 6> Cabling() const;

    SimRecorder& recorder_;
    SimWiring wiring_;
    std::mutex m_;
    simlink::LinkPlay last_;
    std::atomic<int> applied_{0}, rejected_{0};
};

}  // namespace simrec
