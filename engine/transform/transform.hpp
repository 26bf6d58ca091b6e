// Local and global transforms, visibility, and their propagation down the entity tree.
// Propagation runs in PostUpdate, so during Update every GlobalTransform and
// InheritedVisibility is the previous frame's. Main thread only.
#pragma once

#include "engine/core/math.hpp"
#include "engine/ecs/ecs.hpp"

namespace engine {

class App;

struct Transform {
    Vec3 translation{0.0f};
    Quat rotation = quat_identity();
    Vec3 scale{1.0f};

    static Transform from_xyz(float x, float y, float z) { return Transform{Vec3(x, y, z)}; }
    static Transform from_translation(Vec3 t) { return Transform{t}; }
    Transform with_rotation(Quat q) const {
        Transform t = *this;
        t.rotation = q;
        return t;
    }
    Transform with_scale(Vec3 s) const {
        Transform t = *this;
        t.scale = s;
        return t;
    }
    // Turns local -Z toward `target` with local +Y as near `up` as possible.
    Transform looking_at(Vec3 target, Vec3 up) const {
        return with_rotation(quat_look_to(target - translation, up));
    }
    Mat4 matrix() const;
    Vec3 forward() const { return rotation * Vec3(0, 0, -1); }
};

// The affine world matrix of an entity.
struct GlobalTransform {
    Mat4 matrix{1.0f};

    Vec3 translation() const { return Vec3(matrix[3]); }
    Vec3 forward() const { return glm::normalize(Vec3(matrix * Vec4(0, 0, -1, 0))); }
    Vec3 right() const { return glm::normalize(Vec3(matrix * Vec4(1, 0, 0, 0))); }
    Vec3 up() const { return glm::normalize(Vec3(matrix * Vec4(0, 1, 0, 0))); }
    Vec3 transform_point(Vec3 p) const { return Vec3(matrix * Vec4(p, 1.0f)); }
    Quat rotation() const;
    Transform to_transform() const;
};

enum class Visibility : uint8_t { Inherited, Hidden, Visible };

// Computed each frame: visible when no ancestor (nor the entity itself) is Hidden, unless an
// explicit Visible overrides an inherited Hidden.
struct InheritedVisibility {
    bool visible = true;
};

// Transform and visibility propagation in PostUpdate. An entity with a Transform gets its
// GlobalTransform and InheritedVisibility there if it lacks them.
void transform_plugin(App& app);
// One pass over the whole tree; exposed for exclusive systems that need fresh globals.
void propagate_transforms(World& world);

}  // namespace engine
