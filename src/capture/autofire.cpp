/*
 * Fires on a countdown kept between frames, in two passes over the soldiers. The first chooses a
 * target and keeps only its position. A ray is then aimed from the first camera at a point one
 * unit above that position, and the distance to the wall along it is measured. The second pass
 * finds the soldier again by position, tests the ray against its cylinder and takes the damage
 * from the height of the crossing.
 */
#include "capture/autofire.hpp"

#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "game/guns/shooting.hpp"

namespace game {

// The bounds are exclusive: exactly 1.45 is still body and exactly 0.75 is legs.
AutofireZone autofire_zone(float h) {
    if (h > 1.45f) return {"HEAD", 60};
    if (h > 0.75f) return {"body", 24};
    return {"legs", 12};
}

void debug_autofire(engine::Res<engine::Time> time, engine::Res<ShotCfg> cfg, engine::Res<MapGrid> grid,
                    engine::Query<engine::Read<engine::GlobalTransform>, engine::With<engine::Camera3d>> cameras,
                    engine::Query<engine::Write<Enemy>, engine::Read<engine::Transform>> enemies,
                    engine::Local<float> timer) {
    using engine::Vec3;
    if (!cfg->autofire) return;
    *timer -= time->delta;
    // The timer is then set, not increased, so a long frame causes one shot and no burst. This
    // happens before the search, so finding no target also costs a full interval.
    if (*timer > 0.0f) return;
    *timer = AUTOFIRE_INTERVAL;

    auto first_camera = cameras.begin();
    if (!(first_camera != cameras.end())) return;
    const Vec3 O = std::get<0>(*first_camera).translation();

    // The nearest living soldier within range and in sight; the first visited wins a tie.
    bool found = false;
    Vec3 target{0.0f};
    float best = 0.0f;
    for (auto [enemy, tf] : enemies) {
        if (enemy.dead) continue;
        const Vec3 E = tf.translation;
        const float d = glm::length(E - O);
        // Written as a negation so that a NaN distance is rejected too.
        if (!(d <= AUTOFIRE_RANGE)) continue;
        if (!line_of_sight(*grid, {O.x, O.z}, {E.x, E.z})) continue;
        if (!found || d < best) {
            found = true;
            best = d;
            target = E;
        }
    }
    if (!found) return;

    // With the camera on the aim point there is no direction to fire in: normalising would give
    // NaN, every later test would fail open and the shot would land in the legs.
    const Vec3 aim = target + Vec3(0.0f, 1.0f, 0.0f) - O;
    const float aim_length = glm::length(aim);
    if (!(aim_length > 0.0f) || !std::isfinite(aim_length)) return;
    const Vec3 D = aim / aim_length;
    const float W = wall_distance(*grid, O, D);
    const float a = D.x * D.x + D.z * D.z;
    for (auto [enemy, tf] : enemies) {
        const Vec3 P = tf.translation;
        if (enemy.dead) continue;
        const Vec3 off = P - target;
        // Squared, so this means within 0.1 units of the chosen position.
        if (glm::dot(off, off) > 0.01f) continue;
        // A nearly vertical ray has no usable crossing with an upright cylinder's side.
        if (a < 0.000001f) continue;
        const std::optional<float> crossing = ray_cylinder_t(O, D, P, ENEMY_HIT_RADIUS_SQ);
        if (!crossing) {
            fmt::print("AUTOFIRE miss (no cylinder)\n");
            continue;
        }
        const float t = *crossing;
        if (t < 0.0f || t > W) {
            fmt::print("AUTOFIRE blocked by wall\n");
            continue;
        }
        // Height of the crossing above the root. From 1.6 up, with the crossing at 95% of the way
        // to the aim point, it is 1.6 - 0.6 * 0.95 = 1.03: body, 24 damage.
        const AutofireZone zone = autofire_zone(O.y + D.y * t - P.y);
        enemy.hp -= zone.damage;
        enemy.flinch_timer = 0.28f;
        fmt::print("AUTOFIRE hit {} dmg {} -> hp {}\n", zone.name, zone.damage, enemy.hp);
        if (enemy.hp <= 0 && !enemy.dead) {
            enemy.dead = true;
            enemy.death_timer = 0.0f;
            enemy.death_yaw = enemy.yaw;
            fmt::print("AUTOFIRE KILL\n");
        }
        break;
    }
    std::fflush(stdout);
}

}  // namespace game
