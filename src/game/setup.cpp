#include "game/setup.hpp"

#include "engine/core/assert.hpp"
#include "game/assets.hpp"
#include "game/enemy/enemy.hpp"
#include "game/guns/viewmodels.hpp"
#include "game/hud/hud.hpp"
#include "game/pickups/pickups.hpp"
#include "game/screens/screens.hpp"

namespace game {

void setup_game(engine::Commands commands, engine::Res<engine::AssetServer> assets,
                engine::ResMut<engine::Assets<engine::Mesh>> meshes,
                engine::ResMut<engine::Assets<engine::StandardMaterial>> materials, engine::Res<MapGrid> grid,
                engine::Res<ShotCfg> cfg, engine::ResMut<GameState> state, engine::ResMut<engine::Random> random,
                engine::Query<engine::EntityId, engine::With<engine::Camera3d>> cameras) {
    // 1-4. The soldiers, on their posts; the count is the table's, not what was spawned.
    auto soldier = assets->load<engine::Scene>(SOLDIER_PATH);
    spawn_enemies(commands, soldier, *grid, *random);
    state->total_enemies = ENEMY_COUNT;
    commands.insert_resource(SoldierScene{soldier});

    // 5. The pickups.
    spawn_items(commands, *meshes, *materials, *grid);

    // 6-7. The sounds, in field order.
    commands.insert_resource(load_sfx(*assets));

    // 8-10. The tracer's unit cube and glowing material, shared by every tracer.
    commands.insert_resource(make_fx(*meshes, *materials));

    // 11. The gun models under the one camera that setup spawned.
    engine::Entity camera = engine::Entity::null();
    for (auto [e] : cameras) {
        camera = e;
        break;
    }
    if (camera.is_null()) engine::fatal("setup_game: no 3D camera to hang the guns under");
    commands.entity(camera).with_children(
        [&](engine::ChildBuilder& children) { spawn_viewmodels(children, *assets); });

    // 12-14. The font, then the HUD in queue order.
    auto font = assets->load<engine::Font>(FONT_PATH);
    commands.insert_resource(UiFont{font});
    spawn_hud(commands, font);

    // 15. The start screen, in normal play only.
    if (!cfg->path) spawn_start_overlay(commands, font);
}

}  // namespace game
