#pragma once
// Test work done as another process would meet the disk: in a child under a file-size limit (a
// quota, `ulimit -f`), and as user nobody. Only the C library is needed, so the driver's tests and
// the builds without Qt include this as well.
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace testsupport {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// How a child ended, and what its work handed back.
struct ChildEnd {
    std::string told;  // the work's answer
    int status = 0;    // as waitpid gives it
    // The work ran to its end (the child was neither killed nor left early).
    bool Finished() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
    // "ended <code>" or "killed by <signal>".
    std::string How() const {
        return WIFSIGNALED(status) ? "killed by " + std::to_string(WTERMSIG(status))
                                   : "ended " + std::to_string(WEXITSTATUS(status));
    }
};

// Runs `work` in a child process whose file-size limit is `limit` bytes and whose SIGXFSZ has the
// action `onXfsz`: by default the default one, as in any program, so that a write past the limit
// ends the child. The child hands the work's answer back through a pipe and leaves by _exit(0), or
// by _exit(2) when the work throws and _exit(3) when the limit is refused: it never returns into
// the test program. Whatever this process has buffered for its output is written before the fork,
// and the child leaves without flushing anything or running exit handlers, so no output of the
// test program's (a log file by then larger than the limit) is written under the child's limit.
inline ChildEnd RunInChild(rlim_t limit, const std::function<std::string()>& work, void (*onXfsz)(int) = SIG_DFL) {
    ChildEnd end;
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        end.status = -1;
        end.told = "no pipe";
        return end;
    }
    std::cout.flush();
    std::cerr.flush();
    std::clog.flush();
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe[0]);
        ::signal(SIGXFSZ, onXfsz);
        const struct rlimit l {limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &l) != 0) ::_exit(3);
        try {
            const std::string told = work();
            for (size_t done = 0; done < told.size();) {
                const ssize_t n = ::write(pipe[1], told.data() + done, told.size() - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    ::close(pipe[1]);
    char buf[512];
    for (ssize_t n; (n = ::read(pipe[0], buf, sizeof buf)) > 0;) end.told.append(buf, static_cast<size_t>(n));
    ::close(pipe[0]);
    if (pid < 0 || ::waitpid(pid, &end.status, 0) != pid) end.status = -1;
    return end;
}

// For the length of a scope, the file accesses of this thread are those of user nobody (group
// nogroup, no supplementary groups) when the test runs as root, whose accesses the mode bits would
// not refuse; the test's own user's otherwise. Everything else stays as it was: the process is
// still root for its limits and signals, the folders it made stay its own, and its other threads
// are left as they are. (The kernel keeps credentials per thread; the file-system ids are set for
// the calling thread alone, and the supplementary groups by the system call itself, which the C
// library's wrapper would do for every thread.) Work that needs the build tree, which nobody may
// not be able to enter, is done before the scope.
class AsNobody {
public:
    AsNobody() : root_(::geteuid() == 0) {
        if (!root_) return;
        groups_.resize(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
        groups_.resize(static_cast<size_t>(std::max(::getgroups(static_cast<int>(groups_.size()), groups_.data()), 0)));
        ::syscall(SYS_setgroups, 0, nullptr);
        ::setfsgid(kNogroup);
        ::setfsuid(kNobody);
    }
    ~AsNobody() {
        if (!root_) return;
        ::setfsuid(::geteuid());
        ::setfsgid(::getegid());
        ::syscall(SYS_setgroups, groups_.size(), groups_.data());
    }
    AsNobody(const AsNobody&) = delete;
    AsNobody& operator=(const AsNobody&) = delete;
    // Whether this thread's file accesses are an unprivileged user's.
    static bool InEffect() {
        return ::geteuid() != 0 || (::setfsuid(static_cast<uid_t>(-1)) != 0 && ::getgroups(0, nullptr) == 0);
    }

private:
    bool root_;
    std::vector<gid_t> groups_;
};

}  // namespace testsupport
