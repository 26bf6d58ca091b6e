/*
 * Turns boxes, lathed profiles and cylinders into indexed triangles, using a small set of vector,
 * matrix and affine operations. Shapes are laid out in local coordinates, moved by the caller's
 * placement and handed over four corners at a time to quad, which fixes the winding and appends to
 * the group of the given material. The groups build up over successive calls on one builder, and
 * primitives copies them out at the end. Cylinders are lathes with a two-point profile, so they
 * share the band and cap code.
 */
#include "geometry.h"

#include <cmath>
#include <numbers>

namespace assetgen {

Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// A zero vector comes back unchanged, which avoids a division by zero and the NaNs that would
// follow.
Vec3 normalize(Vec3 a) {
    const float len = std::sqrt(dot(a, a));
    return len > 0.0f ? a * (1.0f / len) : a;
}

Vec3 operator*(const Mat3& m, Vec3 v) {
    return m.cols[0] * v.x + m.cols[1] * v.y + m.cols[2] * v.z;
}
// Column i of the product is a applied to column i of b, so b acts first on a vector.
Mat3 operator*(const Mat3& a, const Mat3& b) {
    return Mat3{{a * b.cols[0], a * b.cols[1], a * b.cols[2]}};
}
// For a pure rotation this is also the inverse; with a scale in the matrix it is not.
Mat3 transpose(const Mat3& m) {
    const auto& c = m.cols;
    return Mat3{{Vec3{c[0].x, c[1].x, c[2].x}, Vec3{c[0].y, c[1].y, c[2].y},
                 Vec3{c[0].z, c[1].z, c[2].z}}};
}
// The vectors listed are columns, not rows. With a = -pi/2, s is -1 and the second column becomes
// (0, 0, -1), so +Y turns to -Z.
Mat3 rot_x(float a) {
    const float c = std::cos(a), s = std::sin(a);
    return Mat3{{Vec3{1, 0, 0}, Vec3{0, c, s}, Vec3{0, -s, c}}};
}
Mat3 rot_y(float a) {
    const float c = std::cos(a), s = std::sin(a);
    return Mat3{{Vec3{c, 0, -s}, Vec3{0, 1, 0}, Vec3{s, 0, c}}};
}
Mat3 rot_z(float a) {
    const float c = std::cos(a), s = std::sin(a);
    return Mat3{{Vec3{c, s, 0}, Vec3{-s, c, 0}, Vec3{0, 0, 1}}};
}
Mat3 scale_mat(float s) { return Mat3{{Vec3{s, 0, 0}, Vec3{0, s, 0}, Vec3{0, 0, s}}}; }

// Applies b first, then a: a(b(p)) = A(Bp + tb) + ta. So translate(c) * rotate(r) turns a part
// about its own origin and then moves it to c.
Affine operator*(const Affine& a, const Affine& b) {
    return Affine{a.linear * b.linear, a.linear * b.translation + a.translation};
}
Affine translate(Vec3 t) { return Affine{Mat3{}, t}; }
Affine rotate(const Mat3& r) { return Affine{r, Vec3{}}; }
Vec3 apply_point(const Affine& a, Vec3 p) { return a.linear * p + a.translation; }
Vec3 apply_dir(const Affine& a, Vec3 d) { return normalize(a.linear * d); }

// Corners must run around the perimeter, in either direction, since the shared edge of the two
// triangles is the 0-2 diagonal.
void MeshBuilder::quad(int material, std::array<Vertex, 4> c, Vec3 outward) {
    Primitive& group = groups_[material];
    group.material = material;
    const auto area = [&](int i, int j, int k) {
        return cross(c[j].position - c[i].position, c[k].position - c[i].position);
    };
    // Orient by whichever half is not degenerate, so apex "quads" of a lathe work too.
    const Vec3 n1 = area(0, 1, 2), n2 = area(0, 2, 3);
    const Vec3 n = dot(n1, n1) >= dot(n2, n2) ? n1 : n2;
    if (dot(n, outward) < 0.0f) {
        // Exchanging corners 1 and 3 reverses the winding but keeps the 0-2 diagonal. Whole
        // vertices move, so normals and UVs stay with their positions.
        std::swap(c[1], c[3]);
    }
    // Indices are relative to this material's own vertex list, so base has to be read before the
    // four corners are appended.
    const auto base = static_cast<std::uint32_t>(group.vertices.size());
    for (const Vertex& v : c) {
        group.vertices.push_back(v);
    }
    // Compared with the squared cross product, whose length is twice the triangle's area, so a
    // half is dropped once that length is 1e-9 or less. The four vertices are stored even then.
    constexpr float MIN_AREA_SQ = 1e-18f;
    // Measured again because the swap may have changed which half is the degenerate one.
    const Vec3 t1 = area(0, 1, 2), t2 = area(0, 2, 3);
    if (dot(t1, t1) > MIN_AREA_SQ) {
        group.indices.insert(group.indices.end(), {base, base + 1, base + 2});
    }
    if (dot(t2, t2) > MIN_AREA_SQ) {
        group.indices.insert(group.indices.end(), {base, base + 2, base + 3});
    }
}

void MeshBuilder::box(const Affine& place, Vec3 half, int material, std::uint16_t joint) {
    const std::array<Vec3, 3> axes{Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}};
    const std::array<float, 3> h{half.x, half.y, half.z};
    for (int axis = 0; axis < 3; ++axis) {
        // Taking the next two axes cyclically makes u cross v point along +axis, for example Z
        // cross X = Y for axis 1. The corner order is thus counter-clockwise for side +1, and quad
        // reverses it for side -1.
        const int ua = (axis + 1) % 3, va = (axis + 2) % 3;
        for (const float side : {1.0f, -1.0f}) {
            const Vec3 n = axes[axis] * side;
            const Vec3 centre = n * h[axis];
            const Vec3 u = axes[ua] * h[ua], v = axes[va] * h[va];
            const std::array<Vec3, 4> local{centre - u - v, centre + u - v, centre + u + v,
                                            centre - u + v};
            constexpr std::array<std::array<float, 2>, 4> UVS{{{0, 1}, {1, 1}, {1, 0}, {0, 0}}};
            // Corners are not shared between faces: a box stores 24 vertices, so every face keeps
            // its own flat normal.
            const Vec3 world_n = apply_dir(place, n);
            std::array<Vertex, 4> corners;
            for (int i = 0; i < 4; ++i) {
                corners[i] = Vertex{apply_point(place, local[i]), world_n, UVS[i], joint};
            }
            quad(material, corners, world_n);
        }
    }
}

