#pragma once
// The link between the simulated calibrator and the simulated recorder, so that the recorder
// measures what the calibrator plays.
//
// Transport: Unix datagrams to a socket in the user's private folder (the rule of
// platform::PrivateSocketPath), named by the environment variable TLV_SIM_LINK, which both
// sides read. The recorder binds the socket and listens; the calibrator sends without ever
// waiting, and a message with no listener is simply lost. The variable holds a bare name
// (letters, digits, '.', '-', '_'); anything else disables the link.
//
// Messages are ASCII text, one per datagram, numbers with a point:
//   line 1:   "TLVSIM-LINK 1"
//   play:     one line per output of the calibrator, "output ADDR TYPE INDEX RMS HZ DEG":
//             the unit's local address, the unit's type (1 voltage, 2 current), the output's index
//             in its unit, and what it plays now (RMS 0 when it plays nothing).
//             The message is the whole picture: outputs it does not name play nothing.
//   brownout: "brownout ADDR PERIODS" then "level ADDR INDEX RMS" per output of that unit: for
//             PERIODS periods the unit's outputs play these levels, then their steady signal.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace simlink {

constexpr const char* kLinkVariable = "TLV_SIM_LINK";

// The socket named by TLV_SIM_LINK in the private folder (made when `create`); "" when the
// variable is unset or not a bare name, or the folder is not private.
std::string LinkSocketPath(bool create);
// The same for a given name.
std::string LinkSocketPathFor(const std::string& name, bool create);

struct LinkOutput {
    uint8_t Address = 0;
    uint8_t Type = 0;
    uint8_t Index = 0;
    double Rms = 0.0;
    double Frequency = 0.0;
    double Phase = 0.0;
    bool operator==(const LinkOutput&) const = default;
};

struct LinkPlay {
    std::vector<LinkOutput> Outputs;
    bool operator==(const LinkPlay&) const = default;
};

struct LinkLevel {
    uint8_t Index = 0;
    double Rms = 0.0;
    bool operator==(const LinkLevel&) const = default;
};

struct LinkBrownout {
    uint8_t Address = 0;
    uint32_t Periods = 0;
    std::vector<LinkLevel> Levels;
    bool operator==(const LinkBrownout&) const = default;
};

using LinkMessage = std::variant<LinkPlay, LinkBrownout>;

std::string Encode(const LinkMessage& message);
// Strict: a wrong header, an unknown line, a field out of range or a number that does not read
// gives nothing.
std::optional<LinkMessage> Decode(std::string_view text);

// The calibrator's side. Sends never block and never raise SIGPIPE.
class LinkSender {
public:
    explicit LinkSender(std::string socketPath);
    ~LinkSender();
    LinkSender(const LinkSender&) = delete;
    LinkSender& operator=(const LinkSender&) = delete;
    // True when the listener took the message.
    bool Send(const LinkMessage& message);
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
};

// The recorder's side: binds the socket (a stale socket of an earlier run is replaced) and hands
// every datagram's text to the handler on a thread of its own.
class LinkListener {
public:
    // Throws Exception when the socket cannot be made.
    LinkListener(std::string socketPath, std::function<void(const std::string&)> handler);
    ~LinkListener();  // stops the thread and removes the socket
    LinkListener(const LinkListener&) = delete;
    LinkListener& operator=(const LinkListener&) = delete;
    const std::string& Path() const { return path_; }

private:
    void Serve();

    std::string path_;
    std::function<void(const std::string&)> handler_;
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace simlink
