#include "game/enemy/ai.hpp"

namespace game {

void enemy_ai(engine::Commands, engine::ResMut<GameState>, engine::Query<engine::Write<Enemy>>) {}

}  // namespace game
