/*
 * Builds each soldier's pose from its fields and writes it to the bones and the root. enemy_pose
 * lists bone turns from the weakest layer to the strongest, and pose_enemies resets the found
 * bones before applying the list in order. Turns on the same bone replace each other and do not
 * add up, so the order of the blocks in enemy_pose decides what is seen.
 */
#include "game/enemy/pose.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace game {

namespace {

constexpr float PI = std::numbers::pi_v<float>;

// Fast at first, flat at the end: 0.5 gives 0.75. Past 1 the curve would come down again, so the
// callers cap x.
float ease_out(float x) {
    const float r = 1.0f - x;
    return 1.0f - r * r;
}

struct PoseBuilder {
    EnemyPose pose;
    // No bounds check: a walking, firing and flinching soldier makes 1 + 5 + 3 + 6 = 15 turns,
    // which fills the array exactly. One more turn needs a larger array.
    void turn(std::string_view bone, engine::Quat r) { pose.turns[pose.count++] = BoneTurn{bone, r}; }
};

}  // namespace

float flinch_weight(float flinch_timer) { return std::sin(PI * (1.0f - flinch_timer / FLINCH_SECONDS)); }

float death_bend(float death_timer) { return ease_out(std::min(death_timer / 0.55f, 1.0f)); }

float death_fall(float death_timer) { return ease_out(std::clamp((death_timer - 0.3f) / 0.6f, 0.0f, 1.0f)); }

EnemyPose enemy_pose(const Enemy& enemy, float elapsed) {
    using engine::quat_euler_xyz;
    using engine::quat_x;
    using engine::quat_y;
    using engine::quat_z;
    PoseBuilder p;

    if (enemy.dead) {
        const float c = death_bend(enemy.death_timer);
        const float f = death_fall(enemy.death_timer);
        p.turn("uplegl", quat_x(-c));
        p.turn("uplegr", quat_x(-0.9f * c));
        p.turn("legl", quat_x(1.7f * c));
        p.turn("legr", quat_x(1.5f * c));
        p.turn("chest", quat_x(0.45f * c));
        p.turn("head", quat_x(0.3f * c));
        p.turn("arml", quat_z(0.8f * c));
        p.turn("armr", quat_z(-0.9f * c));
        // Tipped about its own X by a negative angle: the body falls away from its heading.
        p.pose.root_rotation = quat_y(enemy.death_yaw + PI) * quat_x(-0.92f * (PI / 2.0f) * f);
        // The root sinks as the knees bend and rises a little as the body tips, ending 0.12 below
        // base_y.
        p.pose.root_y = enemy.base_y - 0.22f * c + 0.1f * f;
        return p.pose;
    }

    const float s = std::sin(enemy.walk_phase);
    // The elapsed time keeps the chest swaying while walk_phase stands still.
    p.turn("chest", quat_x(0.02f * std::sin(enemy.walk_phase + 1.7f * elapsed)));

    if (enemy.moving) {
        p.turn("uplegl", quat_x(-0.5f * s));
        p.turn("uplegr", quat_x(0.5f * s));
        // The cut at 0 lets the knee bend one way only; the other leg follows half a cycle later.
        p.turn("legl", quat_x(0.9f * std::max(std::sin(enemy.walk_phase + 2.4f), 0.0f)));
        p.turn("legr", quat_x(0.9f * std::max(std::sin(enemy.walk_phase + 2.4f + PI), 0.0f)));
        p.turn("chest", quat_y(0.06f * s));
        // The absolute value gives two bobs per walk cycle, one for each step, and never goes
        // below base_y.
        p.pose.root_y = enemy.base_y + 0.05f * std::abs(s);
    } else {
        p.pose.root_y = enemy.base_y;
    }

    const float b = enemy.shoot_blend;
    if (b > 0.0f) {
        p.turn("chest", quat_x(-0.1f * b));
        p.turn("armr", quat_z(-0.22f * b));
        p.turn("arml", quat_z(0.12f * b));
    }

    // Comes last so that a hit overrides the firing arms and chest.
    if (enemy.flinch_timer > 0.0f) {
        const float k = flinch_weight(enemy.flinch_timer);
        const float side = enemy.flinch_side;
        p.turn("chest", quat_y(0.45f * k * side));
        p.turn("head", quat_euler_xyz(0.38f * k, 0.0f, 0.22f * k * side));
        p.turn("arml", quat_z(1.05f * k));
        p.turn("armr", quat_z(-1.35f * k));
        p.turn("forearml", quat_z(0.5f * k));
        p.turn("forearmr", quat_z(-0.6f * k));
    }

    // The same half turn as in the death pose; in only one of them, equal headings would face
    // opposite ways.
    p.pose.root_rotation = quat_y(enemy.yaw + PI);
    return p.pose;
}

void pose_enemies(engine::Res<engine::Time> time,
                  engine::Query<engine::Write<Enemy>, engine::Write<engine::Transform>> enemies,
                  engine::Query<engine::Write<engine::Transform>, engine::Without<Enemy>> bones) {
    const float elapsed = time->elapsed_secs();
    for (auto [enemy, root] : enemies) {
        if (!enemy.bones) continue;  // not found yet: the model keeps its spawn pose

        // Without this reset, a bone turned last frame but not in this one would keep its old
        // turn.
        for (const auto& [name, rest] : *enemy.bones) {
            if (auto bone = bones.get(rest.entity)) {
                engine::Transform& tf = std::get<0>(*bone);
                tf.rotation = rest.rest_rotation;
                tf.translation = rest.rest_translation;
            }
        }

        const EnemyPose pose = enemy_pose(enemy, elapsed);
        for (size_t i = 0; i < pose.count; ++i) {
            const BoneTurn& w = pose.turns[i];
            auto rest = enemy.bones->find(std::string(w.bone));
            // A soldier can have fewer than the ten bones; turns for the absent ones are skipped.
            if (rest == enemy.bones->end()) continue;
            if (auto bone = bones.get(rest->second.entity))
                std::get<0>(*bone).rotation = rest->second.rest_rotation * w.turn;
        }
        root.rotation = pose.root_rotation;
        // Only the height is written, as x and z belong to the walking code.
        root.translation.y = pose.root_y;
    }
}

}  // namespace game