// The profile needs at least one point, because both ends are read for the caps, and should run
// from low to high: normals and caps take the first point as the bottom. At least 3 segments are
// needed to enclose a volume.
void MeshBuilder::lathe(const Affine& place, const std::vector<ProfilePoint>& profile,
                        int segments, int material, std::uint16_t joint) {
    const auto ring_point = [&](float radius, float height, int seg) {
        // Segment 0 lies on +Z and a quarter turn reaches +X. The modulo makes the last ring
        // position exactly equal to the first, so the seam has no rounding gap, while u still runs
        // on to 1 there.
        const float a = 2.0f * std::numbers::pi_v<float> * static_cast<float>(seg % segments) /
                        static_cast<float>(segments);
        return Vec3{radius * std::sin(a), height, radius * std::cos(a)};
    };
    const auto radial = [&](int seg) { return normalize(ring_point(1.0f, 0.0f, seg)); };
    for (std::size_t i = 0; i + 1 < profile.size(); ++i) {
        const ProfilePoint p0 = profile[i], p1 = profile[i + 1];
        const float dr = p1.radius - p0.radius, dh = p1.height - p0.height;
        const float v0 = static_cast<float>(i) / static_cast<float>(profile.size() - 1);
        const float v1 = static_cast<float>(i + 1) / static_cast<float>(profile.size() - 1);
        for (int s = 0; s < segments; ++s) {
            // Smooth around the axis, flat along the profile: each band keeps a crisp edge.
            const auto side_normal = [&](int seg) {
                // (dh, -dr) is perpendicular to the profile step (dr, dh). A straight wall has dr
                // = 0 and gives the plain radial direction; a flat step outward has dh = 0 and dr
                // > 0 and faces down.
                return apply_dir(place, normalize(radial(seg) * dh + Vec3{0, -dr, 0}));
            };
            const float u0 = static_cast<float>(s) / static_cast<float>(segments);
            const float u1 = static_cast<float>(s + 1) / static_cast<float>(segments);
            std::array<Vertex, 4> corners{
                Vertex{apply_point(place, ring_point(p0.radius, p0.height, s)), side_normal(s),
                       {u0, v0}, joint},
                Vertex{apply_point(place, ring_point(p0.radius, p0.height, s + 1)),
                       side_normal(s + 1), {u1, v0}, joint},
                Vertex{apply_point(place, ring_point(p1.radius, p1.height, s + 1)),
                       side_normal(s + 1), {u1, v1}, joint},
                Vertex{apply_point(place, ring_point(p1.radius, p1.height, s)),
                       side_normal(s), {u0, v1}, joint},
            };
            // The facing is taken halfway between the two edges of the band, as the outward hint
            // for the winding.
            const Vec3 mid = normalize(radial(s) + radial(s + 1));
            quad(material, corners, apply_dir(place, mid * dh + Vec3{0, -dr, 0}));
        }
    }
    // Caps as triangle fans (quads with a coincident corner at the centre).
    const auto cap = [&](ProfilePoint p, float facing) {
        // A profile that ends on the axis is already closed, so it gets no cap.
        if (p.radius <= 0.0f) {
            return;
        }
        const Vec3 n = apply_dir(place, Vec3{0, facing, 0});
        const Vertex centre{apply_point(place, Vec3{0, p.height, 0}), n, {0.5f, 0.5f}, joint};
        for (int s = 0; s < segments; ++s) {
            const Vec3 a = ring_point(p.radius, p.height, s);
            const Vec3 b = ring_point(p.radius, p.height, s + 1);
            const auto uv = [&](Vec3 q) {
                return std::array<float, 2>{0.5f + 0.5f * q.x / p.radius, 0.5f + 0.5f * q.z / p.radius};
            };
            // The centre fills corners 0 and 3, so one of the two halves is degenerate and quad
            // emits a single triangle per segment.
            quad(material,
                 {centre, Vertex{apply_point(place, a), n, uv(a), joint},
                  Vertex{apply_point(place, b), n, uv(b), joint}, centre},
                 n);
        }
    };
    cap(profile.front(), -1.0f);
    cap(profile.back(), 1.0f);
}

void MeshBuilder::cylinder(const Affine& place, float radius, float length, int segments,
                           int material, std::uint16_t joint) {
    lathe(place, {{radius, 0.0f}, {radius, length}}, segments, material, joint);
}

// Only materials that received a quad appear here, so a position in the result need not equal the
// material number; use the material field.
std::vector<Primitive> MeshBuilder::primitives() const {
    std::vector<Primitive> out;
    for (const auto& [material, group] : groups_) {
        out.push_back(group);
    }
    return out;
}

}  // namespace assetgen
