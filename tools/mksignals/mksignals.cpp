// Turns the compact test-signal table into the test-signal sections of the settings file.
// Usage: tlv-mksignals TABLE OUTPUT
// The table's format is described in its header. The output is UTF-8 (plain ASCII) with LF line
// ends; tlv-mkini joins it into TLVerify.INI.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/numbers.h"

namespace {

// Thrown for any table or file error. main prints its text after the table name and exits with 1.
struct Failure {
    std::string text;
};

constexpr double kNominalU = 220;   // the recorder's nominal voltage, forced at initialisation
constexpr double kFrequency = 50;   // frequency of the current, dip and overvoltage signals
const double kPhases[3] = {0, 240, 120};  // positive sequence Ua, Ub, Uc
const char* const kPhaseNames[3] = {"A", "B", "C"};

// FormatG gives 9 significant digits; only an exact zero takes the shortcut.
std::string Num(double v) {
    if (v == 0) return "0";  // never "-0"
    return platform::FormatG(v, 9);
}

// The defaults describe an idle 50 Hz channel with no output. dipAmplitude is the level during an
// event and equals amplitude when there is none; dipTime stays 0 except for dip and overvoltage
// rows.
struct Channel {
    double frequency = kFrequency, phase = 0, amplitude = 0, dipAmplitude = 0, dipTime = 0;
};

// params holds the table's own column texts, so the values written out keep the table's spelling.
struct Signal {
    int number = 0;
    std::vector<std::pair<std::string, std::string>> params;  // key, value text
    Channel channels[6];  // Ia, Ib, Ic, Ua, Ub, Uc
};

struct Stem {
    std::string name, kind;
    std::map<std::string, std::string> options;
    std::vector<Signal> signals;
    std::string note;
};

// Any ParseLf failure becomes a Failure that names the table line.
double Number(const std::string& text, int line) {
    auto v = platform::ParseLf(text);
    if (!v) throw Failure{"line " + std::to_string(line) + ": not a number: " + text};
    return *v;
}

// The option must exist and must parse as a number, yet its original text is returned. For
// example, wiring=3 gives "3".
std::string Option(const Stem& s, const std::string& key, int line) {
    auto it = s.options.find(key);
    if (it == s.options.end()) throw Failure{"line " + std::to_string(line) + ": stem " + s.name + " needs " + key};
    Number(it->second, line);
    return it->second;
}

// Adds six keys in A, B, C order, each followed by its tolerance: for stem U these are U_A,
// U_A__prec, U_B, U_B__prec and so on.
void AddPhased(Signal& sig, const std::string& stem, const std::string& nominal, const std::string& prec) {
    for (const char* p : kPhaseNames) {
        sig.params.push_back({stem + "_" + p, nominal});
        sig.params.push_back({stem + "_" + p + "__prec", prec});
    }
}

// Steady 220 V, 50 Hz on the voltage outputs, currents off.
void SteadyVoltage(Signal& sig, double amplitude, double frequency) {
    // Channels 0-2 are currents and 3-5 voltages, so k % 3 gives both groups the phases 0, 240 and
    // 120. dipAmplitude copies amplitude, so there is no event until a caller changes it.
    for (int k = 0; k < 6; ++k) {
        Channel& c = sig.channels[k];
        c.frequency = frequency;
        c.phase = kPhases[k % 3];
        c.amplitude = k >= 3 ? amplitude : 0;
        c.dipAmplitude = c.amplitude;
    }
}

// The first column is the signal number. Each kind then checks its column count, parses every
// numeric column to reject bad text, copies the texts into params and sets the six channels.
Signal MakeSignal(const Stem& s, const std::vector<std::string>& cols, int line) {
    Signal sig;
    auto need = [&](size_t n) {
        if (cols.size() != n)
            throw Failure{"line " + std::to_string(line) + ": " + s.kind + " rows have " + std::to_string(n) + " columns"};
    };
    if (cols.empty()) throw Failure{"line " + std::to_string(line) + ": empty row"};
    // The cast truncates a fractional number: 12.7 becomes 12.
    sig.number = static_cast<int>(Number(cols[0], line));
    if (s.kind == "voltage") {
        need(4);
        const double u = Number(cols[1], line), f = Number(cols[2], line);
        // The angle column is only validated; the output uses its text.
        Number(cols[3], line);
        // Only the exact text "3" selects three-wire. In that case the phase voltage is u /
        // sqrt(3), so 380 gives about 219.393.
        const bool threeWire = Option(s, "wiring", line) == "3";
        AddPhased(sig, "U", cols[1], Option(s, "U_prec", line));
        sig.params.push_back({"F_usr_1", cols[2]});
        sig.params.push_back({"F_usr_1__prec", Option(s, "F_prec", line)});
        AddPhased(sig, "Ph_UU_usr", cols[3], Option(s, "Ph_prec", line));
        SteadyVoltage(sig, threeWire ? u / std::sqrt(3.0) : u, f);
    } else if (s.kind == "dip" || s.kind == "overvoltage") {
        need(3);
        const double value = Number(cols[1], line), time = Number(cols[2], line);
        AddPhased(sig, "Value", cols[1], Option(s, "Value_prec", line));
        AddPhased(sig, "Time", cols[2], Option(s, "Time_prec", line));
        SteadyVoltage(sig, kNominalU, kFrequency);
        // A dip Value is a percentage drop, so 30 gives 220 * 0.7 = 154 V. An overvoltage Value is
        // a factor, so 1.2 gives 264 V.
        const double level = s.kind == "dip" ? kNominalU * (1 - value / 100) : kNominalU * value;
        // Only the voltage channels get the event. A Time of 100 gives a dipTime of 100 * 50 / 100
        // = 50.
        for (int k = 3; k < 6; ++k) {
            sig.channels[k].dipAmplitude = level;
            // Ten times the number of periods of the event.
            sig.channels[k].dipTime = time * kFrequency / 100;
        }
    } else if (s.kind == "current") {
        need(3);
        const double i = Number(cols[1], line);
        // Here the third column is the tolerance itself and is written as text for every phase,
        // while the other kinds take tolerances from stem options.
        Number(cols[2], line);
        AddPhased(sig, "I", cols[1], cols[2]);
        SteadyVoltage(sig, kNominalU, kFrequency);
        // Each current output is the table current divided by turns: I 10 with turns=5 gives 2 A
        // per channel.
        const double turns = Number(Option(s, "turns", line), line);
        for (int k = 0; k < 3; ++k) sig.channels[k].amplitude = sig.channels[k].dipAmplitude = i / turns;
    } else if (s.kind == "angle") {
        need(3);
        const double phi = Number(cols[1], line), percent = Number(cols[2], line);
        AddPhased(sig, "Ph_UI_usr", cols[1], Option(s, "prec", line));
        SteadyVoltage(sig, kNominalU, kFrequency);
        // The amplitude is nominal * percent / 100 / turns: nominal 5, 20 % and turns 1 give 1 A.
        const double amplitude =
            Number(Option(s, "nominal", line), line) * percent / 100 / Number(Option(s, "turns", line), line);
        for (int k = 0; k < 3; ++k) {
            Channel& c = sig.channels[k];
            c.amplitude = c.dipAmplitude = amplitude;
            // Each current is shifted by -phi from its voltage's phase, and the 720 keeps the fmod
            // argument positive. For example, phase B (240) with phi 300 gives (240 - 300 + 720)
            // mod 360 = 300.
            c.phase = std::fmod(kPhases[k] - phi + 720, 360);
        }
    } else {
        throw Failure{"line " + std::to_string(line) + ": unknown kind " + s.kind};
    }
    return sig;
}

std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    std::string t;
    while (in >> t) w.push_back(t);
    return w;
}

