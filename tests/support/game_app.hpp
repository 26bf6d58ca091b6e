// The whole game headless: the real assembly on an App without a window, the generated data
// files, a fixed random seed and a fixed frame time, with input written the way a player's
// hands would write it (press before a frame, release after).
#pragma once

#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "game/app.hpp"
#include "game/cli.hpp"

namespace test_support {

struct GameApp {
    engine::App app;

    explicit GameApp(std::vector<std::string> args = {}, uint64_t seed = 1234) {
        args.insert(args.begin(), "kestal");
        game::ShotCfg cfg = game::parse_command_line(args);
        app.insert_resource(engine::AssetServer(KESTAL_ASSET_DIR));
        app.insert_resource(engine::Random(seed));
        engine::headless_plugins(app);
        game::add_game(app, cfg, cfg.path.has_value());
    }
    engine::World& world() { return app.world; }
    template <class R>
    R& res() {
        return app.world.resource<R>();
    }
    // One frame of `dt` seconds (the first frame of a run always has delta 0).
    void frame(float dt = 1.0f / 60.0f) {
        app.world.resource<engine::TimeSource>().manual_delta = dt;
        app.update();
    }
    void frames(int n, float dt = 1.0f / 60.0f) {
        for (int i = 0; i < n; ++i) frame(dt);
    }
    // Blocks until the data files have been read, then lets a frame move them into their
    // stores. The files are requested by the first frame's start-up, so that frame runs first.
    void settle_loads() {
        if (app.frame() == 0) frame();
        app.world.resource<engine::AssetServer>().wait_idle();
        frame();
    }
    void press(engine::KeyCode k) { res<engine::Keyboard>().press(k); }
    void release(engine::KeyCode k) { res<engine::Keyboard>().release(k); }
    void press(engine::MouseButton b) { res<engine::MouseButtons>().press(b); }
    void release(engine::MouseButton b) { res<engine::MouseButtons>().release(b); }
    // A click: down for one frame, up for the next.
    void click(engine::MouseButton b = engine::MouseButton::Left) {
        press(b);
        frame();
        release(b);
        frame();
    }
    void move_mouse(engine::Vec2 delta) { res<engine::MouseMotion>().delta += delta; }
    template <class... Terms>
    size_t count() {
        return engine::Query<engine::EntityId, Terms...>(app.world).count();
    }
};

}  // namespace test_support
