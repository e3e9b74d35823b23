/*
 * Turns link messages into text datagrams and back, and carries them over a Unix datagram socket.
 * Encode writes the header line and then output, brownout or level lines; Decode accepts only text
 * in exactly that shape. LinkSender keeps one unbound, non-blocking socket and names the path on
 * each send, so a listener may appear or restart at any time. LinkListener binds the path and runs
 * Serve on a thread of its own, which its destructor stops by writing to a pipe that Serve also
 * polls.
 */
#include "sim/link/simlink.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/exception.h"
#include "platform/numbers.h"
#include "platform/privatesocket.h"

namespace simlink {

namespace {

// Decode compares the whole first line with this, so any other version or spacing is refused.
constexpr const char* kHeader = "TLVSIM-LINK 1";
// Size of Serve's receive buffer; recv returns at most this many bytes of one datagram, and the
// socket drops the rest.
constexpr size_t kMaxMessage = 65536;

// One to 64 letters, digits, '.', '-' or '_', and neither "." nor "..", so the name holds no '/':
// "a/b" fails on the '/'.
bool BareName(const std::string& name) {
    if (name.empty() || name.size() > 64 || name == "." || name == "..") return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) return false;
    return true;
}

// Zero-fills first so sun_path stays terminated; a path as long as sun_path is refused because no
// terminator would fit.
bool Address(const std::string& path, sockaddr_un& a) {
    std::memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof a.sun_path) return false;
    std::memcpy(a.sun_path, path.c_str(), path.size());
    return true;
}

// 17 significant digits are enough for any double to read back as the same value on the other
// side.
std::string Number(double v) { return platform::FormatG(v, 17); }

// Splits on each single space and keeps empty fields: "a  b" gives a, "", b, a trailing space
// gives a trailing "", and an empty line gives one "", so the result is never empty and Decode may
// always read f[0].
std::vector<std::string> Fields(std::string_view line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i <= line.size()) {
        size_t j = line.find(' ', i);
        if (j == std::string_view::npos) j = line.size();
        out.emplace_back(line.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

// Digits only, so a sign, a blank or a hex prefix never reaches ParseInteger; the value must then
// lie in 0..max.
std::optional<long long> Integer(const std::string& s, long long max) {
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    auto v = platform::ParseInteger(s);
    if (!v || *v < 0 || *v > max) return std::nullopt;
    return v;
}

std::optional<double> Real(const std::string& s) {
    if (s.empty() || s.find(' ') != std::string::npos) return std::nullopt;
    return platform::ParseLf(s);
}

}  // namespace

std::string LinkSocketPathFor(const std::string& name, bool create) {
    if (!BareName(name)) return "";
    return platform::PrivateSocketPath("tlverify-simlink", name, create);
}

std::string LinkSocketPath(bool create) {
    const char* v = std::getenv(kLinkVariable);
    return v ? LinkSocketPathFor(v, create) : std::string();
}

// Each line ends with a line feed, as Decode requires; a play with no outputs encodes as the
// header alone, which means every output is silent.
std::string Encode(const LinkMessage& message) {
    std::string out = std::string(kHeader) + "\n";
    if (const auto* play = std::get_if<LinkPlay>(&message)) {
        for (const auto& o : play->Outputs)
            out += "output " + std::to_string(o.Address) + " " + std::to_string(o.Type) + " " + std::to_string(o.Index) +
                   " " + Number(o.Rms) + " " + Number(o.Frequency) + " " + Number(o.Phase) + "\n";
    } else {
        const auto& b = std::get<LinkBrownout>(message);
        out += "brownout " + std::to_string(b.Address) + " " + std::to_string(b.Periods) + "\n";
        for (const auto& l : b.Levels)
            out += "level " + std::to_string(b.Address) + " " + std::to_string(l.Index) + " " + Number(l.Rms) + "\n";
    }
    return out;
}

std::optional<LinkMessage> Decode(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = text.find('\n', i);
        if (j == std::string_view::npos) return std::nullopt;  // every line ends with a line feed
        lines.push_back(text.substr(i, j - i));
        i = j + 1;
    }
    if (lines.empty() || lines[0] != kHeader) return std::nullopt;
    LinkPlay play;
    std::optional<LinkBrownout> brownout;
    // The second line fixes the kind: a brownout line is allowed only there, level lines only
    // after it and output lines only without it, so the kinds never mix; the header alone decodes
    // as an empty play.
    for (size_t k = 1; k < lines.size(); ++k) {
        const auto f = Fields(lines[k]);
        if (f[0] == "output" && f.size() == 7 && !brownout) {
            auto addr = Integer(f[1], 255), type = Integer(f[2], 255), index = Integer(f[3], 255);
            auto rms = Real(f[4]), hz = Real(f[5]), deg = Real(f[6]);
            if (!addr || !type || !index || !rms || !hz || !deg) return std::nullopt;
            play.Outputs.push_back({uint8_t(*addr), uint8_t(*type), uint8_t(*index), *rms, *hz, *deg});
        } else if (f[0] == "brownout" && f.size() == 3 && k == 1) {
            auto addr = Integer(f[1], 255), periods = Integer(f[2], 0xFFFFFFFFll);
            if (!addr || !periods) return std::nullopt;
            brownout = LinkBrownout{uint8_t(*addr), uint32_t(*periods), {}};
        } else if (f[0] == "level" && f.size() == 4 && brownout) {
            auto addr = Integer(f[1], 255), index = Integer(f[2], 255);
            auto rms = Real(f[3]);
            // A level for another unit than the brownout's refuses the whole message.
            if (!addr || *addr != brownout->Address || !index || !rms) return std::nullopt;
            brownout->Levels.push_back({uint8_t(*index), *rms});
        } else {
            return std::nullopt;
        }
    }
    if (brownout) return LinkMessage(*brownout);
    return LinkMessage(play);
}

