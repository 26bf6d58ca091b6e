// What a capture run shows on screen, read off its pictures: the HUD texts at their corners in
// their colours, the crosshair, the gun in hand, and the win screen with --win.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

#include "tests/support/kestal_run.hpp"

using namespace test_support;

namespace {

bool green(std::array<int, 3> c) { return c[1] > 200 && c[0] < 120 && c[2] < 120; }
bool white(std::array<int, 3> c) { return c[0] > 235 && c[1] > 235 && c[2] > 235; }
bool amber(std::array<int, 3> c) { return c[0] > 230 && c[1] > 190 && c[1] < 235 && c[2] > 90 && c[2] < 160; }

Picture shoot(const std::string& args, const std::string& tag) {
    std::string png = out_path(tag + ".png");
    RunResult r = run_kestal("--shot " + png + " --frames 30 " + args, tag);
    EXPECT_EQ(r.status, 0) << r.err;
    Picture pic;
    EXPECT_TRUE(load_png(png, pic)) << r.err;
    return pic;
}

}  // namespace

TEST(Screens, CaptureShowsTheHudAndNoStartScreen) {
    Picture pic = shoot("", "screens_hud");
    ASSERT_EQ(pic.w, 1280);
    ASSERT_EQ(pic.h, 720);
    // Health bottom left in green, the gun bottom right in white, enemies top right in amber.
    EXPECT_GT(pic.count(0, 640, 320, 720, green), 150u);
    EXPECT_GT(pic.count(960, 660, 1280, 720, white), 150u);
    EXPECT_GT(pic.count(1080, 0, 1280, 60, amber), 100u);
    // The crosshair: white strokes through the centre.
    EXPECT_GT(pic.count(628, 348, 652, 372, white), 20u);
    // No start screen: the sky is open above the base.
    auto sky = pic.at(640, 5);
    EXPECT_NEAR(sky[0], 219, 3);
    EXPECT_NEAR(sky[1], 214, 3);
    EXPECT_NEAR(sky[2], 184, 3);
}
