#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "game/guns/viewmodels.hpp"

using namespace engine;

namespace {

// The right-handed turn Ry(yaw) * Rx(tilt), written out from its half-angle terms rather than
// built with the engine's quaternion product, so a swapped order or sign shows.
Quat yaw_then_tilt(float yaw, float tilt) {
    const float cy = std::cos(yaw / 2), sy = std::sin(yaw / 2), ct = std::cos(tilt / 2), st = std::sin(tilt / 2);
    return Quat(cy * ct, cy * st, sy * ct, -sy * st);  // w, x, y, z
}

void expect_near(Vec3 got, Vec3 want, const std::string& what) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-6f) << what << " axis " << i;
}
void expect_near(Quat got, Quat want, const std::string& what) {
    // q and -q are the same turn.
    const float sign = glm::dot(got, want) < 0.0f ? -1.0f : 1.0f;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(sign * got[i], want[i], 1e-6f) << what << " component " << i;
}

// A camera with the game's holders hung under it at start-up, as setup_game does, and the pose
// system running every frame (switched off to look at what start-up spawned).
class Viewmodels : public ::testing::Test {
protected:
    Viewmodels() {
        app.insert_resource(AssetServer(KESTAL_ASSET_DIR));
        headless_plugins(app);
        app.insert_resource(game::WeaponState{});
        app.insert_resource(game::ViewKick{});
        camera = app.world.spawn();
        app.world.insert(camera, Camera3d{});
        app.world.insert(camera, Transform::from_xyz(40.5f, 1.7f, 91.5f));
        app.add_systems(Stage::Startup, system([this](Commands commands, Res<AssetServer> assets) {
                            commands.entity(camera).with_children(
                                [&](ChildBuilder& children) { game::spawn_viewmodels(children, *assets); });
                        }));
        app.add_systems(Stage::Update, SYSTEM(game::viewmodel_visibility).run_if([this] { return posing; }));
    }

    std::vector<Entity> holders() {
        const Children* c = app.world.get<Children>(camera);
        return c ? c->list : std::vector<Entity>{};
    }

    App app;
    Entity camera;
    bool posing = true;
};

TEST_F(Viewmodels, FourHoldersUnderTheCameraEachWithItsGunsModel) {
    posing = false;
    app.update();
    World& w = app.world;
    const std::vector<Entity> hs = holders();
    ASSERT_EQ(hs.size(), 4u);

    struct Model {
        const char* file;
        float scale, yaw, pitch;
        Vec3 offset;
    };
    // The values as the game's design gives them, kept here on purpose as an independent check
    // of the shared tables.
    const float half_pi = 1.5707964f;
    const Model want[4] = {
        {"weapons/pistol.glb", 0.16f, half_pi, 0.0f, {0.0f, 0.06f, 0.05f}},
        {"weapons/revolver.glb", 0.64f, -half_pi, 0.0f, {0.0f, 0.06f, 0.05f}},
        {"weapons/ak47.glb", 1.17f, -half_pi, 0.0f, {0.0f, 0.06f, 0.05f}},
        {"weapons/m4.glb", 0.22f, -half_pi, 0.35f, {0.0f, 0.05f, -0.18f}},
    };
    const Vec3 pistol_class(0.24f, -0.26f, -0.5f), rifle_class(0.26f, -0.3f, -0.66f);
    const AssetServer& assets = w.resource<AssetServer>();

    for (size_t i = 0; i < hs.size(); ++i) {
        const std::string gun = "gun " + std::to_string(i);
        const Entity h = hs[i];
        ASSERT_TRUE(w.has<game::Viewmodel>(h)) << gun;
        EXPECT_EQ(w.get<game::Viewmodel>(h)->gun, i);
        // Spawned in hand and shown; the first frame's pose hides the others.
        EXPECT_EQ(*w.get<Visibility>(h), Visibility::Inherited) << gun;
        const Transform& ht = *w.get<Transform>(h);
        expect_near(ht.translation, i < 2 ? pistol_class : rifle_class, gun + " holder");
        expect_near(ht.rotation, yaw_then_tilt(i < 2 ? -0.06f : -0.1f, 0.0f), gun + " holder");
        EXPECT_EQ(ht.scale, Vec3(0.55f)) << gun;

        const Children* inside = w.get<Children>(h);
        ASSERT_TRUE(inside) << gun;
        ASSERT_EQ(inside->list.size(), 1u) << gun;
        const Entity m = inside->list[0];
        EXPECT_FALSE(w.has<game::Viewmodel>(m)) << gun;
        ASSERT_TRUE(w.has<SceneRoot>(m)) << gun;
        EXPECT_EQ(w.get<SceneRoot>(m)->scene, assets.load<Scene>(want[i].file)) << gun;
        EXPECT_EQ(*w.get<Visibility>(m), Visibility::Inherited) << gun;
        const Transform& mt = *w.get<Transform>(m);
        expect_near(mt.translation, want[i].offset, gun + " model");
        expect_near(mt.rotation, yaw_then_tilt(want[i].yaw, want[i].pitch), gun + " model");
        EXPECT_EQ(mt.scale, Vec3(want[i].scale)) << gun;
    }
    // The pistol's model is turned left, +pi/2 about +y: its local -z comes to point at -x.
    const Transform& pistol = *w.get<Transform>(w.get<Children>(hs[0])->list[0]);
    expect_near(pistol.rotation * Vec3(0, 0, -1), Vec3(-1, 0, 0), "pistol forward");
}