// ---- sender ----

LinkSender::LinkSender(std::string socketPath) : path_(std::move(socketPath)) {
    // Never connected or bound; if this fails fd_ stays negative and every Send returns false.
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

LinkSender::~LinkSender() {
    if (fd_ >= 0) ::close(fd_);
}

bool LinkSender::Send(const LinkMessage& message) {
    sockaddr_un a;
    // The address is rebuilt for each send, so a listener that binds the path later is still
    // reached.
    if (fd_ < 0 || !Address(path_, a)) return false;
    const std::string text = Encode(message);
    const ssize_t n = ::sendto(fd_, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                               reinterpret_cast<const sockaddr*>(&a), sizeof a);
    // True only when the whole datagram was taken; with nothing bound at the path sendto fails and
    // the message is lost.
    return n == static_cast<ssize_t>(text.size());
}

// ---- listener ----

LinkListener::LinkListener(std::string socketPath, std::function<void(const std::string&)> handler)
    : path_(std::move(socketPath)), handler_(std::move(handler)) {
    sockaddr_un a;
    if (!Address(path_, a)) throw Exception("simulator link: no usable socket path");
    // A socket left behind by an earlier run is replaced; any other file is left alone.
    struct stat st {};
    // lstat does not follow a symbolic link, so a link by this name counts as a non-socket and is
    // refused.
    if (::lstat(path_.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) throw Exception("simulator link: " + path_ + " exists and is not a socket");
        ::unlink(path_.c_str());
    }
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw Exception("simulator link: socket failed");
    // Under umask 077 the socket file that bind creates is for its owner only; the old mask comes
    // back right after.
    const mode_t old = ::umask(077);
    const int r = ::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    ::umask(old);
    if (r != 0 || ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        const std::string why = std::strerror(errno);
        ::close(fd_);
        throw Exception("simulator link: cannot listen on " + path_ + ": " + why);
    }
    // Started last, once fd_ and wake_ exist, so Serve only polls descriptors that are open.
    thread_ = std::thread([this] { Serve(); });
}

LinkListener::~LinkListener() {
    // One byte in the pipe makes Serve's poll return and the thread end; join comes before the
    // closes so the thread never polls a closed descriptor.
    char c = 's';
    (void)!::write(wake_[1], &c, 1);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::unlink(path_.c_str());
}

void LinkListener::Serve() {
    std::string buffer(kMaxMessage, '\0');
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {  // waits for a message or the stop request only
            if (errno == EINTR) continue;
            return;
        }
        // A stop request wins even when a datagram is waiting too.
        if (fds[1].revents) return;
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
            // The handler runs on this thread, once per non-empty datagram; a failed recv is
            // skipped and the loop waits again.
            if (n > 0) handler_(buffer.substr(0, size_t(n)));
        }
    }
}

}  // namespace simlink
