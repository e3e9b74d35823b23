#pragma once
// The program tlverify-recorder-sim as a process of its own: started from the build's output
// folder with "--fast 10 --serial 4321" and the given options; its first output line is the
// pseudo-terminal's slave path. Ended (SIGTERM) when the object goes.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace recorder_test {

class SimProgram {
public:
    explicit SimProgram(const std::vector<std::string>& options) {
        const char* out = std::getenv("TLV_OUT_DIR");
        if (!out) return;
        std::vector<std::string> args{std::string(out) + "/tlverify-recorder-sim", "--fast", "10", "--serial", "4321"};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int pipefd[2];
        if (pipe(pipefd) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(pipefd[1], 1);
            close(pipefd[0]);
            close(pipefd[1]);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(pipefd[1]);
        char ch;
        while (pid_ > 0 && read(pipefd[0], &ch, 1) == 1 && ch != '\n') path_ += ch;
        close(pipefd[0]);
    }
    ~SimProgram() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    const std::string& SlavePath() const { return path_; }

private:
    pid_t pid_ = -1;
    std::string path_;
};

}  // namespace recorder_test
