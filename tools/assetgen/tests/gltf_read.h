// Reading generated .glb bytes back for the tests: parse with tinygltf, pull float attributes
// out of accessors and compose node transforms into scene-space matrices.
#pragma once

#include <gtest/gtest.h>
#include <tiny_gltf.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace assetgen_test {

using Vec3d = std::array<double, 3>;
using Mat4d = std::array<double, 16>;  // column-major, as glTF stores matrices

// Uses EXPECT because ASSERT cannot return from a function with a result. A failed parse is
// therefore recorded but the model still comes back, perhaps empty, and later .at() lookups on it
// may throw.
inline tinygltf::Model parse_glb(const std::vector<std::uint8_t>& bytes) {
    tinygltf::Model model;
    tinygltf::TinyGLTF loader;
    std::string err, warn;
    const bool ok = loader.LoadBinaryFromMemory(&model, &err, &warn, bytes.data(),
                                                static_cast<unsigned int>(bytes.size()));
    EXPECT_TRUE(ok) << err;
    EXPECT_TRUE(warn.empty()) << warn;
    return model;
}

// Every element of a tightly packed accessor as doubles, `components` per element.
inline std::vector<double> read_accessor(const tinygltf::Model& model, int index) {
    // A missing reference is -1, which becomes a huge value when cast to size_t, so .at() throws
    // instead of reading outside the array.
    const tinygltf::Accessor& acc = model.accessors.at(static_cast<std::size_t>(index));
    const tinygltf::BufferView& view = model.bufferViews.at(static_cast<std::size_t>(acc.bufferView));
    const std::uint8_t* base =
        model.buffers.at(static_cast<std::size_t>(view.buffer)).data.data() + view.byteOffset + acc.byteOffset;
    // Counts components, not elements: 10 vectors of 3 give 30 values, and callers step through
    // the result by 3, 4 or 16.
    const std::size_t n = acc.count * static_cast<std::size_t>(tinygltf::GetNumComponentsInType(
                                          static_cast<std::uint32_t>(acc.type)));
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        switch (acc.componentType) {
        case TINYGLTF_COMPONENT_TYPE_FLOAT: {
            float f;
            // Copying the bytes avoids reading a float through a pointer that may not be aligned
            // for it.
            std::memcpy(&f, base + 4 * i, 4);
            out[i] = f;
            break;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
            std::uint16_t u;
            std::memcpy(&u, base + 2 * i, 2);
            out[i] = u;
            break;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
            out[i] = base[i];
            break;
        default:
            // Recorded once per component; the value itself stays 0 and reading goes on.
            ADD_FAILURE() << "unexpected component type " << acc.componentType;
        }
    }
    return out;
}

// Returns a * b, so b is applied to a point first. Column c, row r sits at c * 4 + r, which puts
// the translation in elements 12 to 14.
inline Mat4d mul(const Mat4d& a, const Mat4d& b) {
    Mat4d r{};
    for (int c = 0; c < 4; ++c) {
        for (int row = 0; row < 4; ++row) {
            for (int k = 0; k < 4; ++k) {
                r[c * 4 + row] += a[k * 4 + row] * b[c * 4 + k];
            }
        }
    }
    return r;
}

// A full matrix on the node wins. Otherwise translation, rotation and scale are combined, each
// falling back to its identity value when absent. The rotation must be a unit quaternion.
inline Mat4d local_matrix(const tinygltf::Node& node) {
    if (node.matrix.size() == 16) {
        Mat4d m{};
        std::copy(node.matrix.begin(), node.matrix.end(), m.begin());
        return m;
    }
    const std::vector<double> t = node.translation.empty() ? std::vector<double>{0, 0, 0} : node.translation;
    const std::vector<double> q = node.rotation.empty() ? std::vector<double>{0, 0, 0, 1} : node.rotation;
    const std::vector<double> s = node.scale.empty() ? std::vector<double>{1, 1, 1} : node.scale;
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    // Each source row is one column of the result. Scale multiplies whole columns, so it acts
    // before the rotation, and translation comes last. For a quarter turn about y, the first
    // column becomes (0, 0, -1): +x turns to -z.
    return {(1 - 2 * (y * y + z * z)) * s[0], 2 * (x * y + z * w) * s[0], 2 * (x * z - y * w) * s[0], 0,
            2 * (x * y - z * w) * s[1], (1 - 2 * (x * x + z * z)) * s[1], 2 * (y * z + x * w) * s[1], 0,
            2 * (x * z + y * w) * s[2], 2 * (y * z - x * w) * s[2], (1 - 2 * (x * x + y * y)) * s[2], 0,
            t[0], t[1], t[2], 1};
}

