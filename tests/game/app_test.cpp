#include <gtest/gtest.h>

#include "engine/engine.hpp"
#include "game/app.hpp"
#include "game/cli.hpp"

using namespace engine;

namespace {
void build(App& app, const std::vector<std::string>& args) {
    game::ShotCfg cfg = game::parse_command_line(args);
    headless_plugins(app);
    game::add_game(app, cfg, cfg.path.has_value());
}
}  // namespace

TEST(Entry, CaptureModeStartsPlayAndOnlyThen) {
    App normal;
    build(normal, {"kestal"});
    EXPECT_FALSE(normal.world.resource<game::GameState>().started);
    EXPECT_FALSE(normal.world.resource<game::ShotCfg>().path.has_value());

    App capture;
    build(capture, {"kestal", "--shot", "x.png"});
    EXPECT_TRUE(capture.world.resource<game::GameState>().started);

    // The five resources exist with their start values before the first frame.
    for (App* app : {&normal, &capture}) {
        World& w = app->world;
        EXPECT_EQ(w.resource<game::Player>().pos, game::PLAYER_START);
        EXPECT_EQ(w.resource<game::GameState>().hp, 100);
        EXPECT_EQ(w.resource<game::GameState>().ammo, 120u);
        EXPECT_EQ(w.resource<game::WeaponState>().current, 0u);
        EXPECT_EQ(w.resource<game::ViewKick>().kick, 0.0f);
    }
}

TEST(Entry, GuardedSystemsNeverRunInCaptureMode) {
    for (bool capture : {false, true}) {
        App app;
        headless_plugins(app);
        int runs = 0;
        app.add_systems(Stage::Update, system([&] { ++runs; }).run_if(game::outside_capture(capture)));
        for (int i = 0; i < 5; ++i) app.update();
        EXPECT_EQ(runs, capture ? 0 : 5);
    }
}
