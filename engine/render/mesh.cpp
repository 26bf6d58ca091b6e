// Colour encoding, mesh bounds and the primitive builders. Pure functions; any thread.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_map>

#include "engine/render/render.hpp"

namespace engine {

float srgb_to_linear(float c) {
    // The straight part near black meets the power curve at the threshold: 0.04045 / 12.92 is
    // about 0.0031308, the limit used in linear_to_srgb. Above it, 0.5 becomes about 0.214.
    if (c <= 0.04045f) return c / 12.92f;
    return std::pow((c + 0.055f) / 1.055f, 2.4f);
}

float linear_to_srgb(float c) {
    if (c <= 0.0031308f) return c * 12.92f;
    return 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

Vec3 Color::to_linear() const { return {srgb_to_linear(r), srgb_to_linear(g), srgb_to_linear(b)}; }

Aabb Mesh::bounds() const {
    // An empty mesh gives a default box. Otherwise the box starts at the first position, not at
    // zero, so the origin is not pulled into it.
    if (positions.empty()) return {};
    Aabb box{positions[0], positions[0]};
    for (const Vec3& p : positions) {
        box.min = glm::min(box.min, p);
        box.max = glm::max(box.max, p);
    }
    return box;
}

namespace {

// Appends a quad a-b-c-d (counter-clockwise seen from `normal`) with the 0..1 square on it.
void push_face(Mesh& m, Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 normal) {
    // Taken before the four vertices are added, so the indices 0 to 3 below are relative to this
    // face.
    auto n = uint32_t(m.positions.size());
    for (Vec3 p : {a, b, c, d}) m.positions.push_back(p);
    for (int i = 0; i < 4; ++i) m.normals.push_back(normal);
    for (Vec2 uv : {Vec2(0, 1), Vec2(1, 1), Vec2(1, 0), Vec2(0, 0)}) m.uvs.push_back(uv);
    for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) m.indices.push_back(n + i);
}

}  // namespace

// h holds half extents, so the box spans -h to +h. Corners are not shared between faces, because
// each face needs its own normal: 24 vertices and 36 indices in all.
Mesh make_box(Vec3 h) {
    Mesh m;
    // Corners listed bottom-left, bottom-right, top-right, top-left as seen from outside, so v
    // runs down each face like image rows.
    push_face(m, {-h.x, -h.y, h.z}, {h.x, -h.y, h.z}, {h.x, h.y, h.z}, {-h.x, h.y, h.z}, {0, 0, 1});
    push_face(m, {h.x, -h.y, -h.z}, {-h.x, -h.y, -h.z}, {-h.x, h.y, -h.z}, {h.x, h.y, -h.z}, {0, 0, -1});
    push_face(m, {h.x, -h.y, h.z}, {h.x, -h.y, -h.z}, {h.x, h.y, -h.z}, {h.x, h.y, h.z}, {1, 0, 0});
    push_face(m, {-h.x, -h.y, -h.z}, {-h.x, -h.y, h.z}, {-h.x, h.y, h.z}, {-h.x, h.y, -h.z}, {-1, 0, 0});
    push_face(m, {-h.x, h.y, h.z}, {h.x, h.y, h.z}, {h.x, h.y, -h.z}, {-h.x, h.y, -h.z}, {0, 1, 0});
    push_face(m, {-h.x, -h.y, -h.z}, {h.x, -h.y, -h.z}, {h.x, -h.y, h.z}, {-h.x, -h.y, h.z}, {0, -1, 0});
    return m;
}

Mesh make_cylinder(float radius, float half_height, uint32_t resolution, uint32_t segments) {
    // Fewer than 3 sides enclose no area, and zero for either count would divide by zero below.
    resolution = std::max(resolution, 3u);
    segments = std::max(segments, 1u);
    Mesh m;
    const float step = 2.0f * std::numbers::pi_v<float> / float(resolution);

    // Side: a seam column is repeated so that u runs 0..1 once around.
    for (uint32_t ring = 0; ring <= segments; ++ring) {
        float t = float(ring) / float(segments);
        // Ring 0 is the top rim and the last ring the bottom one. With 2 segments, y runs
        // half_height, 0, -half_height while v runs 0, 0.5, 1.
        float y = half_height - 2.0f * half_height * t;
        for (uint32_t i = 0; i <= resolution; ++i) {
            // The modulo gives the repeated seam column exactly the angle of column 0, so both
            // have identical positions and leave no crack; only u differs, 0 against 1.
            float a = step * float(i % resolution);
            Vec3 dir(std::cos(a), 0.0f, -std::sin(a));
            m.positions.push_back(Vec3(dir.x * radius, y, dir.z * radius));
            m.normals.push_back(dir);
            m.uvs.push_back(Vec2(float(i) / float(resolution), t));
        }
    }
    const uint32_t row = resolution + 1;
    for (uint32_t ring = 0; ring < segments; ++ring)
        for (uint32_t i = 0; i < resolution; ++i) {
            uint32_t top = ring * row + i, bottom = top + row;
            // Angles grow counter-clockwise seen from +Y, so (bottom, bottom+1, top+1) faces out.
            for (uint32_t k : {bottom, bottom + 1, top + 1, bottom, top + 1, top}) m.indices.push_back(k);
        }

    // Caps: a fan around the first rim vertex of each.
    for (int cap = 0; cap < 2; ++cap) {
        const float sign = cap == 0 ? 1.0f : -1.0f;
        // The caps get rim vertices of their own, since their normals point along y while those of
        // the side point outward.
        auto base = uint32_t(m.positions.size());
        for (uint32_t i = 0; i < resolution; ++i) {
            float a = step * float(i);
            float c = std::cos(a), s = std::sin(a);
            m.positions.push_back(Vec3(c * radius, sign * half_height, -s * radius));
            m.normals.push_back(Vec3(0.0f, sign, 0.0f));
            m.uvs.push_back(Vec2(0.5f + 0.5f * c, 0.5f + 0.5f * s));
        }
        // A rim of n vertices gives n - 2 triangles: with 8, i runs from 1 to 6.
        for (uint32_t i = 1; i + 1 < resolution; ++i) {
            if (cap == 0) {
                for (uint32_t k : {base, base + i, base + i + 1}) m.indices.push_back(k);
            } else {
                // The last two corners are swapped against the top cap, so that this one faces
                // down.
                for (uint32_t k : {base, base + i + 1, base + i}) m.indices.push_back(k);
            }
        }
    }
    return m;
}

Mesh make_icosphere(float radius, uint32_t subdivisions) {
    // Beyond 8 subdivisions the vertex count passes 32-bit practicality for a primitive.
    subdivisions = std::min(subdivisions, 8u);
    // The golden ratio: with it, these 12 points are the corners of a regular icosahedron.
    const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
    std::vector<Vec3> dirs = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                              {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    for (Vec3& d : dirs) d = glm::normalize(d);
    std::vector<uint32_t> tris = {0, 11, 5, 0, 5, 1,  0, 1, 7,   0, 7, 10, 0, 10, 11, 1, 5, 9, 5, 11, 4,
                                  11, 10, 2, 10, 7, 6, 7, 1, 8, 3, 9, 4, 3, 4, 2,   3, 2, 6, 3, 6, 8,
                                  3, 8, 9,  4, 9, 5, 2, 4, 11, 6, 2, 10, 8, 6, 7,  9, 8, 1};

    std::unordered_map<uint64_t, uint32_t> midpoints;
    for (uint32_t s = 0; s < subdivisions; ++s) {
        midpoints.clear();
        auto mid = [&](uint32_t a, uint32_t b) {
            // The smaller index goes in the high half, so edges 3-7 and 7-3 share one key. The two
            // triangles on an edge therefore get the same midpoint vertex, and the surface stays
            // closed.
            uint64_t key = (uint64_t(std::min(a, b)) << 32) | std::max(a, b);
            auto [it, fresh] = midpoints.try_emplace(key, uint32_t(dirs.size()));
            // The index stored above was the size before this push, which is where the new
            // direction lands. Normalizing lifts the midpoint from the chord onto the unit sphere.
            if (fresh) dirs.push_back(glm::normalize(dirs[a] + dirs[b]));
            return it->second;
        };
        std::vector<uint32_t> next;
        next.reserve(tris.size() * 4);
        for (size_t i = 0; i < tris.size(); i += 3) {
            uint32_t a = tris[i], b = tris[i + 1], c = tris[i + 2];
            uint32_t ab = mid(a, b), bc = mid(b, c), ca = mid(c, a);
            // Three corner triangles and the middle one, all wound like the parent. Each pass
            // multiplies the triangles by four: 20, 80, 320, with 12, 42, 162 vertices.
            for (uint32_t k : {a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca}) next.push_back(k);
        }
        tris = std::move(next);
    }

    Mesh m;
    m.positions.reserve(dirs.size());
    for (const Vec3& d : dirs) {
        m.positions.push_back(d * radius);
        m.normals.push_back(d);
        float u = 0.5f + std::atan2(d.z, d.x) / (2.0f * std::numbers::pi_v<float>);
        // Rounding in normalize can push y slightly past 1, where acos gives NaN. v is 0 at the +Y
        // pole and 1 at the -Y pole.
        float v = std::acos(std::clamp(d.y, -1.0f, 1.0f)) / std::numbers::pi_v<float>;
        m.uvs.push_back(Vec2(u, v));
    }
    m.indices = std::move(tris);
    return m;
}

}  // namespace engine
