#include "engine/render/detail/face_merge.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <tuple>
#include <unordered_set>

namespace engine::detail {

namespace {

// Two triangles that together cover an axis-aligned rectangle in the plane coordinate k =
// plane, with edges along axes i and j (i < j, the other two axes), written s and t.
struct Quad {
    int k = 0;
    int facing = 0;  // +1 or -1: the triangles' winding seen along +k
    float plane = 0.0f;
    Vec3 normal{0.0f};
    Vec2 gs{0.0f}, gt{0.0f};  // texture coordinates per unit along s and along t
    float s0 = 0, s1 = 0, t0 = 0, t1 = 0;
    Vec2 uv00{0.0f};  // texture coordinates at (s0, t0)
    size_t first_index = 0;
};

int axis_i(int k) { return k == 0 ? 1 : 0; }
int axis_j(int k) { return k == 2 ? 1 : 2; }

Vec3 point(int k, float plane, float s, float t) {
    Vec3 p;
    p[k] = plane;
    p[axis_i(k)] = s;
    p[axis_j(k)] = t;
    return p;
}

// The quad made by the triangles at indices[at .. at + 6), if they make one.
bool quad_at(const Mesh& m, size_t at, Quad& q) {
    const uint32_t* a = &m.indices[at];
    const uint32_t* b = &m.indices[at + 3];
    if (a[0] == a[1] || a[1] == a[2] || a[0] == a[2] || b[0] == b[1] || b[1] == b[2] || b[0] == b[2]) return false;
    // The two shared vertices must be a diagonal, the other two its opposite corners.
    std::array<uint32_t, 4> corner{};
    int shared = 0, n = 0;
    for (int x = 0; x < 3; ++x) {
        const bool in_b = a[x] == b[0] || a[x] == b[1] || a[x] == b[2];
        shared += in_b;
        corner[size_t(n++)] = a[x];
    }
    if (shared != 2) return false;
    for (int x = 0; x < 3; ++x)
        if (b[x] != a[0] && b[x] != a[1] && b[x] != a[2]) corner[size_t(n++)] = b[x];
    if (n != 4) return false;

    std::array<Vec3, 4> p;
    for (size_t c = 0; c < 4; ++c) p[c] = m.positions[corner[c]];
    Vec3 lo = p[0], hi = p[0];
    for (const Vec3& v : p) lo = glm::min(lo, v), hi = glm::max(hi, v);
    int k = -1;
    for (int axis = 0; axis < 3; ++axis) {
        if (!(lo[axis] <= hi[axis])) return false;  // not finite
        if (lo[axis] == hi[axis]) {
            if (k >= 0) return false;  // flat in two axes: no area
            k = axis;
        }
    }
    if (k < 0) return false;
    const int i = axis_i(k), j = axis_j(k);
    // Every corner at one end of each edge axis, and the four ends all present.
    std::array<int, 4> where{};
    unsigned seen = 0;
    for (size_t c = 0; c < 4; ++c) {
        const bool si = p[c][i] == hi[i], ti = p[c][j] == hi[j];
        if ((!si && p[c][i] != lo[i]) || (!ti && p[c][j] != lo[j])) return false;
        where[c] = int(si) | int(ti) << 1;
        seen |= 1u << where[c];
    }
    if (seen != 15u) return false;
    // The shared pair (the first two of a's three that b also holds) must differ in both axes.
    uint32_t s_a = 0, s_b = 0;
    int found = 0;
    for (int x = 0; x < 3 && found < 2; ++x)
        if (a[x] == b[0] || a[x] == b[1] || a[x] == b[2]) (found++ == 0 ? s_a : s_b) = a[x];
    auto place_of = [&](uint32_t v) {
        for (size_t c = 0; c < 4; ++c)
            if (corner[c] == v) return where[c];
        return -1;
    };
    if ((place_of(s_a) ^ place_of(s_b)) != 3) return false;

    // Both triangles wound the same way along k.
    auto winding = [&](const uint32_t* t) {
        const Vec3 n3 = glm::cross(m.positions[t[1]] - m.positions[t[0]], m.positions[t[2]] - m.positions[t[0]]);
        return n3[k] > 0.0f ? 1 : n3[k] < 0.0f ? -1 : 0;
    };
    const int wa = winding(a);
    if (wa == 0 || winding(b) != wa) return false;

    // One normal at all four corners; texture coordinates affine over the rectangle.
    auto normal_of = [&](uint32_t v) { return m.normals.empty() ? Vec3(0.0f) : m.normals[v]; };
    auto uv_of = [&](uint32_t v) { return m.uvs.empty() ? Vec2(0.0f) : m.uvs[v]; };
    const Vec3 normal = normal_of(corner[0]);
    for (size_t c = 1; c < 4; ++c)
        if (!(normal_of(corner[c]) == normal)) return false;
    std::array<Vec2, 4> uv;
    for (size_t c = 0; c < 4; ++c) uv[size_t(where[c])] = uv_of(corner[c]);
    const Vec2 predicted = uv[1] + uv[2] - uv[0];
    for (int x = 0; x < 2; ++x)
        if (!(std::abs(predicted[x] - uv[3][x]) <= 1e-5f * (1.0f + std::abs(uv[3][x])))) return false;

    q.k = k;
    q.facing = wa;
    q.plane = lo[k];
    q.normal = normal;
    q.s0 = lo[i], q.s1 = hi[i], q.t0 = lo[j], q.t1 = hi[j];
    q.gs = (uv[1] - uv[0]) / (q.s1 - q.s0);
    q.gt = (uv[2] - uv[0]) / (q.t1 - q.t0);
    q.uv00 = uv[0];
    q.first_index = at;
    return std::isfinite(q.gs.x) && std::isfinite(q.gs.y) && std::isfinite(q.gt.x) && std::isfinite(q.gt.y);
}

uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

auto group_key(const Quad& q) {
    return std::make_tuple(q.k, q.facing, bits(q.plane), bits(q.normal.x), bits(q.normal.y), bits(q.normal.z),
                           bits(q.gs.x), bits(q.gs.y), bits(q.gt.x), bits(q.gt.y));
}

// A joined rectangle: its extent and the quads it covers.
struct Rect {
    float s0, s1, t0, t1;
    std::vector<uint32_t> quads;
};

struct PointHash {
    size_t operator()(const Vec3& p) const {
        size_t h = bits(p.x);
        h = h * 0x9E3779B97F4A7C15ull ^ bits(p.y);
        h = h * 0x9E3779B97F4A7C15ull ^ bits(p.z);
        return h ^ (h >> 29);
    }
};
using PointSet = std::unordered_set<Vec3, PointHash>;

class Merger {
public:
    explicit Merger(const Mesh& m) : m_(m) {}

