// `--autofire`: a debugging aid that fires by itself every 0.4 s from the camera at the nearest
// living soldier in sight, applies fixed damage by zone and prints what each shot did. It has
// no sound, tracer, ammunition or hit text, and its kills are never counted toward the win.
#pragma once

#include "engine/app/app.hpp"
#include "engine/core/core.hpp"
#include "engine/render/render.hpp"
#include "engine/transform/transform.hpp"
#include "game/enemy/enemy.hpp"
#include "game/level/grid.hpp"
#include "game/state.hpp"

namespace game {

inline constexpr float AUTOFIRE_INTERVAL = 0.4f;
inline constexpr float AUTOFIRE_RANGE = 45.0f;

struct AutofireZone {
    const char* name;  // as printed
    int32_t damage;
};
// The zone of a hit at height h above the soldier's root.
AutofireZone autofire_zone(float h);

void debug_autofire(engine::Res<engine::Time> time, engine::Res<ShotCfg> cfg, engine::Res<MapGrid> grid,
                    engine::Query<engine::Read<engine::GlobalTransform>, engine::With<engine::Camera3d>> cameras,
                    engine::Query<engine::Write<Enemy>, engine::Read<engine::Transform>> enemies,
                    engine::Local<float> timer);

}  // namespace game
