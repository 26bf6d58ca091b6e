// Renderer benchmark: a synthetic scene shaped like the game's level (41 static meshes: two wall
// meshes of about 20,000 and 3,000 vertices, floor and ground quads, 17 boxes, 12 cylinders and
// eight 20,480-triangle spheres; one directional light, ambient light, nearest-sampled 64 × 64
// textures) drawn at 1280 × 720 in the real window loop. Prints the median ms/frame over 300
// frames of a clear-only frame, of a view that sees everything and of one that sees a quarter.
// Run: xvfb-run -a -s "-screen 0 1920x1080x24" ./render_bench
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <vector>

#include "engine/app/app.hpp"
#include "engine/asset/asset.hpp"
#include "engine/core/core.hpp"
#include "engine/render/render.hpp"
#include "engine/transform/transform.hpp"
#include "engine/window/window.hpp"

using namespace engine;

namespace {

constexpr int WARMUP_FRAMES = 30;
constexpr int MEASURED_FRAMES = 300;

struct Phase {
    const char* name;
    Vec3 eye, target;
};
// The level spans 0..100 in x and z. Seen from 24.4 up with a 75° vertical field of view the
// frame covers 66.7 × 37.5 units: a quarter of the level's area.
constexpr std::array<Phase, 3> PHASES = {{
    {"clear only", {50, 72, 50.01f}, {50, 0, 50}},
    {"all in view", {50, 72, 50.01f}, {50, 0, 50}},
    {"quarter in view", {25, 24.4f, 25.01f}, {25, 0, 25}},
}};

Mesh quads_mesh(uint32_t count, uint32_t stride, float height) {
    Mesh m;
    for (uint32_t i = 0; i < count; ++i) {
        float x = float((i * stride) % 100), z = float((i * stride) / 100 % 100);
        auto n = uint32_t(m.positions.size());
        for (Vec3 p : {Vec3(x, height, z), Vec3(x, height, z + 1), Vec3(x + 1, height, z + 1), Vec3(x + 1, height, z)})
            m.positions.push_back(p);
        m.normals.insert(m.normals.end(), 4, Vec3(0, 1, 0));
        for (Vec2 uv : {Vec2(0, 0), Vec2(1, 0), Vec2(1, 1), Vec2(0, 1)}) m.uvs.push_back(uv);
        for (uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) m.indices.push_back(n + k);
    }
    return m;
}

Mesh ground_mesh(float lo, float hi, float y) {
    Mesh m;
    float s = hi - lo;
    m.positions = {{lo, y, lo}, {lo, y, hi}, {hi, y, hi}, {hi, y, lo}};
    m.normals.assign(4, Vec3(0, 1, 0));
    m.uvs = {{0, 0}, {s, 0}, {s, s}, {0, s}};
    m.indices = {0, 1, 2, 0, 2, 3};
    return m;
}

Image checker_texture(uint8_t r, uint8_t g, uint8_t b) {
    Image img;
    img.width = img.height = 64;
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            uint8_t k = ((x / 8 + y / 8) % 2) ? 255 : 200;
            for (uint8_t c : {uint8_t(r * k / 255), uint8_t(g * k / 255), uint8_t(b * k / 255), uint8_t(255)})
                img.pixels.push_back(c);
        }
    img.sampler = Sampler::nearest_repeat();
    return img;
}

void spawn_drawn(World& w, Handle<Mesh> mesh, Handle<StandardMaterial> mat, Transform t) {
    Entity e = w.spawn();
    w.insert(e, Mesh3d{mesh});
    w.insert(e, MeshMaterial3d{mat});
    w.insert(e, t);
    w.insert(e, GlobalTransform{t.matrix()});
    w.insert(e, InheritedVisibility{});
}

// Props spread evenly over the level so that a quarter of the area holds about a quarter.
Vec3 prop_position(uint32_t i, uint32_t count, uint32_t salt) {
    uint32_t cols = 4, rows = (count + cols - 1) / cols;
    float x = (float(i % cols) + 0.5f) * 100.0f / float(cols) + float((i * 7 + salt) % 5) - 2.0f;
    float z = (float(i / cols) + 0.5f) * 100.0f / float(rows) + float((i * 3 + salt) % 5) - 2.0f;
    return {x, 0.0f, z};
}

