// КесТал: the program's entry. Reads the command line, builds the App with the game's assembly
// and runs the main loop; the process ends with the run's exit status.
#include <chrono>
#include <string>
#include <vector>

#include "capture/shot.hpp"
#include "engine/engine.hpp"
#include "game/app.hpp"
#include "game/cli.hpp"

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
    const int status = app.run();
    return game::capture_exit_status(app.world.resource<game::ShotCfg>(), app.exit_requested(), status);
}
