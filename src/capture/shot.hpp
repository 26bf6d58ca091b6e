// Capture mode: with a screenshot path on the command line, `shot_system` places the player
// and the one 3D camera every frame, requests the screenshot on the chosen frame and ends the
// run 61 frames later. Without a path it does nothing at all. Main thread (per-frame system);
// `capture_exit_status` once the run has ended.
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

// The exit status of a run that has ended with `status`: a capture run stopped from outside (a
// quit request, the window closed) before it requested its screenshot has not done its job, so
// it says so in one line, as a failed write does, and ends with status 1. From the request on,
// the screenshot writer reports what became of the file; a run that ended by itself keeps its
// status, as does a run with --frames 0, which never asks for a screenshot.
int capture_exit_status(const ShotCfg& cfg, bool ended_by_itself, int status);

}  // namespace game
