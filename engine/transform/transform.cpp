#include "engine/transform/transform.hpp"

#include <glm/gtx/matrix_decompose.hpp>

#include <utility>
#include <vector>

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

// One entity: its global matrix from its parent's, its visibility from its parent's.
void propagate_one(World& w, Entity e, const Mat4& parent, bool parent_visible, Mat4& global, bool& visible) {
    const Transform* local = w.get<Transform>(e);
    global = local ? parent * local->matrix() : parent;
    GlobalTransform* g = w.get<GlobalTransform>(e);
    // A Transform implies a GlobalTransform, and that a computed visibility: spawners need not
    // add the derived components themselves.
    if (!g && local) g = &w.insert(e, GlobalTransform{});
    if (g) {
        g->matrix = global;
        if (!w.has<InheritedVisibility>(e)) w.insert(e, InheritedVisibility{});
    }

    visible = parent_visible;
    if (const Visibility* v = w.get<Visibility>(e)) {
        if (*v == Visibility::Hidden) visible = false;
        else if (*v == Visibility::Visible) visible = true;
    }
    if (InheritedVisibility* iv = w.get<InheritedVisibility>(e)) iv->visible = visible;
}

// Depth first from one root with an explicit stack, so a tree of any depth is walked without
// recursion; children are visited in their order, parents before children.
void propagate_tree(World& w, Entity root, std::vector<std::pair<Entity, size_t>>& open, std::vector<Mat4>& globals,
                    std::vector<uint8_t>& visibles) {
    // `open` holds (entity, index of its parent's result); the root's parent is index 0.
    globals.assign(1, Mat4(1.0f));
    visibles.assign(1, 1);
    open.assign(1, {root, 0});
    while (!open.empty()) {
        auto [e, up] = open.back();
        open.pop_back();
        Mat4 global;
        bool visible;
        propagate_one(w, e, globals[up], visibles[up] != 0, global, visible);
        const Children* ch = w.get<Children>(e);
        if (!ch || ch->list.empty()) continue;
        const size_t mine = globals.size();
        globals.push_back(global);
        visibles.push_back(visible ? 1 : 0);
        for (auto it = ch->list.rbegin(); it != ch->list.rend(); ++it) open.emplace_back(*it, mine);
    }
}

void transform_propagate(World& world) { propagate_transforms(world); }

}  // namespace

void propagate_transforms(World& world) {
    std::vector<std::pair<Entity, size_t>> open;
    std::vector<Mat4> globals;
    std::vector<uint8_t> visibles;
    // Roots: every entity without a parent that takes part in the tree.
    world.each_entity([&](Entity e) {
        if (world.has<Parent>(e)) return;
        if (!world.has<Transform>(e) && !world.has<GlobalTransform>(e) && !world.has<Children>(e) &&
            !world.has<Visibility>(e))
            return;
        propagate_tree(world, e, open, globals, visibles);
    });
}

void transform_plugin(App& app) { app.add_systems(Stage::PostUpdate, SYSTEM(transform_propagate)); }

}  // namespace engine
