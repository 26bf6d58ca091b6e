// The renderer in a real window: small scenes built in code, drawn, read back and compared with
// a CPU reference of the lighting model.
#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>

#include "engine/asset/asset.hpp"
#include "engine/core/core.hpp"
#include "engine/render/render.hpp"
#include "engine/transform/transform.hpp"
#include "engine/window/window.hpp"
#include "engine/app/app.hpp"

using namespace engine;

namespace {

// Each test fills a fresh app through the fixture's helpers, runs one whole update per draw, and
// judges single pixels of the frame read back. The helpers only write components and assets into
// the world, so a change shows in a pixel only after the next draw. Expected lit colours go
// through the lighting model, the exposure and the byte encoding, in that order. Tests that ask
// for a world point's pixel depend on the camera having been placed first, since the projection is
// repeated here from its stored position and target.
constexpr uint32_t W = 1280, H = 720;
constexpr float FOV = 0.7853982f;
// About 1 / (1.2 × 831.7) = 0.0010, so illuminances in the hundreds land inside the displayable
// range.
const float EXPOSURE = 1.0f / (1.2f * std::exp2(9.7f));
// Allowed difference per channel, in steps of 255. Checks for pure black or full colours pass 0
// instead.
constexpr int TOLERANCE = 2;

struct Rgb {
    int r, g, b;
};

// Clamps before encoding, so an overbright 1.7 becomes 255 instead of running past a byte, then
// rounds to the nearest step.
int to_byte(float linear) {
    return int(std::lround(linear_to_srgb(std::clamp(linear, 0.0f, 1.0f)) * 255.0f));
}
Rgb to_bytes(Vec3 linear) { return {to_byte(linear.x), to_byte(linear.y), to_byte(linear.z)}; }

// The documented model for a dielectric of roughness 0.5, reflectance 0.5.
Vec3 shade(Vec3 base_linear, Vec3 n, Vec3 v, Vec3 l, Vec3 e) {
    const float pi = std::numbers::pi_v<float>;
    // Roughness is squared to get alpha and alpha is squared again: 0.5^4 = 0.0625.
    float a2 = std::pow(0.5f, 4.0f);
    // 0.16 × reflectance² = 0.04, the mirror reflection at normal incidence.
    float f0 = 0.16f * 0.25f;
    // The floor on nov keeps the visibility term's denominator above zero at grazing views. nol
    // needs none, because a surface turned away from the light returns black first.
    float nol = std::max(glm::dot(n, l), 0.0f), nov = std::max(glm::dot(n, v), 1e-4f);
    if (nol <= 0.0f) return Vec3(0.0f);
    Vec3 h = glm::normalize(l + v);
    float noh = glm::dot(n, h), loh = glm::dot(l, h);
    float f = noh * noh * (a2 - 1.0f) + 1.0f;
    float d = a2 / (pi * f * f);
    // The height-correlated Smith term already contains the division by 4 × nol × nov, so the
    // specular product below must not divide by it again.
    float vis = 0.5f / (nol * std::sqrt(nov * nov * (1 - a2) + a2) + nov * std::sqrt(nol * nol * (1 - a2) + a2));
    float fresnel = f0 + (1.0f - f0) * std::pow(1.0f - loh, 5.0f);
    // Base colour scales only the diffuse part. With n, v and l all equal, d = 16/π = 5.093, vis =
    // 0.25 and fresnel = 0.04, giving a specular part of 0.051 beside a white diffuse part of
    // 0.318.
    return (base_linear / pi + Vec3(d * vis * fresnel)) * e * nol;
}

// A w × h quad in the XY plane facing +Z, texture coordinates 0..s (v down the image).
Mesh make_quad(float w, float h, float s = 1.0f) {
    Mesh m;
    m.positions = {{-w / 2, -h / 2, 0}, {w / 2, -h / 2, 0}, {w / 2, h / 2, 0}, {-w / 2, h / 2, 0}};
    m.normals.assign(4, Vec3(0, 0, 1));
    m.uvs = {{0, s}, {s, s}, {s, 0}, {0, 0}};
    // Both triangles run counter-clockwise seen from +Z, which makes that side the front. The
    // culling test relies on this when it turns the quad round.
    m.indices = {0, 1, 2, 0, 2, 3};
    return m;
}

// Holds the app, the last captured frame and the camera placement. GoogleTest makes a new fixture
// for each test, so no entity or setting carries over.
class RenderTest : public ::testing::Test {
protected:
    App app;

