// The assembly of the game on an engine App, as the program's entry does it (src/main.cpp).
// Exposed so that tests can build the same app headless.
#pragma once

#include "engine/app/app.hpp"
#include "game/state.hpp"

namespace game {

// The run condition of the systems that act only outside capture mode: true exactly when
// `capture_mode` is false. Each guarded system gets its own instance.
engine::Condition outside_capture(bool capture_mode);

// Inserts the game's resources and registers its start-up and per-frame systems.
void add_game(engine::App& app, const ShotCfg& cfg, bool capture_mode);

}  // namespace game
