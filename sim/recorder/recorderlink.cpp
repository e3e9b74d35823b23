/*
 * Turns simulator link messages into the signal at the simulated recorder's inputs. Parse reads a
 * wiring spec into a permutation of the six channels. Apply decodes text, counts rejections and,
 * under its mutex, handles either a play message or a brownout. A play message is stored as last_,
 * and each recorder input is fed through the wiring from the cable Cabling derives from it. A
 * brownout is applied as a short dip signal, triggered and followed by the earlier signal.
 * Brownouts use the cabling of the latest play message, so before any play every cable is absent
 * and nothing happens.
 */
#include "sim/recorder/recorderlink.h"

#include <algorithm>
#include <vector>

namespace simrec {

namespace {
// The order matches the recorder inputs and the standard cabling's channel indices 0..5.
const char* const kChannelNames[6] = {"Ia", "Ib", "Ic", "Ua", "Ub", "Uc"};
}

std::optional<SimWiring> SimWiring::Parse(std::string_view spec) {
    SimWiring w;
    std::array<bool, 6> used{};
    size_t pos = 0;
    for (int k = 0; k < 6; ++k) {
        const size_t comma = spec.find(',', pos);
        // Names 1 to 5 must each be followed by a comma and the sixth must not. For example,
        // "Ia,Ib,Ic,Ua,Ub" has no comma after the fifth name, and a seventh name leaves a comma
        // after the sixth; both give nullopt.
        if ((k < 5) != (comma != std::string_view::npos)) return std::nullopt;
        const std::string_view name = spec.substr(pos, k < 5 ? comma - pos : std::string_view::npos);
        int c = -1;
        for (int i = 0; i < 6; ++i)
            if (name == kChannelNames[i]) c = i;
        // An unknown or repeated name is refused, so Channels always holds each of 0..5 exactly
        // once.
        if (c < 0 || used[c]) return std::nullopt;
        used[c] = true;
        w.Channels[k] = c;
        // After the sixth name comma is npos and pos wraps, but the loop ends before pos is used.
        pos = comma + 1;
    }
    return w;
}

RecorderLink::RecorderLink(SimRecorder& recorder, SimWiring wiring) : recorder_(recorder), wiring_(wiring) {}

std::array<RecorderLink::Cable, 6> RecorderLink::Cabling() const {
    std::array<Cable, 6> c{};
    std::vector<uint8_t> currents, voltages;
    for (const auto& o : last_.Outputs) {
        // Outputs of other types are ignored. Several outputs of one unit share an address, so
        // each address is kept once.
        if (o.Type != 1 && o.Type != 2) continue;
        auto& list = o.Type == 2 ? currents : voltages;
        if (std::find(list.begin(), list.end(), o.Address) == list.end()) list.push_back(o.Address);
    }
    std::sort(currents.begin(), currents.end());
    std::sort(voltages.begin(), voltages.end());
    // Fewer than three current units leave the later channels absent. Example: current addresses
    // 5, 3 sort to 3, 5, giving Ia = (3, 0), Ib = (5, 0) and Ic absent.
    for (size_t i = 0; i < 3 && i < currents.size(); ++i) c[i] = {true, currents[i], 0};
    // Only the lowest voltage address is used; its outputs 0, 1 and 2 feed channels 3, 4 and 5.
    if (!voltages.empty())
        for (uint8_t i = 0; i < 3; ++i) c[3 + i] = {true, voltages[0], i};
    return c;
}

bool RecorderLink::Apply(const std::string& text) {
    const auto message = simlink::Decode(text);
    if (!message) {
        ++rejected_;
        return false;
    }
    Apply(*message);
    return true;
}

void RecorderLink::Apply(const simlink::LinkMessage& message) {
    std::lock_guard<std::mutex> l(m_);
    if (const auto* play = std::get_if<simlink::LinkPlay>(&message)) {
        // last_ must be set before Cabling, which reads it.
        last_ = *play;
        const auto cabling = Cabling();
        SimSignal signal;
        for (int k = 0; k < 6; ++k) {
            SimOutput out;  // an input with no cable, or a cable from an idle output, sees nothing
            out.Amplitude = 0.0;
            const Cable& cable = cabling[wiring_.Channels[k]];
            // When several outputs match the cable, the last one in the message wins.
            for (const auto& o : play->Outputs)
                if (cable.present && o.Address == cable.address && o.Index == cable.index) {
                    out.Frequency = o.Frequency;
                    out.PhaseAngle = o.Phase;
                    out.Amplitude = o.Rms;
                }
            // The dip amplitude equals the steady amplitude, so a later TriggerProvalPerenapr sees
            // no event on this input.
            out.AmplitudeProvalPerenapr = out.Amplitude;
            signal.Outputs[k] = out;
        }
        recorder_.ApplySignal(signal);
    } else {
        const auto& b = std::get<simlink::LinkBrownout>(message);
        const auto cabling = Cabling();
        // The steady signal is copied before the dip so it can be restored right after the
        // trigger.
        const SimSignal steady = recorder_.Signal();
        SimSignal dip = steady;
        bool any = false;
        for (int k = SimSignal::Ua; k <= SimSignal::Uc; ++k) {
            const Cable& cable = cabling[wiring_.Channels[k]];
            if (!cable.present || cable.address != b.Address) continue;
            for (const auto& level : b.Levels)
                if (level.Index == cable.index) {
                    dip.Outputs[k].AmplitudeProvalPerenapr = level.Rms;
                    any = true;
                }
        }
        if (any) {
            // The recorder takes the duration from its Ua input.
            for (int k = SimSignal::Ua; k <= SimSignal::Uc; ++k) dip.Outputs[k].TimeProvalPerenapr = b.Periods * 10.0;
            recorder_.ApplySignal(dip);
            recorder_.TriggerProvalPerenapr();
            // The event is already queued with its end time, so restoring the signal does not
            // shorten it.
            recorder_.ApplySignal(steady);
        }
    }
    // Counts every decoded message, including brownouts that matched no cable.
    ++applied_;
}

}  // namespace simrec
