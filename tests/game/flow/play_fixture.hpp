// The whole game on a headless App, driven frame by frame as a player's hands would: the
// game's assembly, a fixed random seed, the real data folder and a primary window entity of
// its own, so that the cursor settings can be read back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "game/flow/flow.hpp"
#include "tests/support/game_app.hpp"

namespace game::test {

// The shared whole-game fixture with a primary window entity, and one-frame inputs.
struct PlayApp : test_support::GameApp {
    engine::Entity window = engine::Entity::null();

    // `args` follow the program name; `with_window` spawns the primary window entity.
    explicit PlayApp(const std::vector<std::string>& args = {}, bool with_window = true) : GameApp(args, 1234) {
        if (with_window) window = spawn_window();
    }

    engine::Entity spawn_window() {
        engine::Entity w = app.world.spawn();
        app.world.insert(w, engine::Window{});
        app.world.insert(w, engine::PrimaryWindow{});
        return w;
    }

    void frame() { app.update(); }
    // One frame in which the button goes down, then it is let go again.
    void click(engine::MouseButton b) { click({b}); }
    void click(std::initializer_list<engine::MouseButton> buttons) {
        auto& mouse = app.world.resource<engine::MouseButtons>();
        for (auto b : buttons) mouse.press(b);
        app.update();
        for (auto b : buttons) mouse.release(b);
    }
    void press(engine::KeyCode k) {
        app.world.resource<engine::Keyboard>().press(k);
        app.update();
        app.world.resource<engine::Keyboard>().release(k);
    }

    GameState& state() { return app.world.resource<GameState>(); }
    engine::CursorOptions cursor() { return app.world.get<engine::Window>(window)->cursor; }

    template <class Marker>
    std::vector<engine::Entity> marked() {
        std::vector<engine::Entity> out;
        for (auto [e] : engine::Query<engine::EntityId, engine::With<Marker>>(app.world)) out.push_back(e);
        return out;
    }
    // The entity and everything below it.
    std::vector<engine::Entity> tree(engine::Entity root) {
        std::vector<engine::Entity> out{root};
        for (size_t i = 0; i < out.size(); ++i)
            if (auto* ch = app.world.get<engine::Children>(out[i]))
                out.insert(out.end(), ch->list.begin(), ch->list.end());
        return out;
    }
    // The end screens as they would be spawned by the system that decided the outcome.
    void spawn_end_screen(bool won) {
        engine::Commands commands(app.world);
        spawn_end_overlay(commands, app.world.resource<UiFont>().font, won);
        app.world.apply_commands();
    }
};

inline bool locked(engine::CursorOptions c) { return c.grab == engine::CursorGrab::Locked && !c.visible; }
inline bool free_cursor(engine::CursorOptions c) { return c.grab == engine::CursorGrab::None && c.visible; }

}  // namespace game::test
