// Packs generated meshes, materials and an optional skeleton into glTF 2.0 binary (.glb) bytes
// with tinygltf. Single-threaded build-time code.
#pragma once

#include "geometry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace assetgen {

// A skeleton joint: rest rotation is always the identity, so a joint is only its offset from
// its parent (or from the scene root for the first joint, parent -1).
struct Joint {
    std::string name;
    int parent = -1;
    Vec3 offset{};
};

struct GlbScene {
    std::string root_name;   // the scene's single root node
    std::string mesh_name;
    std::vector<Material> materials;
    std::vector<Primitive> primitives;
    std::vector<Joint> skeleton;  // empty: a static mesh on the root node
};

// World (scene-root) positions of the joints, by summing offsets up the parent chain.
std::vector<Vec3> joint_world_positions(const std::vector<Joint>& skeleton);

// The .glb bytes. Skinned scenes put the skeleton root and the mesh node side by side under
// the root node; vertex joints index `skeleton`.
std::vector<std::uint8_t> encode_glb(const GlbScene& scene);

}  // namespace assetgen