    MergedFaces run() {
        MergedFaces out;
        find_quads();
        std::vector<uint32_t> order(quads_.size());
        for (uint32_t q = 0; q < order.size(); ++q) order[q] = q;
        std::stable_sort(order.begin(), order.end(),
                         [&](uint32_t a, uint32_t b) { return group_key(quads_[a]) < group_key(quads_[b]); });
        for (size_t from = 0; from < order.size();) {
            size_t to = from + 1;
            while (to < order.size() && group_key(quads_[order[to]]) == group_key(quads_[order[from]])) ++to;
            join_group(std::vector<uint32_t>(order.begin() + long(from), order.begin() + long(to)));
            from = to;
        }
        if (!remove_t_junctions()) return out;
        emit(out);
        return out;
    }

private:
    const Mesh& m_;
    std::vector<Quad> quads_;
    std::vector<size_t> loose_;  // first index of each triangle that is in no quad
    std::vector<Rect> rects_;
    bool repeat_u_ = false, repeat_v_ = false;

    void find_quads() {
        const size_t n = m_.indices.size();
        for (size_t at = 0; at + 3 <= n;) {
            Quad q;
            if (at + 6 <= n && quad_at(m_, at, q)) {
                quads_.push_back(q);
                at += 6;
            } else {
                loose_.push_back(at);
                at += 3;
            }
        }
    }

    // Whether b's texture mapping is a's shifted by whole repeats (noting which axes shift).
    bool same_mapping(const Quad& a, const Quad& b, bool& shift_u, bool& shift_v) const {
        const Vec2 predicted = a.uv00 + a.gs * (b.s0 - a.s0) + a.gt * (b.t0 - a.t0);
        const Vec2 d = b.uv00 - predicted;
        bool shift[2] = {false, false};
        for (int x = 0; x < 2; ++x) {
            const float whole = std::round(d[x]);
            if (!(std::abs(d[x] - whole) <= 1e-4f * (1.0f + std::abs(b.uv00[x])))) return false;
            shift[x] = whole != 0.0f;
        }
        shift_u = shift[0];
        shift_v = shift[1];
        return true;
    }
    bool can_join(const Rect& a, const Rect& b) {
        bool u = false, v = false;
        if (!same_mapping(quads_[a.quads[0]], quads_[b.quads[0]], u, v)) return false;
        repeat_u_ |= u;
        repeat_v_ |= v;
        return true;
    }

