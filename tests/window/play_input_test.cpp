// Playing the real program under Xvfb with real input events (xdotool): click to start, walk
// forward, turn with the mouse, take the AK, fire a burst. After each step the window is grabbed
// and compared with what the step must have done; where a step moves the view, the picture is
// matched against capture-mode pictures taken from known places.
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/live_game.hpp"

using namespace test_support;

namespace {

// Mean absolute channel difference over the view above the gun and the HUD's bottom line.
double view_difference(const Picture& a, const Picture& b) {
    double sum = 0.0;
    size_t n = 0;
    for (int y = 0; y < 560; y += 2)
        for (int x = 0; x < 1280; x += 2) {
            auto p = a.at(x, y), q = b.at(x, y);
            for (int c = 0; c < 3; ++c) sum += std::abs(p[c] - q[c]);
            n += 3;
        }
    return sum / double(n);
}

Picture capture_at(const std::string& tag, float z, float yaw_deg) {
    const std::string png = out_path(tag + ".png");
    RunResult r = run_kestal("--shot " + png + " --frames 5 --pos 40.5 " + std::to_string(z) + " --yaw " +
                                 std::to_string(yaw_deg),
                             tag);
    Picture pic;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(load_png(png, pic)) << r.err;
    return pic;
}

bool text_white(std::array<int, 3> c) { return c[0] > 200 && c[1] > 200 && c[2] > 200; }
bool gun_dark(std::array<int, 3> c) { return c[0] < 70 && c[1] < 70 && c[2] < 70; }

// Pixels of the box whose class by `test` differs between the two pictures.
size_t changed(const Picture& a, const Picture& b, int x0, int y0, int x1, int y1, bool (*test)(std::array<int, 3>)) {
    size_t n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) n += test(a.at(x, y)) != test(b.at(x, y));
    return n;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }


// Index of the reference `pic` is nearest to.
size_t nearest(const Picture& pic, const std::vector<Picture>& refs) {
    size_t best = 0;
    double best_diff = 1e9;
    for (size_t i = 0; i < refs.size(); ++i) {
        const double d = view_difference(pic, refs[i]);
        if (d < best_diff) {
            best_diff = d;
            best = i;
        }
    }
    return best;
}

}  // namespace

TEST(PlayInput, WalkTurnSwitchAndFire) {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "run under Xvfb (test.sh does)";
    if (!have("xdotool") || !have("import")) GTEST_SKIP() << "xdotool and imagemagick are needed (scripts/install-deps.sh)";
    const std::string out = KESTAL_TEST_OUT_DIR;

    // The references come first, while no live game has the keyboard (a capture window takes the
    // input focus while it runs): the corridor 0, 2, 4 and 6 units ahead of the start, and at each
    // place the walk may end, the view turned right and left by 300 units of mouse motion at
    // 0.0022 rad each. With them the live game is watched until it shows what a step must do,
    // however long its frames take.
    const float start_z = 91.5f;
    const float turn_deg = 300.0f * 0.0022f * 57.29578f;
    const std::vector<float> ahead{0.0f, 2.0f, 4.0f, 6.0f};
    std::vector<std::future<Picture>> walk_jobs, right_jobs, left_jobs;
    for (float d : ahead) {
        const std::string tag = "play_ref_" + std::to_string(int(d));
        walk_jobs.push_back(std::async(std::launch::async, capture_at, tag + "_ahead", start_z - d, 0.0f));
        right_jobs.push_back(std::async(std::launch::async, capture_at, tag + "_right", start_z - d, -turn_deg));
        left_jobs.push_back(std::async(std::launch::async, capture_at, tag + "_left", start_z - d, turn_deg));
    }
    std::vector<Picture> walk_refs, right_refs, left_refs;
    for (size_t i = 0; i < ahead.size(); ++i) {
        walk_refs.push_back(walk_jobs[i].get());
        right_refs.push_back(right_jobs[i].get());
        left_refs.push_back(left_jobs[i].get());
    }

    Game game(out + "/play_input_game");
    ASSERT_TRUE(game.running);
    Rect win;
    const std::string id = find_window(game, win);
    ASSERT_FALSE(id.empty()) << "no window";

    // Click to start, and wait for the base to show.
    Picture start;
    ASSERT_TRUE(poll(PATIENCE, [&] { return grab(out + "/play_0_title.png", win, start) && dark(start.at(640, 5)); }));
    ASSERT_EQ(std::system(("xdotool mousemove --window " + id + " 640 360 click 1").c_str()), 0);
    ASSERT_TRUE(poll(PATIENCE, [&] { return grab(out + "/play_1_start.png", win, start) && sky(start.at(640, 5)); }));

    // W held until the view is from further up the corridor (toward -z), then let go; the walk
    // has ended once two pictures in a row are nearest the same place.
    Picture walked;
    std::system("xdotool keydown w");
    const bool moved = poll(PATIENCE, [&] {
        return grab(out + "/play_2_walked.png", win, walked) && nearest(walked, walk_refs) >= 1;
    });
    std::system("xdotool keyup w");
    EXPECT_TRUE(moved) << "the view did not move forward";
    size_t at = nearest(walked, walk_refs);
    poll(PATIENCE, [&] {
        const size_t before = at;
        if (!grab(out + "/play_2_walked.png", win, walked)) return false;
        at = nearest(walked, walk_refs);
        return at == before;
    });
    std::printf("walk: ended nearest %.1f units ahead\n", ahead[at]);

    // Turn right with the mouse; the view comes nearer the right-hand reference than the
    // straight and the left-hand one.
    for (int i = 0; i < 20; ++i) {
        std::system("xdotool mousemove_relative -- 15 0");
        sleep_ms(30);  // spreads the motion over several events, as a hand does
    }
    Picture turned;
    const std::vector<Picture> turns{right_refs[at], walk_refs[at], left_refs[at]};
    const bool turned_right = poll(PATIENCE, [&] {
        return grab(out + "/play_3_turned.png", win, turned) && nearest(turned, turns) == 0;
    });
    std::printf("turn: right %.2f, ahead %.2f, left %.2f\n", view_difference(turned, turns[0]),
                view_difference(turned, turns[1]), view_difference(turned, turns[2]));
    EXPECT_TRUE(turned_right) << "the view did not turn right";
    // Key 3 takes the AK: another gun in the lower right, and the HUD's gun line changes. The
    // game shows it a frame or more after the key, however long its frames take.
    std::system("xdotool key 3");
    Picture ak;
    const int tx0 = 1040, ty0 = 660, tx1 = 1280, ty1 = 720;  // the gun and ammunition text
    auto gun_changed = [&] { return changed(turned, ak, 640, 360, 1280, 660, gun_dark) > 2000u; };
    auto line_changed = [&] { return changed(turned, ak, tx0, ty0, tx1, ty1, text_white) > 40u; };
    poll(PATIENCE, [&] { return grab(out + "/play_4_ak.png", win, ak) && gun_changed() && line_changed(); });
    EXPECT_TRUE(gun_changed()) << "the gun model did not change";
    EXPECT_TRUE(line_changed()) << "the gun line did not change";

    // A burst: the ammunition count changes while the button is held (held until it does, since
    // a press and release in one slow frame would be no hold at all).
    std::system("xdotool mousedown 1");
    Picture fired;
    EXPECT_TRUE(poll(PATIENCE, [&] {
        return grab(out + "/play_5_fired.png", win, fired) && changed(ak, fired, tx0, ty0, tx1, ty1, text_white) > 10u;
    })) << "the ammunition did not change";
    std::system("xdotool mouseup 1");
    EXPECT_TRUE(game.alive());
}
