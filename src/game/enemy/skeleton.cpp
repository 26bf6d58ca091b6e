#include "game/enemy/skeleton.hpp"

namespace game {

void discover_bones(engine::Commands, engine::Query<engine::Write<Enemy>>) {}

}  // namespace game
