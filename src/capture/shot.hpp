// Capture mode: with a screenshot path on the command line, `shot_system` places the player
// and the one 3D camera every frame, requests the screenshot on the chosen frame and ends the
// run 61 frames later. Without a path it does nothing at all. Main thread (per-frame system).
#pragma once

#include "engine/app/app.hpp"
#include "engine/render/render.hpp"
#include "engine/transform/transform.hpp"
#include "game/state.hpp"

namespace game {

inline constexpr float DEG_TO_RAD = 0.017453292f;
inline constexpr engine::Vec3 TOPDOWN_EYE{50.0f, 72.0f, 50.01f};
inline constexpr engine::Vec3 TOPDOWN_TARGET{50.0f, 0.0f, 50.0f};
inline constexpr uint32_t FRAMES_AFTER_SHOT = 60;

void shot_system(engine::Commands commands, engine::ResMut<ShotCfg> cfg, engine::ResMut<Player> player,
                 engine::Query<engine::Write<engine::Transform>, engine::With<engine::Camera3d>> camera,
                 engine::EventWriter<engine::AppExit> exit);

}  // namespace game