    // The window settings go in before the plugins. Black clear colour and zero ambient light make
    // black mean "nothing drawn or no light", which many checks compare against exactly.
    void SetUp() override {
        app.insert_resource(WindowConfig{"render test", W, H, true});
        app.add_plugin(core_plugin);
        app.add_plugin(transform_plugin);
        app.add_plugin(asset_plugin);
        app.add_plugin(window_plugin);
        app.add_plugin(render_plugin);
        app.insert_resource(ClearColor{Color::black()});
        app.insert_resource(AmbientLight{Color::white(), 0.0f});
    }

    Handle<Mesh> add(Mesh m) { return app.world.resource<Assets<Mesh>>().add(std::move(m)); }
    Handle<StandardMaterial> add(StandardMaterial m) {
        return app.world.resource<Assets<StandardMaterial>>().add(m);
    }
    // Makes a material whose pixel does not depend on lights, so tests of geometry and visibility
    // can expect exact colours.
    Handle<StandardMaterial> unlit(Color c) {
        StandardMaterial m;
        m.base_color = c;
        m.unlit = true;
        return add(m);
    }
    // Places the test's one camera.
    void camera_at(Vec3 pos, Vec3 target = Vec3(0.0f)) {
        // The first call spawns the camera and later calls only replace its Transform, so a test
        // can move the view without ending up with two cameras.
        if (camera_.is_null()) {
            camera_ = app.world.spawn();
            app.world.insert(camera_, Camera3d{});
            app.world.insert(camera_, GlobalTransform{});
        }
        app.world.insert(camera_, Transform::from_translation(pos).looking_at(target, Vec3(0, 1, 0)));
        // Kept for screen_of, which rebuilds the view from them. Moving the camera entity directly
        // would leave these stale.
        camera_pos_ = pos;
        camera_target_ = target;
    }
    // Leaves out Visibility, so a test that needs a particular value inserts it on the returned
    // entity.
    Entity spawn_mesh(Handle<Mesh> mesh, Handle<StandardMaterial> mat, Transform t = {}) {
        Entity e = app.world.spawn();
        app.world.insert(e, Mesh3d{mesh});
        app.world.insert(e, MeshMaterial3d{mat});
        app.world.insert(e, t);
        app.world.insert(e, GlobalTransform{});
        app.world.insert(e, InheritedVisibility{});
        return e;
    }
    // Only the rotation is given: a directional light shines along its local -Z and its place does
    // not matter.
    Entity spawn_light(DirectionalLight light, Quat rotation) {
        Entity e = app.world.spawn();
        app.world.insert(e, light);
        app.world.insert(e, Transform{}.with_rotation(rotation));
        app.world.insert(e, GlobalTransform{});
        return e;
    }
    // Returns a reference to the stored frame, which the next draw overwrites; copy it to compare
    // two frames. The size checks matter because pixel() takes W as the row length.
    const FrameCapture& draw() {
        app.update();
        frame_ = capture_frame(app.world);
        EXPECT_EQ(frame_.width, W);
        EXPECT_EQ(frame_.height, H);
        return frame_;
    }
    Rgb pixel(int x, int y) const {
        // Four bytes per pixel, rows from the top: pixel (2, 2) starts at byte (2 × 1280 + 2) × 4
        // = 10248. Coordinates are not checked here, so they must lie inside the frame.
        const uint8_t* p = &frame_.pixels[(size_t(y) * W + size_t(x)) * 4];
        return {p[0], p[1], p[2]};
    }
    // The pixel that shows world point p, with the camera used in this test.
    Rgb pixel_at(Vec3 p) const {
        Vec2 s = screen_of(p);
        // A point outside the view reads the nearest border pixel instead of indexing out of the
        // frame.
        return pixel(std::clamp(int(s.x), 0, int(W) - 1), std::clamp(int(s.y), 0, int(H) - 1));
    }
    // Where world point p lands in the frame, in pixels from the top-left corner.
    Vec2 screen_of(Vec3 p) const {
        Mat4 view = glm::lookAt(camera_pos_, camera_target_, Vec3(0, 1, 0));
        // Field of view, aspect and clip distances must agree with those of the default Camera3d
        // used for drawing, or the lookup lands on the wrong pixel.
        Vec4 clip = glm::perspective(FOV, float(W) / float(H), 0.1f, 1000.0f) * view * Vec4(p, 1.0f);
        Vec3 ndc = Vec3(clip) / clip.w;
        // y is flipped because clip space points up and rows count down: ndc (0, 0) gives pixel
        // (640, 360). The point must be in front of the camera, where w is positive.
        return {std::floor((ndc.x * 0.5f + 0.5f) * float(W)), std::floor((0.5f - ndc.y * 0.5f) * float(H))};
    }
    Rgb centre() const { return pixel(W / 2, H / 2); }

