// The real program under Xvfb: it opens its window and ends when asked to quit, from play with
// status 0, and from a capture run that has not taken its shot yet (status 1).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {
// The program ends within a second of a quit request on an idle machine (bench/quit_time.sh
// measures it); exiting joins the workers and tears down the window and GL driver, all of which
// a busy machine, or a sanitizer build, slows by as much as it likes. So the test gives it a
// limit only a program that hangs or waits for long work exceeds, and judges how it ends.
constexpr std::chrono::milliseconds QUIT_LIMIT{60000};

// Waits up to `limit` for the child; returns true with its status when it ended.
bool wait_for(pid_t pid, std::chrono::milliseconds limit, int& status) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (waitpid(pid, &status, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Starts kestal with `args`, lets it run three seconds (it must still be running then; load only
// makes an end later), sends SIGTERM and gives it QUIT_LIMIT to end with `want_status`.
void run_then_terminate(std::vector<std::string> args, int want_status) {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "run under Xvfb (test.sh does)";
    std::vector<char*> argv{const_cast<char*>(KESTAL_BINARY)};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, KESTAL_BINARY, nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    // Let it open the window and run frames; it must still be running then.
    ASSERT_FALSE(wait_for(pid, std::chrono::milliseconds(3000), status)) << "ended by itself";
    kill(pid, SIGTERM);  // SDL turns this into a quit request
    bool ended = wait_for(pid, QUIT_LIMIT, status);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended) << "still running " << QUIT_LIMIT.count() / 1000 << " s after the quit request";
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), want_status);
}
}  // namespace

TEST(Program, QuitRequestEndsWithStatusZero) { run_then_terminate({}, 0); }

TEST(Program, SigtermEndsACaptureRunWithoutItsShot) {
    const std::string png = std::string(KESTAL_TEST_OUT_DIR) + "/quit_capture.png";
    std::filesystem::remove(png);
    run_then_terminate({"--shot", png, "--frames", "100000"}, 1);  // stopped before its screenshot
    EXPECT_FALSE(std::filesystem::exists(png));
}
