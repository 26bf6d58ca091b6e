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

// Widens the directions toward a box (one interval, or two split at -pi) by MARGIN on each
// side; an interval pushed past +-pi continues from the other end.
void widen(GridOcclusionInterval& a, GridOcclusionInterval& b) {
    if (b.lo <= b.hi) {
        a.lo -= MARGIN;
        b.hi += MARGIN;
        return;
    }
    a.lo -= MARGIN;
    a.hi += MARGIN;
    if (a.hi > PI) {
        b = {-PI, a.hi - 2.0f * PI};
        a.hi = PI;
    } else if (a.lo < -PI) {
        b = {a.lo + 2.0f * PI, PI};
        a.lo = -PI;
    }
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
    // Everything below in grid units: cell (c, r) covers [c, c + 1) x [r, r + 1).
    const float inv = 1.0f / grid.cell_size;
    const Vec2 e((eye.x - grid.origin.x) * inv, (eye.z - grid.origin.y) * inv);
    if (!(e.x >= 0.0f && e.y >= 0.0f && e.x < float(cols) && e.y < float(rows)) || !(eye.y > grid.floor_y)) return;
    auto solid = [&](int64_t c, int64_t r) {
        return c >= 0 && r >= 0 && c < cols && r < rows && grid.solid[size_t(r) * cols + size_t(c)] != 0;
    };
    // Lines of sight are followed over the grid only from an eye on open floor below the top.
    const bool sight = eye.y < grid.top_y && !solid(int64_t(e.x), int64_t(e.y));

    queries_.clear();
    parts_left_.assign(boxes.size(), 0);
    for (size_t i = 0; i < boxes.size(); ++i) {
        const Aabb& b = boxes[i];
        const float x0 = (b.min.x - grid.origin.x) * inv, x1 = (b.max.x - grid.origin.x) * inv;
        const float z0 = (b.min.z - grid.origin.y) * inv, z1 = (b.max.z - grid.origin.y) * inv;
        if (!(x0 <= x1 && z0 <= z1)) continue;
        // From an eye over the floor and above it, the floor hides what lies below it on the
        // grid: of a box wholly below the floor, only its parts off the grid are looked for.
        std::array<std::array<float, 4>, 8> parts;
        size_t n = 0;
        if (b.max.y < grid.floor_y) {
            const float W = float(cols), D = float(rows);
            if (x0 < 0.0f) parts[n++] = {x0, z0, std::min(x1, 0.0f), z1};
            if (x1 > W) parts[n++] = {std::max(x0, W), z0, x1, z1};
            const float mx0 = std::max(x0, 0.0f), mx1 = std::min(x1, W);
            if (mx0 < mx1 && z0 < 0.0f) parts[n++] = {mx0, z0, mx1, std::min(z1, 0.0f)};
            if (mx0 < mx1 && z1 > D) parts[n++] = {mx0, std::max(z0, D), mx1, z1};
            if (n == 0) {
                out[i] = 1;
                continue;
            }
        } else {
            parts[n++] = {x0, z0, x1, z1};
        }
        if (!sight || !(b.max.y <= grid.top_y)) continue;
        // A part beside the eye, reaching past its line along x or z, is cut there: every piece
        // then spans well under half the circle of directions.
        for (size_t k = 0; k < n && n < parts.size(); ++k) {
            auto& [px0, pz0, px1, pz1] = parts[k];
            if (e.x > px0 && e.x < px1 && !(e.y >= pz0 && e.y <= pz1)) {
                parts[n++] = {e.x, pz0, px1, pz1};
                px1 = e.x;
            } else if (e.y > pz0 && e.y < pz1 && !(e.x >= px0 && e.x <= px1)) {
                parts[n++] = {px0, e.y, px1, pz1};
                pz1 = e.y;
            }
        }
        const size_t first = queries_.size();
        for (size_t k = 0; k < n; ++k) {
            const auto [px0, pz0, px1, pz1] = parts[k];
            if (e.x >= px0 && e.x <= px1 && e.y >= pz0 && e.y <= pz1) break;
            const float dx = std::max({px0 - e.x, 0.0f, e.x - px1}), dz = std::max({pz0 - e.y, 0.0f, e.y - pz1});
            Query q{std::sqrt(dx * dx + dz * dz), {}, {}, i};
            // Every line of sight to a part off the grid leaves the grid first: any solid cell
            // it crosses on the way is nearer, however far that cell is.
            if (px1 <= 0.0f || pz1 <= 0.0f || px0 >= float(cols) || pz0 >= float(rows))
                q.near = std::numeric_limits<float>::infinity();
            if (!directions(corners_of(px0, pz0, px1, pz1), e, q.a.lo, q.a.hi, q.b.lo, q.b.hi)) break;
            widen(q.a, q.b);
            if (std::isnan(q.near) || !(std::isfinite(q.a.lo) && std::isfinite(q.a.hi))) break;
            queries_.push_back(q);
        }
        // A box is hidden only when every part is: one part that cannot be judged keeps it.
        if (queries_.size() - first == n) parts_left_[i] = uint8_t(n);
        else queries_.resize(first);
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
            // A line of sight enters the cell through a side that faces the eye, so no farther
            // than that side's far end.
            const float x0 = float(c), x1 = float(c + 1), z0 = float(r), z1 = float(r + 1);
            float far_sq = 0.0f;
            auto reach = [&](float x, float z) {
                far_sq = std::max(far_sq, (x - e.x) * (x - e.x) + (z - e.y) * (z - e.y));
            };
            if (e.x < x0) reach(x0, z0), reach(x0, z1);
            if (e.x > x1) reach(x1, z0), reach(x1, z1);
            if (e.y < z0) reach(x0, z0), reach(x1, z0);
            if (e.y > z1) reach(x0, z1), reach(x1, z1);
            Occluder o{std::sqrt(far_sq), {}, {}};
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
        if (covered(q.a) && (q.b.lo > q.b.hi || covered(q.b)) && --parts_left_[q.box] == 0) out[q.box] = 1;
    }
}

}  // namespace engine::detail
