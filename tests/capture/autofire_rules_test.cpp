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

// Open floor (every cell floor, no props), one camera whose global transform is set by hand, and
// soldiers placed at will.
struct OpenField {
    engine::App app;
    explicit OpenField(engine::Vec3 eye) {
        engine::headless_plugins(app);
        ShotCfg cfg;
        cfg.autofire = true;
        app.insert_resource(cfg);
        MapGrid grid;
        grid.cells.fill(CELL_FLOOR);
        app.insert_resource(grid);
        engine::Entity camera = app.world.spawn();
        app.world.insert(camera, engine::Camera3d{});
        app.world.insert(camera, engine::Transform::from_translation(eye));
        app.world.insert(camera, engine::GlobalTransform{glm::translate(engine::Mat4(1.0f), eye)});
        app.add_systems(engine::Stage::Update, SYSTEM(debug_autofire));
    }
    engine::Entity soldier(engine::Vec3 at) {
        engine::Entity e = app.world.spawn();
        Enemy enemy;
        enemy.hp = 100;
        app.world.insert(e, enemy);
        app.world.insert(e, engine::Transform::from_translation(at));
        return e;
    }
    int32_t hp(engine::Entity e) { return app.world.get<Enemy>(e)->hp; }
    // The first frame: the timer starts at 0, so it fires if anyone is in range. What it printed.
    std::string fire() {
        testing::internal::CaptureStdout();
        app.update();
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
};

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
        OpenField f({5.0f, c.camera_y, 50.5f});
        engine::Entity e = f.soldier({5.0f + 44.9f, 0.0f, 50.5f});
        const std::string printed = f.fire();
        EXPECT_EQ(!printed.empty(), c.fires) << printed;
        EXPECT_EQ(f.hp(e) < 100, c.fires);
    }
}

// The shot is aimed 1.0 above the target's root: from 6.3 up and 5 away along the ground it meets
// the cylinder about 1.40 up (body); aimed any higher it would reach the head band.
TEST(AutofireRules, AimedOneUnitAboveTheRoot) {
    OpenField f({50.5f, 6.3f, 50.5f});
    engine::Entity e = f.soldier({50.5f, 0.0f, 45.5f});
    EXPECT_EQ(f.fire(), "AUTOFIRE hit body dmg 24 -> hp 76\n");
    EXPECT_EQ(f.hp(e), 76);
}

TEST(AutofireRules, WhoIsTestedForTheHit) {
    // Two at the same distance: the one visited first is the target.
    {
        OpenField f({50.5f, 1.7f, 50.5f});
        engine::Entity first = f.soldier({47.5f, 0.0f, 50.5f});
        engine::Entity second = f.soldier({53.5f, 0.0f, 50.5f});
        f.fire();
        EXPECT_EQ(f.hp(first), 76);
        EXPECT_EQ(f.hp(second), 100);
    }
    // One 0.12 beside the target (and so a little farther) stands in the line of fire, but only
    // soldiers within 0.1 of the target are tested, so the target takes the shot.
    {
        OpenField f({50.5f, 1.7f, 50.5f});
        engine::Entity beside = f.soldier({50.62f, 0.0f, 45.5f});
        engine::Entity target = f.soldier({50.5f, 0.0f, 45.5f});
        EXPECT_EQ(f.fire(), "AUTOFIRE hit body dmg 24 -> hp 76\n");
        EXPECT_EQ(f.hp(target), 76);
        EXPECT_EQ(f.hp(beside), 100);
    }
}

}  // namespace
}  // namespace game
