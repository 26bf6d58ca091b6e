// Choosing the gun with the digit keys, and firing it: cooldown, spread, ammunition, the ray
// against walls and soldiers, damage by zone, kills and the win, tracers, flash and recoil.
#pragma once

#include "engine/app/app.hpp"
#include "engine/core/core.hpp"
#include "game/guns/viewmodels.hpp"
#include "game/state.hpp"

namespace game {

void weapon_input(engine::Res<engine::Keyboard> keys, engine::ResMut<WeaponState> weapon,
                  engine::Query<engine::Write<engine::Visibility>, engine::With<Viewmodel>> holders);

void player_shoot(engine::Commands commands, engine::ResMut<GameState> state);

}  // namespace game
