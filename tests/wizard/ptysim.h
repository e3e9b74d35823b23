/*
 * Starts the recorder's pseudo-terminal on construction and puts its slave path in TLVERIFY_COM
 * plus the port number. The destructor removes that variable before stopping the terminal.
 */
#pragma once
// A simulated recorder on a pseudo-terminal that COM<n> names.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sim/recorder/ptyrecorder.h"

struct PtySim {
    simrec::SimRecorder sim;
    simrec::PtyRecorder pty{sim};
    int number;
    PtySim(int com, std::array<uint8_t, 3> types, uint16_t serial = 4321) : sim(Config(types, serial)), number(com) {
        pty.Start();
        setenv(("TLVERIFY_COM" + std::to_string(com)).c_str(), pty.SlavePath().c_str(), 1);
    }
    ~PtySim() {
        unsetenv(("TLVERIFY_COM" + std::to_string(number)).c_str());
        pty.Stop();
    }
    static simrec::SimRecorderConfig Config(std::array<uint8_t, 3> types, uint16_t serial) {
        simrec::SimRecorderConfig c;
        c.SerialNumber = serial;
        for (size_t p = 0; p < 3; ++p)
            if (types[p]) c.Transducers[p] = {types[p], 0, static_cast<uint32_t>(100001 + p), 1.0};
        return c;
    }
};
