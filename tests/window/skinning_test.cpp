// The generated soldier drawn on the GPU under Xvfb: at rest, then with two bones turned. The
// skin must follow the bones where they are and leave the rest of the body alone.
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "engine/render/render.hpp"
#include "engine/scene/scene.hpp"

using namespace engine;

namespace {

constexpr uint32_t WIDTH = 480, HEIGHT = 640;
constexpr Color CLEAR = Color::srgb(0.1f, 0.1f, 0.12f);

struct Viewer {
    App app;
    Entity camera, soldier;

    Viewer() {
        app.insert_resource(WindowConfig{"skinning", WIDTH, HEIGHT, true});
        app.insert_resource(AssetServer(KESTAL_ASSET_DIR));
        default_plugins(app);
        if (!app.has_plugin(render_plugin)) app.add_plugin(render_plugin);
        if (!app.has_plugin(scene_plugin)) app.add_plugin(scene_plugin);
        app.insert_resource(ClearColor{CLEAR});
        app.insert_resource(Msaa{1});  // exact pixels: no edge blending to blur the comparison

        World& w = app.world;
        camera = w.spawn();
        w.insert(camera, Camera3d{});
        w.insert(camera, Transform::from_xyz(0.0f, 0.95f, 3.4f).looking_at(Vec3(0.0f, 0.95f, 0.0f), Vec3(0, 1, 0)));
        w.insert(camera, GlobalTransform{});
        Entity sun = w.spawn();
        w.insert(sun, DirectionalLight{Color::white(), 8000.0f, false});
        w.insert(sun, Transform{}.looking_at(Vec3(-0.3f, -1.0f, -1.0f), Vec3(0, 1, 0)));
        w.insert(sun, GlobalTransform{});

        soldier = w.spawn();
        w.insert(soldier, SceneRoot{w.resource<AssetServer>().load<Scene>("soldier.glb")});
        w.insert(soldier, Transform{});
        w.insert(soldier, GlobalTransform{});
        w.insert(soldier, Visibility::Inherited);
        w.insert(soldier, InheritedVisibility{});
    }

    // Frames until the soldier's nodes exist, then two more so everything is uploaded and drawn.
    bool wait_for_soldier() {
        w().resource<AssetServer>().wait_idle();
        for (int i = 0; i < 10 && !w().has<SceneInstance>(soldier); ++i) app.update();
        app.update();
        app.update();
        return w().has<SceneInstance>(soldier);
    }
    World& w() { return app.world; }

    std::map<std::string, Entity> nodes() {
        std::map<std::string, Entity> out;
        std::vector<Entity> open{soldier};
        while (!open.empty()) {
            Entity e = open.back();
            open.pop_back();
            if (const Name* n = w().get<Name>(e)) out[n->value] = e;
            if (const Children* c = w().get<Children>(e)) open.insert(open.end(), c->list.begin(), c->list.end());
        }
        return out;
    }

    // Where a world point lands in the picture, top row 0.
    Vec2 project(Vec3 p) {
        const Camera3d& cam = *w().get<Camera3d>(camera);
        Mat4 view = glm::inverse(w().get<GlobalTransform>(camera)->matrix);
        Vec4 clip = glm::perspective(cam.fov_y, float(WIDTH) / float(HEIGHT), cam.near, cam.far) * view * Vec4(p, 1.0f);
        Vec3 ndc = Vec3(clip) / clip.w;
        return Vec2((ndc.x + 1.0f) * 0.5f * float(WIDTH), (1.0f - ndc.y) * 0.5f * float(HEIGHT));
    }
    Vec3 world_of(Entity e) { return w().get<GlobalTransform>(e)->translation(); }
};

void save_png(const FrameCapture& f, const std::string& name) {
    std::string path = std::string(KESTAL_TEST_OUT_DIR) + "/" + name;
    stbi_write_png(path.c_str(), int(f.width), int(f.height), 4, f.pixels.data(), int(f.width) * 4);
    std::printf("wrote %s\n", path.c_str());
}

// How many pixels of the square around `centre` satisfy `pick(byte offset of the pixel)`.
template <class F>
int count_in_square(const FrameCapture& f, Vec2 centre, int half, F pick) {
    int n = 0;
    for (int y = int(centre.y) - half; y <= int(centre.y) + half; ++y)
        for (int x = int(centre.x) - half; x <= int(centre.x) + half; ++x)
            if (x >= 0 && y >= 0 && x < int(f.width) && y < int(f.height) &&
                pick((size_t(y) * f.width + size_t(x)) * 4))
                ++n;
    return n;
}

int max_channel_difference(const uint8_t* a, const uint8_t* b) {
    int d = 0;
    for (int k = 0; k < 3; ++k) d = std::max(d, std::abs(int(a[k]) - int(b[k])));
    return d;
}

int changed_pixels(const FrameCapture& a, const FrameCapture& b, Vec2 centre, int half) {
    return count_in_square(a, centre, half, [&](size_t i) {
        return max_channel_difference(&a.pixels[i], &b.pixels[i]) > 8;
    });
}

// Pixels that are not the clear colour: the body is really there.
int body_pixels(const FrameCapture& f, Vec2 centre, int half) {
    const uint8_t clear[3] = {uint8_t(std::lround(CLEAR.r * 255)), uint8_t(std::lround(CLEAR.g * 255)),
                              uint8_t(std::lround(CLEAR.b * 255))};
    return count_in_square(f, centre, half, [&](size_t i) { return max_channel_difference(&f.pixels[i], clear) > 12; });
}

}  // namespace

