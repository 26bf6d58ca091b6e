#include "game/enemy/pose.hpp"

namespace game {

void pose_enemies(engine::Query<engine::Write<Enemy>>) {}

}  // namespace game
