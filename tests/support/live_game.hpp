// The real game running live under Xvfb, driven by real input through the X server (xdotool)
// and seen as a player would see it (the screen grabbed with ImageMagick's import).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stb/stb_image.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/kestal_run.hpp"

extern char** environ;

namespace test_support {

using Clock = std::chrono::steady_clock;

// How long a test waits for the live game to show what it waits for (its window, a picture, the
// effect of some input). A sanitizer build on a busy machine has taken over a minute to its first
// frame; only a game that never shows it waits this out.
inline constexpr std::chrono::seconds PATIENCE{240};

// The command's standard output (stderr is left to the test log).
inline std::string capture(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

inline bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) == 0; }

// Asks again every 100 ms (a window grab is slow) until `done` or the time is up.
inline bool poll(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    return wait_until(limit, done, std::chrono::milliseconds(100));
}

// The game as a child process; whatever happens in the test, it is ended with it.
struct Game {
    pid_t pid = 0;
    bool running = false;
    explicit Game(const std::string& log, std::vector<std::string> args = {}) {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, (log + ".stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, (log + ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        args.insert(args.begin(), KESTAL_BINARY);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        running = posix_spawn(&pid, KESTAL_BINARY, &fa, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&fa);
    }
    bool alive() {
        int status = 0;
        if (running && waitpid(pid, &status, WNOHANG) == pid) running = false;
        return running;
    }
    ~Game() {
        if (!alive()) return;
        kill(pid, SIGTERM);
        int status = 0;
        bool ended = poll(std::chrono::milliseconds(2000), [&] { return waitpid(pid, &status, WNOHANG) == pid; });
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
};

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

// The whole screen grabbed into `file`, cut down to the game window's rectangle.
inline bool grab(const std::string& file, Rect r, Picture& pic) {
    std::remove(file.c_str());
    if (std::system(("import -window root " + file).c_str()) != 0) return false;
    int sw = 0, sh = 0, n = 0;
    uint8_t* data = stbi_load(file.c_str(), &sw, &sh, &n, 3);
    if (!data) return false;
    bool inside = r.x >= 0 && r.y >= 0 && r.x + r.w <= sw && r.y + r.h <= sh;
    if (inside) {
        pic.w = r.w;
        pic.h = r.h;
        pic.rgb.resize(size_t(r.w) * r.h * 3);
        for (int y = 0; y < r.h; ++y)
            std::copy_n(data + (size_t(r.y + y) * sw + r.x) * 3, size_t(r.w) * 3, &pic.rgb[size_t(y) * r.w * 3]);
    }
    stbi_image_free(data);
    return inside;
}

inline bool dark(std::array<int, 3> c) { return c[0] < 60 && c[1] < 60 && c[2] < 60; }
// The title's warm gold, (0.95, 0.8, 0.45) in sRGB.
inline bool title_gold(std::array<int, 3> c) {
    return std::abs(c[0] - 242) < 25 && std::abs(c[1] - 204) < 25 && std::abs(c[2] - 115) < 30;
}
inline bool sky(std::array<int, 3> c) {
    return std::abs(c[0] - 219) <= 3 && std::abs(c[1] - 214) <= 3 && std::abs(c[2] - 184) <= 3;
}

inline std::array<int, 2> pointer() {
    std::istringstream in(capture("xdotool getmouselocation --shell"));
    std::array<int, 2> p{-1, -1};
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("X=", 0) == 0) p[0] = std::atoi(line.c_str() + 2);
        if (line.rfind("Y=", 0) == 0) p[1] = std::atoi(line.c_str() + 2);
    }
    return p;
}

// Tries to take the pointer to the screen's corner: a locked cursor stays held inside the window.
inline bool pointer_escapes(Rect r) {
    std::system("xdotool mousemove 5 5");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto p = pointer();
    bool inside = p[0] >= r.x && p[0] < r.x + r.w && p[1] >= r.y && p[1] < r.y + r.h;
    return !inside;
}


// The game's window once it is mapped: its X id and its rectangle on the screen. Empty when
// the game showed none within PATIENCE.
inline std::string find_window(Game& game, Rect& win) {
    std::string id;
    poll(PATIENCE, [&] {
        std::istringstream in(capture("xdotool search --onlyvisible --pid " + std::to_string(game.pid) + " 2>/dev/null"));
        return bool(in >> id) || !game.alive();
    });
    if (id.empty()) return id;
    std::istringstream in(capture("xdotool getwindowgeometry --shell " + id));
    for (std::string line; std::getline(in, line);) {
        int* field = line.rfind("X=", 0) == 0        ? &win.x
                     : line.rfind("Y=", 0) == 0      ? &win.y
                     : line.rfind("WIDTH=", 0) == 0  ? &win.w
                     : line.rfind("HEIGHT=", 0) == 0 ? &win.h
                                                     : nullptr;
        if (field) *field = std::atoi(line.c_str() + line.find('=') + 1);
    }
    return id;
}

}  // namespace test_support
