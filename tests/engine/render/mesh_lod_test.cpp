// Levels of detail of dense meshes: fewer triangles over the mesh's own vertices, and an error
// the renderer can trust to keep a silhouette within half a pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "engine/render/detail/mesh_lod.hpp"
#include "engine/render/detail/mesh_worker.hpp"

using namespace engine;

namespace {

TEST(MeshLod, SphereLevelsShrinkAndTheirErrorBoundsTheDistanceFromTheSurface) {
    const float radius = 0.7f;
    const Mesh sphere = make_icosphere(radius, 5);
    const auto levels = detail::build_lod_levels(sphere.positions, sphere.indices);
    ASSERT_GE(levels.size(), 2u);
    size_t previous = sphere.indices.size();
    float previous_error = 0.0f;
    for (const detail::LodLevel& level : levels) {
        ASSERT_EQ(level.indices.size() % 3, 0u);
        EXPECT_LE(level.indices.size() * 3, previous * 2);
        EXPECT_GT(level.error, previous_error);
        EXPECT_LE(level.error, detail::LOD_MAX_RELATIVE_ERROR * 2.0f * radius);
        // The full sphere's own facets lie within 1e-4 of the true sphere, so any point of
        // the level lies within its error (plus that) of the full surface.
        float deepest = 0.0f;
        for (size_t t = 0; t < level.indices.size(); t += 3) {
            const Vec3 a = sphere.positions.at(level.indices[t]), b = sphere.positions.at(level.indices[t + 1]),
                       c = sphere.positions.at(level.indices[t + 2]);
            for (Vec3 p : {(a + b + c) / 3.0f, (a + b) * 0.5f, (a + c) * 0.25f + b * 0.5f})
                deepest = std::max(deepest, radius - glm::length(p));
        }
        EXPECT_LE(deepest, level.error + 1e-4f);
        // The level still closes the surface: every edge is shared by exactly two triangles.
        std::multiset<std::pair<uint32_t, uint32_t>> edges;
        for (size_t t = 0; t < level.indices.size(); t += 3)
            for (int k = 0; k < 3; ++k) {
                uint32_t u = level.indices[t + k], v = level.indices[t + (k + 1) % 3];
                edges.insert({std::min(u, v), std::max(u, v)});
            }
        for (const auto& e : edges) EXPECT_EQ(edges.count(e), 2u);
        previous = level.indices.size();
        previous_error = level.error;
    }
}

TEST(MeshLod, SmallFlatOrBrokenMeshesGetNoLevels) {
    const Mesh small = make_icosphere(1.0f, 3);  // 1,280 triangles
    EXPECT_TRUE(detail::build_lod_levels(small.positions, small.indices).empty());
    Mesh broken = make_icosphere(1.0f, 5);
    broken.indices[7] = uint32_t(broken.positions.size());
    EXPECT_TRUE(detail::build_lod_levels(broken.positions, broken.indices).empty());
    // A dense flat square: any error is large against its zero thickness.
    Mesh flat;
    const int n = 40;
    for (int z = 0; z <= n; ++z)
        for (int x = 0; x <= n; ++x) flat.positions.push_back(Vec3(float(x), 0.0f, float(z)));
    for (int z = 0; z < n; ++z)
        for (int x = 0; x < n; ++x) {
            uint32_t i = uint32_t(z * (n + 1) + x);
            for (uint32_t k : {i, i + n + 1, i + 1, i + 1, i + n + 1, i + n + 2}) flat.indices.push_back(k);
        }
    for (const detail::LodLevel& level : detail::build_lod_levels(flat.positions, flat.indices))
        EXPECT_LE(level.error, 1e-5f);
}

TEST(MeshLod, WorkerHandsBackEachSubmittedMesh) {
    const Mesh sphere = make_icosphere(1.0f, 5);
    Mesh one = sphere;
    one.indices = {0, 1, 2};
    detail::MeshWorker worker;
    worker.submit(7, 3, sphere, true, true);
    worker.submit(8, 1, one, true, false);
    worker.wait_idle();
    auto done = worker.take_finished();
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].mesh, 7u);
    EXPECT_EQ(done[0].version, 3u);
    EXPECT_FALSE(done[0].levels.empty());
    EXPECT_TRUE(done[0].merged.indices.empty());  // nothing flat to join on a sphere
    EXPECT_EQ(done[1].mesh, 8u);
    EXPECT_TRUE(done[1].levels.empty());
    EXPECT_TRUE(worker.take_finished().empty());
}

}  // namespace
