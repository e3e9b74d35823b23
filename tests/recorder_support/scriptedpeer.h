#pragma once
// A scripted peer for serial-port tests: it sits on the master side of a fresh pseudo-terminal,
// records every byte the port under test sends, and answers given requests with given bytes.
//
//   recorder_test::ScriptedPeer peer;
//   peer.Answer("rinfo", reply);          // whenever "rinfo" has been received, send `reply`
//   comm.SetDeviceName(peer.DevicePath());
//   ...
//   peer.WaitReceived(5);                  // until 5 bytes arrived (bounded by a watchdog)
//   peer.WaitReplied(1);                   // until the first answer is on the line
//   peer.Received();                       // everything received so far
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace recorder_test {

using Bytes = std::vector<uint8_t>;
Bytes ToBytes(const std::string& s);

class ScriptedPeer {
public:
    // Opens the pseudo-terminal pair. The peer keeps a slave descriptor of its own open (without
    // touching its settings) so that the line is not hung up while the port under test is closed.
    ScriptedPeer();
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    // The slave device's path, to be opened by the port under test.
    const std::string& DevicePath() const { return path_; }
    // The master descriptor (for reading the line settings the port applied).
    int MasterFd() const { return master_; }

    // When the bytes received since the last answered request end with `request`, `reply` is sent
    // (an empty reply sends nothing). Rules are tried in the order given; `times` < 0 means every
    // time, else the rule is used that many times.
    void Answer(const Bytes& request, const Bytes& reply, int times = -1);
    void Answer(const std::string& request, const Bytes& reply, int times = -1);
    // Sends bytes now.
    void Send(const Bytes& bytes);

    // Everything received so far, and a reset of it (and of the pending request bytes).
    Bytes Received() const;
    void ClearReceived();
    // Waits until at least `count` bytes were received; false when the watchdog (real time) ran out.
    // The watchdog only catches a hang: it is far longer than any loaded machine needs.
    bool WaitReceived(size_t count, int watchdogMs = 60000) const;
    // How many requests were answered (counted when the request is recognised).
    int Answered() const;
    // How many answers have been written to the line in full.
    int Replied() const;
    // Waits until at least `count` answers were written; false when the watchdog ran out.
    bool WaitReplied(int count, int watchdogMs = 60000) const;

    // Stops or resumes taking bytes off the line; while stopped the port's writes back up.
    void SetReading(bool reading);

    // Closes the master side: the port under test sees the line hung up.
    void HangUp();

private:
    struct Rule {
        Bytes request, reply;
        int times;
    };
    void Run();
    void WriteAll(const Bytes& bytes);

    std::string path_;
    int master_ = -1, slaveHold_ = -1, wake_ = -1;
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::mutex writeLock_;
    std::vector<Rule> rules_;
    Bytes received_, pending_;
    int answered_ = 0;
    int replied_ = 0;
    bool stop_ = false;
    bool reading_ = true;
    std::thread thread_;
};

}  // namespace recorder_test