    FrameCapture frame_;
    Entity camera_;
    Vec3 camera_pos_{0.0f}, camera_target_{0.0f};
};

::testing::AssertionResult near(Rgb got, Rgb want, int tolerance = TOLERANCE) {
    // Channels are judged separately, so a large error in one cannot hide behind two good ones.
    if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
        std::abs(got.b - want.b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << got.r << ", " << got.g << ", " << got.b << "), want ("
                                         << want.r << ", " << want.g << ", " << want.b << ")";
}

TEST_F(RenderTest, UnlitMaterialShowsExactlyItsBaseColour) {
    camera_at({0, 0, 3});
    Handle<Mesh> quad = add(make_quad(4, 4));
    Entity e = spawn_mesh(quad, unlit(Color::white()));
    const Color colours[] = {Color::srgb(0.2f, 0.6f, 0.9f), Color::srgb(0.88f, 0.86f, 0.82f),
                             Color::srgb(0.02f, 0.5f, 1.0f), Color::srgb(0.75f, 0.10f, 0.10f)};
    // Both fragment programs: the fast one compiles unlit in, the plain one reads it per draw.
    for (bool fast : {true, false}) {
        app.world.resource<RenderSpeedups>().fast_shading = fast;
        for (Color c : colours) {
            app.world.get<MeshMaterial3d>(e)->material = unlit(c);
            draw();
            // The colour's components are already sRGB encoded, so they scale straight to bytes;
            // neither light nor exposure takes part.
            Rgb want{int(std::lround(c.r * 255)), int(std::lround(c.g * 255)), int(std::lround(c.b * 255))};
            EXPECT_TRUE(near(centre(), want))
                << (fast ? "fast" : "plain") << " program, base colour " << c.r << ", " << c.g << ", " << c.b;
        }
    }
    // The clear colour shows where nothing is drawn.
    app.insert_resource(ClearColor{Color::srgb(0.86f, 0.84f, 0.72f)});
    draw();
    // At distance 3 the view reaches about 2.21 units to each side and the quad only 2, so this
    // corner is bare. 0.86 × 255 = 219.3 gives the 219.
    EXPECT_TRUE(near(pixel(2, 2), {219, 214, 184}));
}

TEST_F(RenderTest, DirectionalAndAmbientLightFollowTheModel) {
    camera_at({0, 0, 4});
    Handle<Mesh> quad = add(make_quad(6, 6));
    StandardMaterial white;
    Handle<StandardMaterial> white_h = add(white);
    StandardMaterial grey;
    grey.base_color = Color::srgb(0.5f, 0.5f, 0.5f);
    Handle<StandardMaterial> grey_h = add(grey);
    Entity plane = spawn_mesh(quad, white_h);

    // A light that shines onto the plane at 30 degrees from its normal; its local -Z is turned
    // about +Y, so the direction toward it is (sin 30°, 0, cos 30°).
    const float angle = 0.5235988f;
    Entity sun = spawn_light(DirectionalLight{Color::white(), 300.0f, false}, quat_y(angle));
    // The view direction equals the normal only where the camera's axis meets the plane, so this
    // reference holds for the centre pixel alone.
    const Vec3 n(0, 0, 1), v(0, 0, 1), l(std::sin(angle), 0, std::cos(angle));
    draw();
    EXPECT_TRUE(near(centre(), to_bytes(shade(Vec3(1.0f), n, v, l, Vec3(300.0f)) * EXPOSURE)));

    // Points into the world's storage and is last read before the light is despawned below.
    DirectionalLight& light = *app.world.get<DirectionalLight>(sun);
    light.color = Color::srgb(1.0f, 0.92f, 0.78f);
    light.illuminance = 500.0f;
    app.world.get<MeshMaterial3d>(plane)->material = grey_h;
    draw();
    EXPECT_TRUE(near(centre(), to_bytes(shade(Color::srgb(0.5f, 0.5f, 0.5f).to_linear(), n, v, l,
                                              light.color.to_linear() * 500.0f) *
                                        EXPOSURE)));

    // Ambient only: colour × brightness × exposure on the diffuse colour.
    app.world.despawn(sun);
    app.insert_resource(AmbientLight{Color::srgb(0.85f, 0.80f, 0.68f), 150.0f});
    for (auto [mat, base] : {std::pair{white_h, Vec3(1.0f)}, std::pair{grey_h, Color::srgb(0.5f, 0.5f, 0.5f).to_linear()}}) {
        app.world.get<MeshMaterial3d>(plane)->material = mat;
        draw();
        // There is no division by π here, unlike the diffuse term in shade. The red channel on
        // white is about 0.692 × 150 × 0.0010 = 0.104 linear.
        EXPECT_TRUE(near(centre(), to_bytes(base * Color::srgb(0.85f, 0.80f, 0.68f).to_linear() * 150.0f * EXPOSURE)));
    }
}

TEST_F(RenderTest, PointLightFallsWithDistanceAndStopsAtItsRange) {
    camera_at({0, 0, 6});
    spawn_mesh(add(make_quad(8, 8)), add(StandardMaterial{}));
    Entity lamp = app.world.spawn();
    const float lumens = 4000.0f, range = 3.5f;
    app.world.insert(lamp, PointLight{Color::white(), lumens, range});
    app.world.insert(lamp, Transform{});
    app.world.insert(lamp, GlobalTransform{});

    // Above any byte value, so the first distance passes the "darker than before" check.
    int previous = 256;
    for (float d : {0.5f, 1.0f, 2.0f, 3.0f}) {
        app.world.get<Transform>(lamp)->translation = Vec3(0, 0, d);
        draw();
        float x = (d * d) / (range * range);
        // Clamped before it is squared: at distance 4 the bracket is 1 - 1.306² = -0.71, and
        // squaring that would light the surface again beyond the range.
        float window = std::clamp(1.0f - x * x, 0.0f, 1.0f);
        // Lumens over 4π give the intensity, about 318. At distance 1 the window squared is 0.987
        // and e is about 314; at 3 it is 0.212 and e about 7.5.
        float e = lumens / (4.0f * std::numbers::pi_v<float>) * window * window / (d * d);
        Rgb want = to_bytes(shade(Vec3(1.0f), {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, Vec3(e)) * EXPOSURE);
        EXPECT_TRUE(near(centre(), want)) << "at distance " << d;
        // Strict falling works because even the nearest lamp, at about 0.47 linear, stays below
        // the clamp at 1.
        EXPECT_LT(centre().r, previous) << "at distance " << d;
        previous = centre().r;
    }
    // The window reaches zero exactly at 3.5, so the range itself already counts as dark.
    for (float d : {3.5f, 4.0f}) {
        app.world.get<Transform>(lamp)->translation = Vec3(0, 0, d);
        draw();
        EXPECT_TRUE(near(centre(), {0, 0, 0}, 0)) << "at distance " << d;
    }
}

TEST_F(RenderTest, NearestRepeatTextureShowsOnlyItsOwnTexels) {
    // 2 × 2 texels; texel (0, 0) is red, so u = 0.25 and u = 1.25 both land on the red column.
    const std::array<Rgb, 4> texels = {Rgb{255, 0, 0}, Rgb{0, 255, 0}, Rgb{0, 0, 255}, Rgb{255, 255, 0}};
    Image img;
    img.width = img.height = 2;
    for (Rgb t : texels)
        for (int c : {t.r, t.g, t.b, 255}) img.pixels.push_back(uint8_t(c));
    img.sampler = Sampler::nearest_repeat();
    StandardMaterial m;
    m.unlit = true;
    m.base_color_texture = app.world.resource<Assets<Image>>().add(img);
    Handle<StandardMaterial> mat = add(m);

    // Square on: the quad spans x = -4..4 with u = 0..8, one repeat per unit; v = 0 at the top.
    camera_at({0, 0, 6});
    Entity quad = spawn_mesh(add(make_quad(8, 8, 8)), mat);
    draw();
    auto world_at = [](float u, float v) { return Vec3(u - 4.0f, 4.0f - v, 0.0f); };
    EXPECT_TRUE(near(pixel_at(world_at(0.25f, 2.25f)), texels[0]));
    EXPECT_TRUE(near(pixel_at(world_at(1.25f, 2.25f)), texels[0]));
    EXPECT_TRUE(near(pixel_at(world_at(0.75f, 2.25f)), texels[1]));
    // u = 5.25 falls in the left column and v = 3.75 in the lower row, which is texel 2. Sampling
    // at texel centres keeps pixel rounding away from texel edges.
    EXPECT_TRUE(near(pixel_at(world_at(5.25f, 3.75f)), texels[2]));
    EXPECT_TRUE(near(pixel_at(world_at(7.75f, 0.75f)), texels[3]));

    // A long floor seen at a grazing angle: far texels shrink below a pixel and still never blend.
    app.world.despawn(quad);
    Mesh floor = make_quad(400, 400, 400);
    // Tips the quad back about X: its top edge goes to z = -200 and its front side turns up, with
    // the winding unchanged.
    for (Vec3& p : floor.positions) p = Vec3(p.x, 0.0f, -p.y);
    floor.normals.assign(4, Vec3(0, 1, 0));
    spawn_mesh(add(std::move(floor)), mat);
    camera_at({0, 1.5f, 150}, {0, 0, 0});
    draw();
    // The far edge is a geometric edge, where multisampling rightly mixes in the sky.
    const int horizon = int(screen_of({0, 0, -200}).y);
    int checked = 0;
    for (int y = 0; y < int(H); y += 3)
        for (int x = int(W) / 4; x < int(W) * 3 / 4; x += 3) {
            if (std::abs(y - horizon) <= 2) continue;
            Rgb p = pixel(x, y);
            // None of the four texels is black, so skipping black cannot hide one of them.
            if (p.r == 0 && p.g == 0 && p.b == 0) continue;  // sky
            bool own = false;
            for (Rgb t : texels) own = own || near(p, t);
            ASSERT_TRUE(own) << "pixel " << x << ", " << y << " is (" << p.r << ", " << p.g << ", " << p.b << ")";
            ++checked;
        }
    // Guards against an empty pass: if the floor were not drawn, every sample would be skipped as
    // sky.
    EXPECT_GT(checked, 1000);
}

TEST_F(RenderTest, WhatCannotBeSeenIsNotDrawn) {
    camera_at({0, 0, 3});
    Handle<Mesh> quad = add(make_quad(2, 2));
    Handle<StandardMaterial> red = unlit(Color::srgb(1, 0, 0));
    struct Case {
        const char* name;
        Transform transform;
        Visibility visibility;
        bool drawn;
    };
    const Case cases[] = {
        {"facing the camera", Transform{}, Visibility::Inherited, true},
        {"seen from its back", Transform{}.with_rotation(quat_y(std::numbers::pi_v<float>)), Visibility::Inherited, false},
        {"hidden", Transform{}, Visibility::Hidden, false},
        {"scale 0", Transform{}.with_scale(Vec3(0.0f)), Visibility::Inherited, false},
    };
    for (const Case& c : cases) {
        Entity e = spawn_mesh(quad, red, c.transform);
        app.world.insert(e, c.visibility);
        draw();
        EXPECT_TRUE(near(centre(), c.drawn ? Rgb{255, 0, 0} : Rgb{0, 0, 0}, 0)) << c.name;
        // Removed before the next case, or the visible quad of the first would cover the cases
        // expected to be black.
        app.world.despawn(e);
    }

    // A child of a hidden parent is hidden too.
    Entity parent = app.world.spawn();
    app.world.insert(parent, Transform{});
    app.world.insert(parent, GlobalTransform{});
    app.world.insert(parent, Visibility::Hidden);
    // The child gets no Visibility of its own, so only its parent's can hide it.
    Entity child = spawn_mesh(quad, red);
    app.world.add_child(parent, child);
    draw();
    EXPECT_TRUE(near(centre(), {0, 0, 0}, 0));

    // Culling by bounds: a wide quad whose centre is far off screen still shows its near end,
    // also when it is turned and scaled.
    app.world.despawn_recursive(parent);
    // The centre sits at x = -9, well past the view's 2.21, but scaling makes the half-width 10,
    // so the right end reaches x of about 0.95. At x = 0 the tilted lower edge is near y = -0.10,
    // which just covers the centre pixel.
    Transform t = Transform::from_xyz(-9.0f, 0, 0).with_rotation(quat_z(0.1f)).with_scale(Vec3(10, 1, 1));
    spawn_mesh(quad, red, t);
    draw();
    EXPECT_TRUE(near(centre(), {255, 0, 0}, 0));
}

TEST_F(RenderTest, ChangedMeshIsUploadedAgain) {
    camera_at({0, 0, 3});
    Handle<Mesh> quad = add(make_quad(0.5f, 0.5f));
    spawn_mesh(quad, unlit(Color::white()));
    draw();
    EXPECT_TRUE(near(pixel_at({0.5f, 0, 0}), {0, 0, 0}, 0));
    // The handle stays the same and only the contents change. The half-width grows from 0.25 to 1,
    // so the point at x = 0.5 turns from background to quad.
    for (Vec3& p : app.world.resource<Assets<Mesh>>().get_mut(quad)->positions) p *= 4.0f;
    draw();
    EXPECT_TRUE(near(pixel_at({0.5f, 0, 0}), {255, 255, 255}, 0));
}

TEST_F(RenderTest, SkinnedMeshFollowsItsJoints) {
    camera_at({0, 0, 4});
    // A 1 × 1 quad: the left edge is bound to joint 0, the right edge to joint 1.
    Mesh m = make_quad(1, 1);
    // Follows make_quad's corner order: corners 0 and 3 are on the left, 1 and 2 on the right. The
    // unused slots point at joint 0 but carry weight 0.
    m.joints = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}};
    m.weights.assign(4, Vec4(1, 0, 0, 0));
    Entity e = spawn_mesh(add(std::move(m)), unlit(Color::white()));
    Entity joints[2];
    for (Entity& j : joints) {
        j = app.world.spawn();
        app.world.insert(j, Transform{});
        app.world.insert(j, GlobalTransform{});
    }
    // Joints and inverse bind matrices are matched by position in their lists, and the vertices'
    // joint numbers index the same lists.
    app.world.insert(e, SkinnedMesh{{joints[0], joints[1]}, {Mat4(1.0f), Mat4(1.0f)}});
    draw();
    EXPECT_TRUE(near(pixel_at({0.25f, 0, 0}), {255, 255, 255}, 0));
    EXPECT_TRUE(near(pixel_at({1.0f, 0, 0}), {0, 0, 0}, 0));

    // Moving joint 1 stretches the right edge; joint 0 keeps the left one in place.
    app.world.get<Transform>(joints[1])->translation = Vec3(1.0f, 0, 0);
    draw();
    EXPECT_TRUE(near(pixel_at({1.0f, 0, 0}), {255, 255, 255}, 0));
    EXPECT_TRUE(near(pixel_at({-0.25f, 0, 0}), {255, 255, 255}, 0));
    EXPECT_TRUE(near(pixel_at({-0.75f, 0, 0}), {0, 0, 0}, 0));

    // The inverse bind matrix undoes the joint's rest pose.
    app.world.get<Transform>(joints[0])->translation = Vec3(0, 5, 0);
    // The matrix lowers the vertices by 5 before the joint raises them by 5, so the left edge
    // stays where it was.
    app.world.get<SkinnedMesh>(e)->inverse_bind[0] = glm::translate(Mat4(1.0f), Vec3(0, -5, 0));
    draw();
    EXPECT_TRUE(near(pixel_at({-0.25f, 0, 0}), {255, 255, 255}, 0));
}

TEST_F(RenderTest, ScreenshotWritesTheFrameAndOverlaysLandInIt) {
    const std::string dir = KESTAL_TEST_OUT_DIR;
    const std::string good = dir + "/render_shot.png";
    const std::string bad_ext = dir + "/render_shot.xyz";
    const std::string bad_dir = dir + "/no-such-folder/render_shot.png";
    // Leftovers from an earlier run would make the existence checks below meaningless.
    for (const auto& p : {good, bad_ext}) std::filesystem::remove(p);

    camera_at({0, 0, 3});
    spawn_mesh(add(make_quad(2, 2)), unlit(Color::srgb(0.2f, 0.6f, 0.9f)));
    // An overlay that paints a square in the top-left corner, after the MSAA resolve.
    app.world.resource<RenderOverlays>().draws.push_back([](World&, uint32_t, uint32_t height) {
        glEnable(GL_SCISSOR_TEST);
        // GL counts rows from the bottom: with height 720 the box starts at 660 and covers rows 10
        // to 59 from the top, which includes the pixel (30, 30) read later.
        glScissor(10, GLint(height) - 60, 50, 50);
        glClearColor(1.0f, 0.5f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        // Scissor state is global to the context and would clip later clears and draws if left on.
        glDisable(GL_SCISSOR_TEST);
    });

    // Capturing starts before the requests and ends after finish(), so messages from the
    // background writes are included.
    testing::internal::CaptureStderr();
    app.add_systems(Stage::Update, system([&](Commands commands, Local<int> frame) {
        // The Local counter lasts between updates, so the three requests are made once, in the
        // second frame.
        if (++*frame == 2)
            for (const auto& p : {good, bad_ext, bad_dir}) commands.spawn(Screenshot{p});
    }, "request_screenshots"));
    draw();
    draw();
    // An own copy of the frame, since the next draw replaces the fixture's. The scene does not
    // change, so it can stand for the requested one.
    FrameCapture frame = capture_frame(app.world);
    // 0.5 × 255 is 127.5, which may round either way; hence the tolerance of 1.
    EXPECT_TRUE(near(pixel(30, 30), {255, 128, 0}, 1));
    EXPECT_EQ(app.world.storage<Screenshot>()->size(), 0u);  // the requests are despawned at once
    draw();
    app.finish();  // the exit hook waits for the writes
    std::string err = testing::internal::GetCapturedStderr();

    int w = 0, h = 0, channels = 0;
    // Asking for 4 channels gives the same RGBA layout as the captured frame, so the bytes can be
    // compared directly.
    uint8_t* png = stbi_load(good.c_str(), &w, &h, &channels, 4);
    ASSERT_NE(png, nullptr) << err;
    EXPECT_EQ(w, int(W));
    EXPECT_EQ(h, int(H));
    EXPECT_TRUE(std::equal(frame.pixels.begin(), frame.pixels.end(), png));
    stbi_image_free(png);

    EXPECT_FALSE(std::filesystem::exists(bad_ext));
    // One failed request must not stop the others: the good file is complete while each bad path
    // leaves only its own message.
    EXPECT_NE(err.find("screenshot: " + bad_ext + ": unsupported image format \".xyz\""), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(bad_dir));
    EXPECT_NE(err.find("screenshot: " + bad_dir + ": No such file or directory\n"), std::string::npos) << err;
}

}  // namespace
