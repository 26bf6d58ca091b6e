// The renderer's speed-ups leave the game's picture as it was: the real level, built by the
// game's own setup, drawn from the start view, from above and in a corridor with mounds, with
// every speed-up on and with each one off in turn, against the plain path (all off), pixel by
// pixel. A reduced mound may move its silhouette, so pixels within a pixel of a mound's
// outline are not judged. Nor, where flat faces are drawn joined, are the pixels that an edge of
// a joined face passes through (the rasteriser snaps each vertex to its grid, so a long edge
// drawn without the vertices along it crosses a sample here and there that the edge made of
// short pieces did not; the joined edge is the straighter one), nor those where the texture's
// nearest texel is a tie (see mark_texel_ties). With the joined faces switched off, every pixel
// is judged.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture/shot.hpp"
#include "engine/app/app.hpp"
#include "engine/asset/asset.hpp"
#include "engine/core/core.hpp"
#include "engine/render/detail/face_merge.hpp"
#include "engine/render/render.hpp"
#include "engine/transform/transform.hpp"
#include "engine/window/window.hpp"
#include "game/level/props.hpp"
#include "game/level/scene.hpp"
#include "game/state.hpp"

using namespace engine;

namespace {


constexpr uint32_t W = 1280, H = 720;
constexpr int TOLERANCE = 2;

struct View {
    const char* name;
    Transform camera;
};

const View VIEWS[] = {
    {"start", Transform::from_translation(game::PLAYER_START)},
    {"top-down", Transform::from_translation(game::TOPDOWN_EYE).looking_at(game::TOPDOWN_TARGET, Vec3(0, 0, 1))},
    // Two mounds a few steps ahead, large on screen: their shading is judged over many pixels.
    {"corridor", Transform::from_xyz(53.5f, game::EYE_HEIGHT, 76.0f).with_rotation(quat_y(-1.5707964f))},
};

class SpeedupsPicture : public ::testing::Test {
protected:
    App app;

    void SetUp() override {
        app.insert_resource(WindowConfig{"render speed-ups test", W, H, true});
        app.add_plugin(core_plugin);
        app.add_plugin(transform_plugin);
        app.add_plugin(asset_plugin);
        app.add_plugin(window_plugin);
        app.add_plugin(render_plugin);
        app.insert_resource(game::ShotCfg{});
        app.add_systems(Stage::Startup, SYSTEM(game::setup));
        app.update();
    }

