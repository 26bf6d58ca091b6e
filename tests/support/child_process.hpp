// A program started by a test with its own environment and output files, waited for until a
// deadline; and an X server of the test's own (for a run whose X server is to go away, or one
// that an unprivileged user must reach without the session's authority file).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace test_support {

// Asks again every `step` until `done` or the time is up; true when `done` said so.
inline bool wait_until(std::chrono::milliseconds limit, const std::function<bool()>& done,
                       std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
        if (done()) return true;
        std::this_thread::sleep_for(step);
    }
    return done();
}

// The process `argv` (argv[0] is the program's path) with the test's environment plus `env`
// ("NAME=value" each, replacing a variable of the same name), its output in `out_path` and
// `err_path`. It starts with the default action for the signals a test sends, whatever the
// test's own runner ignores. Ended (SIGKILL) with the object if it is still running.
struct Child {
    pid_t pid = 0;
    bool running = false;
    int status = 0;  // once ended

    Child(std::vector<std::string> argv, const std::vector<std::string>& env, const std::string& out_path,
          const std::string& err_path) {
        std::vector<std::string> vars;
        for (char** e = environ; *e; ++e) {
            const std::string var = *e;
            bool replaced = false;
            for (const std::string& mine : env)
                replaced = replaced || var.compare(0, mine.find('=') + 1, mine, 0, mine.find('=') + 1) == 0;
            if (!replaced) vars.push_back(var);
        }
        vars.insert(vars.end(), env.begin(), env.end());
        std::vector<char*> envp, args;
        for (std::string& v : vars) envp.push_back(v.data());
        envp.push_back(nullptr);
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);

        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&files, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGPIPE}) sigaddset(&defaults, sig);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        running = posix_spawn(&pid, args[0], &files, &attr, args.data(), envp.data()) == 0;
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&files);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // True once the process has ended (its status is then in `status`).
    bool ended() {
        if (running && waitpid(pid, &status, WNOHANG) == pid) running = false;
        return !running;
    }
    bool wait_for(std::chrono::milliseconds limit) {
        return wait_until(limit, [this] { return ended(); });
    }
    // The exit status, or -1 when it did not end by exiting.
    int exit_status() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

    ~Child() {
        if (ended()) return;
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
};

// An X server for one test: Xvfb on a display number it picks itself, open to every local
// client (no authority file to hand on), ended with the object or by `stop`.
struct PrivateDisplay {
    pid_t pid = 0;
    std::string name;  // ":N", empty when the server did not start

    PrivateDisplay() {
        int fds[2];
        if (pipe(fds) != 0) return;
        std::string fd = std::to_string(fds[1]);
        std::vector<std::string> words{"/usr/bin/Xvfb", "-displayfd", fd, "-screen", "0", "1280x720x24",
                                       "-nolisten", "tcp", "-ac", "-nocursor"};
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addclose(&files, fds[0]);
        posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
        const bool spawned = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&files);
        close(fds[1]);
        if (!spawned) {
            pid = 0;
            close(fds[0]);
            return;
        }
        // The server writes its display number once it accepts clients.
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) name = ":" + number;
    }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    // Takes the server away from under its clients.
    void stop() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = 0;
    }
    ~PrivateDisplay() { stop(); }
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The lines of `text` that contain `part`.
inline std::vector<std::string> lines_with(const std::string& text, const std::string& part) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(part) != std::string::npos) out.push_back(line);
    return out;
}

}  // namespace test_support
