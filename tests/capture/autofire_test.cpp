// `--autofire` driven headless: target choice, the ray and cylinder test, fixed damage by zone
// and the printed lines.
#include <gtest/gtest.h>

#include <cstdio>

#include "capture/autofire.hpp"
#include "engine/engine.hpp"

using namespace engine;
using namespace game;

namespace {

// The level grid, one camera with its global transform written by hand, and soldiers placed at
// will. Enemy posts are set directly; nothing else runs.
struct FireApp {
    App app;
    Entity camera;
    explicit FireApp(bool autofire = true) {
        headless_plugins(app);
        ShotCfg cfg;
        cfg.autofire = autofire;
        app.insert_resource(cfg);
        app.insert_resource(build_map_grid());
        camera = app.world.spawn();
        app.world.insert(camera, Camera3d{});
        place_camera({40.5f, 1.7f, 91.5f});
        app.add_systems(Stage::Update, SYSTEM(debug_autofire));
    }
    void place_camera(Vec3 p) {
        // The system reads the global transform; the engine derives it from the local one.
        GlobalTransform g;
        g.matrix = glm::translate(Mat4(1.0f), p);
        app.world.insert(camera, g);
        app.world.insert(camera, Transform::from_translation(p));
    }
    Entity soldier(float x, float z, int32_t hp = 100) {
        Entity e = app.world.spawn();
        Enemy en;
        en.hp = hp;
        en.yaw = 0.7f;
        app.world.insert(e, en);
        app.world.insert(e, Transform::from_xyz(x, 0.0f, z));
        return e;
    }
    // One frame; returns what it printed.
    std::string frame(float dt) {
        app.world.resource<TimeSource>().manual_delta = dt;
        testing::internal::CaptureStdout();
        app.update();
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
    Enemy& enemy(Entity e) { return *app.world.get<Enemy>(e); }
};

}  // namespace

TEST(Autofire, BodyShotThenHeadShotsToTheKill) {
    FireApp f;
    Entity e = f.soldier(40.5f, 86.5f);  // 5 units ahead in open floor
    f.frame(0.0f);                        // start-up frame: the timer starts at 0, so it fires
    EXPECT_EQ(f.enemy(e).hp, 100 - 24);   // aimed 1.0 up, met the cylinder about 1.05 up: body
    EXPECT_FLOAT_EQ(f.enemy(e).flinch_timer, 0.28f);

    // From high above, the steep ray meets the cylinder above 1.45: the head.
    FireApp g;
    Entity h = g.soldier(40.5f, 86.5f);
    g.place_camera({40.5f, 8.0f, 91.5f});
    EXPECT_EQ(g.frame(0.0f), "AUTOFIRE hit HEAD dmg 60 -> hp 40\n");
    EXPECT_EQ(g.frame(0.2f), "");  // timer 0.2 left
    EXPECT_EQ(g.frame(0.2f), "AUTOFIRE hit HEAD dmg 60 -> hp -20\nAUTOFIRE KILL\n");
    EXPECT_TRUE(g.enemy(h).dead);
    EXPECT_FLOAT_EQ(g.enemy(h).death_yaw, 0.7f);
    EXPECT_EQ(g.frame(1.0f), "");  // dead soldiers are never chosen
    EXPECT_EQ(g.enemy(h).hp, -20);
}

TEST(Autofire, TimerIsSetNotAdded) {
    FireApp f;
    f.soldier(40.5f, 86.5f, 100000);
    auto shots = [&](float dt) { return f.frame(dt).empty() ? 0 : 1; };
    EXPECT_EQ(shots(0.0f), 1);
    EXPECT_EQ(shots(1.0f), 1);  // a long frame: one shot, and the timer is 0.4 again
    EXPECT_EQ(shots(0.3f), 0);
    EXPECT_EQ(shots(0.1f), 1);
    FireApp off(false);
    Entity e = off.soldier(40.5f, 86.5f);
    EXPECT_EQ(off.frame(0.0f), "");
    EXPECT_EQ(off.enemy(e).hp, 100);
}

// Which soldier is chosen and what the shot prints; each case is one soldier layout and camera.
TEST(Autofire, TargetsAndLines) {
    struct Soldier {
        float x, y, z;
    };
    struct Case {
        const char* what;
        Vec3 camera;
        std::vector<Soldier> soldiers;
        std::string out;
        int hit;  // index of the soldier that takes the damage, or -1
    };
    const Case cases[] = {
        {"exactly 45 away", {40.5f, 1.7f, 91.5f}, {{40.5f, 1.7f, 46.5f}}, "AUTOFIRE hit body dmg 24 -> hp 76\n", 0},
        {"45.01 away", {40.5f, 1.7f, 91.5f}, {{40.5f, 1.7f, 46.49f}}, "", -1},
        {"a wall cell between", {40.5f, 1.7f, 91.5f}, {{45.5f, 0.0f, 60.5f}}, "", -1},
        {"a mound between does not count", {40.5f, 1.7f, 90.5f}, {{48.5f, 0.0f, 90.5f}},
         "AUTOFIRE hit body dmg 24 -> hp 76\n", 0},
        {"camera straight above", {40.5f, 30.0f, 86.5f}, {{40.5f, 0.0f, 86.5f}}, "", -1},
        // No direction to fire in: the aim point itself, or a hair's breadth whose length squared
        // is lost below the smallest float.
        {"camera on the aim point", {40.5f, 1.0f, 86.5f}, {{40.5f, 0.0f, 86.5f}}, "", -1},
        {"aim too short to measure", {40.5f, 1e-30f, 86.5f}, {{40.5f, -1.0f, 86.5f}}, "", -1},
        {"camera under the floor", {40.5f, -0.5f, 91.5f}, {{40.5f, 0.0f, 86.5f}}, "AUTOFIRE blocked by wall\n", -1},
        // The nearer one is the target, but both lie within 0.1 of it and the first visited that
        // the ray meets takes the shot.
        {"two within 0.1", {40.5f, 1.7f, 91.5f}, {{40.55f, 0.0f, 86.5f}, {40.5f, 0.0f, 86.5f}},
         "AUTOFIRE hit body dmg 24 -> hp 76\n", 0},
        {"nearest wins", {40.5f, 1.7f, 91.5f}, {{40.5f, 0.0f, 80.5f}, {40.5f, 0.0f, 86.5f}},
         "AUTOFIRE hit body dmg 24 -> hp 76\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FireApp f;
        f.place_camera(c.camera);
        std::vector<Entity> ids;
        for (const Soldier& s : c.soldiers) {
            ids.push_back(f.soldier(s.x, s.z));
            f.app.world.get<Transform>(ids.back())->translation.y = s.y;
        }
        EXPECT_EQ(f.frame(0.0f), c.out);
        for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(f.enemy(ids[i]).hp, int(i) == c.hit ? 76 : 100) << i;
    }
}
