/*
 * Checks how one app.update() turns local transforms and visibility settings into the global
 * values of a hierarchy. Each test spawns entities in a headless app, links them with add_child
 * and reads the computed components only after the update. Propagation runs later in the frame
 * than the Update stage, so a system in that stage still sees the previous frame's result.
 */
#include <gtest/gtest.h>

#include "engine/engine.hpp"

using namespace engine;

namespace {
bool near(const Mat4& a, const Mat4& b) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (std::abs(a[c][r] - b[c][r]) > 1e-5f) return false;
    return true;
}
}  // namespace

TEST(Transform, ChildGlobalIsParentTimesLocalAndLagsOneFrameDuringUpdate) {
    App app;
    headless_plugins(app);
    World& w = app.world;
    Entity parent = w.spawn(), child = w.spawn();
    Transform pt = Transform::from_xyz(1, 2, 3).with_rotation(quat_y(0.5f)).with_scale(Vec3(2.0f));
    Transform ct = Transform::from_xyz(0, 1, -1).with_rotation(quat_x(0.25f));
    w.insert(parent, pt);
    w.insert(parent, GlobalTransform{});
    w.insert(child, ct);
    w.insert(child, GlobalTransform{});
    w.add_child(parent, child);

    // Starts as all zeros, not identity, so the first check below also fails if the system never
    // ran.
    Mat4 during{0.0f};
    app.add_systems(Stage::Update, system([&](Query<Read<GlobalTransform>, With<Parent>> q) {
                        // The child is the one entity with a Parent, which is what lets single()
                        // pick it.
                        during = std::get<0>(q.single()).matrix;
                    }));
    app.update();
    EXPECT_TRUE(near(during, Mat4(1.0f)));  // nothing propagated before the first Update
    EXPECT_TRUE(near(w.get<GlobalTransform>(child)->matrix, pt.matrix() * ct.matrix()));

    // A copy, because the next update overwrites the component it is read from.
    Mat4 before = w.get<GlobalTransform>(child)->matrix;
    w.get<Transform>(parent)->translation = Vec3(10, 0, 0);
    app.update();
    EXPECT_TRUE(near(during, before));  // Update saw last frame's value
    EXPECT_FLOAT_EQ(w.get<GlobalTransform>(child)->translation().x,
                    (w.get<Transform>(parent)->matrix() * ct.matrix())[3][0]);
}

TEST(Transform, VisibilityIsInherited) {
    App app;
    headless_plugins(app);
    World& w = app.world;
    Entity root = w.spawn(), mid = w.spawn(), leaf = w.spawn(), shown = w.spawn();
    for (Entity e : {root, mid, leaf, shown}) {
        w.insert(e, Transform{});
        w.insert(e, GlobalTransform{});
        w.insert(e, Visibility::Inherited);
        w.insert(e, InheritedVisibility{});
    }
    w.add_child(root, mid);
    w.add_child(mid, leaf);
    // Hidden on mid reaches leaf, which inherits, but shown sets Visible itself and so overrides
    // its hidden parent.
    w.add_child(mid, shown);
    *w.get<Visibility>(mid) = Visibility::Hidden;
    *w.get<Visibility>(shown) = Visibility::Visible;
    app.update();
    EXPECT_TRUE(w.get<InheritedVisibility>(root)->visible);
    EXPECT_FALSE(w.get<InheritedVisibility>(mid)->visible);
    EXPECT_FALSE(w.get<InheritedVisibility>(leaf)->visible);
    EXPECT_TRUE(w.get<InheritedVisibility>(shown)->visible);
}

// A chain deeper than the call stack could follow one level per call: globals and visibility
// still reach its end, every level one unit above the last.
TEST(Transform, PropagatesDownAChainOfAnyDepth) {
    constexpr int DEPTH = 200000, HIDDEN_AT = 1000, SHOWN_AT = 150000;
    App app;
    headless_plugins(app);
    World& w = app.world;
    std::vector<Entity> chain;
    for (int i = 0; i < DEPTH; ++i) {
        Entity e = w.spawn();
        // No GlobalTransform or InheritedVisibility is inserted here; the update has to supply
        // both.
        w.insert(e, Transform::from_xyz(0, 1, 0));
        w.insert(e, i == HIDDEN_AT ? Visibility::Hidden : i == SHOWN_AT ? Visibility::Visible : Visibility::Inherited);
        if (!chain.empty()) w.add_child(chain.back(), e);
        chain.push_back(e);
    }
    app.update();
    // Samples both ends and both sides of each switch: 999 is visible, 1000 to 149999 hidden,
    // 150000 visible again. Heights are whole numbers up to 200000, which a float holds exactly,
    // so equality needs no tolerance.
    for (int i : {0, HIDDEN_AT - 1, HIDDEN_AT, SHOWN_AT - 1, SHOWN_AT, DEPTH - 1}) {
        ASSERT_NE(w.get<GlobalTransform>(chain[size_t(i)]), nullptr) << i;
        EXPECT_EQ(w.get<GlobalTransform>(chain[size_t(i)])->translation().y, float(i + 1)) << i;
        EXPECT_EQ(w.get<InheritedVisibility>(chain[size_t(i)])->visible, i < HIDDEN_AT || i >= SHOWN_AT) << i;
    }
}
