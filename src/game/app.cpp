#include "game/app.hpp"

#include "capture/autofire.hpp"
#include "capture/flags.hpp"
#include "capture/shot.hpp"
#include "game/enemy/ai.hpp"
#include "game/enemy/pose.hpp"
#include "game/enemy/skeleton.hpp"
#include "game/flow/flow.hpp"
#include "game/fx/fx.hpp"
#include "game/guns/shooting.hpp"
#include "game/guns/viewmodels.hpp"
#include "game/hud/hud.hpp"
#include "game/level/scene.hpp"
#include "game/pickups/pickups.hpp"
#include "game/player/player.hpp"
#include "game/setup.hpp"

namespace game {

engine::Condition outside_capture(bool capture_mode) {
    return [capture_mode] { return !capture_mode; };
}

void add_game(engine::App& app, const ShotCfg& cfg, bool capture_mode) {
    using engine::Stage;
    app.insert_resource(cfg);
    app.insert_resource(Player{});
    GameState state;
    state.started = capture_mode;
    app.insert_resource(state);
    app.insert_resource(WeaponState{});

    app.add_systems(Stage::Startup, SYSTEM(apply_gun_flag));
    app.insert_resource(ViewKick{});
    app.add_systems(Stage::Startup, engine::chain(SYSTEM(setup), SYSTEM(setup_game)));

    // One group: the engine runs its members one after another in this registration order, on
    // the main thread, and applies their queued commands after the last. A system may rely on
    // what an earlier one wrote this frame (hud_update shows the hit player_shoot wrote). The
    // declared accesses are checked for conflicts and kept for a parallel executor, which would
    // have to keep these orders.
    app.add_systems(Stage::Update,
                    engine::group(SYSTEM(player_move).run_if(outside_capture(capture_mode)),
                                  SYSTEM(grab_cursor).run_if(outside_capture(capture_mode)),
                                  SYSTEM(start_input), SYSTEM(weapon_input), SYSTEM(viewmodel_visibility),
                                  SYSTEM(player_shoot), SYSTEM(enemy_ai), SYSTEM(discover_bones),
                                  SYSTEM(pose_enemies), SYSTEM(fx_update), SYSTEM(hud_update), SYSTEM(area_names),
                                  SYSTEM(items_update), SYSTEM(restart_input), SYSTEM(footsteps),
                                  SYSTEM(debug_autofire), SYSTEM(debug_win_flag)));
    app.add_systems(Stage::Update, SYSTEM(shot_system));
}

}  // namespace game