std::vector<Stem> ReadTable(std::istream& in) {
    std::vector<Stem> stems;
    std::string text;
    int line = 0;
    // A trailing CR is dropped so CR LF tables work. A stem line opens a new group, and every
    // other line is a row of the latest stem, parsed at once so the first bad line stops the run.
    while (std::getline(in, text)) {
        ++line;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        std::vector<std::string> w = Words(text);
        // Only a first word that begins with # makes a comment; a # later in a row is taken as
        // data.
        if (w.empty() || w[0][0] == '#') continue;
        if (w[0] == "stem") {
            if (w.size() < 3) throw Failure{"line " + std::to_string(line) + ": stem <name> <kind> [options]"};
            Stem s;
            s.name = w[1];
            s.kind = w[2];
            for (size_t k = 3; k < w.size(); ++k) {
                size_t eq = w[k].find('=');
                if (eq == std::string::npos) throw Failure{"line " + std::to_string(line) + ": option without '='"};
                // The split is at the first '=', so a value may contain '='; a key repeated on the
                // line keeps its last value.
                s.options[w[k].substr(0, eq)] = w[k].substr(eq + 1);
            }
            stems.push_back(std::move(s));
            continue;
        }
        if (stems.empty()) throw Failure{"line " + std::to_string(line) + ": row before the first stem"};
        stems.back().signals.push_back(MakeSignal(stems.back(), w, line));
    }
    // This check runs after the whole table, so an empty stem is reported by name rather than by
    // line.
    for (const Stem& s : stems)
        if (s.signals.empty()) throw Failure{"stem " + s.name + " has no signals"};
    return stems;
}

