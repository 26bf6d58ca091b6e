/*
 * Converts a scene into glTF binary bytes by filling a tinygltf model in memory and serialising
 * it. Vertex, index and matrix data go through one packer into a single shared buffer, and the
 * model refers to them by the accessor numbers it returns. Materials and mesh come first, then the
 * nodes, where a skeleton adds joints, a skin and a separate mesh node. Links between these parts
 * are plain indices, so the order in which things are appended matters.
 */
#include "glb.h"

#include <tiny_gltf.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

namespace assetgen {
namespace {

// The standard sRGB curve: linear near black, a power curve above it. An input of 0.5 gives about
// 0.214.
double srgb_to_linear(float c) {
    const double v = c;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// Appends arrays to buffer 0 of the model, which must exist before the first accessor call. It
// keeps a reference, so the model has to outlive it.
class Packer {
public:
    explicit Packer(tinygltf::Model& model) : model_(model) {}

    // Writes one array as a buffer view plus an accessor and returns the accessor's index. count
    // is in elements, not scalars: 24 positions are 72 floats but count 24. Empty min and max mean
    // no bounds are recorded.
    template <typename T>
    int accessor(const std::vector<T>& data, int component_type, int type, std::size_t count,
                 int target, std::vector<double> min = {}, std::vector<double> max = {}) {
        auto& bytes = model_.buffers[0].data;
        // glTF requires data to be aligned to its component size, and 4 bytes covers the floats,
        // 32-bit indices and 16-bit joints used here. The padding comes before byteOffset is read,
        // so the view starts on the boundary.
        while (bytes.size() % 4 != 0) {
            bytes.push_back(0);
        }
        tinygltf::BufferView view;
        view.buffer = 0;
        view.byteOffset = bytes.size();
        view.byteLength = data.size() * sizeof(T);
        view.target = target;
        const auto* raw = reinterpret_cast<const std::uint8_t*>(data.data());
        bytes.insert(bytes.end(), raw, raw + view.byteLength);
        model_.bufferViews.push_back(view);

        tinygltf::Accessor acc;
        acc.bufferView = static_cast<int>(model_.bufferViews.size() - 1);
        acc.componentType = component_type;
        acc.type = type;
        acc.count = count;
        acc.minValues = std::move(min);
        acc.maxValues = std::move(max);
        model_.accessors.push_back(acc);
        return static_cast<int>(model_.accessors.size() - 1);
    }

private:
    tinygltf::Model& model_;
};

// Splits the vertices into one tightly packed array per attribute. The arrays stay parallel, so a
// single index list addresses them all and they share the count n.
tinygltf::Primitive pack_primitive(Packer& packer, const Primitive& prim, bool skinned) {
    std::vector<float> positions, normals, uvs, weights;
    std::vector<std::uint16_t> joints;
    // Starting from the opposite extremes lets the first vertex set both bounds. glTF requires min
    // and max on the POSITION accessor.
    std::vector<double> lo(3, std::numeric_limits<double>::max());
    std::vector<double> hi(3, std::numeric_limits<double>::lowest());
    for (const Vertex& v : prim.vertices) {
        const std::array<float, 3> p{v.position.x, v.position.y, v.position.z};
        for (int i = 0; i < 3; ++i) {
            positions.push_back(p[i]);
            lo[i] = std::min(lo[i], static_cast<double>(p[i]));
            hi[i] = std::max(hi[i], static_cast<double>(p[i]));
        }
        normals.insert(normals.end(), {v.normal.x, v.normal.y, v.normal.z});
        uvs.insert(uvs.end(), {v.uv[0], v.uv[1]});
        // glTF has four joint slots per vertex; the unused ones hold joint 0 with weight 0, and
        // the weights sum to 1 as required.
        joints.insert(joints.end(), {v.joint, 0, 0, 0});
        weights.insert(weights.end(), {1.0f, 0.0f, 0.0f, 0.0f});
    }
    const std::size_t n = prim.vertices.size();
    tinygltf::Primitive out;
    out.mode = TINYGLTF_MODE_TRIANGLES;
    // Index into the model's materials, which are appended in scene order, so it must match the
    // scene's material list.
    out.material = prim.material;
    out.attributes["POSITION"] = packer.accessor(positions, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                                 TINYGLTF_TYPE_VEC3, n, TINYGLTF_TARGET_ARRAY_BUFFER,
                                                 lo, hi);
    out.attributes["NORMAL"] = packer.accessor(normals, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                               TINYGLTF_TYPE_VEC3, n, TINYGLTF_TARGET_ARRAY_BUFFER);
    out.attributes["TEXCOORD_0"] = packer.accessor(uvs, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                                   TINYGLTF_TYPE_VEC2, n, TINYGLTF_TARGET_ARRAY_BUFFER);
    if (skinned) {
        // Rigid skinning: each part follows exactly one bone.
        out.attributes["JOINTS_0"] = packer.accessor(joints, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
                                                     TINYGLTF_TYPE_VEC4, n,
                                                     TINYGLTF_TARGET_ARRAY_BUFFER);
        out.attributes["WEIGHTS_0"] = packer.accessor(weights, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                                      TINYGLTF_TYPE_VEC4, n,
                                                      TINYGLTF_TARGET_ARRAY_BUFFER);
    }
    out.indices = packer.accessor(prim.indices, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT,
                                  TINYGLTF_TYPE_SCALAR, prim.indices.size(),
                                  TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
    return out;
}

}  // namespace

// Parents must come before their children, because a parent's finished sum is read in the same
// pass. In the soldier, hips at 0.98 plus 0.14 puts the chest at 1.12, and 0.43 more puts the head
// at 1.55. Plain addition is enough because joints rest unrotated.
std::vector<Vec3> joint_world_positions(const std::vector<Joint>& skeleton) {
    std::vector<Vec3> world(skeleton.size());
    for (std::size_t i = 0; i < skeleton.size(); ++i) {
        const int parent = skeleton[i].parent;
        world[i] = skeleton[i].offset + (parent >= 0 ? world[static_cast<std::size_t>(parent)] : Vec3{});
    }
    return world;
}

std::vector<std::uint8_t> encode_glb(const GlbScene& scene) {
    tinygltf::Model model;
    model.asset.version = "2.0";
    model.asset.generator = "kestal assetgen";
    // Buffer 0 receives everything the packer writes, so it is created before any data is packed.
    model.buffers.emplace_back();
    Packer packer(model);

    for (const Material& m : scene.materials) {
        tinygltf::Material mat;
        mat.name = m.name;
        // Only the colour channels are converted; alpha is fixed at 1.0, fully opaque.
        mat.pbrMetallicRoughness.baseColorFactor = {srgb_to_linear(m.srgb[0]), srgb_to_linear(m.srgb[1]),
                                                    srgb_to_linear(m.srgb[2]), 1.0};
        mat.pbrMetallicRoughness.metallicFactor = m.metallic;
        mat.pbrMetallicRoughness.roughnessFactor = m.roughness;
        model.materials.push_back(mat);
    }

    const bool skinned = !scene.skeleton.empty();
    tinygltf::Mesh mesh;
    mesh.name = scene.mesh_name;
    for (const Primitive& prim : scene.primitives) {
        mesh.primitives.push_back(pack_primitive(packer, prim, skinned));
    }
    model.meshes.push_back(mesh);

    tinygltf::Node root;
    root.name = scene.root_name;
    // The root has to be node 0: the scene, the static mesh and the top joints below all refer to
    // it by that number.
    model.nodes.push_back(root);
    if (!skinned) {
        model.nodes[0].mesh = 0;
    } else {
        // Nodes 1..n are the joints in skeleton order, so joint i is node i + 1.
        const std::vector<Vec3> world = joint_world_positions(scene.skeleton);
        tinygltf::Skin skin;
        skin.name = scene.root_name + "Skin";
        std::vector<float> inverse_binds;
        for (std::size_t i = 0; i < scene.skeleton.size(); ++i) {
            const Joint& j = scene.skeleton[i];
            tinygltf::Node node;
            node.name = j.name;
            node.translation = {j.offset.x, j.offset.y, j.offset.z};
            const int index = static_cast<int>(model.nodes.size());
            // The node is stored before any child can look it up, so a parent listed earlier in
            // the skeleton already exists at parent + 1.
            model.nodes.push_back(node);
            if (j.parent >= 0) {
                model.nodes[static_cast<std::size_t>(j.parent) + 1].children.push_back(index);
            } else {
                model.nodes[0].children.push_back(index);
                // Names the top joint of the skeleton; with several parentless joints the last one
                // would be kept.
                skin.skeleton = index;
            }
            // Vertex joint values index this list, not the nodes. Skeleton order makes value i
            // select node i + 1.
            skin.joints.push_back(index);
            // Identity rest rotations: the inverse bind matrix only undoes the joint's position.
            inverse_binds.insert(inverse_binds.end(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0,
                                                       -world[i].x, -world[i].y, -world[i].z, 1});
        }
        // The count is matrices, one per joint, so 11 joints mean 176 floats. Target 0 leaves the
        // view unmarked, as this is neither vertex nor index data.
        skin.inverseBindMatrices = packer.accessor(inverse_binds, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                                   TINYGLTF_TYPE_MAT4, scene.skeleton.size(), 0);
        model.skins.push_back(skin);

        tinygltf::Node mesh_node;
        mesh_node.name = scene.mesh_name;
        mesh_node.mesh = 0;
        mesh_node.skin = 0;
        // The index is taken before the push, so it is the slot the mesh node is about to fill: 12
        // when there are 11 joints.
        model.nodes[0].children.push_back(static_cast<int>(model.nodes.size()));
        model.nodes.push_back(mesh_node);
    }

    tinygltf::Scene gltf_scene;
    gltf_scene.name = scene.root_name;
    gltf_scene.nodes = {0};
    model.scenes.push_back(gltf_scene);
    model.defaultScene = 0;

    tinygltf::TinyGLTF writer;
    std::ostringstream out;
    // The last two arguments turn pretty-printing off and binary output on, so the buffer is
    // embedded in the stream rather than written to a separate file.
    writer.WriteGltfSceneToStream(&model, out, false, true);
    const std::string bytes = out.str();
    return {bytes.begin(), bytes.end()};
}

}  // namespace assetgen