    // Rows along s first, then rows of equal span stacked along t.
    void join_group(const std::vector<uint32_t>& members) {
        std::vector<Rect> rs;
        rs.reserve(members.size());
        for (uint32_t q : members) rs.push_back({quads_[q].s0, quads_[q].s1, quads_[q].t0, quads_[q].t1, {q}});
        auto sweep = [&](auto before, auto joins, auto extend) {
            std::sort(rs.begin(), rs.end(), before);
            std::vector<Rect> joined;
            for (Rect& r : rs) {
                if (!joined.empty() && joins(joined.back(), r) && can_join(joined.back(), r)) {
                    extend(joined.back(), r);
                    joined.back().quads.insert(joined.back().quads.end(), r.quads.begin(), r.quads.end());
                } else {
                    joined.push_back(std::move(r));
                }
            }
            rs = std::move(joined);
        };
        sweep([](const Rect& a, const Rect& b) { return std::tie(a.t0, a.t1, a.s0) < std::tie(b.t0, b.t1, b.s0); },
              [](const Rect& a, const Rect& b) { return a.t0 == b.t0 && a.t1 == b.t1 && a.s1 == b.s0; },
              [](Rect& a, const Rect& b) { a.s1 = b.s1; });
        sweep([](const Rect& a, const Rect& b) { return std::tie(a.s0, a.s1, a.t0) < std::tie(b.s0, b.s1, b.t0); },
              [](const Rect& a, const Rect& b) { return a.s0 == b.s0 && a.s1 == b.s1 && a.t1 == b.t0; },
              [](Rect& a, const Rect& b) { a.t1 = b.t1; });
        for (Rect& r : rs) {
            group_of_.push_back(members[0]);
            rects_.push_back(std::move(r));
        }
    }
    std::vector<uint32_t> group_of_;  // per rect: a quad of its group (for the plane and axes)

    // Every vertex of the result.
    PointSet corners() const {
        PointSet set;
        for (size_t at : loose_)
            for (int x = 0; x < 3; ++x) set.insert(m_.positions[m_.indices[at + size_t(x)]]);
        for (size_t r = 0; r < rects_.size(); ++r) {
            const Quad& g = quads_[group_of_[r]];
            const Rect& rc = rects_[r];
            for (float s : {rc.s0, rc.s1})
                for (float t : {rc.t0, rc.t1}) set.insert(point(g.k, g.plane, s, t));
        }
        return set;
    }

    // Where a vertex of the result lies inside an edge of a joined rectangle, the rectangle is
    // cut across that point, until none does. Cuts only undo joins, so this ends, at worst
    // with the faces the mesh had.
    bool remove_t_junctions() {
        for (int round = 0; round < 256; ++round) {
            const PointSet at = corners();
            bool cut = false;
            std::vector<Rect> next;
            std::vector<uint32_t> next_group;
            for (size_t r = 0; r < rects_.size(); ++r) {
                Rect& rc = rects_[r];
                const Quad& g = quads_[group_of_[r]];
                float cut_s = NAN, cut_t = NAN;
                find_cut(rc, g, at, cut_s, cut_t);
                if (std::isnan(cut_s) && std::isnan(cut_t)) {
                    next.push_back(std::move(rc));
                    next_group.push_back(group_of_[r]);
                    continue;
                }
                cut = true;
                for (Rect& part : split(rc, cut_s, cut_t)) {
                    next.push_back(std::move(part));
                    next_group.push_back(group_of_[r]);
                }
            }
            rects_ = std::move(next);
            group_of_ = std::move(next_group);
            if (!cut) return true;
        }
        return false;
    }

    // A corner of one of the rectangle's faces that lies inside one of its edges and is a
    // vertex of the result: the rectangle is to be cut there, across s (cut_s) or across t.
    void find_cut(const Rect& rc, const Quad& g, const PointSet& at, float& cut_s, float& cut_t) const {
        if (rc.quads.size() < 2) return;
        for (uint32_t qi : rc.quads) {
            const Quad& q = quads_[qi];
            for (float s : {q.s0, q.s1})
                for (float t : {q.t0, q.t1}) {
                    const bool along_s = (t == rc.t0 || t == rc.t1) && s > rc.s0 && s < rc.s1;
                    const bool along_t = (s == rc.s0 || s == rc.s1) && t > rc.t0 && t < rc.t1;
                    if (!(along_s || along_t) || !at.count(point(g.k, g.plane, s, t))) continue;
                    if (along_s) cut_s = s;
                    else cut_t = t;
                    return;
                }
        }
    }

