// The renderer's OpenGL layer: programs, render targets, and the GPU copies of meshes and
// images with the buffers and textures they own. It knows nothing of the world, the draw list
// or the speed-ups. Main thread, with the window's GL context current.
#pragma once

#include <epoxy/gl.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/asset/asset.hpp"
#include "engine/render/render.hpp"

namespace engine::detail {

// A program from our own GLSL 3.30 sources, each given `#version` and `defines` first. The
// sources are ours, so a shader that does not compile or link is a programmer's error: the
// program stops with the driver's log. Every program of the renderer is made here.
GLuint build_program(const char* defines, const char* vertex_source, const char* fragment_source);

// A colour and depth target. A multisampled one keeps its colour in a texture, which the
// resolve program reads. A target the driver cannot make stops the program.
struct Target {
    GLuint fbo = 0, color = 0, depth = 0;
    bool color_texture = false;

    void create(uint32_t w, uint32_t h, GLsizei samples);
    void destroy();
};

// ---------------------------------------------------------------------------------------------
// Meshes.

// Indices in a mesh's index buffer.
struct IndexRange {
    GLintptr offset = 0;  // bytes
    GLsizei count = 0;
};

// A spatial part of a form, with its own bounds (in the mesh's units).
struct FormPart {
    IndexRange range;
    Aabb bounds;
};

// One way to draw a mesh: an index list over its vertices, and the same triangles again in
// spatial parts where a stage split them. Besides the mesh's own form a mesh may have extra
// ones, each made and chosen by one stage of the draw list (see draw_list.hpp for the rule).
struct MeshForm {
    const void* stage = nullptr;  // the stage that made it; nullptr: the mesh's own
    IndexRange range;
    std::vector<FormPart> parts;  // empty: drawn whole only
    // How it may differ from the mesh's own form, for the stage that chooses it:
    bool reduced = false;  // fewer triangles approximating the surface (RenderStats::meshes_reduced)
    float error = 0.0f;    // the largest distance of its surface from the mesh's own, in mesh units
    bool needs_repeat_u = false, needs_repeat_v = false;  // looks the same only with such a texture
};

struct GpuMesh {
    GLuint vao = 0, vbo = 0, ibo = 0;
    bool indexed = false;
    bool skinned = false;  // has joints and weights
    bool valid = false;    // false: the data was rejected, nothing is drawn until it changes
    uint64_t version = 0;
    Aabb bounds;
    GLsizei vertex_count = 0;  // in the vertex buffer: the mesh's own, then any a form added
    MeshForm own;  // count: indices, or vertices when the mesh has none
    std::vector<MeshForm> forms;  // the extra forms, in the order they were made
    // Skinned meshes: the rest-pose box of the vertices each joint index moves, empty boxes
    // (min > max) for indices no vertex uses; filled by a stage that bounds skinned draws.
    std::vector<Aabb> joint_boxes;
};

// The mesh's triangles again, in parts: an index list with each part's range in `parts`
// (offsets from the list's start). Empty: not split.
using SplitForm = std::function<std::vector<uint32_t>(const GpuMesh&, const std::vector<Vec3>& positions,
                                                      const std::vector<uint32_t>& indices,
                                                      std::vector<FormPart>& parts)>;

// The mesh's data into new buffers with its own form and that form's parts (from `split`,
// called once the data is known to be sound); a mesh that cannot be drawn gets one line on
// stderr and is left invalid. The extra forms are dropped.
void upload(GpuMesh& g, const Mesh& m, AssetId id, const SplitForm& split);
void release(GpuMesh& g);
// The mesh's index buffer grown by `extra` (copied into a new one): returns the offset where
// the extra indices begin.
GLintptr grow_index_buffer(GpuMesh& g, const std::vector<uint32_t>& extra);
// Vertices added after the mesh's own (a new vertex buffer, the old one's contents copied in);
// unskinned meshes only. False, with nothing changed, where the mesh does not match `mesh`.
bool append_vertices(GpuMesh& g, const Mesh& mesh, const std::vector<Vec3>& positions, const std::vector<Vec3>& normals,
                     const std::vector<Vec2>& uvs);

// ---------------------------------------------------------------------------------------------
// Images.

struct GpuImage {
    GLuint texture = 0;
    // The texture's sampling with a plain minification filter: with its one level that picks
    // the same texels as the mipmapped filter, and the rasteriser need not work out a level of
    // detail per fragment. 0 where that does not hold (anisotropic filtering).
    GLuint single_level_sampler = 0;
    uint64_t version = 0;
    bool valid = false;
};

// An image that cannot be a texture gets one line on stderr and is left invalid.
void upload(GpuImage& g, const Image& img, AssetId id, float max_anisotropy);
void release(GpuImage& g);

}  // namespace engine::detail