TEST(Skinning, SoldierBendsWhereItsBonesTurnAndNowhereElse) {
    if (!std::filesystem::exists(std::string(KESTAL_ASSET_DIR) + "/soldier.glb"))
        GTEST_SKIP() << KESTAL_ASSET_DIR "/soldier.glb has not been generated (build the game_assets target)";
    Viewer v;
    ASSERT_TRUE(v.wait_for_soldier());
    auto bones = v.nodes();
    for (const char* b : {"UpLeg.L", "Leg.L", "Arm.R", "ForeArm.R", "Head", "ForeArm.L", "Leg.R"})
        ASSERT_TRUE(bones.count(b)) << b;

    FrameCapture rest = capture_frame(v.w());
    ASSERT_EQ(rest.width, WIDTH);
    ASSERT_EQ(rest.height, HEIGHT);
    save_png(rest, "skinning_rest.png");

    // Where the moving limbs are before and after, and parts that must not move.
    Vec2 knee_before = v.project(v.world_of(bones["Leg.L"]));
    Vec2 elbow_before = v.project(v.world_of(bones["ForeArm.R"]));
    Vec2 head = v.project(v.world_of(bones["Head"]));
    Vec2 left_elbow = v.project(v.world_of(bones["ForeArm.L"]));
    Vec2 right_knee = v.project(v.world_of(bones["Leg.R"]));

    Transform* upleg = v.w().get<Transform>(bones["UpLeg.L"]);
    Transform* arm = v.w().get<Transform>(bones["Arm.R"]);
    upleg->rotation = upleg->rotation * quat_x(0.5f);
    arm->rotation = arm->rotation * quat_z(-1.0f);
    v.app.update();
    v.app.update();
    FrameCapture posed = capture_frame(v.w());
    save_png(posed, "skinning_posed.png");

    Vec2 knee_after = v.project(v.world_of(bones["Leg.L"]));
    Vec2 elbow_after = v.project(v.world_of(bones["ForeArm.R"]));
    EXPECT_GT(glm::length(knee_after - knee_before), 5.0f);
    EXPECT_GT(glm::length(elbow_after - elbow_before), 5.0f);

    const int half = 6;
    // The body is drawn where its bones are at rest.
    for (Vec2 p : {knee_before, elbow_before, head, left_elbow, right_knee}) EXPECT_GT(body_pixels(rest, p, half), 20);
    // The turned limbs leave their old places and reach new ones.
    EXPECT_GT(changed_pixels(rest, posed, knee_before, half), 20);
    EXPECT_GT(changed_pixels(rest, posed, elbow_before, half), 20);
    EXPECT_GT(changed_pixels(rest, posed, elbow_after, half), 20);
    EXPECT_GT(body_pixels(posed, elbow_after, half), 20);
    // Far from them nothing moves.
    EXPECT_EQ(changed_pixels(rest, posed, head, half), 0);
    EXPECT_EQ(changed_pixels(rest, posed, left_elbow, half), 0);
    EXPECT_EQ(changed_pixels(rest, posed, right_knee, half), 0);
}
