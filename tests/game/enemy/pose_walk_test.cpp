// The idle sway, and the walk layer of a living soldier over the whole cycle, the half where sin(phase) is
// negative included: the body bobs up on both halves and the knees bend only forward.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "engine/engine.hpp"
#include "game/enemy/pose.hpp"

namespace game {
namespace {

// The angle of a turn about the x axis, signed; fails the test if it is about any other axis.
float x_angle(const engine::Quat& q) {
    EXPECT_NEAR(q.y, 0.0f, 1e-6f);
    EXPECT_NEAR(q.z, 0.0f, 1e-6f);
    return 2.0f * std::atan2(q.x, q.w);
}

std::map<std::string, engine::Quat> shown(const EnemyPose& pose) {
    std::map<std::string, engine::Quat> out;
    for (size_t i = 0; i < pose.count; ++i) out[std::string(pose.turns[i].bone)] = pose.turns[i].turn;
    return out;
}

Enemy walking(float phase) {
    Enemy e;
    e.moving = true;
    e.walk_phase = phase;
    e.base_y = -0.05f;
    return e;
}

TEST(PoseWalk, PhasesWithTheSineBelowZero) {
    // sin(phase), then the left and right knee angles 0.9 max(sin(phase + 2.4 [+ pi]), 0).
    const struct {
        float phase, s, knee_l, knee_r;
    } cases[] = {
        {4.0f, -0.7568025f, 0.1048943f, 0.0f},
        {5.0f, -0.9589243f, 0.8088373f, 0.0f},
        {3.5f, -0.3507832f, 0.0f, 0.3364890f},
        {1.0f, 0.8414710f, 0.0f, 0.2299870f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        ASSERT_NEAR(std::sin(c.phase), c.s, 1e-6f);
        const EnemyPose pose = enemy_pose(walking(c.phase), 1.0f);
        EXPECT_NEAR(pose.root_y, -0.05f + 0.05f * std::fabs(c.s), 1e-6f);  // up on either half
        std::map<std::string, engine::Quat> bones = shown(pose);
        EXPECT_NEAR(x_angle(bones["uplegl"]), -0.5f * c.s, 1e-5f);
        EXPECT_NEAR(x_angle(bones["uplegr"]), 0.5f * c.s, 1e-5f);
        EXPECT_NEAR(x_angle(bones["legl"]), c.knee_l, 1e-5f);
        EXPECT_NEAR(x_angle(bones["legr"]), c.knee_r, 1e-5f);
        const engine::Quat twist = engine::quat_y(0.06f * c.s);
        EXPECT_NEAR(std::fabs(glm::dot(bones["chest"], twist)), 1.0f, 1e-6f);
    }
}

TEST(PoseWalk, OverTheWholeCycleTheBodyNeverSinksAndTheKneesNeverBendBack) {
    float lowest = 1.0f, highest = -1.0f;
    for (int i = 0; i < 720; ++i) {
        const float phase = float(i) * (2.0f * 3.14159265f / 720.0f);
        const EnemyPose pose = enemy_pose(walking(phase), 0.0f);
        lowest = std::min(lowest, pose.root_y);
        highest = std::max(highest, pose.root_y);
        std::map<std::string, engine::Quat> bones = shown(pose);
        EXPECT_GE(x_angle(bones["legl"]), 0.0f) << phase;
        EXPECT_GE(x_angle(bones["legr"]), 0.0f) << phase;
        EXPECT_LE(x_angle(bones["legl"]), 0.9f + 1e-5f) << phase;
    }
    EXPECT_NEAR(lowest, -0.05f, 1e-6f);
    EXPECT_NEAR(highest, 0.0f, 1e-5f);
}

// Standing, the chest alone sways, by 0.02 sin(phase + 1.7 T): read as an angle, since a
// rotation this small is hard to tell from its neighbours by the quaternions alone.
TEST(PoseSway, ChestSwaysAtItsOwnRate) {
    const struct {
        float phase, t, angle;
    } cases[] = {
        {0.4f, 2.5f, 0.02f * -0.99805444f},  // sin(4.65)
        {0.0f, 1.0f, 0.02f * 0.99166481f},   // sin(1.7)
        {2.0f, 10.0f, 0.02f * 0.14987721f},  // sin(19)
    };
    for (const auto& c : cases) {
        Enemy e;
        e.walk_phase = c.phase;
        const EnemyPose pose = enemy_pose(e, c.t);
        std::map<std::string, engine::Quat> bones = shown(pose);
        ASSERT_EQ(bones.size(), 1u);
        EXPECT_NEAR(x_angle(bones["chest"]), c.angle, 2e-6f) << c.phase << " at " << c.t;
        EXPECT_EQ(pose.root_y, e.base_y);
    }
}

}  // namespace
}  // namespace game