void Write(std::ostream& out, const std::vector<Stem>& stems) {
    // The prefixes follow the order of Signal::channels.
    static const char* const prefixes[6] = {"I_A_", "I_B_", "I_C_", "U_A_", "U_B_", "U_C_"};
    out << "; ---- Test signals (generated by tlv-mksignals from data/testsignals/testsignals.txt) ----\n"
           "; All values are placeholders for the metrology owner to confirm. Every __prec is the\n"
           "; periodic verification's tolerance; a primary verification allows 80 % of it.\n"
           "; Units: U in V (error in %), F in Hz, angles in degrees (0..360), currents in A, dip Value\n"
           "; in % of 220 V, overvoltage Value as the factor U / 220, Time in ms.\n"
           "; Channels: dAmplitude is RMS in V or A, dPhaseAngle in degrees; dAmplitudeProvalPerenapr is\n"
           "; the level during a dip or overvoltage; U_A_dTimeProvalPerenapr is 10 x the number of\n"
           "; periods of the event (Time in ms x f / 100, i.e. Time / 2 at 50 Hz).\n";
    // Every turns note is written before the first section, so the notes stay in the header
    // comment block.
    for (const Stem& s : stems) {
        auto t = s.options.find("turns");
        if (t != s.options.end())
            out << "; " << s.name << ": the clamp sees W x the channel current, W = " << t->second
                << " (turns of the coil through the clamp).\n";
    }
    for (const Stem& s : stems) {
        // Each stem gives a section holding SignalCount, then sections stem_1, stem_2, ... in row
        // order. Number is written separately and need not match the index.
        out << "\n[" << s.name << "]\nSignalCount=" << s.signals.size() << "\n";
        for (size_t k = 0; k < s.signals.size(); ++k) {
            const Signal& sig = s.signals[k];
            out << "[" << s.name << "_" << (k + 1) << "]\nNumber=" << sig.number << "\n";
            // params come out in insertion order, followed by six fixed keys for each of the six
            // channels.
            for (const auto& [key, value] : sig.params) out << key << "=" << value << "\n";
            for (int c = 0; c < 6; ++c) {
                const Channel& ch = sig.channels[c];
                out << prefixes[c] << "dFrequency=" << Num(ch.frequency) << "\n"
                    << prefixes[c] << "dPhaseAngle=" << Num(ch.phase) << "\n"
                    << prefixes[c] << "dOffset=0\n"
                    << prefixes[c] << "dAmplitude=" << Num(ch.amplitude) << "\n"
                    << prefixes[c] << "dAmplitudeProvalPerenapr=" << Num(ch.dipAmplitude) << "\n"
                    << prefixes[c] << "dTimeProvalPerenapr=" << Num(ch.dipTime) << "\n";
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: tlv-mksignals TABLE OUTPUT\n";
        return 2;
    }
    // A Failure from reading, parsing or writing prints with the table name in front and exits 1.
    // The rename happens only after a clean flush, so a failure leaves OUTPUT as it was.
    try {
        std::ifstream in(argv[1], std::ios::binary);
        if (!in) throw Failure{std::string("cannot read ") + argv[1]};
        std::vector<Stem> stems = ReadTable(in);
        std::string tmp = std::string(argv[2]) + ".tmp";
        {
            std::ofstream out(tmp, std::ios::binary);
            Write(out, stems);
            // The flush comes before the check, so a buffered write error shows here and not only
            // when the file closes.
            out.flush();
            if (!out) throw Failure{"cannot write " + tmp};
        }
        if (std::rename(tmp.c_str(), argv[2]) != 0) throw Failure{std::string("cannot write ") + argv[2]};
    } catch (const Failure& f) {
        std::cerr << "tlv-mksignals: " << argv[1] << ": " << f.text << "\n";
        return 1;
    }
    return 0;
}
