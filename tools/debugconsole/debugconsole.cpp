// debugconsole: shows the trace lines that the wizard sends.
// It listens on the user's private "DebugConsole" socket and prints each sender's lines,
// acknowledging every packet. Usage: debugconsole [--once] (with --once it ends when the first
// sender says goodbye).
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "platform/privatesocket.h"
#include "tools/debugconsole/tracereader.h"

namespace {

// Written by the SIGINT/SIGTERM handler and read by the loop; sig_atomic_t makes that write
// async-signal-safe. poll returns at least every 500 ms, so a stop is seen within that time.
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

// An empty path from PrivateSocketPath is a refusal: the reason is printed here and main exits
// with 1.
std::string SocketPath() {
    std::string path = platform::PrivateSocketPath("debugconsole", "DebugConsole", true);
    if (path.empty()) std::cerr << "debugconsole: the socket folder is not a private folder of this user\n";
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    bool once = argc > 1 && std::string(argv[1]) == "--once";
    std::string path = SocketPath();
    if (path.empty()) return 1;
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // With SIGPIPE ignored, an ack sent to a sender that has gone fails with an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    // SOCK_SEQPACKET keeps packet boundaries, so each recv yields one whole trace packet for
    // TraceReader::Take.
    int ls = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    ::unlink(path.c_str());
    // A socket file left by an earlier run is unlinked just before bind; without that, bind fails
    // with EADDRINUSE.
    if (ls < 0 || ::bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(ls, 8) != 0) {
        std::cerr << "debugconsole: cannot listen on " << path << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    ::chmod(path.c_str(), 0600);
    std::cerr << "debugconsole: listening on " << path << std::endl;
    std::vector<pollfd> fds{{ls, POLLIN, 0}};
    std::map<int, TraceReader> senders;
    // Room for 65536 data bytes after the 6-byte header.
    std::vector<unsigned char> buf(65536 + 6);
    bool done = false;
    while (!g_stop && !done) {
        if (::poll(fds.data(), fds.size(), 500) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            int fd = fds[i].fd;
            // A new connection is appended to fds with revents 0, so this pass skips it until the
            // next poll.
            if (fd == ls) {
                int c = ::accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    fds.push_back({c, POLLIN, 0});
                    senders[c] = {};
                }
                continue;
            }
            ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
            // A recv of 0 (peer closed), an error, or a packet shorter than the header closes that
            // sender. The --i keeps the entry that moves into slot i from being skipped.
            if (n < 6) {
                ::close(fd);
                senders.erase(fd);
                fds.erase(fds.begin() + static_cast<long>(i));
                --i;
                continue;
            }
            bool goodbye = false;
            for (const std::string& line : senders[fd].Take(buf.data(), static_cast<size_t>(n), &goodbye))
                std::cout << line << std::endl;
            // With --once the loop ends after this pass once any sender's goodbye is read; that
            // packet is still acknowledged first.
            if (goodbye && once) done = true;
            unsigned char ack = 1;
            ::send(fd, &ack, 1, MSG_NOSIGNAL);
        }
    }
    ::close(ls);
    ::unlink(path.c_str());
    return 0;
}
