#include "game/player/player.hpp"

namespace game {

void player_move(engine::ResMut<Player>, engine::Res<GameState>) {}

void footsteps(engine::Res<Player>, engine::Res<GameState>) {}

}  // namespace game
