// The start screen and the first click of the real program under Xvfb: real input through the
// X server (xdotool), the screen grabbed as a player would see it (ImageMagick's import).
#include <gtest/gtest.h>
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

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The command's standard output (stderr is left to the test log).
std::string capture(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) == 0; }

// Asks again every 100 ms until `done` or the time is up.
bool poll(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    for (auto until = Clock::now() + limit; Clock::now() < until;) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

// The game as a child process; whatever happens in the test, it is ended with it.
struct Game {
    pid_t pid = 0;
    bool running = false;
    explicit Game(const std::string& log) {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, (log + ".stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, (log + ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const char* argv[] = {KESTAL_BINARY, nullptr};
        running = posix_spawn(&pid, KESTAL_BINARY, &fa, nullptr, const_cast<char**>(argv), environ) == 0;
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

struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    std::array<int, 3> at(int x, int y) const {
        const uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
        return {p[0], p[1], p[2]};
    }
    // The share of the pixels for which `pred` holds.
    double share(const std::function<bool(std::array<int, 3>)>& pred) const {
        size_t n = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) n += pred(at(x, y));
        return double(n) / double(size_t(w) * h);
    }
};

// The whole screen grabbed into `file`, cut down to the game window's rectangle.
bool grab(const std::string& file, Rect r, Picture& pic) {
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

bool dark(std::array<int, 3> c) { return c[0] < 60 && c[1] < 60 && c[2] < 60; }
// The title's warm gold, (0.95, 0.8, 0.45) in sRGB.
bool title_gold(std::array<int, 3> c) {
    return std::abs(c[0] - 242) < 25 && std::abs(c[1] - 204) < 25 && std::abs(c[2] - 115) < 30;
}
bool sky(std::array<int, 3> c) {
    return std::abs(c[0] - 219) <= 3 && std::abs(c[1] - 214) <= 3 && std::abs(c[2] - 184) <= 3;
}

std::array<int, 2> pointer() {
    std::istringstream in(capture("xdotool getmouselocation --shell"));
    std::array<int, 2> p{-1, -1};
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("X=", 0) == 0) p[0] = std::atoi(line.c_str() + 2);
        if (line.rfind("Y=", 0) == 0) p[1] = std::atoi(line.c_str() + 2);
    }
    return p;
}

// Tries to take the pointer to the screen's corner: a locked cursor stays held inside the window.
bool pointer_escapes(Rect r) {
    std::system("xdotool mousemove 5 5");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto p = pointer();
    bool inside = p[0] >= r.x && p[0] < r.x + r.w && p[1] >= r.y && p[1] < r.y + r.h;
    return !inside;
}

}  // namespace

TEST(Flow, FirstClickTakesTheStartScreenAwayAndLocksTheCursor) {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "run under Xvfb (test.sh does)";
    if (!have("xdotool") || !have("import")) GTEST_SKIP() << "xdotool and imagemagick are needed (scripts/install-deps.sh)";
    const std::string out = KESTAL_TEST_OUT_DIR;
    Game game(out + "/flow_game");
    ASSERT_TRUE(game.running) << "could not start " << KESTAL_BINARY;

    // The window, once it is mapped.
    std::string id;
    ASSERT_TRUE(poll(std::chrono::seconds(20), [&] {
        std::istringstream in(capture("xdotool search --onlyvisible --pid " + std::to_string(game.pid) + " 2>/dev/null"));
        return bool(in >> id) || !game.alive();
    }));
    ASSERT_TRUE(game.alive()) << "the game ended before it showed a window";
    ASSERT_FALSE(id.empty());
    EXPECT_NE(capture("xprop -id " + id + " _NET_WM_NAME").find("\"КесТал\""), std::string::npos);
    Rect win;
    {
        std::istringstream in(capture("xdotool getwindowgeometry --shell " + id));
        for (std::string line; std::getline(in, line);) {
            int* field = line.rfind("X=", 0) == 0        ? &win.x
                         : line.rfind("Y=", 0) == 0      ? &win.y
                         : line.rfind("WIDTH=", 0) == 0  ? &win.w
                         : line.rfind("HEIGHT=", 0) == 0 ? &win.h
                                                         : nullptr;
            if (field) *field = std::atoi(line.c_str() + line.find('=') + 1);
        }
    }
    ASSERT_EQ(win.w, 1280);
    ASSERT_EQ(win.h, 720);

    // Before the click: the dimmed start screen over the whole window, with the gold title
    // (the font arrives in the background, so wait for it), and a free cursor.
    const std::string before_file = out + "/flow_start_screen.png", after_file = out + "/flow_play.png";
    Picture before;
    bool titled = poll(std::chrono::seconds(20), [&] {
        return grab(before_file, win, before) && before.share(title_gold) > 0.002;
    });
    ASSERT_TRUE(game.alive());
    EXPECT_TRUE(titled) << "no title in " << before_file;
    EXPECT_GT(before.share(dark), 0.9) << before_file;
    for (int x : {10, 640, 1270}) {
        EXPECT_TRUE(dark(before.at(x, 5))) << x;
        EXPECT_TRUE(dark(before.at(x, 600))) << x;
    }
    EXPECT_TRUE(pointer_escapes(win)) << "the cursor is held before the first click";

    // A real left click in the middle of the window starts play.
    ASSERT_EQ(std::system(("xdotool mousemove --window " + id + " 640 360 click 1").c_str()), 0);
    Picture after;
    bool playing = poll(std::chrono::seconds(10), [&] { return grab(after_file, win, after) && sky(after.at(640, 5)); });
    ASSERT_TRUE(game.alive()) << "the click ended the game";
    EXPECT_TRUE(playing) << "no sky in " << after_file;
    // The sunny desert base: the pale sky, undimmed, above the sand-coloured walls.
    for (int x : {10, 640, 1000}) EXPECT_TRUE(sky(after.at(x, 5))) << x;
    EXPECT_GT(after.share(sky), 0.25) << after_file;
    EXPECT_LT(after.share(dark), 0.2) << after_file;

    // The cursor is locked now: the pointer cannot be taken out of the window. A right click
    // frees it again.
    EXPECT_FALSE(pointer_escapes(win)) << "the cursor is not held after the first click";
    ASSERT_EQ(std::system(("xdotool mousemove --window " + id + " 640 360 click 3").c_str()), 0);
    EXPECT_TRUE(poll(std::chrono::seconds(3), [&] { return pointer_escapes(win); }))
        << "a right click does not free the cursor";
    EXPECT_TRUE(game.alive());
}
