// The renderer's speed-ups leave the game's picture as it was: the real level, built by the
// game's own setup, drawn from the start view, from above and in a corridor with mounds, with
// every speed-up on and with each one off in turn, against the plain path (all off), pixel by
// pixel. A reduced mound may
// move its silhouette, so pixels within a pixel of a mound's outline are not judged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture/shot.hpp"
#include "engine/app/app.hpp"
#include "engine/asset/asset.hpp"
#include "engine/core/core.hpp"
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
                if (band[p]) continue;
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
