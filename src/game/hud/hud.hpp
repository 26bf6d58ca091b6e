// The on-screen display: the markers of the HUD texts and the damage tint, the area display's
// state, and the systems that write them each frame.
#pragma once

#include <string_view>

#include "engine/app/app.hpp"
#include "engine/ui/ui.hpp"
#include "game/state.hpp"

namespace game {

struct HudHp {};
struct HudAmmo {};
struct HudEnemies {};
struct HitLabel {};
struct ZoneLabel {};
struct AreaLabel {};
struct Vignette {};

// The area the player was last found in (a name from AREAS) and its display timer.
struct AreaState {
    std::string_view name;
    float timer = 0.0f;
};

void hud_update(engine::ResMut<GameState> state, engine::Res<WeaponState> weapon);

void area_names(engine::ResMut<AreaState> area, engine::Res<Player> player);

}  // namespace game
