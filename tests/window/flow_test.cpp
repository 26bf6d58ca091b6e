// The start screen and the first click of the real program under Xvfb: real input through the
// X server (xdotool), the screen grabbed as a player would see it (ImageMagick's import).
#include <gtest/gtest.h>

#include "tests/support/live_game.hpp"

using namespace test_support;


TEST(Flow, FirstClickTakesTheStartScreenAwayAndLocksTheCursor) {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "run under Xvfb (test.sh does)";
    if (!have("xdotool") || !have("import")) GTEST_SKIP() << "xdotool and imagemagick are needed (scripts/install-deps.sh)";
    const std::string out = KESTAL_TEST_OUT_DIR;
    Game game(out + "/flow_game");
    ASSERT_TRUE(game.running) << "could not start " << KESTAL_BINARY;

    // The window, once it is mapped.
    Rect win;
    const std::string id = find_window(game, win);
    ASSERT_TRUE(game.alive()) << "the game ended before it showed a window";
    ASSERT_FALSE(id.empty());
    EXPECT_NE(capture("xprop -id " + id + " _NET_WM_NAME").find("\"КесТал\""), std::string::npos);
    ASSERT_EQ(win.w, 1280);
    ASSERT_EQ(win.h, 720);

    // Before the click: the dimmed start screen over the whole window, with the gold title
    // (the font arrives in the background, so wait for it), and a free cursor.
    const std::string before_file = out + "/flow_start_screen.png", after_file = out + "/flow_play.png";
    Picture before;
    bool titled = poll(PATIENCE, [&] {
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
    bool playing = poll(PATIENCE, [&] { return grab(after_file, win, after) && sky(after.at(640, 5)); });
    ASSERT_TRUE(game.alive()) << "the click ended the game";
    EXPECT_TRUE(playing) << "no sky in " << after_file;
    // The sunny desert base: the pale sky, undimmed, above the sand-coloured walls.
    for (int x : {10, 640, 1000}) EXPECT_TRUE(sky(after.at(x, 5))) << x;
    EXPECT_GT(after.share(sky), 0.25) << after_file;
    EXPECT_LT(after.share(dark), 0.2) << after_file;

    // The cursor is locked now: the pointer cannot be taken out of the window. A right click
    // frees it again. The game takes the pointer as it handles the click, which may be a frame
    // after the one that showed play; a frame on a busy machine can take seconds.
    EXPECT_TRUE(poll(PATIENCE, [&] { return !pointer_escapes(win); }))
        << "the cursor is not held after the first click";
    ASSERT_EQ(std::system(("xdotool mousemove --window " + id + " 640 360 click 3").c_str()), 0);
    EXPECT_TRUE(poll(PATIENCE, [&] { return pointer_escapes(win); }))
        << "a right click does not free the cursor";
    EXPECT_TRUE(game.alive());
}
