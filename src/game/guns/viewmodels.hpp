// The gun in the player's hands: four holders hung under the camera, one per gun, each with its
// glTF model inside; `viewmodel_visibility` shows the current gun's holder, places it by the
// gun's class and adds the recoil kick.
#pragma once

#include <cstdint>

#include "engine/app/app.hpp"
#include "engine/asset/asset.hpp"
#include "engine/render/render.hpp"
#include "engine/transform/transform.hpp"
#include "game/state.hpp"

namespace game {

struct Viewmodel {
    uint64_t gun = 0;  // index into WEAPONS
};

// Hangs the four holders and their models under the builder's entity (the camera).
void spawn_viewmodels(engine::ChildBuilder& children, const engine::AssetServer& assets);

void viewmodel_visibility(
    engine::Res<WeaponState> weapon, engine::Res<ViewKick> kick,
    engine::Query<engine::Read<Viewmodel>, engine::Write<engine::Visibility>, engine::Write<engine::Transform>>
        holders);

}  // namespace game
