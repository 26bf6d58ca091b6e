// The debug options that act in either mode: `--gun` chooses the starting gun once at start-up,
// `--win` forces the win once on the first frame.
#pragma once

#include "engine/app/app.hpp"
#include "game/assets.hpp"
#include "game/state.hpp"

namespace game {

void apply_gun_flag(engine::Res<ShotCfg> cfg, engine::ResMut<WeaponState> weapon);

void debug_win_flag(engine::Commands commands, engine::Res<ShotCfg> cfg, engine::ResMut<GameState> state,
                    engine::OptRes<UiFont> font, engine::Local<bool> done);

}  // namespace game
