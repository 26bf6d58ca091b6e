#include "assetgen.h"
#include "gltf_read.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <vector>

using namespace assetgen_test;

namespace {

// The game's first-person placement, read from the game's own tables and widened to double:
// the holder under the camera (class pose, turned about +y, scaled by HOLDER_SCALE) and the
// model inside it. The chain itself is recomputed here independently of the generator.
struct Placement {
    std::string name;  // the model file's stem
    double scale, yaw, pitch;
    Vec3d offset, holder;
    double holder_yaw;
};
Placement placement(std::size_t gun) {
    const game::GunModel& m = game::WEAPONS.at(gun).model;
    const std::string file = m.file;
    const game::Float3& o = m.offset;
    const game::HolderPose& h = game::holder_pose(gun);
    return {file.substr(file.rfind('/') + 1, file.rfind('.') - file.rfind('/') - 1),
            m.scale,
            m.yaw,
            m.pitch,
            {o.x, o.y, o.z},
            {h.translation.x, h.translation.y, h.translation.z},
            h.yaw};
}
const std::vector<Placement> PLACEMENTS = [] {
    std::vector<Placement> all;
    for (std::size_t gun = 0; gun < game::WEAPONS.size(); ++gun) all.push_back(placement(gun));
    return all;
}();

using Quat = std::array<double, 4>;  // x, y, z, w
Quat axis_angle(int axis, double angle) {
    Quat q{0, 0, 0, std::cos(angle / 2)};
    q[static_cast<std::size_t>(axis)] = std::sin(angle / 2);
    return q;
}
Quat operator*(const Quat& a, const Quat& b) {
    return {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
            a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
            a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3],
            a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
}
Vec3d rotate(const Quat& q, const Vec3d& v) {
    const Quat r = q * Quat{v[0], v[1], v[2], 0} * Quat{-q[0], -q[1], -q[2], q[3]};
    return {r[0], r[1], r[2]};
}
Vec3d add(const Vec3d& a, const Vec3d& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3d scaled(const Vec3d& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }

// Model point -> inside the holder (holder axes, camera units) -> camera space.
Vec3d in_holder(const Placement& p, const Vec3d& model) {
    const Quat turn = axis_angle(1, p.yaw) * axis_angle(0, p.pitch);
    return scaled(add(p.offset, rotate(turn, scaled(model, p.scale))), game::HOLDER_SCALE);
}
Vec3d in_camera(const Placement& p, const Vec3d& holder_point) {
    return add(p.holder, rotate(axis_angle(1, p.holder_yaw), holder_point));
}

struct Box {
    Vec3d lo{1e9, 1e9, 1e9}, hi{-1e9, -1e9, -1e9};
    void add(const Vec3d& v) {
        for (std::size_t i = 0; i < 3; ++i) {
            lo[i] = std::min(lo[i], v[i]);
            hi[i] = std::max(hi[i], v[i]);
        }
    }
    double size(std::size_t i) const { return hi[i] - lo[i]; }
};

struct Slice {
    double mean_x = 0, lo_y = 1e9, hi_y = -1e9;
};
// The vertices within `depth` of an end of the gun along the view axis (front = smallest z).
Slice slice(const std::vector<Vec3d>& points, double z_edge, double depth, bool front) {
    Slice s;
    int n = 0;
    for (const Vec3d& p : points) {
        if (front ? p[2] <= z_edge + depth : p[2] >= z_edge - depth) {
            s.mean_x += p[0];
            s.lo_y = std::min(s.lo_y, p[1]);
            s.hi_y = std::max(s.hi_y, p[1]);
            ++n;
        }
    }
    s.mean_x /= n;
    return s;
}

class GunFile : public ::testing::TestWithParam<std::size_t> {};

TEST_P(GunFile, HeldUprightBarrelForwardBelowRightOfTheView) {
    const Placement& p = PLACEMENTS.at(GetParam());
    const tinygltf::Model model = parse_glb(assetgen::gun_glb(GetParam()));
    std::vector<Vec3d> holder_points;
    Box camera, holder;
    for (const Vec3d& v : scene_positions(model)) {
        holder_points.push_back(in_holder(p, v));
        holder.add(holder_points.back());
        camera.add(in_camera(p, holder_points.back()));
    }
    ASSERT_FALSE(holder_points.empty());
    std::cout << std::fixed << std::setprecision(3) << p.name << " camera-space box x [" << camera.lo[0]
              << ", " << camera.hi[0] << "] y [" << camera.lo[1] << ", " << camera.hi[1] << "] z ["
              << camera.lo[2] << ", " << camera.hi[2] << "]\n";

    // Below and right of the view centre, wholly in front of the 0.1 near plane.
    EXPECT_GT(camera.lo[0], 0.0);
    EXPECT_LT(camera.hi[1], 0.0);
    EXPECT_LT(camera.hi[2], -0.15);
    // Life-size or a little larger: a handgun 0.2 to 0.42 long, a rifle 0.85 to 1.2.
    const double length = holder.size(2);
    if (game::WEAPONS.at(GetParam()).class_tag == 'p') {
        EXPECT_GT(length, 0.2);
        EXPECT_LT(length, 0.42);
    } else {
        EXPECT_GT(length, 0.85);
        EXPECT_LT(length, 1.2);
    }
    // Longest along the barrel axis, narrow across it.
    EXPECT_GT(length, holder.size(1));
    EXPECT_LT(holder.size(0), 0.08);

    // In the holder's frame: the muzzle end is short and high (barrel forward, not the stock
    // or grip), the rear end taller, and the lowest parts hang straight below the barrel
    // (grip down, no roll about the barrel).
    const Slice muzzle = slice(holder_points, holder.lo[2], 0.01, true);
    const Slice rear = slice(holder_points, holder.hi[2], 0.2 * length, false);
    EXPECT_GT(muzzle.lo_y, (holder.lo[1] + holder.hi[1]) / 2);
    EXPECT_LT(muzzle.hi_y - muzzle.lo_y, rear.hi_y - rear.lo_y);
    double bottom_x = 0;
    int bottom_n = 0;
    for (const Vec3d& v : holder_points) {
        if (v[1] <= holder.lo[1] + 0.003) {
            bottom_x += v[0];
            ++bottom_n;
        }
    }
    EXPECT_NEAR(bottom_x / bottom_n, muzzle.mean_x, 0.004);
    EXPECT_NEAR(muzzle.mean_x, 0.0, 0.004);
}

INSTANTIATE_TEST_SUITE_P(AllGuns, GunFile, ::testing::Range(std::size_t(0), game::WEAPONS.size()),
                         [](const auto& info) { return PLACEMENTS[info.param].name; });

TEST(GunFileSurfaces, MetalAndGripMaterialsOutwardFaces) {
    for (std::size_t gun = 0; gun < PLACEMENTS.size(); ++gun) {
        const tinygltf::Model model = parse_glb(assetgen::gun_glb(gun));
        ASSERT_EQ(model.materials.size(), 2u);
        const auto& metal = model.materials[0].pbrMetallicRoughness;
        EXPECT_GT(metal.metallicFactor, 0.3);
        EXPECT_LT(metal.baseColorFactor[0], 0.05);  // dark, in linear units
        EXPECT_EQ(model.materials[1].pbrMetallicRoughness.metallicFactor, 0.0);
        EXPECT_EQ(model.meshes.at(0).primitives.size(), 2u);
        EXPECT_EQ(count_inward_triangles(model), 0) << PLACEMENTS[gun].name;
    }
}

}  // namespace
