// `--autofire`: the zone edges of its fixed damage, and its range taken in three dimensions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "capture/autofire.hpp"
#include "engine/engine.hpp"

namespace game {
namespace {

TEST(AutofireRules, ZoneEdgesBelongToTheLowerZone) {
    const float up = INFINITY;
    const struct {
        float h;
        std::string_view name;
        int32_t damage;
    } cases[] = {
        {1.45f, "body", 24},  {std::nextafter(1.45f, up), "HEAD", 60}, {0.75f, "legs", 12},
        {std::nextafter(0.75f, up), "body", 24}, {1.8f, "HEAD", 60}, {2.5f, "HEAD", 60}, {-1.0f, "legs", 12},
    };
    for (const auto& c : cases) {
        const AutofireZone z = autofire_zone(c.h);
        EXPECT_EQ(std::string_view(z.name), c.name) << c.h;
        EXPECT_EQ(z.damage, c.damage) << c.h;
    }
}

// One soldier on open floor (every cell floor) and the camera's global transform set by hand.
TEST(AutofireRules, RangeIsTheDistanceInSpaceNotAlongTheGround) {
    struct Case {
        const char* what;
        float camera_y;
        bool fires;
    };
    // 44.9 along the ground in every case; the camera's height decides the distance in space.
    const float high = std::sqrt(45.15f * 45.15f - 44.9f * 44.9f);  // 45.15 away in space
    const Case cases[] = {
        {"at eye height, 44.93 away", 1.7f, true},
        {"raised, 45.15 away", high, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine::App app;
        engine::headless_plugins(app);
        ShotCfg cfg;
        cfg.autofire = true;
        app.insert_resource(cfg);
        MapGrid grid;
        grid.cells.fill(CELL_FLOOR);
        app.insert_resource(grid);
        const engine::Vec3 eye(5.0f, c.camera_y, 50.5f);
        engine::Entity camera = app.world.spawn();
        app.world.insert(camera, engine::Camera3d{});
        app.world.insert(camera, engine::Transform::from_translation(eye));
        app.world.insert(camera, engine::GlobalTransform{glm::translate(engine::Mat4(1.0f), eye)});
        engine::Entity soldier = app.world.spawn();
        Enemy enemy;
        enemy.hp = 100;
        app.world.insert(soldier, enemy);
        app.world.insert(soldier, engine::Transform::from_xyz(eye.x + 44.9f, 0.0f, eye.z));
        app.add_systems(engine::Stage::Update, SYSTEM(debug_autofire));

        testing::internal::CaptureStdout();
        app.update();  // the timer starts at 0: the first frame fires if anyone is in range
        std::fflush(stdout);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(!printed.empty(), c.fires) << printed;
        EXPECT_EQ(app.world.get<Enemy>(soldier)->hp < 100, c.fires);
    }
}

}  // namespace
}  // namespace game
