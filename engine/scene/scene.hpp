// glTF scenes: the `Scene` asset read from a .glb file's first scene (node tree with names and
// transforms, meshes with their primitives, metallic-roughness materials with embedded base
// colour textures, skins), and the instancing of a loaded Scene beneath an entity that carries
// `SceneRoot`. `load_glb` runs on the asset worker thread; everything else is main thread only.
//
// Instancing gives every node an entity with Name, Transform, GlobalTransform, Visibility
// (Inherited) and InheritedVisibility, attached to its parent in file order (scene roots under
// the SceneRoot entity, after any children it already has). A node whose mesh has exactly one
// primitive carries Mesh3d and MeshMaterial3d itself; a node with several primitives gets one
// unnamed child per primitive, appended after its node children, so a node's first children
// are always its glTF children in order and no drawn part ever shadows a node name. Drawn
// entities of a skinned node also carry SkinnedMesh with this instance's joint entities.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/asset/asset.hpp"
#include "engine/ecs/ecs.hpp"
#include "engine/render/render.hpp"
#include "engine/transform/transform.hpp"

namespace engine {

class App;

struct ScenePrimitive {
    Handle<Mesh> mesh;
    Handle<StandardMaterial> material;
};

struct SceneNode {
    std::string name;
    Transform transform;
    std::vector<uint32_t> children;  // node indices, in file order
    std::vector<ScenePrimitive> primitives;
    std::optional<uint32_t> skin;  // index into Scene::skins
};

struct SceneSkin {
    std::vector<uint32_t> joints;    // node indices
    std::vector<Mat4> inverse_bind;  // one per joint
};

// Nodes keep their file indices; only those reachable from `roots` are ever instantiated.
struct Scene {
    std::vector<SceneNode> nodes;
    std::vector<uint32_t> roots;  // the first scene's root nodes, in file order
    std::vector<SceneSkin> skins;
};

// Instantiate this scene beneath the entity once it has loaded (never before, and once).
struct SceneRoot {
    Handle<Scene> scene;
};
// Put on a SceneRoot entity when its scene has been instantiated.
struct SceneInstance {
    Handle<Scene> scene;
};

// The .glb loader: meshes, materials and images go into their stores through `ctx`, so they
// are there when the Scene arrives. On failure returns nothing with a one-line reason. The file
// must hold all its data: a buffer or image URI naming any other file is refused, never read.
// A node deeper than 1,000 levels, and data that would decode far beyond the file's own size,
// are refused too (the limits are stated in gltf_loader.cpp).
std::optional<Scene> load_glb(const std::vector<uint8_t>& bytes, LoadContext& ctx, std::string& error);

// Spawns the scene's node tree beneath `parent` at once; returns the root node entities.
std::vector<Entity> instantiate_scene(World& world, const Scene& scene, Entity parent);

// Registers the "glb" loader with the AssetServer (asset_plugin must come first) and the
// PostUpdate system that instantiates loaded scenes.
void scene_plugin(App& app);

}  // namespace engine
