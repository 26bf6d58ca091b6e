// A capture run of the real program stopped from outside: before its screenshot is written it
// fails with one line, and however it ends it leaves no temporary file beside the target.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::Child;
using test_support::lines_with;
using test_support::PrivateDisplay;
using test_support::read_file;
using test_support::wait_until;

namespace {

// Long enough for a loaded machine to start the program and draw its first frames.
constexpr auto START_LIMIT = 240s;
// The program ends within a second of a quit request; this is the test's patience, not that.
constexpr auto END_LIMIT = 60s;

// An empty folder of the test's own for one case.
std::string fresh_folder(const std::string& name) {
    const fs::path dir = fs::path(KESTAL_TEST_OUT_DIR) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

const std::string STOPPED_LINE = ": not written: the program was stopped first";

}  // namespace

// Stopped long before its screenshot frame, the run has not done its job: status 1 and the one
// line a failed write leaves, and no file. A hang-up is a quit request like the other two.
TEST(CaptureStop, AStopBeforeTheShotFailsWithOneLineAndWritesNothing) {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "run under Xvfb (test.sh does)";
    struct Case {
        const char* name;
        int signal;
    };
    for (Case c : {Case{"sigterm", SIGTERM}, Case{"sigint", SIGINT}, Case{"sighup", SIGHUP}}) {
        SCOPED_TRACE(c.name);
        const std::string dir = fresh_folder(std::string("stop_before_") + c.name);
        const std::string png = dir + "/shot.png";
        const std::string log = std::string(KESTAL_TEST_OUT_DIR) + "/stop_before_" + c.name;
        Child run({KESTAL_BINARY, "--shot", png, "--frames", "100000"}, {}, log + ".stdout", log + ".stderr");
        ASSERT_TRUE(run.running);
        // The soldiers are measured on the first frames with their model: the run is playing.
        ASSERT_TRUE(wait_until(START_LIMIT, [&] {
            return run.ended() || read_file(log + ".stdout").find("ENEMY measure:") != std::string::npos;
        }));
        ASSERT_FALSE(run.ended()) << "ended by itself: " << read_file(log + ".stderr");
        kill(run.pid, c.signal);
        ASSERT_TRUE(run.wait_for(END_LIMIT)) << "still running after the stop";
        EXPECT_EQ(run.exit_status(), 1) << read_file(log + ".stderr");
        const std::string err = read_file(log + ".stderr");
        EXPECT_EQ(lines_with(err, png), std::vector<std::string>{"screenshot: " + png + STOPPED_LINE}) << err;
        EXPECT_TRUE(entries(dir).empty());
    }
}

// The writer is held (by strace's syscall delays) inside each stretch of the write, and the run
// is stopped there: by SIGTERM, by SIGHUP, or by its X server going away (the X library then
// ends the program with exit()). Held right after its temporary file is made (nothing written
// yet), and held complete just before the rename, the program must end without it.
TEST(CaptureStop, AStopInsideTheWriteLeavesNoTemporaryFile) {
    if (std::system("strace -qq -o /dev/null true 2>/dev/null") != 0) GTEST_SKIP() << "strace cannot trace here";
    struct Hold {
        const char* name;
        const char* inject;
        bool complete;  // the temporary file holds the whole picture
    };
    // Only the screenshot writer changes a file's mode or renames one in these runs (the shader
    // cache, which renames its entries, is off).
    const Hold holds[] = {{"made", "fchmod:delay_exit=60s", false}, {"before_rename", "rename:delay_enter=60s", true}};
    enum class Stop { Term, Hangup, DisplayLost };
    const struct {
        const char* name;
        Stop stop;
    } stops[] = {{"sigterm", Stop::Term}, {"sighup", Stop::Hangup}, {"display_lost", Stop::DisplayLost}};

    for (const Hold& hold : holds)
        for (const auto& stop : stops) {
            const std::string tag = std::string("held_") + hold.name + "_" + stop.name;
            SCOPED_TRACE(tag);
            PrivateDisplay display;
            ASSERT_FALSE(display.name.empty()) << "Xvfb did not start";
            const std::string dir = fresh_folder(tag);
            const std::string png = dir + "/shot.png";
            const std::string log = std::string(KESTAL_TEST_OUT_DIR) + "/" + tag;
            const std::string trace = std::string(hold.inject).substr(0, std::string(hold.inject).find(':'));
            // LeakSanitizer cannot look for leaks in a traced program; the traced runs are not
            // where leaks are looked for.
            Child strace({"/usr/bin/strace", "-f", "--seccomp-bpf", "-qq", "-o", "/dev/null", "-e", "trace=" + trace,
                          "-e", std::string("inject=") + hold.inject, KESTAL_BINARY, "--shot", png, "--frames", "1"},
                         {"DISPLAY=" + display.name, "MESA_SHADER_CACHE_DISABLE=true", "ASAN_OPTIONS=detect_leaks=0"},
                         log + ".stdout", log + ".stderr");
            ASSERT_TRUE(strace.running);

            // The writer is in the stretch: its temporary file is there (and complete, for the
            // hold before the rename: a PNG ends with its IEND chunk).
            std::string temp;
            ASSERT_TRUE(wait_until(START_LIMIT, [&] {
                if (strace.ended()) return true;
                for (const std::string& name : entries(dir)) {
                    if (name == "shot.png") continue;
                    const std::string bytes = read_file(dir + "/" + name);
                    const bool whole = bytes.size() > 12 && bytes.compare(bytes.size() - 8, 4, "IEND") == 0;
                    if (!hold.complete || whole) temp = name;
                }
                return !temp.empty();
            })) << "no temporary file";
            ASSERT_FALSE(strace.ended()) << read_file(log + ".stderr");

            // The program is strace's child.
            std::string children = read_file("/proc/" + std::to_string(strace.pid) + "/task/" +
                                             std::to_string(strace.pid) + "/children");
            pid_t kestal = pid_t(std::atoi(children.c_str()));
            ASSERT_GT(kestal, 0);
            if (stop.stop == Stop::Term) kill(kestal, SIGTERM);
            if (stop.stop == Stop::Hangup) kill(kestal, SIGHUP);
            if (stop.stop == Stop::DisplayLost) display.stop();

            // The program has ended once it is a zombie (strace reaps it only when the held
            // thread's delay is over) or gone; its exit status is then in /proc, or strace's own.
            const std::string stat_path = "/proc/" + std::to_string(kestal) + "/stat";
            int status = -1;
            ASSERT_TRUE(wait_until(END_LIMIT, [&] {
                if (strace.ended()) {
                    status = strace.exit_status();
                    return true;
                }
                const std::string stat = read_file(stat_path);
                const size_t paren = stat.rfind(')');
                if (paren == std::string::npos || stat.size() < paren + 3 || stat[paren + 2] != 'Z') return false;
                std::istringstream fields(stat.substr(paren + 2));
                std::string field;
                for (int i = 0; i < 50 && fields >> field; ++i) {
                }
                status = WIFEXITED(std::atoi(field.c_str())) ? WEXITSTATUS(std::atoi(field.c_str())) : -1;
                return true;
            })) << "still running after the stop";
            EXPECT_EQ(status, 1) << read_file(log + ".stderr");
            if (stop.stop != Stop::DisplayLost) {
                const std::string err = read_file(log + ".stderr");
                EXPECT_EQ(lines_with(err, png), std::vector<std::string>{"screenshot: " + png + STOPPED_LINE}) << err;
            }
            EXPECT_TRUE(entries(dir).empty()) << entries(dir).front();
        }
}
