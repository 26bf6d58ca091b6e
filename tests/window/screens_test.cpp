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
bool dark(std::array<int, 3> c) { return c[0] < 60 && c[1] < 60 && c[2] < 60; }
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

TEST(Screens, WinFlagAddsTheWinScreen) {
    Picture pic = shoot("--win", "screens_win");
    // The dark veil over the whole window, the green title in its middle.
    EXPECT_TRUE(dark(pic.at(640, 5)));
    EXPECT_TRUE(dark(pic.at(5, 715)));
    EXPECT_GT(pic.count(400, 250, 880, 370, green), 500u);
}

// The gun in hand hangs in the lower right: the dark pistol by default, the AK with --gun 2,
// which is longer and reaches further toward the centre.
TEST(Screens, GunInHand) {
    Picture pistol = shoot("--pos 40.5 91.5 --pitch 30", "screens_pistol");
    Picture ak = shoot("--pos 40.5 91.5 --pitch 30 --gun 2", "screens_ak");
    // Looking up over the walls, the gun is the dark shape in the lower right quarter.
    const size_t pistol_px = pistol.count(640, 360, 1280, 720, dark);
    const size_t ak_px = ak.count(640, 360, 1280, 720, dark);
    EXPECT_GT(pistol_px, 2000u);
    EXPECT_GT(ak_px, 2000u);
    EXPECT_EQ(pistol.count(0, 0, 640, 360, dark), 0u);  // nothing dark up in the sky
    size_t differ = 0;
    for (int y = 360; y < 720; ++y)
        for (int x = 640; x < 1280; ++x) differ += dark(pistol.at(x, y)) != dark(ak.at(x, y));
    EXPECT_GT(differ, 2000u) << "the AK must replace the pistol";
}