// Scene-space matrix of every node, walking down from the roots of scene 0.
inline std::vector<Mat4d> world_matrices(const tinygltf::Model& model) {
    // Nodes that scene 0 does not reach keep an all-zero matrix, which would collapse their points
    // onto the origin.
    std::vector<Mat4d> world(model.nodes.size());
    const Mat4d identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::vector<std::pair<int, Mat4d>> stack;
    for (const int root : model.scenes.at(0).nodes) {
        stack.emplace_back(root, identity);
    }
    while (!stack.empty()) {
        // Copied out before the pop, which destroys the stack entry. Each entry carries its
        // parent's finished matrix, so parents are resolved before their children.
        const auto [index, parent] = stack.back();
        stack.pop_back();
        const auto i = static_cast<std::size_t>(index);
        world[i] = mul(parent, local_matrix(model.nodes[i]));
        for (const int child : model.nodes[i].children) {
            stack.emplace_back(child, world[i]);
        }
    }
    return world;
}

// Treats the point as having w = 1 and ignores the bottom row, so the matrix must be affine.
inline Vec3d transform_point(const Mat4d& m, const Vec3d& p) {
    return {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12],
            m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
            m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
}

// Scene-space positions of every vertex of every mesh node (bind pose for skinned meshes:
// their vertices are stored in the skeleton's rest space).
inline std::vector<Vec3d> scene_positions(const tinygltf::Model& model) {
    const std::vector<Mat4d> world = world_matrices(model);
    std::vector<Vec3d> out;
    for (std::size_t n = 0; n < model.nodes.size(); ++n) {
        const tinygltf::Node& node = model.nodes[n];
        // A node without a mesh, such as a joint or a group, has -1 here.
        if (node.mesh < 0) {
            continue;
        }
        for (const auto& prim : model.meshes.at(static_cast<std::size_t>(node.mesh)).primitives) {
            // Walks the stored vertices, not the indices, so a vertex shared by several triangles
            // appears once and an unreferenced one still counts.
            const std::vector<double> p = read_accessor(model, prim.attributes.at("POSITION"));
            for (std::size_t i = 0; i + 2 < p.size(); i += 3) {
                out.push_back(transform_point(world[n], {p[i], p[i + 1], p[i + 2]}));
            }
        }
    }
    return out;
}

}  // namespace assetgen_test

namespace assetgen_test {

// Counter-clockwise winding must agree with the stored normals, or back-face culling would
// hide the faces that should be seen. Returns the number of triangles that disagree.
inline int count_inward_triangles(const tinygltf::Model& model) {
    int wrong = 0;
    for (const auto& mesh : model.meshes) {
        for (const auto& prim : mesh.primitives) {
            const std::vector<double> p = read_accessor(model, prim.attributes.at("POSITION"));
            const std::vector<double> n = read_accessor(model, prim.attributes.at("NORMAL"));
            const tinygltf::Accessor& idx = model.accessors.at(static_cast<std::size_t>(prim.indices));
            const tinygltf::BufferView& view = model.bufferViews.at(static_cast<std::size_t>(idx.bufferView));
            std::vector<std::uint32_t> indices(idx.count);
            // Needs 32-bit indices stored in buffer 0, because the bytes are copied straight into
            // the vector without a look at the component type.
            std::memcpy(indices.data(),
                        model.buffers.at(0).data.data() + view.byteOffset + idx.byteOffset, 4 * idx.count);
            for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
                const auto at = [&](std::size_t k, const std::vector<double>& a) {
                    // Turns corner k of the triangle into an offset in the flat array: vertex 5
                    // starts at element 15.
                    const std::size_t v = indices[t + k] * 3;
                    return Vec3d{a[v], a[v + 1], a[v + 2]};
                };
                const Vec3d a = at(0, p), b = at(1, p), c = at(2, p);
                const Vec3d e1{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
                const Vec3d e2{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
                // Cross product of two edges, pointing towards the side from which the corners run
                // counter-clockwise. Corners (0,0,0), (1,0,0), (0,1,0) give (0,0,1).
                const Vec3d face{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                 e1[0] * e2[1] - e1[1] * e2[0]};
                const Vec3d sn = at(0, n);
                // Only the first corner's normal is compared. Zero counts as wrong too, so
                // triangles with no area are reported along with reversed ones.
                if (face[0] * sn[0] + face[1] * sn[1] + face[2] * sn[2] <= 0.0) {
                    ++wrong;
                }
            }
        }
    }
    return wrong;
}

}  // namespace assetgen_test
