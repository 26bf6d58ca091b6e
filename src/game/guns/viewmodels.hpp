// The gun in the player's hands: one holder hung under the camera per WEAPONS row, each with
// the row's glTF model inside; `viewmodel_visibility` shows the current gun's holder, places it by the
// gun's class and adds the recoil kick. Main thread (start-up and per-frame systems).
#pragma once

#include <cstdint>

#include "engine/app/app.hpp"
#include "engine/asset/asset.hpp"
#include "engine/render/render.hpp"
#include "engine/transform/transform.hpp"
#include "game/guns/weapons.hpp"
#include "game/state.hpp"

namespace game {

// Carried by the four holders only, not by the models inside them.
struct Viewmodel {
    uint64_t gun = 0;  // index into WEAPONS
};

// The holder's local transform for `gun` at recoil `kick`: in hand at HOLDER_SCALE, else
// shrunk to nothing. A gun index out of range stops the program.
engine::Transform holder_transform(uint64_t gun, float kick, bool in_hand);

// Hangs one holder per gun with its model under the builder's entity (the camera) and
// requests the guns' model files.
void spawn_viewmodels(engine::ChildBuilder& children, const engine::AssetServer& assets);

void viewmodel_visibility(
    engine::Res<WeaponState> weapon, engine::Res<ViewKick> kick,
    engine::Query<engine::Read<Viewmodel>, engine::Write<engine::Visibility>, engine::Write<engine::Transform>>
        holders);

}  // namespace game
