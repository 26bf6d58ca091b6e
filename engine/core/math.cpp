#include "engine/core/math.hpp"

#include <cmath>

namespace engine {

Quat quat_look_to(Vec3 dir, Vec3 up) {
    float len = glm::length(dir);
    if (!(len > 0.0f)) return quat_identity();
    Vec3 back = -dir / len;  // local +Z
    Vec3 right = glm::cross(up, back);
    float rl = glm::length(right);
    if (!(rl > 1e-6f)) {
        // Up is parallel to the view: any perpendicular will do.
        Vec3 alt = std::fabs(back.y) < 0.9f ? Vec3(0, 1, 0) : Vec3(1, 0, 0);
        right = glm::cross(alt, back);
        rl = glm::length(right);
    }
    right /= rl;
    Vec3 upv = glm::cross(back, right);
    Mat3 m(right, upv, back);  // columns
    return glm::normalize(glm::quat_cast(m));
}

}  // namespace engine
