#include "game/enemy/enemy.hpp"

namespace game {

void spawn_enemies(engine::Commands&, engine::Handle<engine::Scene>, const MapGrid&, engine::Random&) {}

MoveOutcome move_enemy(const MapGrid&, Enemy&, glm::vec2&, float, float, float, float) {
    return MoveOutcome::Stuck;
}

}  // namespace game
