// The assembly of the game on an engine App: the five resources, the start-up chain and the one
// unordered per-frame group with its run conditions, in the order of the entry's schedule.
// main() and the tests build the same app through add_game.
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
