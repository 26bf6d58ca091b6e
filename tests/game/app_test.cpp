#include <gtest/gtest.h>

#include <algorithm>

#include "engine/engine.hpp"
#include "game/app.hpp"
#include "game/cli.hpp"
#include "tests/support/game_app.hpp"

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

// The schedule itself: which systems, in which stage and order of registration, guarded how.
TEST(Assembly, SystemsStagesAndRunConditions) {
    for (bool capture : {false, true}) {
        App app;
        build(app, capture ? std::vector<std::string>{"kestal", "--shot", "x.png"} : std::vector<std::string>{"kestal"});
        EXPECT_EQ(app.system_names(Stage::Startup),
                  (std::vector<std::string>{"apply_gun_flag", "setup", "setup_game"}));
        const std::vector<std::string> per_frame{
            "player_move",   "grab_cursor",  "start_input",   "weapon_input",   "viewmodel_visibility",
            "player_shoot",  "enemy_ai",     "discover_bones", "pose_enemies",  "fx_update",
            "hud_update",    "area_names",   "items_update",  "restart_input",  "footsteps",
            "debug_autofire", "debug_win_flag", "shot_system"};
        EXPECT_EQ(app.system_names(Stage::Update), per_frame);
        for (const std::string& name : per_frame) {
            const bool guarded = name == "player_move" || name == "grab_cursor";
            EXPECT_EQ(app.condition_count(Stage::Update, name), guarded ? 1u : 0u) << name;
        }
    }
}

// Systems of the group share only what the schedule says they share: the game's five records,
// the soldiers, transforms, visibility, texts, the window, and the mesh and material stores
// (the band and the pickups are added at run time). A reader that took one of the
// load-once resources (sounds, tracer, font, soldier scene, grid) for writing would show here.
TEST(Assembly, ConflictsOnlyThroughSharedState) {
    App app;
    build(app, {"kestal"});
    const std::vector<std::string> shared{"game::GameState", "game::WeaponState", "game::Player",
                                          "game::ShotCfg",   "game::Enemy",       "engine::Transform",
                                          "engine::Visibility", "engine::Text",   "engine::Window",
                                          "engine::Assets<engine::Mesh>", "engine::Assets<engine::StandardMaterial>"};
    for (const std::string& c : app.conflicts(Stage::Update)) {
        const std::string kind = c.substr(c.rfind(": ") + 2);
        EXPECT_NE(std::find(shared.begin(), shared.end(), kind), shared.end()) << c;
    }
}

// In capture mode the player's hands do nothing: no look, no walk, no cursor capture. The same
// hands in normal play start the game, lock the cursor and turn the view.
TEST(Assembly, CaptureModeIgnoresMouseAndKeys) {
    for (bool capture : {true, false}) {
        SCOPED_TRACE(capture ? "capture" : "normal");
        test_support::GameApp g(capture ? std::vector<std::string>{"--shot", "x.png", "--frames", "1000"}
                                        : std::vector<std::string>{});
        Entity window = g.world().spawn();
        g.world().insert(window, Window{});
        g.world().insert(window, PrimaryWindow{});
        g.frame();
        g.click();
        g.press(KeyCode::W);
        for (int i = 0; i < 30; ++i) {
            g.move_mouse({15.0f, 4.0f});
            g.frame();
        }
        g.release(KeyCode::W);
        const game::Player& p = g.res<game::Player>();
        const CursorGrab grab = g.world().get<Window>(window)->cursor.grab;
        if (capture) {
            EXPECT_EQ(p.yaw, 0.0f);
            EXPECT_EQ(p.pitch, 0.0f);
            EXPECT_EQ(p.pos, game::PLAYER_START);
            EXPECT_EQ(grab, CursorGrab::None);
        } else {
            EXPECT_TRUE(g.res<game::GameState>().started);
            EXPECT_NE(p.yaw, 0.0f);
            EXPECT_NE(p.pos, game::PLAYER_START);
            EXPECT_EQ(grab, CursorGrab::Locked);
        }
    }
}
