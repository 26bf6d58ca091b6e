/*
 * Drives a headless App frame by frame and compares what an Update system saw of keys, mouse
 * motion and time, then tests the random generator and two rotation helpers without an App. In the
 * App tests headless_plugins() comes first, then the test writes resources by hand, and update()
 * runs the system that copies its view into a local captured by reference. The checks read that
 * local once the frames are over.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/engine.hpp"

using namespace engine;

TEST(Input, JustPressedLastsExactlyOneFrame) {
    App app;
    headless_plugins(app);
    std::vector<std::pair<bool, bool>> seen;  // (pressed, just_pressed) per frame
    app.add_systems(Stage::Update, system([&](Res<Keyboard> keys) {
                        seen.emplace_back(keys->pressed(KeyCode::Space), keys->just_pressed(KeyCode::Space));
                    }));
    // Pressed between frames, so the first update reports it as new; the second gets no further
    // input and must still see the key held.
    app.world.resource<Keyboard>().press(KeyCode::Space);
    app.update();
    app.update();
    app.world.resource<Keyboard>().release(KeyCode::Space);
    app.update();
    EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{{true, true}, {true, false}, {false, false}}));
}

TEST(Input, MouseMotionIsPerFrame) {
    App app;
    headless_plugins(app);
    Vec2 got{-1.0f};
    app.add_systems(Stage::Update, system([&](Res<MouseMotion> m) { got = m->delta; }));
    app.world.resource<MouseMotion>().delta = Vec2(3.0f, -2.0f);
    app.update();
    EXPECT_EQ(got, Vec2(3.0f, -2.0f));
    // Nothing writes the delta between the two updates, so a zero here shows that the frame cycle
    // cleared it.
    app.update();
    EXPECT_EQ(got, Vec2(0.0f));
}

TEST(Time, FirstFrameHasNoDeltaThenTheManualStep) {
    App app;
    headless_plugins(app);
    app.world.resource<TimeSource>().manual_delta = 0.25f;
    std::vector<float> deltas;
    app.add_systems(Stage::Update, system([&](Res<Time> t) { deltas.push_back(t->delta); }));
    for (int i = 0; i < 3; ++i) app.update();
    EXPECT_EQ(deltas, (std::vector<float>{0.0f, 0.25f, 0.25f}));
    EXPECT_DOUBLE_EQ(app.world.resource<Time>().elapsed, 0.5);
}

TEST(Random, RangesHoldAndSeedsRepeat) {
    Random a(7), b(7);
    for (int i = 0; i < 2000; ++i) {
        float f = a.uniform(-2.0f, 3.0f);
        EXPECT_GE(f, -2.0f);
        EXPECT_LT(f, 3.0f);
        int64_t n = a.range(1, 3);
        EXPECT_GE(n, 1);
        EXPECT_LE(n, 3);
        // Mirrors the draws from a in the same order, so both generators have made 4000 draws when
        // their next values are compared.
        b.uniform(-2.0f, 3.0f);
        b.range(1, 3);
    }
    EXPECT_EQ(a.uniform(), b.uniform());
    Random c(1);
    int heads = 0;
    for (int i = 0; i < 10000; ++i) heads += c.chance(0.3f);
    // The standard deviation of this share is about 0.0046, so 0.03 leaves more than six of them.
    EXPECT_NEAR(heads / 10000.0, 0.3, 0.03);
    EXPECT_FALSE(c.chance(0.0f));
    EXPECT_TRUE(c.chance(1.0f));
}

TEST(Math, LookToPointsMinusZAtTheTargetWithUpHint) {
    // Looking straight down with +Z as up: the picture's top points to +Z, its right to -X.
    Quat q = quat_look_to(Vec3(0, -72, -0.01f), Vec3(0, 0, 1));
    Vec3 fwd = q * Vec3(0, 0, -1), right = q * Vec3(1, 0, 0), up = q * Vec3(0, 1, 0);
    EXPECT_NEAR(fwd.y, -1.0f, 1e-4f);
    EXPECT_NEAR(right.x, -1.0f, 1e-4f);
    EXPECT_NEAR(up.z, 1.0f, 1e-3f);
    // Heading then pitch: view direction (-sin y cos p, sin p, -cos y cos p).
    float yaw = 0.7f, pitch = 0.3f;
    Vec3 v = quat_euler_yxz(yaw, pitch, 0.0f) * Vec3(0, 0, -1);
    EXPECT_NEAR(v.x, -std::sin(yaw) * std::cos(pitch), 1e-6f);
    EXPECT_NEAR(v.y, std::sin(pitch), 1e-6f);
    EXPECT_NEAR(v.z, -std::cos(yaw) * std::cos(pitch), 1e-6f);
}
