#pragma once
// The simulated recorder on the master side of a pseudo-terminal. The wizard opens the slave path
// as its serial port. One extra slave descriptor stays open (never read) for the whole life of
// the object, so the master sees no hang-up while the wizard closes and reopens the port.
// The slave's line settings are left as the kernel made them: the port's user sets raw mode.
#include <string>
#include <thread>

#include "sim/recorder/simrecorder.h"

namespace simrec {

class PtyRecorder {
public:
    // Creates the pseudo-terminal at once; throws Exception when that fails. Not owned: recorder.
    explicit PtyRecorder(SimRecorder& recorder);
    ~PtyRecorder();
    PtyRecorder(const PtyRecorder&) = delete;
    PtyRecorder& operator=(const PtyRecorder&) = delete;

    const std::string& SlavePath() const { return slavePath_; }
    // A symbolic link to the slave (for example <dir>/COM3); removed again by the destructor.
    void MakeLink(const std::string& linkPath);

    void Start();  // serves the line on a thread of its own
    // Ends that thread (also done by the destructor) at once: a late reply that is waited for, or a
    // reply that waits for room on the line, is dropped.
    void Stop();
    void Run();    // serves the line on the calling thread until Stop() is called from elsewhere

private:
    void Serve();
    void WriteAll(const uint8_t* data, size_t size);
    // Waits `ms` of the platform clock; false at once when Stop() is called meanwhile.
    bool WaitUnlessStopped(uint64_t ms);

    SimRecorder& recorder_;
    int master_ = -1;
    int keepSlave_ = -1;
    int wake_[2] = {-1, -1};
    std::string slavePath_;
    std::string link_;
    std::thread thread_;
};

}  // namespace simrec
