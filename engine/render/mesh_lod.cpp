#include "engine/render/detail/mesh_lod.hpp"

#include <atomic>
#include <cmath>

#include <meshoptimizer.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace engine::detail {

namespace {

float segment_distance_sq(Vec3 p, Vec3 a, Vec3 b) {
    const Vec3 ab = b - a;
    const float len_sq = glm::dot(ab, ab);
    const float t = len_sq > 0.0f ? std::clamp(glm::dot(p - a, ab) / len_sq, 0.0f, 1.0f) : 0.0f;
    const Vec3 d = p - (a + ab * t);
    return glm::dot(d, d);
}

// Squared distance from p to the triangle: to its plane where p projects inside it, else to
// the nearest edge.
float triangle_distance_sq(Vec3 p, Vec3 a, Vec3 b, Vec3 c) {
    const Vec3 n = glm::cross(b - a, c - a);
    const float n_sq = glm::dot(n, n);
    if (n_sq > 0.0f) {
        const float t = glm::dot(p - a, n) / n_sq;
        const Vec3 q = p - n * t;
        if (glm::dot(glm::cross(b - a, q - a), n) >= 0.0f && glm::dot(glm::cross(c - b, q - b), n) >= 0.0f &&
            glm::dot(glm::cross(a - c, q - c), n) >= 0.0f)
            return t * t * n_sq;
    }
    return std::min({segment_distance_sq(p, a, b), segment_distance_sq(p, b, c), segment_distance_sq(p, c, a)});
}

// Triangles of one index list in a uniform grid of cells, for nearest-surface queries.
class TriangleGrid {
public:
    TriangleGrid(const std::vector<Vec3>& positions, const std::vector<uint32_t>& indices, const Aabb& bounds)
        : positions_(positions), indices_(indices), lo_(bounds.min) {
        const Vec3 extent = bounds.max - bounds.min;
        cell_ = std::max({extent.x, extent.y, extent.z, 1e-6f}) / 64.0f;
        for (int k = 0; k < 3; ++k) dims_[k] = std::clamp(int(extent[k] / cell_) + 1, 1, 65);
        std::vector<std::vector<uint32_t>> cells(size_t(dims_[0]) * dims_[1] * dims_[2]);
        for (uint32_t t = 0; t * 3 < indices.size(); ++t) {
            const Vec3 a = positions[indices[t * 3]], b = positions[indices[t * 3 + 1]], c = positions[indices[t * 3 + 2]];
            const glm::ivec3 from = cell_of(glm::min(a, glm::min(b, c))), to = cell_of(glm::max(a, glm::max(b, c)));
            for (int z = from.z; z <= to.z; ++z)
                for (int y = from.y; y <= to.y; ++y)
                    for (int x = from.x; x <= to.x; ++x) cells[index_of(x, y, z)].push_back(t);
        }
        starts_.reserve(cells.size() + 1);
        for (const auto& list : cells) {
            starts_.push_back(uint32_t(triangles_.size()));
            triangles_.insert(triangles_.end(), list.begin(), list.end());
        }
        starts_.push_back(uint32_t(triangles_.size()));
        seen_.assign(indices.size() / 3, 0);
    }

    // Distance from p to the nearest triangle: cells are searched in growing shells until no
    // unsearched cell can hold anything nearer.
    float distance(Vec3 p) {
        ++stamp_;
        const glm::ivec3 centre = cell_of(p);
        float best_sq = std::numeric_limits<float>::infinity();
        const int max_r = std::max({dims_[0], dims_[1], dims_[2]});
        for (int r = 0; r <= max_r; ++r) {
            for (int z = centre.z - r; z <= centre.z + r; ++z)
                for (int y = centre.y - r; y <= centre.y + r; ++y)
                    for (int x = centre.x - r; x <= centre.x + r; ++x) {
                        if (std::max({std::abs(x - centre.x), std::abs(y - centre.y), std::abs(z - centre.z)}) != r)
                            continue;
                        if (x < 0 || y < 0 || z < 0 || x >= dims_[0] || y >= dims_[1] || z >= dims_[2]) continue;
                        const size_t cell = index_of(x, y, z);
                        for (uint32_t i = starts_[cell]; i < starts_[cell + 1]; ++i) {
                            const uint32_t t = triangles_[i];
                            if (seen_[t] == stamp_) continue;
                            seen_[t] = stamp_;
                            best_sq = std::min(best_sq, triangle_distance_sq(p, positions_[indices_[t * 3]],
                                                                             positions_[indices_[t * 3 + 1]],
                                                                             positions_[indices_[t * 3 + 2]]));
                        }
                    }
            // Anything not searched yet lies outside the cube of cells searched so far.
            float reach = std::numeric_limits<float>::infinity();
            for (int k = 0; k < 3; ++k) {
                if (centre[k] - r > 0) reach = std::min(reach, p[k] - (lo_[k] + float(centre[k] - r) * cell_));
                if (centre[k] + r < dims_[k] - 1) reach = std::min(reach, lo_[k] + float(centre[k] + r + 1) * cell_ - p[k]);
            }
            if (best_sq <= reach * reach || !std::isfinite(reach)) break;
        }
        return std::sqrt(best_sq);
    }

private:
    glm::ivec3 cell_of(Vec3 p) const {
        glm::ivec3 c;
        for (int k = 0; k < 3; ++k) c[k] = std::clamp(int((p[k] - lo_[k]) / cell_), 0, dims_[k] - 1);
        return c;
    }
    size_t index_of(int x, int y, int z) const { return (size_t(z) * dims_[1] + size_t(y)) * dims_[0] + size_t(x); }

