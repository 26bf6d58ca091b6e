// Primitive meshes: sizes the game relies on, consistent winding and outward normals.
#include <gtest/gtest.h>

#include "engine/render/render.hpp"

using namespace engine;

namespace {

// Every triangle turns counter-clockwise seen from where its vertex normals point, and those
// normals point away from the mesh's centre (all three primitives are convex around it).
void expect_closed_outward(const Mesh& m, const char* name) {
    // The size and index checks come first because the loops below index all the arrays without
    // bounds checks. A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_EQ(m.normals.size(), m.positions.size()) << name;
    ASSERT_EQ(m.uvs.size(), m.positions.size()) << name;
    ASSERT_EQ(m.indices.size() % 3, 0u) << name;
    for (uint32_t i : m.indices) ASSERT_LT(i, m.positions.size()) << name;
    for (size_t t = 0; t < m.indices.size(); t += 3) {
        Vec3 a = m.positions[m.indices[t]], b = m.positions[m.indices[t + 1]], c = m.positions[m.indices[t + 2]];
        // The sum is not normalised, since only the sign of the dot products below matters.
        Vec3 n = m.normals[m.indices[t]] + m.normals[m.indices[t + 1]] + m.normals[m.indices[t + 2]];
        // Its length is twice the triangle's area, so zero means that corners coincide or lie on
        // one line.
        Vec3 face = glm::cross(b - a, c - a);
        ASSERT_GT(glm::length(face), 0.0f) << name << ": degenerate triangle " << t / 3;
        ASSERT_GT(glm::dot(face, n), 0.0f) << name << ": triangle " << t / 3 << " is wound inward";
        // Uses the centroid as the direction away from the centre, which holds only for meshes
        // centred on the origin.
        ASSERT_GT(glm::dot(n, (a + b + c) / 3.0f), 0.0f) << name << ": triangle " << t / 3 << " faces inward";
    }
    for (Vec3 n : m.normals) ASSERT_NEAR(glm::length(n), 1.0f, 1e-5f) << name;
    for (Vec2 uv : m.uvs) {
        ASSERT_GE(uv.x, 0.0f) << name;
        ASSERT_LE(uv.x, 1.0f) << name;
        ASSERT_GE(uv.y, 0.0f) << name;
        ASSERT_LE(uv.y, 1.0f) << name;
    }
}

// Takes half extents and expects the mesh to be symmetric about the origin on each axis.
void expect_bounds(const Mesh& m, Vec3 half) {
    Aabb b = m.bounds();
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(b.min[i], -half[i], 1e-5f);
        EXPECT_NEAR(b.max[i], half[i], 1e-5f);
    }
}

TEST(Primitives, BoxHasFourVerticesPerFaceAndOneTextureSquareEach) {
    Mesh box = make_box(Vec3(0.425f, 0.2f, 1.5f));
    EXPECT_EQ(box.positions.size(), 24u);
    EXPECT_EQ(box.indices.size(), 36u);
    expect_closed_outward(box, "box");
    expect_bounds(box, Vec3(0.425f, 0.2f, 1.5f));
    // Relies on each face's four vertices being stored in a row. lo starts at the top of the range
    // and hi at the bottom, so both end on values taken from the face itself.
    for (size_t face = 0; face < 6; ++face) {
        Vec2 lo(1.0f), hi(0.0f);
        for (size_t v = face * 4; v < face * 4 + 4; ++v) {
            lo = glm::min(lo, box.uvs[v]);
            hi = glm::max(hi, box.uvs[v]);
            EXPECT_EQ(box.normals[v], box.normals[face * 4]) << "flat face " << face;
        }
        EXPECT_EQ(lo, Vec2(0.0f)) << "face " << face;
        EXPECT_EQ(hi, Vec2(1.0f)) << "face " << face;
    }
}

TEST(Primitives, CylinderHasSidesAndCaps) {
    Mesh barrel = make_cylinder(0.32f, 0.45f, 32, 1);
    expect_closed_outward(barrel, "cylinder");
    // The x and z bounds reach the full radius only if vertices lie on both axes, which a segment
    // count divisible by four allows.
    expect_bounds(barrel, Vec3(0.32f, 0.45f, 0.32f));
    // 32 side quads and two fans of 30 triangles.
    EXPECT_EQ(barrel.indices.size() / 3, 32u * 2 + 2 * 30);
    // No vertex lies on the axis, so the caps have no centre point: a fan over 32 rim points
    // starts from one of them and needs 32 - 2 = 30 triangles.
    for (Vec3 p : barrel.positions) EXPECT_NEAR(glm::length(Vec2(p.x, p.z)), 0.32f, 1e-5f);

    Mesh tall = make_cylinder(1.0f, 2.0f, 8, 4);
    expect_closed_outward(tall, "cylinder with rings");
    // Four rings of 8 quads give 64 triangles and the two caps 6 each, 76 in all.
    EXPECT_EQ(tall.indices.size() / 3, 8u * 4 * 2 + 2 * 6);
}

TEST(Primitives, IcosphereSubdividesEveryFaceIntoFour) {
    struct Case {
        uint32_t subdivisions;
        size_t vertices, triangles;
    };
    // Each step multiplies the triangles by four, 20 * 4^n, and the vertices number 10 * 4^n + 2,
    // so n = 5 gives 20480 and 10242. The vertex count holds only if neighbouring faces share the
    // midpoint of their common edge.
    for (Case c : {Case{0, 12, 20}, Case{1, 42, 80}, Case{5, 10242, 20480}}) {
        Mesh sphere = make_icosphere(0.7f, c.subdivisions);
        EXPECT_EQ(sphere.positions.size(), c.vertices) << c.subdivisions;
        EXPECT_EQ(sphere.indices.size() / 3, c.triangles) << c.subdivisions;
        expect_closed_outward(sphere, "icosphere");
        for (Vec3 p : sphere.positions) ASSERT_NEAR(glm::length(p), 0.7f, 1e-5f);
    }
}

// With no vertex to start a minimum or maximum from, the bounds must be a zero box at the origin.
TEST(Primitives, EmptyMeshHasEmptyBounds) {
    Aabb b = Mesh{}.bounds();
    EXPECT_EQ(b.min, Vec3(0.0f));
    EXPECT_EQ(b.max, Vec3(0.0f));
}

}  // namespace