    void place(const Transform& t) {
        for (auto [tf] : Query<Write<Transform>, With<Camera3d>>(app.world)) tf = t;
    }
    FrameCapture draw(const RenderSpeedups& on) {
        app.world.resource<RenderSpeedups>() = on;
        app.update();
        FrameCapture f = capture_frame(app.world);
        EXPECT_EQ(f.width, W);
        EXPECT_EQ(f.height, H);
        return f;
    }
    // The dense meshes: the mounds, found by their spots.
    std::vector<Entity> mounds() {
        std::vector<Entity> out;
        for (auto [tf, e] : Query<Read<Transform>, EntityId, With<Mesh3d>>(app.world))
            for (const game::PropSpot& spot : game::MOUNDS)
                if (tf.translation.x == spot.x && tf.translation.z == spot.z) out.push_back(e);
        return out;
    }
    void show(const std::vector<Entity>& es, bool visible) {
        for (Entity e : es) app.world.insert(e, visible ? Visibility::Inherited : Visibility::Hidden);
    }
};

// Marks the pixels within `reach` pixels of the segment a-b (clip space, cut at the camera).
void mark_segment(std::vector<uint8_t>& band, Vec4 a, Vec4 b, double reach) {
    const float near_w = 1e-3f;  // the part in front of the camera
    if (a.w < near_w && b.w < near_w) return;
    if (a.w < near_w) a = a + (b - a) * ((near_w - a.w) / (b.w - a.w));
    if (b.w < near_w) b = b + (a - b) * ((near_w - b.w) / (a.w - b.w));
    auto pixel = [](Vec4 c) { return glm::dvec2((c.x / c.w + 1.0) * 0.5 * W, (1.0 - c.y / c.w) * 0.5 * H); };
    const glm::dvec2 pa = pixel(a), pb = pixel(b), d = pb - pa;
    const glm::dvec2 lo = glm::max(glm::min(pa, pb) - (reach + 1.0), glm::dvec2(0.0));
    const glm::dvec2 hi = glm::min(glm::max(pa, pb) + (reach + 1.0), glm::dvec2(W - 1, H - 1));
    const double len_sq = glm::dot(d, d);
    for (int y = int(lo.y); y <= int(hi.y); ++y)
        for (int x = int(lo.x); x <= int(hi.x); ++x) {
            const glm::dvec2 p(x + 0.5, y + 0.5);
            const double t = len_sq > 0.0 ? std::clamp(glm::dot(p - pa, d) / len_sq, 0.0, 1.0) : 0.0;
            if (glm::length(p - (pa + d * t)) <= reach) band[size_t(y) * W + size_t(x)] = 1;
        }
}

// Marks the pixels whose centre sees a texel tie on the rectangle with corners c[0..3] (in
// order around it) and texture coordinates uv[0..3]: in exact arithmetic the centre falls within
// a thousandth of a texel of a texel's edge, so that which of the two texels the nearest filter
// takes is decided by rounding.
void mark_texel_ties(std::vector<uint8_t>& band, const glm::dmat4& world_to_clip, const glm::dvec3& eye,
                     const std::array<glm::dvec3, 4>& c, const std::array<glm::dvec2, 4>& uv, glm::dvec2 texels) {
    const glm::dmat4 clip_to_world = glm::inverse(world_to_clip);
    const glm::dvec3 e1 = c[1] - c[0], e2 = c[3] - c[0], n = glm::cross(e1, e2);
    // The box on screen of the rectangle's part in front of the camera.
    glm::dvec2 box_lo(1e30), box_hi(-1e30);
    const double near_w = 1e-3;
    for (size_t i = 0; i < 4; ++i) {
        const glm::dvec4 a = world_to_clip * glm::dvec4(c[i], 1.0), b = world_to_clip * glm::dvec4(c[(i + 1) % 4], 1.0);
        std::vector<glm::dvec4> ends;
        if (a.w > near_w) ends.push_back(a);
        if ((a.w > near_w) != (b.w > near_w)) ends.push_back(a + (b - a) * ((near_w - a.w) / (b.w - a.w)));
        for (const glm::dvec4& q : ends) {
            const glm::dvec2 px((q.x / q.w + 1.0) * 0.5 * W, (1.0 - q.y / q.w) * 0.5 * H);
            box_lo = glm::min(box_lo, px), box_hi = glm::max(box_hi, px);
        }
    }
    const glm::dvec2 lo = glm::max(glm::floor(box_lo) - 1.0, glm::dvec2(0.0));
    const glm::dvec2 hi = glm::min(glm::ceil(box_hi) + 1.0, glm::dvec2(W - 1, H - 1));
    // The ray through a pixel's centre, up to scale, is linear in the pixel's position, and so
    // are its dot products with the plane's normal and edges.
    auto ray = [&](double x, double y) {
        const glm::dvec4 far = clip_to_world * glm::dvec4(x / W * 2.0 - 1.0, 1.0 - y / H * 2.0, 1.0, 1.0);
        return glm::dvec3(far) - eye * far.w;
    };
    const glm::dvec3 r0 = ray(0.5, 0.5), rx = ray(1.5, 0.5) - r0, ry = ray(0.5, 1.5) - r0;
    const double plane = glm::dot(c[0] - eye, n), l1 = glm::dot(e1, e1), l2 = glm::dot(e2, e2);
    const glm::dvec3 from = eye - c[0];
    for (int y = int(lo.y); y <= int(hi.y); ++y)
        for (int x = int(lo.x); x <= int(hi.x); ++x) {
            const glm::dvec3 dir = r0 + rx * double(x) + ry * double(y);
            const double along = glm::dot(dir, n);
            if (along == 0.0) continue;
            const double t = plane / along;
            if (!(t > 0.0)) continue;
            const glm::dvec3 q = from + dir * t;
            const double a = glm::dot(q, e1) / l1, b = glm::dot(q, e2) / l2;
            if (a < 0.0 || a > 1.0 || b < 0.0 || b > 1.0) continue;
            const glm::dvec2 texel = (uv[0] + a * (uv[1] - uv[0]) + b * (uv[3] - uv[0])) * texels;
            const glm::dvec2 off = glm::abs(texel - glm::round(texel));
            if (off.x < 1e-3 || off.y < 1e-3) band[size_t(y) * W + size_t(x)] = 1;
        }
}

// Where the meshes' flat faces are drawn joined, from the camera where it stands: the pixels
// the outline of each joined rectangle passes through, and those where the texture's
// nearest texel is a tie (see mark_texel_ties; the level's views from above meet such ties on
// whole rows of pixels, its textures shrunk by a whole ratio).
std::vector<uint8_t> joined_band(World& world) {
    std::vector<uint8_t> band(size_t(W) * H, 0);
    Mat4 view_proj(1.0f);
    glm::dvec3 eye(0.0);
    for (auto [camera, global] : Query<Read<Camera3d>, Read<GlobalTransform>>(world)) {
        view_proj = glm::perspective(camera.fov_y, float(W) / float(H), camera.near, camera.far) *
                    glm::inverse(global.matrix);
        eye = glm::dvec3(global.matrix[3]);
    }
    auto& meshes = world.resource<Assets<Mesh>>();
    auto& materials = world.resource<Assets<StandardMaterial>>();
    auto& images = world.resource<Assets<Image>>();
    for (auto [mesh3d, material3d, global] : Query<Read<Mesh3d>, Read<MeshMaterial3d>, Read<GlobalTransform>>(world)) {
        const Mesh* mesh = meshes.get(mesh3d.mesh);
        const StandardMaterial* material = materials.get(material3d.material);
        if (!mesh || !material) continue;
        const detail::MergedFaces joined = detail::merge_flat_faces(*mesh);
        const Image* texture = material->base_color_texture ? images.get(*material->base_color_texture) : nullptr;
        const Mat4 to_clip = view_proj * global.matrix;
        // Each joined rectangle's four corners are stored in order around it.
        for (size_t v = 0; v + 3 < joined.positions.size(); v += 4) {
            std::array<glm::dvec3, 4> corner;
            std::array<glm::dvec2, 4> uv;
            for (size_t e = 0; e < 4; ++e) {
                mark_segment(band, to_clip * Vec4(joined.positions[v + e], 1.0f),
                             to_clip * Vec4(joined.positions[v + (e + 1) % 4], 1.0f), 0.75);
                corner[e] = glm::dvec3(global.matrix * Vec4(joined.positions[v + e], 1.0f));
                uv[e] = glm::dvec2(joined.uvs[v + e]);
            }
            if (texture)
                mark_texel_ties(band, glm::dmat4(view_proj), eye, corner, uv, glm::dvec2(texture->width, texture->height));
        }
    }
    return band;
}

int channel_difference(const FrameCapture& a, const FrameCapture& b, size_t pixel) {
    int d = 0;
    for (size_t c = 0; c < 3; ++c) d = std::max(d, std::abs(int(a.pixels[pixel * 4 + c]) - int(b.pixels[pixel * 4 + c])));
    return d;
}

// Pixels within one pixel of the outline of the mask: those whose 5 x 5 neighbourhood holds
// both mask and non-mask pixels.
std::vector<uint8_t> outline_band(const std::vector<uint8_t>& mask) {
    std::vector<uint8_t> band(mask.size(), 0);
    for (int y = 0; y < int(H); ++y)
        for (int x = 0; x < int(W); ++x) {
            bool in = false, out = false;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    int xx = std::clamp(x + dx, 0, int(W) - 1), yy = std::clamp(y + dy, 0, int(H) - 1);
                    (mask[size_t(yy) * W + size_t(xx)] ? in : out) = true;
                }
            band[size_t(y) * W + size_t(x)] = in && out;
        }
    return band;
}

