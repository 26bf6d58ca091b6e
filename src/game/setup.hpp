// `setup_game`, the second start-up system: it requests the data files, inserts the asset
// resources, and spawns the soldiers, the pickups, the gun models, the HUD and the start screen.
// It stands above every module whose entities it spawns. Main thread, once.
#pragma once

#include "engine/app/app.hpp"
#include "engine/asset/asset.hpp"
#include "engine/core/core.hpp"
#include "engine/render/render.hpp"
#include "game/level/grid.hpp"
#include "game/state.hpp"

namespace game {

// Start-up, second of the chain after `setup`.
void setup_game(engine::Commands commands, engine::Res<engine::AssetServer> assets,
                engine::ResMut<engine::Assets<engine::Mesh>> meshes,
                engine::ResMut<engine::Assets<engine::StandardMaterial>> materials, engine::Res<MapGrid> grid,
                engine::Res<ShotCfg> cfg, engine::ResMut<GameState> state, engine::ResMut<engine::Random> random,
                engine::Query<engine::EntityId, engine::With<engine::Camera3d>> cameras);

}  // namespace game
