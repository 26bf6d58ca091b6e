// Running the real `kestal` binary and reading its standard output while it runs, so that a test
// can stop it as soon as it has seen what it waits for instead of waiting out a fixed run.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace test_support {

struct StreamRun {
    bool spawned = false;
    bool done = false;  // `done` said so before the deadline
    double seconds = 0.0;
    std::vector<std::string> lines;
};

// Runs kestal with `args` (one word each), its stderr kept in <out>/<tag>.stderr and its stdout,
// line by line, handed to `done` and kept in <out>/<tag>.stdout. Once `done` returns true, or
// after `limit_seconds`, the program is asked to end (SIGTERM) and, if it has not within 10 s,
// killed; either way the call returns after it has ended.
inline StreamRun stream_kestal(const std::vector<std::string>& args, const std::string& tag,
                               const std::function<bool(const std::string&)>& done, double limit_seconds) {
    using Clock = std::chrono::steady_clock;
    StreamRun run;
    const std::string dir = KESTAL_TEST_OUT_DIR;
    const std::string err_path = dir + "/" + tag + ".stderr";
    int fds[2];
    if (pipe(fds) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> words{KESTAL_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawn_error = posix_spawn(&pid, KESTAL_BINARY, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawn_error != 0) {
        close(fds[0]);
        return run;
    }
    run.spawned = true;

    const auto start = Clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    std::ofstream out(dir + "/" + tag + ".stdout");
    std::string partial;
    double stop_asked = -1.0;
    bool killed = false;
    char buf[4096];
    for (;;) {
        if (stop_asked < 0.0 && elapsed() > limit_seconds) {
            kill(pid, SIGTERM);
            stop_asked = elapsed();
        }
        if (stop_asked >= 0.0 && !killed && elapsed() > stop_asked + 10.0) {
            kill(pid, SIGKILL);
            killed = true;
        }
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;  // the program has closed its output: it has ended
        partial.append(buf, size_t(n));
        for (size_t nl; (nl = partial.find('\n')) != std::string::npos;) {
            std::string line = partial.substr(0, nl);
            partial.erase(0, nl + 1);
            out << line << '\n';
            if (stop_asked < 0.0 && done(line)) {
                run.done = true;
                run.seconds = elapsed();
                kill(pid, SIGTERM);
                stop_asked = elapsed();
            }
            run.lines.push_back(std::move(line));
        }
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!run.done) run.seconds = elapsed();
    return run;
}

}  // namespace test_support
