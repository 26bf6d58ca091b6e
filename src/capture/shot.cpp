#include "capture/shot.hpp"

#include <fmt/core.h>

#include <cstdint>
#include <cstdio>

namespace game {

void shot_system(engine::Commands commands, engine::ResMut<ShotCfg> cfg, engine::ResMut<Player> player,
                 engine::Query<engine::Write<engine::Transform>, engine::With<engine::Camera3d>> camera,
                 engine::EventWriter<engine::AppExit> exit) {
    if (!cfg->path) return;
    if (cfg->pos) {
        player->pos.x = cfg->pos->x;
        player->pos.z = cfg->pos->z;
    }
    ++cfg->frame_count;

    auto [tf] = camera.single();
    if (cfg->topdown) {
        tf.translation = TOPDOWN_EYE;
        tf.rotation = engine::quat_look_to(TOPDOWN_TARGET - TOPDOWN_EYE, engine::Vec3(0, 0, 1));
    } else if (cfg->pos) {
        tf.translation = engine::Vec3(cfg->pos->x, EYE_HEIGHT, cfg->pos->z);
        tf.rotation = engine::quat_euler_yxz(cfg->yaw * DEG_TO_RAD, cfg->pitch * DEG_TO_RAD, 0.0f);
    }

    if (cfg->frame_count == cfg->frames && !cfg->shot_taken) {
        commands.spawn(engine::Screenshot{*cfg->path});
        cfg->shot_taken = true;
    }
    // Compared in 64 bits: a frame number near the top of the range never wraps to an early exit.
    if (uint64_t(cfg->frame_count) > uint64_t(cfg->frames) + FRAMES_AFTER_SHOT) exit.send(engine::AppExit{0});
}

int capture_exit_status(const ShotCfg& cfg, bool ended_by_itself, int status) {
    // --frames 0 asks for no screenshot, so a stop loses nothing.
    if (!cfg.path || cfg.frames == 0 || cfg.shot_taken || ended_by_itself) return status;
    fmt::print(stderr, "screenshot: {}: not written: the program was stopped first\n", *cfg.path);
    return 1;
}

}  // namespace game
