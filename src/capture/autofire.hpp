// `--autofire`: the capture harness fires at the nearest soldier in sight on its own timer and
// prints each hit, so that a run without a player shows the damage rules at work.
#pragma once

#include "engine/app/app.hpp"
#include "game/state.hpp"

namespace game {

void debug_autofire(engine::Res<ShotCfg> cfg, engine::Local<float> timer);

}  // namespace game
