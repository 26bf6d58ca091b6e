// Scene instancing and the scene plugin. Main thread only.
#include "engine/scene/scene.hpp"

#include "engine/app/app.hpp"

namespace engine {

namespace {

Entity spawn_drawn(World& world) {
    Entity e = world.spawn();
    world.insert(e, Transform{});
    world.insert(e, GlobalTransform{});
    world.insert(e, Visibility::Inherited);
    world.insert(e, InheritedVisibility{});
    return e;
}

void add_primitive(World& world, Entity e, const ScenePrimitive& p, const std::optional<SkinnedMesh>& skin) {
    world.insert(e, Mesh3d{p.mesh});
    world.insert(e, MeshMaterial3d{p.material});
    if (skin) world.insert(e, *skin);
}

// Spawns the scene beneath every SceneRoot whose scene has arrived, once per root. It spawns
// directly so that the new nodes' global transforms are right on the frame they appear.
void scene_spawn(World& world) {
    Storage<SceneRoot>* roots = world.storage<SceneRoot>();
    const Assets<Scene>* scenes = world.resource_ptr<Assets<Scene>>();
    if (!roots || !scenes) return;

    std::vector<std::pair<Entity, Handle<Scene>>> ready;
    for (size_t i = 0; i < roots->size(); ++i) {
        Entity e = roots->entities()[i];
        Handle<Scene> h = roots->values()[i].scene;
        if (!world.has<SceneInstance>(e) && scenes->get(h)) ready.emplace_back(e, h);
    }
    for (auto [e, h] : ready) {
        instantiate_scene(world, *scenes->get(h), e);
        world.insert(e, SceneInstance{h});
    }
    if (!ready.empty()) propagate_transforms(world);
}

}  // namespace

std::vector<Entity> instantiate_scene(World& world, const Scene& scene, Entity parent) {
    std::vector<Entity> entity_of(scene.nodes.size(), Entity::null());
    std::vector<Entity> roots;

    // Depth first with an explicit stack; siblings are attached in file order.
    std::vector<std::pair<uint32_t, Entity>> stack;
    for (auto it = scene.roots.rbegin(); it != scene.roots.rend(); ++it) stack.emplace_back(*it, parent);
    while (!stack.empty()) {
        auto [index, up] = stack.back();
        stack.pop_back();
        const SceneNode& node = scene.nodes[index];
        Entity e = spawn_drawn(world);
        world.insert(e, Name{node.name});
        world.insert(e, node.transform);
        world.add_child(up, e);
        if (up == parent) roots.push_back(e);
        entity_of[index] = e;
        for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) stack.emplace_back(*it, e);
    }

    // Drawn parts come once every joint of this instance exists.
    for (size_t i = 0; i < scene.nodes.size(); ++i) {
        const SceneNode& node = scene.nodes[i];
        if (entity_of[i].is_null() || node.primitives.empty()) continue;
        std::optional<SkinnedMesh> skin;
        if (node.skin) {
            const SceneSkin& s = scene.skins[*node.skin];
            skin.emplace();
            skin->inverse_bind = s.inverse_bind;
            for (uint32_t j : s.joints) skin->joints.push_back(entity_of[j]);  // null if outside the scene
        }
        if (node.primitives.size() == 1) {
            add_primitive(world, entity_of[i], node.primitives[0], skin);
            continue;
        }
        for (const ScenePrimitive& p : node.primitives) {
            Entity part = spawn_drawn(world);
            add_primitive(world, part, p, skin);
            world.add_child(entity_of[i], part);
        }
    }
    return roots;
}

void scene_plugin(App& app) {
    if (!app.world.has_resource<Assets<Scene>>()) app.insert_resource(Assets<Scene>{});
    app.world.resource<AssetServer>().register_loader<Scene>("glb", load_glb);
    app.add_systems(Stage::PostUpdate, SYSTEM(scene_spawn));
}

}  // namespace engine
