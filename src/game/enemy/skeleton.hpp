// Finding each soldier model's bones by name, measuring it and standing it on the floor.
#pragma once

#include "engine/app/app.hpp"
#include "game/enemy/enemy.hpp"

namespace game {

void discover_bones(engine::Commands commands, engine::Query<engine::Write<Enemy>> enemies);

}  // namespace game
