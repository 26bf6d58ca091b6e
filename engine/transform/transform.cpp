#include "engine/transform/transform.hpp"

#include <glm/gtx/matrix_decompose.hpp>

#include "engine/app/app.hpp"

namespace engine {

Mat4 Transform::matrix() const {
    Mat4 m = glm::mat4_cast(rotation);
    m[0] *= scale.x;
    m[1] *= scale.y;
    m[2] *= scale.z;
    m[3] = Vec4(translation, 1.0f);
    return m;
}

Transform GlobalTransform::to_transform() const {
    Transform t;
    Vec3 skew;
    Vec4 persp;
    glm::decompose(matrix, t.scale, t.rotation, t.translation, skew, persp);
    return t;
}

Quat GlobalTransform::rotation() const { return to_transform().rotation; }

namespace {

void propagate_node(World& w, Entity e, const Mat4& parent, bool parent_visible) {
    const Transform* local = w.get<Transform>(e);
    Mat4 global = local ? parent * local->matrix() : parent;
    GlobalTransform* g = w.get<GlobalTransform>(e);
    // A Transform implies a GlobalTransform, and that a computed visibility: spawners need not
    // add the derived components themselves.
    if (!g && local) g = &w.insert(e, GlobalTransform{});
    if (g) {
        g->matrix = global;
        if (!w.has<InheritedVisibility>(e)) w.insert(e, InheritedVisibility{});
    }

    bool visible = parent_visible;
    if (const Visibility* v = w.get<Visibility>(e)) {
        if (*v == Visibility::Hidden) visible = false;
        else if (*v == Visibility::Visible) visible = true;
    }
    if (InheritedVisibility* iv = w.get<InheritedVisibility>(e)) iv->visible = visible;

    if (const Children* ch = w.get<Children>(e))
        for (Entity c : ch->list) propagate_node(w, c, global, visible);
}

void transform_propagate(World& world) { propagate_transforms(world); }

}  // namespace

void propagate_transforms(World& world) {
    const Mat4 identity(1.0f);
    // Roots: every entity without a parent that takes part in the tree.
    world.each_entity([&](Entity e) {
        if (world.has<Parent>(e)) return;
        if (!world.has<Transform>(e) && !world.has<GlobalTransform>(e) && !world.has<Children>(e) &&
            !world.has<Visibility>(e))
            return;
        propagate_node(world, e, identity, true);
    });
}

void transform_plugin(App& app) { app.add_systems(Stage::PostUpdate, SYSTEM(transform_propagate)); }

}  // namespace engine
