#include <array>
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "engine/render/detail/occlusion.hpp"

namespace engine::detail {

namespace {

constexpr float PI = std::numbers::pi_v<float>;
// Directions toward a box are widened by this much on each side, for rounding.
constexpr float MARGIN = 1e-5f;

// The directions from `eye` toward a convex shape with these corners, as one interval or, when
// the shape straddles the direction -pi, as two. False when the shape spans nearly half the
// circle (the eye on or next to its edge): such a shape is never used.
bool directions(const std::array<Vec2, 4>& corners, Vec2 eye, float& lo1, float& hi1, float& lo2, float& hi2) {
    std::array<float, 4> a;
    for (size_t i = 0; i < 4; ++i) a[i] = std::atan2(corners[i].y - eye.y, corners[i].x - eye.x);
    std::sort(a.begin(), a.end());
    // The widest gap between neighbouring corner directions is the side the shape is not on.
    size_t widest = 3;
    float gap = a[0] + 2.0f * PI - a[3];
    for (size_t i = 0; i < 3; ++i)
        if (a[i + 1] - a[i] > gap) {
            gap = a[i + 1] - a[i];
            widest = i;
        }
    if (2.0f * PI - gap >= PI - 1e-3f) return false;
    if (widest == 3) {
        lo1 = a[0], hi1 = a[3];
        lo2 = 1.0f, hi2 = 0.0f;
    } else {
        lo1 = a[widest + 1], hi1 = PI;
        lo2 = -PI, hi2 = a[widest];
    }
    return true;
}

std::array<Vec2, 4> corners_of(float x0, float z0, float x1, float z1) {
    return {Vec2(x0, z0), Vec2(x1, z0), Vec2(x1, z1), Vec2(x0, z1)};
}

}  // namespace

void GridOcclusion::add(Interval i) {
    auto first = std::lower_bound(blocked_.begin(), blocked_.end(), i.lo,
                                  [](const Interval& x, float v) { return x.hi < v; });
    auto last = first;
    while (last != blocked_.end() && last->lo <= i.hi) {
        i.lo = std::min(i.lo, last->lo);
        i.hi = std::max(i.hi, last->hi);
        ++last;
    }
    blocked_.insert(blocked_.erase(first, last), i);
}

bool GridOcclusion::covered(Interval i) const {
    auto it = std::upper_bound(blocked_.begin(), blocked_.end(), i.lo,
                               [](float v, const Interval& x) { return v < x.lo; });
    if (it == blocked_.begin()) return false;
    --it;
    return it->lo <= i.lo && it->hi >= i.hi;
}

void GridOcclusion::hidden(const OcclusionGrid& grid, Vec3 eye, const std::vector<Aabb>& boxes,
                           std::vector<uint8_t>& out) {
    out.assign(boxes.size(), 0);
    const uint32_t cols = grid.columns, rows = grid.rows;
    if (cols == 0 || rows == 0 || grid.solid.size() < size_t(cols) * rows || !(grid.cell_size > 0.0f)) return;
    if (!(eye.y > grid.floor_y && eye.y < grid.top_y)) return;
    // Everything below in grid units: cell (c, r) covers [c, c + 1) x [r, r + 1).
    const float inv = 1.0f / grid.cell_size;
    const Vec2 e((eye.x - grid.origin.x) * inv, (eye.z - grid.origin.y) * inv);
    if (!(e.x >= 0.0f && e.y >= 0.0f && e.x < float(cols) && e.y < float(rows))) return;
    auto solid = [&](int64_t c, int64_t r) {
        return c >= 0 && r >= 0 && c < cols && r < rows && grid.solid[size_t(r) * cols + size_t(c)] != 0;
    };
    if (solid(int64_t(e.x), int64_t(e.y))) return;

    queries_.clear();
    for (size_t i = 0; i < boxes.size(); ++i) {
        const Aabb& b = boxes[i];
        if (!(b.max.y <= grid.top_y)) continue;
        const float x0 = (b.min.x - grid.origin.x) * inv, x1 = (b.max.x - grid.origin.x) * inv;
        const float z0 = (b.min.z - grid.origin.y) * inv, z1 = (b.max.z - grid.origin.y) * inv;
        // What lies below the floor is hidden by the floor, which covers the grid only.
        const bool over_grid = x0 >= 0.0f && z0 >= 0.0f && x1 <= float(cols) && z1 <= float(rows);
        if (!(b.min.y >= grid.floor_y) && !over_grid) continue;
        if (e.x >= x0 && e.x <= x1 && e.y >= z0 && e.y <= z1) continue;
        const float dx = std::max({x0 - e.x, 0.0f, e.x - x1}), dz = std::max({z0 - e.y, 0.0f, e.y - z1});
        Query q{std::sqrt(dx * dx + dz * dz), {}, {}, i};
        if (!directions(corners_of(x0, z0, x1, z1), e, q.a.lo, q.a.hi, q.b.lo, q.b.hi)) continue;
        if (q.b.lo <= q.b.hi) {
            q.a.lo -= MARGIN;
            q.b.hi += MARGIN;
        } else {
            q.a.lo -= MARGIN;
            q.a.hi += MARGIN;
        }
        if (std::isfinite(q.near) && std::isfinite(q.a.lo) && std::isfinite(q.a.hi)) queries_.push_back(q);
    }
    if (queries_.empty()) return;
    std::sort(queries_.begin(), queries_.end(), [](const Query& a, const Query& b) { return a.near < b.near; });
    const float farthest = queries_.back().near;

    // Only solid cells at the edge of a solid region can be the first one a line of sight meets.
    occluders_.clear();
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c) {
            if (!solid(c, r)) continue;
            if (solid(int64_t(c) - 1, r) && solid(int64_t(c) + 1, r) && solid(c, int64_t(r) - 1) &&
                solid(c, int64_t(r) + 1))
                continue;
            const float fx = std::max(std::abs(float(c) - e.x), std::abs(float(c + 1) - e.x));
            const float fz = std::max(std::abs(float(r) - e.y), std::abs(float(r + 1) - e.y));
            Occluder o{std::sqrt(fx * fx + fz * fz), {}, {}};
            if (!(o.far < farthest)) continue;
            if (!directions(corners_of(float(c), float(r), float(c + 1), float(r + 1)), e, o.a.lo, o.a.hi, o.b.lo,
                            o.b.hi))
                continue;
            occluders_.push_back(o);
        }
    std::sort(occluders_.begin(), occluders_.end(), [](const Occluder& a, const Occluder& b) { return a.far < b.far; });

    blocked_.clear();
    size_t next = 0;
    for (const Query& q : queries_) {
        for (; next < occluders_.size() && occluders_[next].far < q.near; ++next) {
            add(occluders_[next].a);
            if (occluders_[next].b.lo <= occluders_[next].b.hi) add(occluders_[next].b);
        }
        if (blocked_.empty()) continue;
        if (covered(q.a) && (q.b.lo > q.b.hi || covered(q.b))) out[q.box] = 1;
    }
}

}  // namespace engine::detail
