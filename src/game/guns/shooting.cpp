#include "game/guns/shooting.hpp"

namespace game {

void weapon_input(engine::Res<engine::Keyboard>, engine::ResMut<WeaponState>,
                  engine::Query<engine::Write<engine::Visibility>, engine::With<Viewmodel>>) {}

void player_shoot(engine::Commands, engine::ResMut<GameState>) {}

}  // namespace game