    Rect bounds_of(std::vector<uint32_t> quads) const {
        Rect r{quads_[quads[0]].s0, quads_[quads[0]].s1, quads_[quads[0]].t0, quads_[quads[0]].t1, {}};
        for (uint32_t q : quads) {
            r.s0 = std::min(r.s0, quads_[q].s0), r.s1 = std::max(r.s1, quads_[q].s1);
            r.t0 = std::min(r.t0, quads_[q].t0), r.t1 = std::max(r.t1, quads_[q].t1);
        }
        r.quads = std::move(quads);
        return r;
    }

    // The rectangle in two across s = cut_s (or t = cut_t), or in its single faces where some
    // face straddles the cut.
    std::vector<Rect> split(const Rect& r, float cut_s, float cut_t) const {
        std::vector<uint32_t> below, above;
        for (uint32_t q : r.quads) {
            const Quad& f = quads_[q];
            const float lo = std::isnan(cut_t) ? f.s0 : f.t0, hi = std::isnan(cut_t) ? f.s1 : f.t1;
            const float cut = std::isnan(cut_t) ? cut_s : cut_t;
            if (hi <= cut) below.push_back(q);
            else if (lo >= cut) above.push_back(q);
            else {
                std::vector<Rect> single;
                for (uint32_t each : r.quads) single.push_back(bounds_of({each}));
                return single;
            }
        }
        std::vector<Rect> parts;
        if (!below.empty()) parts.push_back(bounds_of(std::move(below)));
        if (!above.empty()) parts.push_back(bounds_of(std::move(above)));
        return parts;
    }

    void emit(MergedFaces& out) {
        const uint32_t base = uint32_t(m_.positions.size());
        for (size_t at : loose_) out.indices.insert(out.indices.end(), &m_.indices[at], &m_.indices[at] + 3);
        for (size_t r = 0; r < rects_.size(); ++r) {
            const Rect& rc = rects_[r];
            const Quad& first = quads_[rc.quads[0]];
            if (rc.quads.size() == 1) {  // as it was
                out.indices.insert(out.indices.end(), &m_.indices[first.first_index], &m_.indices[first.first_index] + 6);
                continue;
            }
            const uint32_t v = base + uint32_t(out.positions.size());
            auto uv_at = [&](float s, float t) { return first.uv00 + first.gs * (s - first.s0) + first.gt * (t - first.t0); };
            // Where the texture repeats anyway, the rectangle's coordinates start within the
            // first repeat: small numbers keep the interpolated coordinates as precise as the
            // faces' own were.
            const Vec2 start = uv_at(rc.s0, rc.t0);
            const Vec2 shift(repeat_u_ ? std::floor(start.x) : 0.0f, repeat_v_ ? std::floor(start.y) : 0.0f);
            for (auto [s, t] : {std::pair{rc.s0, rc.t0}, {rc.s1, rc.t0}, {rc.s1, rc.t1}, {rc.s0, rc.t1}}) {
                out.positions.push_back(point(first.k, first.plane, s, t));
                out.normals.push_back(first.normal);
                out.uvs.push_back(uv_at(s, t) - shift);
            }
            // (s0,t0) → (s1,t0) → (s1,t1) turns from the s axis to the t axis, which seen along
            // +k is counter-clockwise for k = 0 and 2 and clockwise for k = 1.
            const int turn = first.k == 1 ? -1 : 1;
            if (turn == first.facing) out.indices.insert(out.indices.end(), {v, v + 1, v + 2, v, v + 2, v + 3});
            else out.indices.insert(out.indices.end(), {v, v + 2, v + 1, v, v + 3, v + 2});
        }
        out.needs_repeat_u = repeat_u_;
        out.needs_repeat_v = repeat_v_;
    }
};

}  // namespace

MergedFaces merge_flat_faces(const Mesh& mesh) {
    if (!mesh.joints.empty() || mesh.indices.size() / 3 < MERGE_MIN_TRIANGLES) return {};
    const size_t n = mesh.positions.size();
    if ((!mesh.normals.empty() && mesh.normals.size() != n) || (!mesh.uvs.empty() && mesh.uvs.size() != n)) return {};
    for (uint32_t i : mesh.indices)
        if (i >= n) return {};
    MergedFaces out = Merger(mesh).run();
    if (out.indices.size() * 4 > mesh.indices.size() * 3) return {};
    return out;
}

}  // namespace engine::detail