    const std::vector<Vec3>& positions_;
    const std::vector<uint32_t>& indices_;
    Vec3 lo_;
    float cell_ = 1.0f;
    int dims_[3] = {1, 1, 1};
    std::vector<uint32_t> starts_, triangles_;
    std::vector<uint32_t> seen_;
    uint32_t stamp_ = 0;
};

// How far apart the two surfaces lie: the largest distance from points of each triangle of
// `reduced` (a grid of quarter steps, corners excepted: they are the full mesh's own vertices)
// to the full surface, and from each vertex of the full mesh to the reduced surface, raised by
// a tenth for what falls between the samples.
float surface_distance(const std::vector<Vec3>& positions, const std::vector<uint32_t>& full,
                       const std::vector<uint32_t>& reduced, TriangleGrid& full_grid, const Aabb& bounds,
                       const std::atomic<bool>* cancel) {
    float worst = 0.0f;
    for (size_t t = 0; t + 2 < reduced.size(); t += 3) {
        // Given up (the program is ending): no level is good enough.
        if (cancel && cancel->load(std::memory_order_relaxed)) return INFINITY;
        const Vec3 a = positions[reduced[t]], b = positions[reduced[t + 1]], c = positions[reduced[t + 2]];
        for (int i = 0; i <= 4; ++i)
            for (int j = 0; i + j <= 4; ++j) {
                const int k = 4 - i - j;
                if (i == 4 || j == 4 || k == 4) continue;
                worst = std::max(worst, full_grid.distance((a * float(i) + b * float(j) + c * float(k)) * 0.25f));
            }
    }
    std::vector<uint8_t> used(positions.size(), 0);
    for (uint32_t i : full) used[i] = 1;
    TriangleGrid reduced_grid(positions, reduced, bounds);
    for (size_t v = 0; v < positions.size(); ++v) {
        if (cancel && (v & 255) == 0 && cancel->load(std::memory_order_relaxed)) return INFINITY;
        if (used[v]) worst = std::max(worst, reduced_grid.distance(positions[v]));
    }
    return worst * 1.1f;
}

}  // namespace

std::vector<LodLevel> build_lod_levels(const std::vector<Vec3>& positions, const std::vector<uint32_t>& indices,
                                       const std::atomic<bool>* cancel) {
    std::vector<LodLevel> levels;
    if (indices.size() / 3 < LOD_MIN_TRIANGLES || indices.size() % 3 != 0) return levels;
    for (uint32_t i : indices)
        if (i >= positions.size()) return levels;
    const float* xyz = &positions[0].x;
    const size_t n = positions.size();
    Aabb bounds{positions[indices[0]], positions[indices[0]]};
    for (uint32_t i : indices) {
        bounds.min = glm::min(bounds.min, positions[i]);
        bounds.max = glm::max(bounds.max, positions[i]);
    }
    TriangleGrid full_grid(positions, indices, bounds);
    const Vec3 extent = bounds.max - bounds.min;
    const float max_error = LOD_MAX_RELATIVE_ERROR * std::min({extent.x, extent.y, extent.z});

    const std::vector<uint32_t>* source = &indices;
    std::vector<uint32_t> out(indices.size());
    while (source->size() / 3 >= 64) {
        const size_t target = source->size() / 4 / 3 * 3;
        // Always from the full mesh. The simplifier's own error estimate runs low (by half on
        // a sphere), so the distance between the surfaces is measured instead.
        const size_t count =
            meshopt_simplify(out.data(), indices.data(), indices.size(), xyz, n, sizeof(Vec3), target, 1.0f, 0, nullptr);
        if (count == 0 || count * 3 > source->size() * 2) break;
        LodLevel level;
        level.indices.resize(count);
        meshopt_optimizeVertexCache(level.indices.data(), out.data(), count, n);
        level.error = surface_distance(positions, indices, level.indices, full_grid, bounds, cancel);
        if (!(level.error <= max_error)) break;
        levels.push_back(std::move(level));
        source = &levels.back().indices;
    }
    return levels;
}

}  // namespace engine::detail