TEST_F(SpeedupsPicture, EachSpeedUpKeepsThePictureWithin2Of255) {
    const RenderSpeedups all_on;
    RenderSpeedups plain;
    for (const auto& [name, member] : RenderSpeedups::switches()) plain.*member = false;
    const std::vector<Entity> dense = mounds();
    ASSERT_EQ(dense.size(), 8u);

    // Levels of detail are built in the background: draw from above until the mounds use them.
    place(VIEWS[1].camera);
    for (int i = 0; i < 600 && app.world.resource<RenderStats>().meshes_reduced < dense.size(); ++i) draw(all_on);
    ASSERT_EQ(app.world.resource<RenderStats>().meshes_reduced, dense.size()) << "the mounds were never reduced";

    for (const View& view : VIEWS) {
        SCOPED_TRACE(view.name);
        place(view.camera);
        draw(plain);
        const FrameCapture reference = draw(plain);
        show(dense, false);
        const FrameCapture without_mounds = draw(plain);
        show(dense, true);
        std::vector<uint8_t> mound_mask(size_t(W) * H);
        for (size_t p = 0; p < mound_mask.size(); ++p) mound_mask[p] = channel_difference(reference, without_mounds, p) > 0;
        const std::vector<uint8_t> band = outline_band(mound_mask);
        const std::vector<uint8_t> joined = joined_band(app.world);
        std::printf("%-9s joined faces' outlines and texel ties: %zu pixels not judged where they are drawn\n", view.name,
                    size_t(std::count(joined.begin(), joined.end(), uint8_t(1))));

        std::vector<std::pair<std::string, RenderSpeedups>> configs = {{"all on", all_on}};
        for (const auto& [name, member] : RenderSpeedups::switches()) {
            RenderSpeedups one_off = all_on;
            one_off.*member = false;
            configs.push_back({std::string(name) + " off", one_off});
        }
        for (const auto& [name, on] : configs) {
            SCOPED_TRACE(name);
            const FrameCapture f = draw(on);
            const RenderStats stats = app.world.resource<RenderStats>();
            size_t bad = 0, worst_at = 0;
            int worst = 0;
            for (size_t p = 0; p < band.size(); ++p) {
                if (band[p] || (on.merged_faces && joined[p])) continue;
                const int d = channel_difference(f, reference, p);
                if (d > TOLERANCE) ++bad;
                if (d > worst) worst = d, worst_at = p;
            }
            std::printf("%-9s %-24s worst %d/255, %zu pixels over %d/255\n", view.name, name.c_str(), worst, bad,
                        TOLERANCE);
            EXPECT_EQ(bad, 0u) << "worst difference " << worst << "/255 at (" << worst_at % W << ", " << worst_at / W
                               << ")";
            // The speed-ups must have had something to do, or the comparison shows nothing.
            if (name == "all on" && std::string(view.name) == "start") {
                EXPECT_GT(stats.meshes_occluded, 0u);
            }
            if (name == "all on" && std::string(view.name) == "top-down") {
                EXPECT_EQ(stats.meshes_reduced, dense.size());
            }
        }
    }
}

}  // namespace
