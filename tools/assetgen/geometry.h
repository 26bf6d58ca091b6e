// Geometry for the generated models: a little vector/affine algebra and a mesh builder that
// turns boxes and lathed round parts into flat-shaded triangle lists grouped by material.
// Single-threaded build-time code; nothing here is shared between threads.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace assetgen {

struct Vec3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

Vec3 operator+(Vec3 a, Vec3 b);
Vec3 operator-(Vec3 a, Vec3 b);
Vec3 operator*(Vec3 a, float s);
float dot(Vec3 a, Vec3 b);
Vec3 cross(Vec3 a, Vec3 b);
Vec3 normalize(Vec3 a);

// Column-major 3x3 matrix: cols[i] is the image of the i-th unit axis.
struct Mat3 {
    std::array<Vec3, 3> cols{Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}};
};

Mat3 operator*(const Mat3& a, const Mat3& b);
Vec3 operator*(const Mat3& m, Vec3 v);
Mat3 transpose(const Mat3& m);
// Right-handed turns: rot_x turns +Y toward +Z, rot_y turns +Z toward +X, rot_z turns +X toward +Y.
Mat3 rot_x(float angle);
Mat3 rot_y(float angle);
Mat3 rot_z(float angle);
Mat3 scale_mat(float s);

// p' = linear * p + translation. Every transform used here is a rotation times a positive
// uniform scale, so directions map through the linear part and only need renormalising.
struct Affine {
    Mat3 linear{};
    Vec3 translation{};
};

Affine operator*(const Affine& a, const Affine& b);
Affine translate(Vec3 t);
Affine rotate(const Mat3& r);
Vec3 apply_point(const Affine& a, Vec3 p);
Vec3 apply_dir(const Affine& a, Vec3 d);

struct Vertex {
    Vec3 position{};
    Vec3 normal{0, 1, 0};
    std::array<float, 2> uv{0.0f, 0.0f};
    std::uint16_t joint = 0;
};

struct Primitive {
    int material = 0;
    std::vector<Vertex> vertices;
    std::vector<std::uint32_t> indices;
};

// Colours are authored in sRGB (as artists pick them); the glTF writer converts to linear.
struct Material {
    std::string name;
    std::array<float, 3> srgb{1.0f, 1.0f, 1.0f};
    float metallic = 0.0f;
    float roughness = 0.8f;
};

// A profile point of a lathed part: distance from the axis and height along it (+Y).
struct ProfilePoint {
    float radius = 0.0f;
    float height = 0.0f;
};

class MeshBuilder {
public:
    // Box of the given half-extents centred on the origin of `place`.
    void box(const Affine& place, Vec3 half, int material, std::uint16_t joint = 0);
    // Surface of revolution about the local +Y axis; open ends with a radius are capped.
    void lathe(const Affine& place, const std::vector<ProfilePoint>& profile, int segments,
               int material, std::uint16_t joint = 0);
    // Cylinder from local y = 0 to y = length.
    void cylinder(const Affine& place, float radius, float length, int segments, int material,
                  std::uint16_t joint = 0);

    // The groups in material order.
    std::vector<Primitive> primitives() const;

private:
    // Adds the quad a-b-c-d (a triangle when two corners coincide), wound counter-clockwise
    // as seen from the side `outward` points to.
    void quad(int material, std::array<Vertex, 4> corners, Vec3 outward);

    std::map<int, Primitive> groups_;
};

}  // namespace assetgen
