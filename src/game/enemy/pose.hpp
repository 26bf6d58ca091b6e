// The soldiers' pose each frame, without animation clips: every found bone back to its rest
// pose, then the idle sway, the walk, the firing lean, the flinch of a hit, or the fall once
// dead, and the root's heading and height. `enemy_pose` is the pure rule (the writes in the
// order they are made, last write to a bone wins); `pose_enemies` applies it to the world.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "engine/app/app.hpp"
#include "engine/core/core.hpp"
#include "engine/core/math.hpp"
#include "engine/transform/transform.hpp"
#include "game/enemy/enemy.hpp"

namespace game {

// The hit reaction lasts this long; the flinch timer starts here.
inline constexpr float FLINCH_SECONDS = 0.28f;

// One bone write: the bone's local rotation becomes its rest rotation × `turn`.
struct BoneTurn {
    std::string_view bone;
    engine::Quat turn = engine::quat_identity();
};

struct EnemyPose {
    std::array<BoneTurn, 15> turns{};  // in the order they are made
    size_t count = 0;
    float root_y = 0.0f;
    engine::Quat root_rotation = engine::quat_identity();
};

// The flinch's half sine: 0 at the hit, 1 half-way, 0 as the timer runs out.
float flinch_weight(float flinch_timer);
// The death's bend (over the first 0.55 s) and fall (0.3 s to 0.9 s), each easing out from 0 to 1.
float death_bend(float death_timer);
float death_fall(float death_timer);

// The pose of one soldier at `elapsed` seconds since start, from its fields alone.
EnemyPose enemy_pose(const Enemy& enemy, float elapsed);

// Per frame, in every game state: poses every soldier whose bones have been found.
void pose_enemies(engine::Res<engine::Time> time,
                  engine::Query<engine::Write<Enemy>, engine::Write<engine::Transform>> enemies,
                  engine::Query<engine::Write<engine::Transform>, engine::Without<Enemy>> bones);

}  // namespace game