void spawn_scene(World& w) {
    auto& meshes = w.resource<Assets<Mesh>>();
    auto& materials = w.resource<Assets<StandardMaterial>>();
    auto& images = w.resource<Assets<Image>>();
    auto textured = [&](Image img, Color tint) {
        StandardMaterial m;
        m.base_color = tint;
        m.base_color_texture = images.add(std::move(img));
        return materials.add(m);
    };
    Handle<StandardMaterial> tile = textured(checker_texture(200, 170, 110), Color::white());
    Handle<StandardMaterial> brick = textured(checker_texture(100, 80, 60), Color::white());
    Handle<Image> sand_image = images.add(checker_texture(215, 195, 145));
    StandardMaterial sand_m;
    sand_m.base_color_texture = sand_image;
    Handle<StandardMaterial> ground = materials.add(sand_m);
    sand_m.base_color = Color::srgb(0.88f, 0.86f, 0.82f);
    Handle<StandardMaterial> floor = materials.add(sand_m);
    Handle<StandardMaterial> plank = textured(checker_texture(140, 110, 65), Color::white());
    StandardMaterial plain;
    plain.base_color = Color::srgb(0.45f, 0.18f, 0.10f);
    Handle<StandardMaterial> barrel = materials.add(plain);
    plain.base_color = Color::srgb(0.62f, 0.50f, 0.36f);
    Handle<StandardMaterial> mound = materials.add(plain);

    spawn_drawn(w, meshes.add(quads_mesh(5000, 2, 3.0f)), tile, {});   // 20,000 vertices
    spawn_drawn(w, meshes.add(quads_mesh(750, 13, 3.0f)), brick, {});   // 3,000 vertices
    spawn_drawn(w, meshes.add(ground_mesh(0, 100, 0)), floor, {});
    spawn_drawn(w, meshes.add(ground_mesh(-250, 350, -0.05f)), ground, {});
    Handle<Mesh> box = meshes.add(make_box(Vec3(0.425f)));
    for (uint32_t i = 0; i < 17; ++i)
        spawn_drawn(w, box, plank, Transform::from_translation(prop_position(i, 17, 1) + Vec3(0, 0.425f, 0)));
    Handle<Mesh> cylinder = meshes.add(make_cylinder(0.32f, 0.45f, 32, 1));
    for (uint32_t i = 0; i < 12; ++i)
        spawn_drawn(w, cylinder, barrel, Transform::from_translation(prop_position(i, 12, 2) + Vec3(0, 0.45f, 0)));
    Handle<Mesh> sphere = meshes.add(make_icosphere(0.7f, 5));
    for (uint32_t i = 0; i < 8; ++i)
        spawn_drawn(w, sphere, mound,
                    Transform::from_translation(prop_position(i, 8, 3) + Vec3(0, 0.2f, 0)).with_scale(Vec3(1, 0.55f, 1)));

    Entity sun = w.spawn();
    w.insert(sun, DirectionalLight{Color::srgb(1.0f, 0.92f, 0.78f), 6000.0f, false});
    w.insert(sun, Transform{}.with_rotation(quat_x(-0.9f) * quat_y(0.6f)));
    w.insert(sun, GlobalTransform{});
}

struct Bench {
    size_t phase = 0;
    int frame = 0;
    bool started = false;
    std::chrono::steady_clock::time_point last;
    std::array<std::vector<double>, PHASES.size()> samples;
    std::array<RenderStats, PHASES.size()> stats;
    Entity camera;
};

double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

void place_camera(World& w, Entity camera, const Phase& p) {
    w.insert(camera, Transform::from_translation(p.eye).looking_at(p.target, Vec3(0, 1, 0)));
}

// One step per frame: the time since the previous step is the whole frame (update and present).
void bench_step(World& w) {
    Bench& b = w.resource<Bench>();
    auto now = std::chrono::steady_clock::now();
    if (b.started && b.frame >= WARMUP_FRAMES)
        b.samples[b.phase].push_back(std::chrono::duration<double, std::milli>(now - b.last).count());
    b.started = true;
    b.last = now;
    b.stats[b.phase] = w.resource<RenderStats>();
    if (++b.frame < WARMUP_FRAMES + MEASURED_FRAMES) return;

    b.frame = 0;
    b.started = false;  // the frame that changes the scene is not measured
    if (++b.phase == PHASES.size()) {
        const double clear = median(b.samples[0]);
        std::printf("render_bench: 1280 x 720, MSAA %u, median of %d frames per view\n",
                    w.resource<Msaa>().samples, MEASURED_FRAMES);
        for (size_t i = 0; i < PHASES.size(); ++i) {
            const double ms = median(b.samples[i]);
            std::printf("  %-16s %7.2f ms/frame  %5.2f x clear-only  meshes drawn %2u, culled %2u, triangles %llu\n",
                        PHASES[i].name, ms, ms / clear, b.stats[i].meshes_drawn, b.stats[i].meshes_culled,
                        (unsigned long long)b.stats[i].triangles);
        }
        w.resource<Events<AppExit>>().send(AppExit{});
        return;
    }
    if (b.phase == 1) spawn_scene(w);
    place_camera(w, b.camera, PHASES[b.phase]);
}

}  // namespace

int main() {
    App app;
    app.insert_resource(WindowConfig{"render bench", 1280, 720, true});
    app.add_plugin(core_plugin);
    app.add_plugin(transform_plugin);
    app.add_plugin(asset_plugin);
    app.add_plugin(window_plugin);
    app.add_plugin(render_plugin);
    app.insert_resource(ClearColor{Color::srgb(0.86f, 0.84f, 0.72f)});
    app.insert_resource(AmbientLight{Color::srgb(0.85f, 0.80f, 0.68f), 150.0f});

    Camera3d cam;
    cam.fov_y = 1.3089969f;
    Entity camera = app.world.spawn();
    app.world.insert(camera, cam);
    app.world.insert(camera, GlobalTransform{});
    place_camera(app.world, camera, PHASES[0]);
    Bench bench;
    bench.camera = camera;
    app.insert_resource(std::move(bench));
    app.add_systems(Stage::Update, system(bench_step, "bench_step"));
    app.run();
    return 0;
}
