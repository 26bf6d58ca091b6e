// The real program under Xvfb: it opens its window and ends within a second when asked to quit,
// from play with status 0, and from a capture run that has not taken its shot yet (status 1).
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
#ifdef KESTAL_SANITIZE
// A sanitizer build spends half a second of its exit in LeakSanitizer's scan, and everything
// else it does (joining the workers, whose mesh and glyph work runs several times slower) at a
// fraction of the speed; on a busy machine that has taken over 5 s. Here the test only shows
// that the run ends and ends clean; the one-second promise is checked by the plain build.
constexpr std::chrono::milliseconds QUIT_LIMIT{15000};
#else
constexpr std::chrono::milliseconds QUIT_LIMIT{1000};
#endif

// Waits up to `limit` for the child; returns true with its status when it ended.
bool wait_for(pid_t pid, std::chrono::milliseconds limit, int& status) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (waitpid(pid, &status, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Starts kestal with `args`, lets it run three seconds (it must still be running then), sends
// SIGTERM and gives it a second (QUIT_LIMIT) to end with `want_status`.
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
    ASSERT_TRUE(ended) << "still running a second after the quit request";
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), want_status);
}
}  // namespace

TEST(Program, QuitRequestEndsWithStatusZeroWithinASecond) { run_then_terminate({}, 0); }

TEST(Program, SigtermEndsACaptureRunWithinASecond) {
    const std::string png = std::string(KESTAL_TEST_OUT_DIR) + "/quit_capture.png";
    std::filesystem::remove(png);
    run_then_terminate({"--shot", png, "--frames", "100000"}, 1);  // stopped before its screenshot
    EXPECT_FALSE(std::filesystem::exists(png));
}