TEST_F(Viewmodels, OnlyTheGunInHandIsShownAndPosedByClassWithTheKick) {
    struct Case {
        uint64_t current;
        float kick;
        Vec3 at;
        float yaw, tilt;
    };
    // The expected poses are worked out by hand from the class poses and the recoil (rise 0.03,
    // back 0.08, tilt 0.12 per unit of kick), independently of the shared tables. The rows run
    // on one app in this order, so each is also a switch from the row before, mid-recoil.
    const Case cases[] = {
        {0, 0.0f, {0.24f, -0.26f, -0.5f}, -0.06f, 0.0f},     // the first frame: pistol, at rest
        {2, 1.0f, {0.26f, -0.27f, -0.58f}, -0.1f, 0.12f},    // AK right after a shot
        {2, 0.5f, {0.26f, -0.285f, -0.62f}, -0.1f, 0.06f},   // AK half-way back
        {0, 0.5f, {0.24f, -0.245f, -0.46f}, -0.06f, 0.06f},  // pistol with the same kick
        {3, 0.5f, {0.26f, -0.285f, -0.62f}, -0.1f, 0.06f},   // M4 shown at once, kick kept
        {1, 0.25f, {0.24f, -0.2525f, -0.48f}, -0.06f, 0.03f},
        {3, 0.0f, {0.26f, -0.3f, -0.66f}, -0.1f, 0.0f},
    };
    for (const Case& c : cases) {
        app.world.resource<game::WeaponState>().current = c.current;
        app.world.resource<game::ViewKick>().kick = c.kick;
        app.update();
        const std::string row = "gun " + std::to_string(c.current) + " kick " + std::to_string(c.kick);
        const std::vector<Entity> hs = holders();
        ASSERT_EQ(hs.size(), 4u);
        for (Entity h : hs) {
            const uint64_t g = app.world.get<game::Viewmodel>(h)->gun;
            const Transform& t = *app.world.get<Transform>(h);
            if (g == c.current) {
                EXPECT_EQ(*app.world.get<Visibility>(h), Visibility::Inherited) << row;
                EXPECT_TRUE(app.world.get<InheritedVisibility>(h)->visible) << row;
                EXPECT_EQ(t.scale, Vec3(0.55f)) << row;
                expect_near(t.translation, c.at, row);
                expect_near(t.rotation, yaw_then_tilt(c.yaw, c.tilt), row);
            } else {
                // Hidden before this frame is drawn, and shrunk to nothing besides.
                EXPECT_EQ(*app.world.get<Visibility>(h), Visibility::Hidden) << row << " other " << g;
                EXPECT_FALSE(app.world.get<InheritedVisibility>(h)->visible) << row << " other " << g;
                EXPECT_EQ(t.scale, Vec3(0.0f)) << row << " other " << g;
            }
        }
    }
    // Right after a shot the AK's muzzle points up, and its class yaw keeps it turned right.
    app.world.resource<game::WeaponState>().current = 2;
    app.world.resource<game::ViewKick>().kick = 1.0f;
    app.update();
    const Vec3 forward = app.world.get<Transform>(holders()[2])->rotation * Vec3(0, 0, -1);
    EXPECT_GT(forward.y, 0.1f);
    EXPECT_GT(forward.x, 0.05f);
}

TEST_F(Viewmodels, AGunIndexOutOfRangeStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the asset server runs a worker thread
    app.update();
    app.world.resource<game::WeaponState>().current = 4;
    EXPECT_DEATH(app.update(), "gun index 4 is out of range");
    EXPECT_DEATH(game::holder_transform(7, 0.0f, true), "gun index 7 is out of range");
}

}  // namespace
