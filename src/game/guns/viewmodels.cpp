#include "game/guns/viewmodels.hpp"

namespace game {

void spawn_viewmodels(engine::ChildBuilder&, const engine::AssetServer&) {}

void viewmodel_visibility(
    engine::Res<WeaponState>, engine::Res<ViewKick>,
    engine::Query<engine::Read<Viewmodel>, engine::Write<engine::Visibility>, engine::Write<engine::Transform>>) {}

}  // namespace game
