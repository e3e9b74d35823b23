#pragma once
// The simulated calibrator's end of the simulator link: it listens to what the units play and
// sends the whole picture of the calibrator after every change, and each dip as it starts.
// Header-only, so the simulated calibrator takes it without linking back to this folder's code
// beyond the link itself.
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "sim/calibrator/simcalibrator.h"
#include "sim/link/simlink.h"

namespace simlink {

class CalibratorLink : public sim::SimPlayListener {
public:
    explicit CalibratorLink(std::string socketPath) : sender_(std::move(socketPath)) {}

    void OnPlay(const sim::SimUnitPlay& play) override {
        LinkPlay picture;
        {
            std::lock_guard<std::mutex> l(m_);
            units_[{play.device, play.address}] = play;
            // The recorder is cabled to the calibrator that changed last.
            for (const auto& [key, u] : units_)
                if (key.first == play.device)
                    for (uint8_t o = 0; o < u.outputs && o < 3; ++o)
                        picture.Outputs.push_back({u.address, u.type, o, u.running ? u.steady[o].rms : 0.0,
                                                   u.frequency, u.phase[o]});
        }
        sender_.Send(picture);
    }

    void OnDip(const sim::SimDip& dip) override {
        LinkBrownout b{dip.play.address, dip.periods, {}};
        for (uint8_t o = 0; o < dip.play.outputs && o < 3; ++o) b.Levels.push_back({o, dip.play.alternate[o].rms});
        sender_.Send(b);
    }

private:
    LinkSender sender_;
    std::mutex m_;
    std::map<std::pair<int, uint8_t>, sim::SimUnitPlay> units_;
};

// The link named by TLV_SIM_LINK, or null when the variable is unset or unusable.
inline std::shared_ptr<CalibratorLink> CalibratorLinkFromEnvironment() {
    const std::string path = LinkSocketPath(true);
    if (path.empty()) return nullptr;
    return std::make_shared<CalibratorLink>(path);
}

}  // namespace simlink
