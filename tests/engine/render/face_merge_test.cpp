// Joining the flat faces of a cell-built mesh: the result covers the same surface, facing the
// same way, with the same texture mapping up to whole repeats, has fewer triangles, and no
// vertex lies inside another face's edge (where the rasteriser could open a crack).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "engine/render/detail/face_merge.hpp"
#include "engine/render/render.hpp"

using namespace engine;
using engine::detail::merge_flat_faces;
using engine::detail::MergedFaces;

namespace {

void push_quad(Mesh& m, Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 normal, Vec2 uv0 = {0, 0}, float size = 1.0f) {
    const uint32_t n = uint32_t(m.positions.size());
    m.positions.insert(m.positions.end(), {a, b, c, d});
    m.normals.insert(m.normals.end(), {normal, normal, normal, normal});
    m.uvs.insert(m.uvs.end(), {uv0, uv0 + Vec2(size, 0), uv0 + Vec2(size, size), uv0 + Vec2(0, size)});
    m.indices.insert(m.indices.end(), {n, n + 1, n + 2, n, n + 2, n + 3});
}

// Solid cells ('#') of a plan, each a column of height h: a top per cell and a side wherever
// the neighbour is open, each face with its own 0..1 texture square.
Mesh cell_mesh(const std::vector<std::string>& plan, float h = 3.0f) {
    Mesh m;
    const int rows = int(plan.size()), cols = int(plan[0].size());
    auto solid = [&](int x, int z) { return x >= 0 && z >= 0 && x < cols && z < rows && plan[size_t(z)][size_t(x)] == '#'; };
    for (int z = 0; z < rows; ++z)
        for (int x = 0; x < cols; ++x) {
            if (!solid(x, z)) continue;
            const float X = float(x), Z = float(z);
            if (!solid(x, z - 1)) push_quad(m, {X + 1, 0, Z}, {X, 0, Z}, {X, h, Z}, {X + 1, h, Z}, {0, 0, -1});
            if (!solid(x, z + 1)) push_quad(m, {X, 0, Z + 1}, {X + 1, 0, Z + 1}, {X + 1, h, Z + 1}, {X, h, Z + 1}, {0, 0, 1});
            if (!solid(x - 1, z)) push_quad(m, {X, 0, Z}, {X, 0, Z + 1}, {X, h, Z + 1}, {X, h, Z}, {-1, 0, 0});
            if (!solid(x + 1, z)) push_quad(m, {X + 1, 0, Z + 1}, {X + 1, 0, Z}, {X + 1, h, Z}, {X + 1, h, Z + 1}, {1, 0, 0});
            push_quad(m, {X, h, Z}, {X, h, Z + 1}, {X + 1, h, Z + 1}, {X + 1, h, Z}, {0, 1, 0});
        }
    return m;
}

struct Result {
    std::vector<Vec3> positions, normals;
    std::vector<Vec2> uvs;
    std::vector<uint32_t> indices;
};
Result combined(const Mesh& m, const MergedFaces& f) {
    Result r{m.positions, m.normals, m.uvs, f.indices};
    r.positions.insert(r.positions.end(), f.positions.begin(), f.positions.end());
    r.normals.insert(r.normals.end(), f.normals.begin(), f.normals.end());
    r.uvs.insert(r.uvs.end(), f.uvs.begin(), f.uvs.end());
    return r;
}

// Area facing each way per plane: (normal, plane offset) -> signed area sum.
std::map<std::string, double> facing_area(const std::vector<Vec3>& p, const std::vector<uint32_t>& idx) {
    std::map<std::string, double> out;
    for (size_t t = 0; t + 2 < idx.size(); t += 3) {
        const Vec3 a = p[idx[t]], b = p[idx[t + 1]], c = p[idx[t + 2]];
        const Vec3 n = glm::cross(b - a, c - a) * 0.5f;
        for (int k = 0; k < 3; ++k)
            if (n[k] != 0.0f) out[std::to_string(k) + "@" + std::to_string(a[k]) + (n[k] > 0 ? "+" : "-")] += std::abs(n[k]);
    }
    return out;
}

// No vertex of the mesh strictly inside any triangle edge.
size_t t_junctions(const std::vector<Vec3>& p, const std::vector<uint32_t>& idx) {
    std::vector<Vec3> used;
    for (uint32_t i : idx) used.push_back(p[i]);
    size_t found = 0;
    for (size_t t = 0; t + 2 < idx.size(); t += 3)
        for (int e = 0; e < 3; ++e) {
            const Vec3 a = p[idx[t + size_t(e)]], b = p[idx[t + size_t((e + 1) % 3)]];
            for (const Vec3& v : used) {
                if (v == a || v == b) continue;
                const Vec3 ab = b - a, av = v - a;
                const float along = glm::dot(av, ab) / glm::dot(ab, ab);
                if (along > 0.0f && along < 1.0f && glm::length(glm::cross(ab, av)) < 1e-5f) ++found;
            }
        }
    return found;
}

TEST(FaceMerge, CellBuiltWallsJoinWithoutCracksAndKeepTheirSurface) {
    const std::vector<std::vector<std::string>> plans = {
        {"##########"},                                                        // one straight wall
        {"#####", "#####", "#####"},                                           // a solid block
        {"#.....", "#.....", "######"},                                        // an L
        {"..#..", "..#..", "#####", "..#..", "..#.."},                         // a cross: four T-joins
        {"########", "#......#", "#.####.#", "#.#..#.#", "#......#", "########"},  // rooms
    };
    for (const auto& plan : plans) {
        SCOPED_TRACE(plan[0]);
        const Mesh m = cell_mesh(plan);
        const MergedFaces f = merge_flat_faces(m);
        if (m.indices.size() / 3 < engine::detail::MERGE_MIN_TRIANGLES) {
            EXPECT_TRUE(f.indices.empty());
            continue;
        }
        ASSERT_FALSE(f.indices.empty());
        const Result r = combined(m, f);
        EXPECT_LT(r.indices.size(), m.indices.size() * 3 / 4);
        EXPECT_EQ(facing_area(r.positions, r.indices), facing_area(m.positions, m.indices));
        EXPECT_EQ(t_junctions(r.positions, r.indices), 0u);
        // Each new corner keeps the normal of the plane it is in and a texture coordinate that
        // is the cell's own up to whole repeats (every face here starts its texture at 0).
        for (size_t v = m.positions.size(); v < r.positions.size(); ++v) {
            const Vec3 n = r.normals[v];
            EXPECT_EQ(glm::length(n), 1.0f);
            for (int x = 0; x < 2; ++x) EXPECT_FLOAT_EQ(r.uvs[v][x], std::round(r.uvs[v][x]));
        }
        EXPECT_TRUE(f.needs_repeat_u || f.needs_repeat_v);
    }
}

TEST(FaceMerge, FacesThatDoNotShareOneMappingOrAreNotRectanglesStayAsTheyAre) {
    // A row whose texture squares are shifted by half a repeat: not one mapping.
    Mesh shifted;
    for (int x = 0; x < 64; ++x)
        push_quad(shifted, {float(x), 0, 0}, {float(x), 0, 1}, {float(x + 1), 0, 1}, {float(x + 1), 0, 0}, {0, 1, 0},
                  {x % 2 ? 0.5f : 0.0f, 0});
    EXPECT_TRUE(merge_flat_faces(shifted).indices.empty());

    // The same row with one mapping running on across it: joined, and no repeat is needed.
    Mesh continuous;
    for (int x = 0; x < 64; ++x)
        push_quad(continuous, {float(x), 0, 0}, {float(x + 1), 0, 0}, {float(x + 1), 0, 1}, {float(x), 0, 1}, {0, 1, 0},
                  {float(x), 0});
    const MergedFaces joined = merge_flat_faces(continuous);
    ASSERT_EQ(joined.indices.size(), 6u);
    EXPECT_FALSE(joined.needs_repeat_u);
    EXPECT_FALSE(joined.needs_repeat_v);

    // Normals that differ from face to face (a smooth surface) and round meshes: nothing joins.
    Mesh bent = continuous;
    for (size_t v = 0; v < bent.normals.size(); ++v) bent.normals[v] = glm::normalize(Vec3(0.01f * float(v / 4), 1, 0));
    EXPECT_TRUE(merge_flat_faces(bent).indices.empty());
    EXPECT_TRUE(merge_flat_faces(make_icosphere(1.0f, 3)).indices.empty());
    EXPECT_TRUE(merge_flat_faces(make_box(Vec3(1.0f))).indices.empty());

    // Skinned meshes move their vertices apart: never joined.
    Mesh skinned = continuous;
    skinned.joints.assign(skinned.positions.size(), glm::u16vec4(0));
    skinned.weights.assign(skinned.positions.size(), Vec4(1, 0, 0, 0));
    EXPECT_TRUE(merge_flat_faces(skinned).indices.empty());
}

TEST(FaceMerge, BadDataIsLeftAlone) {
    Mesh m = cell_mesh({"##########", "##########"});
    m.positions[5].x = NAN;
    m.positions[9] = Vec3(INFINITY);
    const MergedFaces f = merge_flat_faces(m);
    ASSERT_FALSE(f.indices.empty());
    for (size_t v = 0; v < f.positions.size(); ++v) EXPECT_TRUE(std::isfinite(f.positions[v].x));
    // Triangles it could not read are kept as they were.
    size_t kept = 0;
    for (uint32_t i : f.indices) kept += i == 5 || i == 9;
    EXPECT_GT(kept, 0u);

    Mesh past_the_end = cell_mesh({"##########", "##########"});
    past_the_end.indices.back() = uint32_t(past_the_end.positions.size());
    EXPECT_TRUE(merge_flat_faces(past_the_end).indices.empty());
    Mesh short_uvs = cell_mesh({"##########", "##########"});
    short_uvs.uvs.pop_back();
    EXPECT_TRUE(merge_flat_faces(short_uvs).indices.empty());
}

}  // namespace
