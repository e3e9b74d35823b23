// GoogleTest entry for the progress dialog tests: the Qt application object and a watchdog that
// ends the run when one test hangs, so a deadlock fails instead of blocking the whole suite.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/qt/application.h"
#include "platform/qt/messagebox.h"

namespace {

// Arms when each test starts and disarms when it ends. Its own thread waits on the condition
// variable. If a test stays armed past the limit, it prints the test name and ends the process
// with _Exit, which skips the destructors and exit handlers that a hung test could block.
class Watchdog : public ::testing::EmptyTestEventListener {
public:
    // thread_ is declared last, so every member that Run reads is initialized before the thread
    // starts.
    explicit Watchdog(std::chrono::seconds limit) : limit_(limit), thread_([this] { Run(); }) {}
    ~Watchdog() override {
        {
            std::lock_guard<std::mutex> l(m_);
            quit_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void OnTestStart(const ::testing::TestInfo& info) override {
        std::lock_guard<std::mutex> l(m_);
        name_ = std::string(info.test_suite_name()) + "." + info.name();
        // Bumping the generation restarts the clock when a new test begins during a wait, even if
        // no OnTestEnd woke the thread in between.
        ++generation_;
        armed_ = true;
        cv_.notify_all();
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        std::lock_guard<std::mutex> l(m_);
        armed_ = false;
        cv_.notify_all();
    }

private:
    void Run() {
        std::unique_lock<std::mutex> l(m_);
        while (!quit_) {
            if (!armed_) {
                cv_.wait(l);
                continue;
            }
            unsigned gen = generation_;
            // wait_for with a predicate returns false only when the limit has passed and the
            // predicate is still false, that is, the same test is still running.
            if (!cv_.wait_for(l, limit_, [&] { return quit_ || !armed_ || generation_ != gen; })) {
                std::fprintf(stderr, "watchdog: %s did not finish, ending the run\n", name_.c_str());
                std::fflush(stderr);
                std::_Exit(3);
            }
        }
    }

    std::chrono::seconds limit_;
    std::mutex m_;
    std::condition_variable cv_;
    std::string name_;
    unsigned generation_ = 0;
    bool armed_ = false;
    bool quit_ = false;
    std::thread thread_;
};

}  // namespace

// InitGoogleTest first removes its own flags from argv, so the Qt application receives only the
// remaining arguments.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    platform_qt::Application app(argc, argv);
    platform_qt::SetApplicationTitle("Мастер поверки ТЛ3.14К");
    ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog(std::chrono::seconds(30)));
    return RUN_ALL_TESTS();
}
