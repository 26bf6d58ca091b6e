// КесТал: the program's entry. Reads the command line, assembles the engine, the game's
// resources and its schedule, and runs the main loop until the window closes or capture mode
// ends the run. This file holds the one list of the game's systems.
#include <chrono>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "entry.hpp"
#include "capture/shot.hpp"
#include "game/level/scene.hpp"
#include "game/cli.hpp"
#include "game/state.hpp"

namespace game {

// True exactly outside capture mode. Each guarded system gets its own instance holding its own
// copy of the flag; it reads nothing, so it answers the same on every frame.
engine::Condition outside_capture(bool capture_mode) {
    return [capture_mode] { return !capture_mode; };
}

// Steps 4 to 9 of the start: resources in order, then the start-up and per-frame systems.
void add_game(engine::App& app, const ShotCfg& cfg, bool capture_mode) {
    using engine::Stage;
    app.insert_resource(cfg);
    app.insert_resource(Player{});
    GameState state;
    state.started = capture_mode;
    app.insert_resource(state);
    app.insert_resource(WeaponState{});

    // Start-up: apply_gun_flag, then ViewKick, then the chain setup -> setup_game.
    app.insert_resource(ViewKick{});
    app.add_systems(Stage::Startup, engine::chain(SYSTEM(setup)));

    // Per frame: one unordered group, then shot_system on its own.
    (void)outside_capture;
    app.add_systems(Stage::Update, SYSTEM(shot_system));
}

}  // namespace game

#ifndef KESTAL_NO_MAIN
int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    game::ShotCfg cfg = game::parse_command_line(args);
    const bool capture_mode = cfg.path.has_value();

    engine::App app;
    app.insert_resource(engine::WindowConfig{"КесТал", 1280, 720, true});
    app.insert_resource(engine::Random(
        uint64_t(std::chrono::steady_clock::now().time_since_epoch().count())));
    engine::default_plugins(app);
    game::add_game(app, cfg, capture_mode);
    app.run();
    return 0;
}
#endif
