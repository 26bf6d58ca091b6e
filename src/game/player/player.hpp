// The player's body: mouse look, walking and running with wall and prop collision, the jump,
// and the footsteps.
#pragma once

#include "engine/app/app.hpp"
#include "engine/core/core.hpp"
#include "game/state.hpp"

namespace game {

void player_move(engine::ResMut<Player> player, engine::Res<GameState> state);

void footsteps(engine::Res<Player> player, engine::Res<GameState> state);

}  // namespace game
