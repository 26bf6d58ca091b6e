// The four first-person guns hung under the camera by the game's own `spawn_viewmodels` and
// posed by `viewmodel_visibility`, drawn under Xvfb from the player's start position. Each must
// land in the lower right quarter of the picture at a size a player reads as a gun in hand, not
// a speck and not a wall.
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "game/guns/viewmodels.hpp"
#include "game/level/scene.hpp"
#include "game/state.hpp"

using namespace engine;

namespace {

constexpr uint32_t WIDTH = 1280, HEIGHT = 720;
// No gun material (dark steel, polymer, wood) can come out pure magenta, so every other pixel
// is gun.
constexpr Color BACKGROUND = Color::srgb(1.0f, 0.0f, 1.0f);
constexpr std::array<const char*, 4> GUN_NAMES{"pistol", "revolver", "ak47", "m4"};

// Pixels that are not background, and how many of them fall outside the lower right quarter.
struct Coverage {
    size_t gun = 0;
    size_t outside = 0;
    int min_x = int(WIDTH), min_y = int(HEIGHT), max_x = -1, max_y = -1;

    double fraction() const { return double(gun) / double(WIDTH * HEIGHT); }
};

Coverage measure(const FrameCapture& f) {
    const int bg[3] = {int(BACKGROUND.r * 255), int(BACKGROUND.g * 255), int(BACKGROUND.b * 255)};
    Coverage c;
    for (uint32_t y = 0; y < f.height; ++y)
        for (uint32_t x = 0; x < f.width; ++x) {
            const uint8_t* p = &f.pixels[(size_t(y) * f.width + x) * 4];
            int d = 0;
            for (int k = 0; k < 3; ++k) d = std::max(d, std::abs(int(p[k]) - bg[k]));
            if (d <= 2) continue;
            ++c.gun;
            if (x < WIDTH / 2 || y < HEIGHT / 2) ++c.outside;
            c.min_x = std::min(c.min_x, int(x));
            c.max_x = std::max(c.max_x, int(x));
            c.min_y = std::min(c.min_y, int(y));
            c.max_y = std::max(c.max_y, int(y));
        }
    return c;
}

void save_png(const FrameCapture& f, const std::string& name) {
    std::string path = std::string(KESTAL_TEST_OUT_DIR) + "/" + name;
    stbi_write_png(path.c_str(), int(f.width), int(f.height), 4, f.pixels.data(), int(f.width) * 4);
    std::printf("wrote %s\n", path.c_str());
}

// The camera at the start eye position with the game's four holders hung under it by
// `spawn_viewmodels` and posed by `viewmodel_visibility`, lit like the level.
struct HandView {
    App app;
    Entity camera;
    std::vector<Entity> models;
    bool posing = true;  // off: every holder is hidden by hand and the game's system is skipped

    HandView() {
        app.insert_resource(WindowConfig{"guns", WIDTH, HEIGHT, true});
        app.insert_resource(AssetServer(KESTAL_ASSET_DIR));
        default_plugins(app);
        app.insert_resource(ClearColor{BACKGROUND});
        app.insert_resource(Msaa{1});  // no edge blending with the background: exact counts
        app.insert_resource(AmbientLight{Color::srgb(0.85f, 0.80f, 0.68f), 150.0f});
        app.insert_resource(game::WeaponState{});
        app.insert_resource(game::ViewKick{});
        app.add_systems(Stage::Update, SYSTEM(game::viewmodel_visibility).run_if([this] { return posing; }));

        World& w = app.world;
        Entity sun = w.spawn();
        w.insert(sun, DirectionalLight{Color::srgb(1.0f, 0.92f, 0.78f), 6000.0f, false});
        w.insert(sun, Transform{}.with_rotation(quat_x(-0.9f) * quat_y(0.6f)));

        Camera3d lens;
        lens.fov_y = game::CAMERA_FOV_Y;
        lens.near = 0.1f;
        lens.far = 1000.0f;
        camera = w.spawn();
        w.insert(camera, lens);
        w.insert(camera, Transform::from_translation(game::PLAYER_START));
        w.insert(camera, Visibility::Inherited);

        Commands commands(w);
        commands.entity(camera).with_children(
            [&](ChildBuilder& children) { game::spawn_viewmodels(children, w.resource<AssetServer>()); });
        w.apply_commands();
        for (auto [e] : Query<EntityId, With<SceneRoot>>(w)) models.push_back(e);
    }

    // Frames until every model is instanced, then two more so everything is uploaded and drawn.
    bool wait_for_models() {
        app.world.resource<AssetServer>().wait_idle();
        auto all_in = [&] {
            return std::all_of(models.begin(), models.end(), [&](Entity m) { return app.world.has<SceneInstance>(m); });
        };
        for (int i = 0; i < 10 && !all_in(); ++i) app.update();
        app.update();
        app.update();
        return models.size() == GUN_NAMES.size() && all_in();
    }

    FrameCapture draw_gun(size_t gun) {
        posing = true;
        app.world.resource<game::WeaponState>().current = gun;
        app.update();
        app.update();
        return capture_frame(app.world);
    }
    FrameCapture draw_none() {
        posing = false;
        for (auto [v] : Query<Write<Visibility>, With<game::Viewmodel>>(app.world)) v = Visibility::Hidden;
        app.update();
        app.update();
        return capture_frame(app.world);
    }
};

}  // namespace

TEST(Guns, EachGunSitsInTheLowerRightQuarterAtAHandheldSize) {
    for (const game::Weapon& gun : game::WEAPONS)
        if (const char* file = gun.model.file; !std::filesystem::exists(std::string(KESTAL_ASSET_DIR) + "/" + file))
            GTEST_SKIP() << KESTAL_ASSET_DIR "/" << file << " has not been generated (build the game_assets target)";
    HandView view;
    ASSERT_TRUE(view.wait_for_models());

    // With every holder hidden nothing but the background is drawn, so whatever differs later
    // is the gun.
    FrameCapture empty = view.draw_none();
    ASSERT_EQ(empty.width, WIDTH);
    ASSERT_EQ(empty.height, HEIGHT);
    ASSERT_EQ(measure(empty).gun, 0u);

    for (size_t i = 0; i < GUN_NAMES.size(); ++i) {
        const char* name = GUN_NAMES[i];
        SCOPED_TRACE(name);
        FrameCapture frame = view.draw_gun(i);
        save_png(frame, std::string("guns_") + name + ".png");
        Coverage c = measure(frame);
        std::printf("%s: %zu gun pixels (%.2f %% of the frame), %zu outside the lower right quarter, "
                    "spanning x %d..%d, y %d..%d\n",
                    name, c.gun, 100.0 * c.fraction(), c.outside, c.min_x, c.max_x, c.min_y, c.max_y);
        EXPECT_GE(c.fraction(), 0.02);
        EXPECT_LE(c.fraction(), 0.15);
        // A few stray pixels over the line are tolerated; a barrel or stock reaching across is not.
        EXPECT_LE(c.outside, 40u);
    }
}
