#include "game/hud/hud.hpp"

namespace game {

void hud_update(engine::ResMut<GameState>, engine::Res<WeaponState>) {}

void area_names(engine::ResMut<AreaState>, engine::Res<Player>) {}

}  // namespace game
