// What the soldiers do each frame: patrol, close in, spot the player, strafe, fire bursts,
// search after losing sight, and turn toward their targets.
#pragma once

#include "engine/app/app.hpp"
#include "game/enemy/enemy.hpp"
#include "game/state.hpp"

namespace game {

void enemy_ai(engine::Commands commands, engine::ResMut<GameState> state, engine::Query<engine::Write<Enemy>> enemies);

}  // namespace game
