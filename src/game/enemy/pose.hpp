// The soldiers' pose each frame: heading, sway, walk bob, firing lean, flinch and fall.
#pragma once

#include "engine/app/app.hpp"
#include "game/enemy/enemy.hpp"

namespace game {

void pose_enemies(engine::Query<engine::Write<Enemy>> enemies);

}  // namespace game
