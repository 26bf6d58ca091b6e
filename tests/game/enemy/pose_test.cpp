/*
 * Checks the enemy pose in two stages: first the pure function that turns an enemy's fields and a
 * time into bone turns plus a root height and rotation, then the system that writes such a pose
 * into a world's transforms. The pure tests reduce the list of turns to one final turn per bone
 * and compare the whole set, so a bone too many fails just as a wrong angle does. They cover the
 * living layers, the flinch and the death in turn. The last test runs a headless app and reads the
 * transforms back, including those that must stay as they were.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <string>

#include "engine/engine.hpp"
#include "game/enemy/pose.hpp"
#include "game/enemy/skeleton.hpp"

using namespace engine;
using game::Enemy;

namespace {

constexpr float PI = std::numbers::pi_v<float>;

// What each bone shows after the run: the last write to it wins.
std::map<std::string, Quat> shown(const game::EnemyPose& pose) {
    std::map<std::string, Quat> out;
    for (size_t i = 0; i < pose.count; ++i) out[std::string(pose.turns[i].bone)] = pose.turns[i].turn;
    return out;
}

::testing::AssertionResult same_rotation(const Quat& a, const Quat& b, float eps = 1e-5f) {
    // A quaternion and its negation are the same rotation, hence the outer comparison on the
    // absolute dot product; both inputs must be unit length. The dot is the cosine of half the
    // angle between them, so 1 - dot is about angle² / 8, and the default eps of 1e-5 accepts
    // rotations up to roughly 0.009 rad apart.
    if (std::abs(std::abs(glm::dot(a, b)) - 1.0f) <= eps) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.w << ", " << a.x << ", " << a.y << ", " << a.z << ") vs ("
                                         << b.w << ", " << b.x << ", " << b.y << ", " << b.z << ")";
}

// Equal sizes plus every expected bone being present means the two sets of bones match exactly. A
// bone expected at rest must therefore still have been written, with an identity turn. The ASSERT
// leaves only this helper, so the calling test goes on with its next check.
void expect_shows(const game::EnemyPose& pose, const std::map<std::string, Quat>& expected, const std::string& what) {
    std::map<std::string, Quat> got = shown(pose);
    EXPECT_EQ(got.size(), expected.size()) << what;
    for (const auto& [bone, q] : expected) {
        ASSERT_TRUE(got.count(bone)) << what << ": " << bone;
        EXPECT_TRUE(same_rotation(got[bone], q)) << what << ": " << bone;
    }
}

// Height and heading are set to nonzero values so that a pose ignoring base_y or yaw cannot match
// the expectations.
Enemy standing(float walk_phase = 0.4f) {
    Enemy e;
    e.walk_phase = walk_phase;
    e.base_y = -0.05f;
    e.yaw = 0.3f;
    return e;
}

}  // namespace

TEST(PoseLiving, EachLayerReplacesTheOnesBeforeIt) {
    const float T = 2.5f;
    Enemy idle = standing();
    // Phase 0.4 plus 1.7 * 2.5 gives sin(4.65), about -0.998, so the chest turns by about -0.02
    // rad.
    const float sway = 0.02f * std::sin(0.4f + 1.7f * T);

    Enemy walk_fire = standing();
    walk_fire.moving = true;
    // Half blend gives half of each shooting angle: the chest leans -0.05 here and -0.1 at full
    // blend in the flinch test.
    walk_fire.shoot_blend = 0.5f;
    const float s = std::sin(0.4f);

    Enemy walking = walk_fire;
    walking.shoot_blend = 0.0f;  // exactly 0: the shooting layer is off

    struct Case {
        const char* what;
        Enemy enemy;
        std::map<std::string, Quat> bones;
        float root_y;
    };
    // With s about 0.389 the thighs swing to -0.195 and +0.195, the left knee bends 0.9 *
    // sin(2.8), about 0.30, and the root rises from -0.05 to about -0.031. Firing changes only the
    // chest and adds the arms; legs and root height stay those of the walk.
    const Case cases[] = {
        {"standing: only the chest sways", idle, {{"chest", quat_x(sway)}}, -0.05f},
        {"walking",
         walking,
         {{"uplegl", quat_x(-0.5f * s)},
          {"uplegr", quat_x(0.5f * s)},
          {"legl", quat_x(0.9f * std::max(std::sin(0.4f + 2.4f), 0.0f))},
          {"legr", quat_x(0.0f)},  // sin(0.4 + 2.4 + π) < 0: this knee stays straight
          {"chest", quat_y(0.06f * s)}},
         -0.05f + 0.05f * std::abs(s)},
        {"walking and firing: the lean replaces the twist",
         walk_fire,
         {{"uplegl", quat_x(-0.5f * s)},
          {"uplegr", quat_x(0.5f * s)},
          {"legl", quat_x(0.9f * std::max(std::sin(0.4f + 2.4f), 0.0f))},
          {"legr", quat_x(0.0f)},
          {"chest", quat_x(-0.05f)},
          {"armr", quat_z(-0.11f)},
          {"arml", quat_z(0.06f)}},
         -0.05f + 0.05f * std::abs(s)},
    };
    for (const Case& c : cases) {
        game::EnemyPose pose = game::enemy_pose(c.enemy, T);
        expect_shows(pose, c.bones, c.what);
        EXPECT_NEAR(pose.root_y, c.root_y, 1e-6f) << c.what;
        EXPECT_TRUE(same_rotation(pose.root_rotation, quat_y(0.3f + PI))) << c.what;
    }

    // Two enemies with different walk phases sway out of step.
    EXPECT_FALSE(same_rotation(shown(game::enemy_pose(standing(0.4f), T))["chest"],
                               shown(game::enemy_pose(standing(2.0f), T))["chest"], 1e-8f));
    // Heading 0: the model's own +Z points along world -Z.
    Enemy north = standing();
    north.yaw = 0.0f;
    const Vec3 facing = game::enemy_pose(north, T).root_rotation * Vec3(0, 0, 1);
    EXPECT_NEAR(facing.x, 0.0f, 1e-6f);
    EXPECT_NEAR(facing.z, -1.0f, 1e-6f);
}

TEST(PoseLiving, FlinchIsAHalfSineOverTheHitAndOnlyChestAndHeadFollowTheSide) {
    struct Case {
        float timer;
        float k;  // 0: the layer is on but puts everything at rest; -1: the layer is off
    };
    // The weights follow sin(π * timer / 0.28): 0.21 gives sin(3π/4), about 0.707, and 0.14 gives
    // the peak of 1. The timer counts down, so the rows run from the moment of the hit to its end.
    const Case cases[] = {{0.28f, 0.0f}, {0.21f, 0.70710677f}, {0.14f, 1.0f}, {0.07f, 0.70710677f}, {0.0f, -1.0f}};
    for (float side : {1.0f, -1.0f}) {
        for (const Case& c : cases) {
            Enemy e = standing();
            // Full shooting blend makes the replacement visible: even at weight 0 the chest and
            // arms must be at rest, not in the firing pose.
            e.shoot_blend = 1.0f;  // hit while firing
            e.flinch_timer = c.timer;
            e.flinch_side = side;
            const std::string what = "timer " + std::to_string(c.timer) + " side " + std::to_string(side);
            game::EnemyPose pose = game::enemy_pose(e, 1.0f);
            if (c.k < 0.0f) {  // the shooting pose returns
                expect_shows(pose, {{"chest", quat_x(-0.1f)}, {"armr", quat_z(-0.22f)}, {"arml", quat_z(0.12f)}},
                             what);
                continue;
            }
            EXPECT_NEAR(game::flinch_weight(c.timer), c.k, 1e-6f) << what;
            const float k = c.k;
            // Only the chest and the sideways part of the head carry the side. At timer 0.21 and
            // side -1 the chest turns by 0.45 * 0.707 * -1, about -0.318, while the left arm turns
            // by about 0.742 for either side.
            expect_shows(pose,
                         {{"chest", quat_y(0.45f * k * side)},
                          {"head", quat_x(0.38f * k) * quat_z(0.22f * k * side)},
                          {"arml", quat_z(1.05f * k)},
                          {"armr", quat_z(-1.35f * k)},
                          {"forearml", quat_z(0.5f * k)},
                          {"forearmr", quat_z(-0.6f * k)}},
                         what);
        }
    }
}

TEST(PoseDeath, BendsThenFallsBackwardsAndStaysDown) {
    struct Case {
        float d, c, f, root_drop, tilt;
    };
    // The rows fit two eased curves that overlap: bend is 1 - (1 - d / 0.55)², and fall is 1 - (1
    // - (d - 0.3) / 0.6)², both held within 0 and 1. The root drop is -0.22 * c + 0.1 * f, so at
    // 0.55 it is -0.22 + 0.066 = -0.154: the body sinks as the legs fold, then rises a little as
    // it tips over. The tilt is f times -1.4451326.
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
        {0.3f, 0.79338843f, 0.0f, -0.17454545f, 0.0f},
        {0.55f, 1.0f, 0.65972222f, -0.15402778f, -0.9533861f},
        {0.9f, 1.0f, 1.0f, -0.12f, -1.4451326f},
        {5.0f, 1.0f, 1.0f, -0.12f, -1.4451326f},
    };
    for (const Case& cs : cases) {
        Enemy e = standing();
        e.dead = true;
        e.death_timer = cs.d;
        e.death_yaw = 1.2f;
        e.yaw = -2.0f;            // the living heading no longer counts
        e.flinch_timer = 0.14f;   // killed by the hit that set it: no flinch
        e.shoot_blend = 1.0f;
        // Walking must not show either: a bob would shift root_y, and the thighs must hold the
        // death bend instead of the stride.
        e.moving = true;
        const std::string what = "d " + std::to_string(cs.d);
        EXPECT_NEAR(game::death_bend(cs.d), cs.c, 1e-6f) << what;
        EXPECT_NEAR(game::death_fall(cs.d), cs.f, 1e-6f) << what;
        game::EnemyPose pose = game::enemy_pose(e, 3.0f);
        const float c = cs.c;
        expect_shows(pose,
                     {{"uplegl", quat_x(-c)},
                      {"uplegr", quat_x(-0.9f * c)},
                      {"legl", quat_x(1.7f * c)},
                      {"legr", quat_x(1.5f * c)},
                      {"chest", quat_x(0.45f * c)},
                      {"head", quat_x(0.3f * c)},
                      {"arml", quat_z(0.8f * c)},
                      {"armr", quat_z(-0.9f * c)}},
                     what);
        EXPECT_NEAR(pose.root_y, -0.05f + cs.root_drop, 1e-5f) << what;
        // The tilt is applied first, about the model's own x axis, and the yaw after it; the other
        // order would tip the body about the world's x axis whatever its heading.
        EXPECT_TRUE(same_rotation(pose.root_rotation, quat_y(1.2f + PI) * quat_x(cs.tilt))) << what;
        // The body's up axis leans away from the heading it had: it falls backwards.
        const Vec3 up = pose.root_rotation * Vec3(0, 1, 0);
        // The model's +Z after a turn of yaw + π. Tilting sends the up axis against it by
        // sin(tilt): about -0.82 at 0.55 s and -0.99 once down, both well past the -0.5 limit.
        // Rows without tilt are skipped because up is still vertical there.
        const Vec3 heading(-std::sin(1.2f), 0.0f, -std::cos(1.2f));
        if (cs.tilt < 0.0f) {
            EXPECT_LT(glm::dot(up, heading), -0.5f) << what;
        }
    }
}

// The system against a world: rest values restored first, every write relative to the rest
// rotation, root heading and height, and whatever is missing skipped without a sound.
TEST(PoseSystem, ResetsToRestThenTurnsAndSkipsWhatIsMissing) {
    App app;
    headless_plugins(app);
    app.add_systems(Stage::Update, SYSTEM(game::pose_enemies));
    World& w = app.world;

    auto spawn_bone = [&](Entity parent) {
        Entity b = w.spawn();
        w.insert(b, Transform::from_xyz(9, 9, 9).with_rotation(quat_y(2.0f)));  // a stale pose
        w.add_child(parent, b);
        return b;
    };
    Entity posed = w.spawn();
    // The height of 7 and the x rotation must be overwritten, while x, z and the scale must
    // survive.
    w.insert(posed, Transform::from_xyz(4, 7, 5).with_rotation(quat_x(1.0f)).with_scale(Vec3(1.5f)));
    Enemy en;
    en.base_y = 0.25f;
    en.yaw = 0.5f;
    // Half of 0.28, so the flinch is at weight 1 and the expected angles below are the full ones.
    en.flinch_timer = 0.14f;
    en.flinch_side = -1.0f;
    std::map<std::string, game::BoneRest> bones;
    const Quat rest = quat_z(0.3f);
    const Vec3 rest_at(0, 0.43f, 0.01f);
    // No "head": that write is skipped. "arml" points at a despawned entity, "armr" at another
    // enemy: both skipped.
    for (const char* name : {"chest", "uplegl", "uplegr", "legl", "legr", "forearml", "arml", "armr"})
        bones[name] = game::BoneRest{spawn_bone(posed), rest, rest_at};
    w.despawn(bones["arml"].entity);
    Entity other = w.spawn();
    w.insert(other, Transform::from_xyz(1, 2, 3));
    w.insert(other, Enemy{});
    bones["armr"].entity = other;
    en.bones = bones;
    w.insert(posed, en);

    // An enemy whose bones are not found keeps its spawn rotation and height, alive or dead.
    Entity waiting = w.spawn();
    w.insert(waiting, Transform::from_xyz(8, 0.5f, 8).with_rotation(quat_y(0.1f)));
    Enemy dead_waiting;
    dead_waiting.dead = true;
    dead_waiting.death_timer = 2.0f;
    w.insert(waiting, dead_waiting);

    // Capturing has to start before the update, or output from the skipped writes would go
    // unnoticed.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    app.update();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    const Transform& root = *w.get<Transform>(posed);
    EXPECT_EQ(root.translation, Vec3(4, 0.25f, 5));  // standing still: base height, x and z kept
    EXPECT_EQ(root.scale, Vec3(1.5f));
    EXPECT_TRUE(same_rotation(root.rotation, quat_y(0.5f + PI)));
    for (const auto& [name, b] : bones) {
        // The entity of "arml" is gone, so it has no transform to read; the one behind "armr" is
        // checked on its own below.
        if (name == "arml" || name == "armr") continue;
        const Transform& tf = *w.get<Transform>(b.entity);
        EXPECT_EQ(tf.translation, rest_at) << name;
        Quat turn = quat_identity();
        if (name == "chest") turn = quat_y(-0.45f);
        if (name == "forearml") turn = quat_z(0.5f);
        // The turn is applied inside the rest frame. The chest proves the order, since its y turn
        // does not commute with the z rest rotation; the forearm turns about z as well and would
        // match either way.
        EXPECT_TRUE(same_rotation(tf.rotation, rest * turn)) << name;
    }
    // This enemy has no bones of its own, so nothing else may move it: a change here could only
    // come from the write through "armr".
    EXPECT_EQ(w.get<Transform>(other)->translation, Vec3(1, 2, 3));
    EXPECT_EQ(w.get<Transform>(other)->rotation, quat_identity());
    const Transform& still = *w.get<Transform>(waiting);
    EXPECT_EQ(still.translation, Vec3(8, 0.5f, 8));
    EXPECT_TRUE(same_rotation(still.rotation, quat_y(0.1f)));

    // Nothing accumulates: later frames give the same pose from the same fields.
    const Quat chest_then = w.get<Transform>(bones["chest"].entity)->rotation;
    // No system added here counts the flinch timer down, so the weight stays 1. Without the reset
    // to rest, each frame would add another -0.45 to the chest.
    for (int i = 0; i < 3; ++i) app.update();
    EXPECT_TRUE(same_rotation(w.get<Transform>(bones["chest"].entity)->rotation, chest_then, 1e-7f));
}
