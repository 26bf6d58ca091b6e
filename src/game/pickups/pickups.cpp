#include "game/pickups/pickups.hpp"

namespace game {

void spawn_items(engine::Commands&, engine::Assets<engine::Mesh>&, engine::Assets<engine::StandardMaterial>&,
                 const MapGrid&) {}

void items_update(engine::Commands, engine::Res<engine::Time>, engine::Res<Player>, engine::ResMut<GameState>,
                  engine::OptRes<Sfx>,
                  engine::Query<engine::Write<Item>, engine::Write<engine::Transform>, engine::Write<engine::Visibility>>) {
}

}  // namespace game
