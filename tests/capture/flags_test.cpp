#include "capture/flags.hpp"

#include <gtest/gtest.h>

#include <string>

#include "game/guns/weapons.hpp"
#include "tests/game/flow/play_fixture.hpp"

using namespace engine;
using game::test::free_cursor;
using game::test::locked;
using game::test::PlayApp;

TEST(GunFlag, ChoosesTheStartingGunUntilARestart) {
    struct Case {
        const char* gun;
        std::string_view name;
    };
    for (const Case& c : {Case{nullptr, "ПИСТОЛЕТ"}, Case{"0", "ПИСТОЛЕТ"}, Case{"1", "РЕВОЛЬВЕР"}, Case{"2", "АК"},
                          Case{"3", "М4"}, Case{"4", "М4"}, Case{"7", "М4"}}) {
        SCOPED_TRACE(c.gun ? c.gun : "(not given)");
        for (bool capture : {false, true}) {
            std::vector<std::string> args;
            if (c.gun) args = {"--gun", c.gun};
            if (capture) args.insert(args.end(), {"--shot", "unused.png"});
            PlayApp g(args);
            g.frame();
            const auto& weapon = g.app.world.resource<game::WeaponState>();
            ASSERT_LT(weapon.current, game::WEAPONS.size());
            EXPECT_EQ(game::WEAPONS[weapon.current].name, c.name);
            EXPECT_EQ(weapon.cooldown, 0.0f) << "the chosen gun can fire at once";

            // A restart hands out the pistol whatever the flag said.
            if (!capture) g.click(MouseButton::Left);
            g.state().alive = false;
            g.press(KeyCode::R);
            ASSERT_TRUE(g.state().alive);
            EXPECT_EQ(weapon.current, 0u);
        }
    }
}

// In normal play the win screen comes up over the start screen on the first frame, and the first
// click still starts play; in capture mode it is there from the first frame of play. In both,
// the forced win comes once per run: a restart clears it for good.
TEST(WinFlag, ForcesTheWinOnceOnTheFirstFrame) {
    for (bool capture : {false, true}) {
        SCOPED_TRACE(capture ? "capture mode" : "normal play");
        std::vector<std::string> args{"--win"};
        if (capture) args.insert(args.end(), {"--shot", "unused.png"});
        PlayApp g(args);
        g.frame();
        EXPECT_TRUE(g.state().won);
        EXPECT_EQ(g.state().started, capture);
        EXPECT_TRUE(g.state().alive);
        EXPECT_EQ(g.state().killed, 0u);
        auto win = g.marked<game::EndOverlay>();
        ASSERT_EQ(win.size(), 1u);
        const auto* title = g.app.world.get<Text>(g.app.world.get<Children>(win[0])->list.at(0));
        EXPECT_EQ(title->text, "ПОБЕДА!");
        EXPECT_EQ(g.marked<game::StartOverlay>().size(), capture ? 0u : 1u);

        if (!capture) {
            g.click(MouseButton::Left);
            EXPECT_TRUE(g.state().started);
            EXPECT_TRUE(g.state().won);
            EXPECT_TRUE(g.marked<game::StartOverlay>().empty());
            EXPECT_EQ(g.marked<game::EndOverlay>(), win);
        } else {
            g.click(MouseButton::Left);  // grab_cursor does not run in capture mode
            EXPECT_TRUE(free_cursor(g.cursor()));
        }

        g.press(KeyCode::R);
        EXPECT_FALSE(g.state().won);
        EXPECT_TRUE(g.marked<game::EndOverlay>().empty());
        EXPECT_TRUE(locked(g.cursor())) << "a restart locks the cursor in either mode";
        for (int i = 0; i < 5; ++i) g.frame();
        EXPECT_FALSE(g.state().won) << "no second forced win";
        EXPECT_TRUE(g.marked<game::EndOverlay>().empty());
    }
}

// Without the font the win is still recorded; only the screen is missing. Without the flag
// nothing happens at all.
TEST(WinFlag, WithoutFontOrFlag) {
    for (bool flag : {true, false}) {
        App app;
        headless_plugins(app);
        game::ShotCfg cfg;
        cfg.win = flag;
        app.insert_resource(cfg);
        app.insert_resource(game::GameState{});
        app.add_systems(Stage::Update, SYSTEM(game::debug_win_flag));
        for (int i = 0; i < 3; ++i) app.update();
        EXPECT_EQ(app.world.resource<game::GameState>().won, flag);
        EXPECT_EQ(app.world.entity_count(), 0u);
    }
}
