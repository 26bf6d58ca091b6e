// Math aliases over GLM (right-handed, y up, quaternions w, x, y, z) and the few rotation
// helpers the game and engine share. Pure functions; any thread.
#pragma once

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/matrix_transform.hpp>

namespace engine {

using Vec2 = glm::vec2;
using Vec3 = glm::vec3;
using Vec4 = glm::vec4;
using Quat = glm::quat;
using Mat3 = glm::mat3;
using Mat4 = glm::mat4;

inline Quat quat_identity() { return Quat(1.0f, 0.0f, 0.0f, 0.0f); }
inline Quat quat_axis_angle(Vec3 axis, float angle) { return glm::angleAxis(angle, axis); }
inline Quat quat_x(float a) { return quat_axis_angle(Vec3(1, 0, 0), a); }
inline Quat quat_y(float a) { return quat_axis_angle(Vec3(0, 1, 0), a); }
inline Quat quat_z(float a) { return quat_axis_angle(Vec3(0, 0, 1), a); }
// Euler angles applied as Rx(a) * Ry(b) * Rz(c).
inline Quat quat_euler_xyz(float a, float b, float c) { return quat_x(a) * quat_y(b) * quat_z(c); }
// Euler angles applied as Ry(a) * Rx(b) * Rz(c): heading, then pitch, then roll.
inline Quat quat_euler_yxz(float a, float b, float c) { return quat_y(a) * quat_x(b) * quat_z(c); }

// The rotation that turns local -Z toward `dir` with local +Y as near `up` as possible:
// +X = normalize(cross(up, +Z)), +Y = cross(+Z, +X). Returns identity for a zero direction.
Quat quat_look_to(Vec3 dir, Vec3 up);

}  // namespace engine
