// The OpenGL 3.3 core renderer: GPU copies of meshes and images, the multisampled 3D target and
// its single-sample resolve target, one forward pass of the standard material, overlays,
// presenting to the window and screenshots. Everything here runs on the main thread with the
// window's GL context current.
#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/app/app.hpp"
#include "engine/render/detail/mesh_worker.hpp"
#include "engine/render/detail/occlusion.hpp"
#include "engine/render/detail/screenshot_writer.hpp"
#include "engine/render/detail/standard_shader.hpp"
#include "engine/render/render.hpp"
#include "engine/transform/transform.hpp"
#include "engine/window/window.hpp"

namespace engine {

namespace {

// How long pending screenshot files may still take once the program is told to stop.
constexpr std::chrono::milliseconds STOP_GRACE{500};

template <class T>
void insert_default(App& app) {
    if (!app.world.has_resource<T>()) app.insert_resource(T{});
}

// ---------------------------------------------------------------------------------------------
// GPU-side copies of assets.

// A reduced index range in the mesh's index buffer, after the full list.
struct GpuLod {
    GLintptr offset = 0;  // bytes
    GLsizei count = 0;
    float error = 0.0f;  // in mesh units
};

// A spatial part of a big mesh: an index range after the full list, with its own bounds.
struct GpuChunk {
    GLintptr offset = 0;  // bytes
    GLsizei count = 0;
    Aabb bounds;
};

struct GpuMesh {
    GLuint vao = 0, vbo = 0, ibo = 0;
    GLsizei count = 0;  // indices, or vertices when the mesh has none
    bool indexed = false;
    bool skinned = false;  // has joints and weights
    bool valid = false;    // false: the data was rejected, nothing is drawn until it changes
    uint64_t version = 0;
    Aabb bounds;
    std::vector<GpuLod> lods;  // finest first; empty until built, and for meshes drawn whole
    std::vector<GpuChunk> chunks;  // big meshes only
    // The mesh with its flat faces joined (see face_merge.hpp), once built: an index range after
    // the others, over vertices after the mesh's own, and its chunks. merged_count 0: none.
    GLintptr merged_offset = 0;
    GLsizei merged_count = 0;
    std::vector<GpuChunk> merged_chunks;
    bool merged_repeat_u = false, merged_repeat_v = false;  // looks the same only with such a texture
    GLsizei vertex_count = 0;
    // Skinned meshes: the rest-pose box of the vertices each joint index moves, empty boxes
    // (min > max) for indices no vertex uses. Left empty when the weights of some vertex do
    // not add up to one: the deformed mesh then has no bounds the joints can give.
    std::vector<Aabb> joint_boxes;
};

struct GpuImage {
    GLuint texture = 0;
    // The texture's sampling with a plain minification filter: with its one level that picks
    // the same texels as the mipmapped filter, and the rasteriser need not work out a level of
    // detail per fragment. 0 where that does not hold (anisotropic filtering).
    GLuint single_level_sampler = 0;
    uint64_t version = 0;
    bool valid = false;
};

void release(GpuImage& g) {
    if (g.texture) glDeleteTextures(1, &g.texture);
    if (g.single_level_sampler) glDeleteSamplers(1, &g.single_level_sampler);
    g.texture = g.single_level_sampler = 0;
}

void release(GpuMesh& m) {
    if (m.vao) glDeleteVertexArrays(1, &m.vao);
    if (m.vbo) glDeleteBuffers(1, &m.vbo);
    if (m.ibo) glDeleteBuffers(1, &m.ibo);
    m.vao = m.vbo = m.ibo = 0;
}

// Why the mesh cannot be drawn, or nothing when it can.
const char* mesh_problem(const Mesh& m) {
    const size_t n = m.positions.size();
    if (n == 0) return "no vertex positions";
    if (!m.normals.empty() && m.normals.size() != n) return "the normal count differs from the position count";
    if (!m.uvs.empty() && m.uvs.size() != n) return "the texture-coordinate count differs from the position count";
    if (m.joints.size() != m.weights.size() || (!m.joints.empty() && m.joints.size() != n))
        return "joint indices and weights do not match the vertices";
    if (m.indices.size() % 3 != 0) return "the index count is not a multiple of 3";
    for (uint32_t i : m.indices)
        if (i >= n) return "an index points past the last vertex";
    return nullptr;
}

// Big meshes, at least this many triangles and this large (in their own units, metres in
// practice) along their longest side, are also kept as chunks.
constexpr size_t CHUNK_MIN_TRIANGLES = 1024;
constexpr float CHUNK_MIN_EXTENT = 20.0f;

// The mesh's triangles sorted by their centres into a grid of at most 4 cells along each side,
// as one index list after another, with each cell's range and bounds in `chunks` (offsets
// from the list's start). The triangles are the mesh's own; only the order they are drawn in
// changes, which for one opaque mesh changes nothing on screen. Empty for other meshes.
std::vector<uint32_t> chunk_triangles(const std::vector<Vec3>& positions, const std::vector<uint32_t>& indices,
                                      const Aabb& bounds, std::vector<GpuChunk>& chunks) {
    const Vec3 extent = bounds.max - bounds.min;
    const float longest = std::max({extent.x, extent.y, extent.z});
    if (indices.size() / 3 < CHUNK_MIN_TRIANGLES || !(longest >= CHUNK_MIN_EXTENT)) return {};
    const float cell = longest / 4.0f;
    glm::ivec3 dims;
    for (int k = 0; k < 3; ++k) dims[k] = std::clamp(int(std::ceil(extent[k] / cell)), 1, 4);
    std::vector<std::vector<uint32_t>> cells(size_t(dims.x) * dims.y * dims.z);
    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        const Vec3 c = (positions[indices[t]] + positions[indices[t + 1]] + positions[indices[t + 2]]) / 3.0f;
        glm::ivec3 at;
        for (int k = 0; k < 3; ++k) at[k] = std::clamp(int((c[k] - bounds.min[k]) / cell), 0, dims[k] - 1);
        cells[(size_t(at.z) * dims.y + size_t(at.y)) * dims.x + size_t(at.x)].push_back(uint32_t(t));
    }
    std::vector<uint32_t> out;
    out.reserve(indices.size());
    for (const std::vector<uint32_t>& triangles : cells) {
        if (triangles.empty()) continue;
        GpuChunk chunk;
        chunk.offset = GLintptr(out.size() * sizeof(uint32_t));
        chunk.count = GLsizei(triangles.size() * 3);
        chunk.bounds = {positions[indices[triangles[0]]], positions[indices[triangles[0]]]};
        for (uint32_t t : triangles)
            for (uint32_t k = 0; k < 3; ++k) {
                const uint32_t v = indices[t + k];
                out.push_back(v);
                chunk.bounds.min = glm::min(chunk.bounds.min, positions[v]);
                chunk.bounds.max = glm::max(chunk.bounds.max, positions[v]);
            }
        chunks.push_back(chunk);
    }
    return out;
}

// See GpuMesh::joint_boxes.
std::vector<Aabb> joint_boxes(const Mesh& m) {
    std::vector<Aabb> boxes;
    const Aabb empty{Vec3(std::numeric_limits<float>::max()), Vec3(std::numeric_limits<float>::lowest())};
    for (size_t v = 0; v < m.positions.size(); ++v) {
        const Vec4& w = m.weights[v];
        if (!(w.x >= 0.0f && w.y >= 0.0f && w.z >= 0.0f && w.w >= 0.0f) ||
            !(std::abs(w.x + w.y + w.z + w.w - 1.0f) <= 1e-3f))
            return {};
        for (int k = 0; k < 4; ++k) {
            if (w[k] == 0.0f) continue;
            const size_t j = m.joints[v][k];
            if (j >= boxes.size()) boxes.resize(j + 1, empty);
            boxes[j].min = glm::min(boxes[j].min, m.positions[v]);
            boxes[j].max = glm::max(boxes[j].max, m.positions[v]);
        }
    }
    return boxes;
}

template <class T>
void sub_data(GLintptr& offset, const std::vector<T>& data, size_t count, GLuint location, GLint size,
              GLenum type, bool integer) {
    const GLsizeiptr bytes = GLsizeiptr(count * sizeof(T));
    if (!data.empty()) glBufferSubData(GL_ARRAY_BUFFER, offset, bytes, data.data());
    else {
        std::vector<T> zeros(count, T{});
        glBufferSubData(GL_ARRAY_BUFFER, offset, bytes, zeros.data());
    }
    glEnableVertexAttribArray(location);
    if (integer) glVertexAttribIPointer(location, size, type, 0, reinterpret_cast<const void*>(offset));
    else glVertexAttribPointer(location, size, type, GL_FALSE, 0, reinterpret_cast<const void*>(offset));
    offset += bytes;
}

void upload(GpuMesh& g, const Mesh& m, AssetId id) {
    release(g);
    g.valid = false;
    if (const char* problem = mesh_problem(m)) {
        std::fprintf(stderr, "render: mesh %llu: %s; it is not drawn\n", (unsigned long long)id, problem);
        return;
    }
    const size_t n = m.positions.size();
    g.skinned = !m.joints.empty();
    g.bounds = m.bounds();
    g.lods.clear();
    g.chunks.clear();
    g.merged_chunks.clear();
    g.merged_offset = 0;
    g.merged_count = 0;
    g.vertex_count = GLsizei(n);
    g.joint_boxes = g.skinned ? joint_boxes(m) : std::vector<Aabb>{};
    glGenVertexArrays(1, &g.vao);
    glBindVertexArray(g.vao);
    glGenBuffers(1, &g.vbo);
    glBindBuffer(GL_ARRAY_BUFFER, g.vbo);
    size_t bytes = n * (sizeof(Vec3) * 2 + sizeof(Vec2));
    if (g.skinned) bytes += n * (sizeof(glm::u16vec4) + sizeof(Vec4));
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(bytes), nullptr, GL_STATIC_DRAW);
    GLintptr offset = 0;
    sub_data(offset, m.positions, n, 0, 3, GL_FLOAT, false);
    sub_data(offset, m.normals, n, 1, 3, GL_FLOAT, false);
    sub_data(offset, m.uvs, n, 2, 2, GL_FLOAT, false);
    if (g.skinned) {
        sub_data(offset, m.joints, n, 3, 4, GL_UNSIGNED_SHORT, true);
        sub_data(offset, m.weights, n, 4, 4, GL_FLOAT, false);
    }
    g.indexed = !m.indices.empty();
    if (g.indexed) {
        std::vector<uint32_t> chunked;
        if (!g.skinned) chunked = chunk_triangles(m.positions, m.indices, g.bounds, g.chunks);
        const GLsizeiptr full = GLsizeiptr(m.indices.size() * sizeof(uint32_t));
        glGenBuffers(1, &g.ibo);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.ibo);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, full + GLsizeiptr(chunked.size() * sizeof(uint32_t)), nullptr,
                     GL_STATIC_DRAW);
        glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, full, m.indices.data());
        if (!chunked.empty())
            glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, full, GLsizeiptr(chunked.size() * sizeof(uint32_t)),
                            chunked.data());
        for (GpuChunk& c : g.chunks) c.offset += full;
        g.count = GLsizei(m.indices.size());
    } else {
        g.count = GLsizei(n - n % 3);
    }
    glBindVertexArray(0);
    g.valid = g.count > 0;
}

GLint gl_wrap(AddressMode a) {
    switch (a) {
        case AddressMode::Repeat: return GL_REPEAT;
        case AddressMode::MirrorRepeat: return GL_MIRRORED_REPEAT;
        case AddressMode::ClampToEdge: break;
    }
    return GL_CLAMP_TO_EDGE;
}

GLint gl_min_filter(const Sampler& s) {
    const bool near_mip = s.mipmap_filter == FilterMode::Nearest;
    if (s.min_filter == FilterMode::Nearest) return near_mip ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_LINEAR;
    return near_mip ? GL_LINEAR_MIPMAP_NEAREST : GL_LINEAR_MIPMAP_LINEAR;
}

void upload(GpuImage& g, const Image& img, AssetId id, float max_anisotropy) {
    g.valid = false;
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    const char* problem = nullptr;
    if (img.width == 0 || img.height == 0) problem = "it has no pixels";
    else if (img.width > uint32_t(max_size) || img.height > uint32_t(max_size)) problem = "it is larger than the GPU allows";
    else if (img.pixels.size() < size_t(img.width) * img.height * 4) problem = "it has fewer bytes than width × height × 4";
    if (problem) {
        std::fprintf(stderr, "render: image %llu: %s; white is used instead\n", (unsigned long long)id, problem);
        return;
    }
    if (!g.texture) glGenTextures(1, &g.texture);
    glBindTexture(GL_TEXTURE_2D, g.texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, img.srgb ? GL_SRGB8_ALPHA8 : GL_RGBA8, GLsizei(img.width), GLsizei(img.height), 0,
                 GL_RGBA, GL_UNSIGNED_BYTE, img.pixels.data());
    const Sampler& s = img.sampler;
    // One level only: the texture is complete with any minification filter.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, s.mag_filter == FilterMode::Nearest ? GL_NEAREST : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, gl_min_filter(s));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, gl_wrap(s.address_u));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, gl_wrap(s.address_v));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_R, gl_wrap(s.address_w));
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_LOD, s.lod_min_clamp);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_LOD, s.lod_max_clamp);
    const float anisotropy = max_anisotropy >= 1.0f ? std::clamp(float(s.anisotropy_clamp), 1.0f, max_anisotropy) : 1.0f;
    if (max_anisotropy >= 1.0f) glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, anisotropy);
    if (anisotropy == 1.0f) {
        if (!g.single_level_sampler) glGenSamplers(1, &g.single_level_sampler);
        const GLuint sm = g.single_level_sampler;
        glSamplerParameteri(sm, GL_TEXTURE_MAG_FILTER, s.mag_filter == FilterMode::Nearest ? GL_NEAREST : GL_LINEAR);
        glSamplerParameteri(sm, GL_TEXTURE_MIN_FILTER, s.min_filter == FilterMode::Nearest ? GL_NEAREST : GL_LINEAR);
        glSamplerParameteri(sm, GL_TEXTURE_WRAP_S, gl_wrap(s.address_u));
        glSamplerParameteri(sm, GL_TEXTURE_WRAP_T, gl_wrap(s.address_v));
        glSamplerParameteri(sm, GL_TEXTURE_WRAP_R, gl_wrap(s.address_w));
    } else if (g.single_level_sampler) {
        glDeleteSamplers(1, &g.single_level_sampler);
        g.single_level_sampler = 0;
    }
    g.valid = true;
}

// ---------------------------------------------------------------------------------------------
// The standard material's program.

// The shader source is ours, so a failure is a programmer's error.
void check_status(GLuint object, GLenum status, PFNGLGETSHADERIVPROC get, PFNGLGETSHADERINFOLOGPROC get_log,
                  const char* what) {
    GLint ok = 0;
    get(object, status, &ok);
    if (ok) return;
    char log[2048];
    get_log(object, sizeof log, nullptr, log);
    fatal("render: a shader of the renderer does not %s: %s", what, log);
}

GLuint compile(GLenum type, const char* defines, const char* source) {
    GLuint s = glCreateShader(type);
    const char* parts[] = {"#version 330 core\n", defines, source};
    glShaderSource(s, 3, parts, nullptr);
    glCompileShader(s);
    check_status(s, GL_COMPILE_STATUS, glGetShaderiv, glGetShaderInfoLog, "compile");
    return s;
}

GLuint link(GLuint vs, GLuint fs) {
    GLuint id = glCreateProgram();
    glAttachShader(id, vs);
    glAttachShader(id, fs);
    glLinkProgram(id);
    glDeleteShader(vs);
    glDeleteShader(fs);
    check_status(id, GL_LINK_STATUS, glGetProgramiv, glGetProgramInfoLog, "link");
    return id;
}

struct Program {
    GLuint id = 0;
    GLint model, normal_matrix, view_proj, joints, joint_count;
    GLint base_color, emissive, roughness, metallic, reflectance, surface, unlit, has_texture, base_texture;
    GLint camera_pos, exposure, ambient, dir_count, dir_to_light, dir_illuminance;
    GLint point_count, point_pos, point_intensity, point_inv_range_sq;

    // `dir_lights` < 0: the directional lights are counted by the shader; else there are exactly
    // that many (fast shading only).
    void build(bool skinned, bool fast, bool unlit_variant, int dir_lights) {
        char defines[240];
        std::snprintf(defines, sizeof defines,
                      "#define MAX_DIRECTIONAL_LIGHTS %d\n#define MAX_POINT_LIGHTS %d\n#define MAX_JOINTS %d\n%s%s%s"
                      "#define DIRECTIONAL_LIGHTS %d\n",
                      detail::MAX_DIRECTIONAL_LIGHTS, detail::MAX_POINT_LIGHTS, detail::MAX_JOINTS,
                      skinned ? "#define SKINNED\n" : "", fast ? "#define FAST_SHADING\n" : "",
                      fast && unlit_variant ? "#define UNLIT\n" : "", dir_lights);
        id = link(compile(GL_VERTEX_SHADER, defines, detail::STANDARD_VERTEX_SHADER),
                  compile(GL_FRAGMENT_SHADER, defines, detail::STANDARD_FRAGMENT_SHADER));
        auto at = [this](const char* name) { return glGetUniformLocation(id, name); };
        model = at("u_model");
        normal_matrix = at("u_normal_matrix");
        view_proj = at("u_view_proj");
        joints = at("u_joints");
        joint_count = at("u_joint_count");
        base_color = at("u_base_color");
        emissive = at("u_emissive");
        roughness = at("u_roughness");
        metallic = at("u_metallic");
        reflectance = at("u_reflectance");
        surface = at("u_surface");
        unlit = at("u_unlit");
        has_texture = at("u_has_texture");
        base_texture = at("u_base_texture");
        camera_pos = at("u_camera_pos");
        exposure = at("u_exposure");
        ambient = at("u_ambient");
        dir_count = at("u_dir_count");
        dir_to_light = at("u_dir_to_light");
        dir_illuminance = at("u_dir_illuminance");
        point_count = at("u_point_count");
        point_pos = at("u_point_pos");
        point_intensity = at("u_point_intensity");
        point_inv_range_sq = at("u_point_inv_range_sq");
        glUseProgram(id);
        glUniform1i(base_texture, 0);
    }
};

// ---------------------------------------------------------------------------------------------
// Render targets.

// A multisampled target keeps its colour in a texture, which the resolve program reads.
struct Target {
    GLuint fbo = 0, color = 0, depth = 0;
    bool color_texture = false;

    void create(uint32_t w, uint32_t h, GLsizei samples) {
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        color_texture = samples > 1;
        if (color_texture) {
            glGenTextures(1, &color);
            glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, color);
            glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, samples, GL_RGBA8, GLsizei(w), GLsizei(h), GL_TRUE);
            glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, 0);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D_MULTISAMPLE, color, 0);
        } else {
            glGenRenderbuffers(1, &color);
            glBindRenderbuffer(GL_RENDERBUFFER, color);
            glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, GLsizei(w), GLsizei(h));
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
        }
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH_COMPONENT24, GLsizei(w), GLsizei(h));
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
            fatal("render: cannot create a %ux%u render target with %d samples", w, h, int(samples));
    }
    void destroy() {
        if (fbo) glDeleteFramebuffers(1, &fbo);
        if (color && color_texture) glDeleteTextures(1, &color);
        else if (color) glDeleteRenderbuffers(1, &color);
        if (depth) glDeleteRenderbuffers(1, &depth);
        fbo = color = depth = 0;
    }
};

// The multisampled frame averaged into the bound single-sample target by a full-screen
// triangle. It does what a resolving blit does; unlike the blit's own program, this one is a
// plain program that the driver's shader cache keeps between runs.
struct ResolveProgram {
    GLuint id = 0, vao = 0;
    GLsizei samples = 0;

    void build(GLsizei n) {
        samples = n;
        char defines[40];
        std::snprintf(defines, sizeof defines, "#define SAMPLES %d\n", int(n));
        GLuint vs = compile(GL_VERTEX_SHADER, defines, R"glsl(
void main() {
    gl_Position = vec4(float((gl_VertexID & 1) << 2) - 1.0, float((gl_VertexID & 2) << 1) - 1.0, 0.0, 1.0);
}
)glsl");
        GLuint fs = compile(GL_FRAGMENT_SHADER, defines, R"glsl(
uniform sampler2DMS u_frame;
out vec4 o_color;
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec4 sum = texelFetch(u_frame, p, 0);
    for (int i = 1; i < SAMPLES; ++i) sum += texelFetch(u_frame, p, i);
    o_color = sum * (1.0 / float(SAMPLES));
}
)glsl");
        id = link(vs, fs);
        glUseProgram(id);
        glUniform1i(glGetUniformLocation(id, "u_frame"), 0);
        if (!vao) glGenVertexArrays(1, &vao);
    }
    void destroy() {
        if (id) glDeleteProgram(id);
        if (vao) glDeleteVertexArrays(1, &vao);
        id = vao = 0;
    }
    void draw(GLuint frame, uint32_t w, uint32_t h) const {
        glViewport(0, 0, GLsizei(w), GLsizei(h));
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
        glUseProgram(id);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, frame);
        glBindVertexArray(vao);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glBindVertexArray(0);
        glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, 0);
    }
};

// ---------------------------------------------------------------------------------------------

struct DrawItem {
    const GpuMesh* mesh;
    const StandardMaterial* material;
    AssetId material_id;
    AssetId mesh_id;
    Mat4 model;
    Mat3 normal_matrix;
    uint32_t joint_offset, joint_count;  // into the frame's joint matrices; count 0: not skinned
    bool mirrored;                        // negative determinant: the winding flips
    float depth;                          // distance along the view direction, for blending
    GLintptr index_offset;                // bytes into the index buffer: the level drawn
    GLsizei count;                        // indices (or vertices) drawn
    uint32_t lights;                      // the point lights that reach it, one bit each
    bool beneath_floor;                   // drawn only off the floor's image (see floor_image)
};

// The world box around a local box under an affine matrix.
Aabb world_box(const Aabb& box, const Mat4& model) {
    Vec3 c = Vec3(model * Vec4((box.min + box.max) * 0.5f, 1.0f));
    Vec3 e_local = (box.max - box.min) * 0.5f;
    Mat3 a(model);
    Vec3 e = glm::abs(a[0]) * e_local.x + glm::abs(a[1]) * e_local.y + glm::abs(a[2]) * e_local.z;
    return {c - e, c + e};
}

// A box that nothing culls.
constexpr Aabb UNBOUNDED{Vec3(-std::numeric_limits<float>::infinity()), Vec3(std::numeric_limits<float>::infinity())};

struct Frustum {
    std::array<Vec4, 6> planes;

    explicit Frustum(const Mat4& m) {
        for (int i = 0; i < 3; ++i) {
            Vec4 row_i(m[0][i], m[1][i], m[2][i], m[3][i]);
            Vec4 row_w(m[0][3], m[1][3], m[2][3], m[3][3]);
            planes[size_t(2 * i)] = row_w + row_i;
            planes[size_t(2 * i + 1)] = row_w - row_i;
        }
    }
    // A world-space box against every plane.
    bool sees(const Aabb& box) const {
        if (!std::isfinite(box.min.x) || !std::isfinite(box.max.x)) return true;
        Vec3 c = (box.min + box.max) * 0.5f;
        Vec3 e = (box.max - box.min) * 0.5f;
        for (const Vec4& p : planes) {
            Vec3 n(p);
            if (glm::dot(n, c) + p.w < -glm::dot(glm::abs(n), e)) return false;
        }
        return true;
    }
};

// What the frame's camera sees, for culling and choosing levels of detail.
struct FrameView {
    Frustum frustum;
    Mat4 view, proj;
    uint32_t width, height;
    Vec3 camera_pos;
    float near;
    float focal_px;  // pixels per unit of lateral size at unit depth on the screen's axis
    float corner;    // how much more a small offset can move on screen at the frame's corners
};

// A polygon in pixels, clipped to the half-plane a·p + c >= 0.
std::vector<Vec2> clip_polygon(const std::vector<Vec2>& in, Vec2 a, float c) {
    std::vector<Vec2> out;
    for (size_t i = 0; i < in.size(); ++i) {
        const Vec2 p = in[i], q = in[(i + 1) % in.size()];
        const float dp = glm::dot(a, p) + c, dq = glm::dot(a, q) + c;
        if (dp >= 0.0f) out.push_back(p);
        if ((dp >= 0.0f) != (dq >= 0.0f)) out.push_back(p + (q - p) * (dp / (dp - dq)));
    }
    return out;
}

// A rectangle of whole pixels inside the screen image of the occlusion grid's floor, a pixel
// clear of its outline: every sample in it shows the floor or something nearer, so nothing
// wholly below the floor can show there (the eye being above it). x0 >= x1 when there is none.
glm::ivec4 floor_image(const OcclusionGrid& g, const FrameView& v) {
    const float w = float(g.columns) * g.cell_size, d = float(g.rows) * g.cell_size;
    const Vec3 corners[4] = {{g.origin.x, g.floor_y, g.origin.y},
                             {g.origin.x + w, g.floor_y, g.origin.y},
                             {g.origin.x + w, g.floor_y, g.origin.y + d},
                             {g.origin.x, g.floor_y, g.origin.y + d}};
    // In view space, cut at the near plane, then onto the screen and cut to it.
    std::vector<Vec3> in_front;
    for (int i = 0; i < 4; ++i) {
        const Vec3 p = Vec3(v.view * Vec4(corners[i], 1.0f)), q = Vec3(v.view * Vec4(corners[(i + 1) % 4], 1.0f));
        const float dp = -p.z - v.near, dq = -q.z - v.near;
        if (dp >= 0.0f) in_front.push_back(p);
        if ((dp >= 0.0f) != (dq >= 0.0f)) in_front.push_back(p + (q - p) * (dp / (dp - dq)));
    }
    std::vector<Vec2> poly;
    for (const Vec3& p : in_front) {
        const Vec4 c = v.proj * Vec4(p, 1.0f);
        if (!(c.w > 0.0f)) return {0, 0, 0, 0};
        poly.push_back(Vec2((c.x / c.w * 0.5f + 0.5f) * float(v.width), (c.y / c.w * 0.5f + 0.5f) * float(v.height)));
    }
    const float W = float(v.width), H = float(v.height);
    for (auto [a, c] : {std::pair{Vec2(1, 0), 0.0f}, {Vec2(-1, 0), W}, {Vec2(0, 1), 0.0f}, {Vec2(0, -1), H}})
        if (poly.size() >= 3) poly = clip_polygon(poly, a, c);
    if (poly.size() < 3) return {0, 0, 0, 0};
    // Signed area: the polygon's winding decides which side of each edge is inside.
    float area = 0.0f;
    Vec2 centre(0.0f), lo = poly[0], hi = poly[0];
    for (size_t i = 0; i < poly.size(); ++i) {
        const Vec2 p = poly[i], q = poly[(i + 1) % poly.size()];
        area += p.x * q.y - q.x * p.y;
        centre += p;
        lo = glm::min(lo, p);
        hi = glm::max(hi, p);
    }
    centre /= float(poly.size());
    const float sign = area >= 0.0f ? 1.0f : -1.0f;
    constexpr float CLEARANCE = 1.0f;  // pixels between the rectangle and the floor's outline
    auto inside = [&](Vec2 p) {
        for (size_t i = 0; i < poly.size(); ++i) {
            const Vec2 a = poly[i], b = poly[(i + 1) % poly.size()];
            const Vec2 e = b - a;
            const float len = glm::length(e);
            if (len == 0.0f) continue;
            if (sign * (e.x * (p.y - a.y) - e.y * (p.x - a.x)) / len < CLEARANCE) return false;
        }
        return true;
    };
    // The polygon's box, shrunk toward its centre until all four corners are inside.
    float f_in = 0.0f, f_out = 1.0f;
    auto corners_inside = [&](float f) {
        const Vec2 a = centre + (lo - centre) * f, b = centre + (hi - centre) * f;
        return inside(a) && inside(b) && inside(Vec2(a.x, b.y)) && inside(Vec2(b.x, a.y));
    };
    if (!corners_inside(0.0f)) return {0, 0, 0, 0};
    if (corners_inside(1.0f)) f_in = 1.0f;
    else
        for (int step = 0; step < 20; ++step) {
            const float f = (f_in + f_out) * 0.5f;
            (corners_inside(f) ? f_in : f_out) = f;
        }
    const Vec2 a = centre + (lo - centre) * f_in, b = centre + (hi - centre) * f_in;
    return {int(std::ceil(a.x)), int(std::ceil(a.y)), int(std::floor(b.x)), int(std::floor(b.y))};
}

// The largest on-screen distance, in pixels, at which a reduced mesh is drawn instead of the full.
constexpr float LOD_PIXEL_ERROR = 0.5f;

// The coarsest level whose distance from the full mesh covers at most LOD_PIXEL_ERROR pixels
// anywhere on the mesh, or none. An offset d at view depth z moves by at most
// focal × d × sqrt(1 + (x/z)² + (y/z)²) / z pixels at view position (x, y, z).
const GpuLod* pick_lod(const GpuMesh& m, const Mat4& model, const FrameView& v) {
    if (m.lods.empty()) return nullptr;
    const Mat3 a(model);
    const float scale = std::max({glm::length(a[0]), glm::length(a[1]), glm::length(a[2])});
    const Vec3 c = Vec3(v.view * model * Vec4((m.bounds.min + m.bounds.max) * 0.5f, 1.0f));
    const float r = glm::length(m.bounds.max - m.bounds.min) * 0.5f * scale;
    const float z = -c.z - r;
    if (!(z > v.near)) return nullptr;
    const float sx = (std::abs(c.x) + r) / z, sy = (std::abs(c.y) + r) / z;
    const float spread = std::min(std::sqrt(1.0f + sx * sx + sy * sy), v.corner);
    const float px_per_unit = v.focal_px * spread * scale / z;
    // A flattening scale makes the surface curve more sharply: see LOD_MAX_RELATIVE_ERROR.
    const Vec3 extent = m.bounds.max - m.bounds.min;
    const float smallest = std::min({extent.x * glm::length(a[0]), extent.y * glm::length(a[1]),
                                     extent.z * glm::length(a[2])});
    const GpuLod* best = nullptr;
    for (const GpuLod& level : m.lods) {
        if (!(level.error * px_per_unit <= LOD_PIXEL_ERROR) ||
            !(level.error * scale <= detail::LOD_MAX_RELATIVE_ERROR * smallest))
            break;
        best = &level;
    }
    return best;
}

// Whether the mesh's joined faces look as its own do with the material: their texture
// coordinates run on into further repeats where the faces each began afresh.
bool merged_looks_the_same(const GpuMesh& m, const StandardMaterial& material, const Assets<Image>* images) {
    if (m.merged_count == 0) return false;
    if (!material.base_color_texture || !images) return true;
    const Image* image = images->get(*material.base_color_texture);
    if (!image) return true;  // white until it is loaded
    return (!m.merged_repeat_u || image->sampler.address_u == AddressMode::Repeat) &&
           (!m.merged_repeat_v || image->sampler.address_v == AddressMode::Repeat);
}

bool is_visible(World& w, Entity e) {
    if (const InheritedVisibility* iv = w.get<InheritedVisibility>(e)) return iv->visible;
    const Visibility* v = w.get<Visibility>(e);
    return !v || *v != Visibility::Hidden;
}

Mat4 global_of(World& w, Entity e) {
    const GlobalTransform* g = w.get<GlobalTransform>(e);
    return g ? g->matrix : Mat4(1.0f);
}

class GlRenderer {
public:
    GlRenderer() {
        if (epoxy_gl_version() < 33) fatal("render: OpenGL 3.3 is needed, the context offers %d.%d",
                                           epoxy_gl_version() / 10, epoxy_gl_version() % 10);
        if (epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") ||
            epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic"))
            glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &max_anisotropy_);
        glGetIntegerv(GL_MAX_SAMPLES, &max_samples_);
        const uint8_t white[4] = {255, 255, 255, 255};
        glGenTextures(1, &white_texture_);
        glBindTexture(GL_TEXTURE_2D, white_texture_);
        // sRGB like the textures it stands in for (white decodes to 1 all the same), so that
        // textured and plain materials share one compiled fragment program in the driver.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        window_takes_resolve_ = window_matches_target();
    }

    ~GlRenderer() {
        writer.wait_idle();
        for (auto& [id, m] : meshes_) release(m);
        for (auto& [id, img] : images_) release(img);
        glDeleteTextures(1, &white_texture_);
        for (const Program& p : programs_)
            if (p.id) glDeleteProgram(p.id);
        msaa_.destroy();
        resolve_.destroy();
        resolve_program_.destroy();
    }

    GlRenderer(const GlRenderer&) = delete;
    GlRenderer& operator=(const GlRenderer&) = delete;

    void draw_frame(World& world);
    void evict_removed(World& world);
    FrameCapture capture() {
        FrameCapture out;
        if (!drawn_) return out;
        out.width = width_;
        out.height = height_;
        read_back(out.pixels);
        return out;
    }

    detail::ScreenshotWriter writer;
    detail::MeshWorker mesh_worker;

private:
    void ensure_targets(uint32_t w, uint32_t h, uint32_t samples);
    void apply_mesh_work(const Assets<Mesh>* store);
    void add_lods(GpuMesh& g, const std::vector<detail::LodLevel>& levels);
    void add_merged(GpuMesh& g, const Mesh& mesh, const detail::MergedFaces& merged);
    void collect(World& world, const FrameView& view, const RenderSpeedups& on, RenderStats& stats);
    void set_frame_uniforms(const Program& p, const Mat4& view_proj, Vec3 camera_pos, float exposure,
                            Vec3 ambient) const;
    void set_point_lights(const Program& p, uint32_t lights) const;
    void draw(const DrawItem& item, const Assets<Image>* images);
    bool resolve_into_window();
    const GpuMesh* gpu_mesh(AssetId id, const Assets<Mesh>& store);
    const GpuImage* texture_for(const StandardMaterial& m, const Assets<Image>* images);
    void read_back(std::vector<uint8_t>& out) const;
    void take_screenshots(World& world);
    bool skinned_box(const GpuMesh& mesh, const DrawItem& item, Aabb& out) const;
    uint32_t lights_reaching(const Aabb& box) const;

    // The window's framebuffer holds what the resolve target would (8-bit RGB channels), so
    // the multisampled frame can be resolved into it directly.
    static bool window_matches_target() {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        while (glGetError() != GL_NO_ERROR) {
        }
        GLint bits[3] = {0, 0, 0}, type = 0;
        const GLenum names[3] = {GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE, GL_FRAMEBUFFER_ATTACHMENT_GREEN_SIZE,
                                 GL_FRAMEBUFFER_ATTACHMENT_BLUE_SIZE};
        for (int i = 0; i < 3; ++i) glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_BACK_LEFT, names[i], &bits[i]);
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE,
                                              &type);
        const bool ok = glGetError() == GL_NO_ERROR && bits[0] == 8 && bits[1] == 8 && bits[2] == 8 &&
                        type == GL_UNSIGNED_NORMALIZED;
        return ok;
    }

    struct Candidate {
        DrawItem item;
        bool bounded;  // false: drawn whatever the bounds say
        Vec3 centre;   // world centre of its mesh's bounds, for the drawing order
        uint32_t entity;  // the same for all chunks of one entity's mesh
    };

    // The standard program, built when first used: the plain one per skinning, and the fast
    // one per skinning, lit or unlit, and number of directional lights (0 to
    // MAX_DIRECTIONAL_LIGHTS).
    static constexpr size_t PROGRAMS = 2 + 4 * (detail::MAX_DIRECTIONAL_LIGHTS + 1);
    size_t program_index(bool skinned, bool unlit) const {
        if (!fast_) return size_t(skinned);
        return 2 + (size_t(unlit) * 2 + size_t(skinned)) * (detail::MAX_DIRECTIONAL_LIGHTS + 1) + size_t(dir_count_);
    }
    Program& program(bool skinned, bool unlit) {
        Program& p = programs_[program_index(skinned, unlit)];
        if (!p.id) p.build(skinned, fast_, unlit, fast_ ? dir_count_ : -1);
        return p;
    }
    std::array<Program, PROGRAMS> programs_;
    bool fast_ = true;  // this frame's shading
    GLuint white_texture_ = 0;
    float max_anisotropy_ = 0.0f;
    GLint max_samples_ = 1;
    Target msaa_, resolve_;
    ResolveProgram resolve_program_;
    uint32_t width_ = 0, height_ = 0, samples_ = 0;
    bool window_takes_resolve_ = false;  // false also once a direct resolve has failed
    bool drawn_ = false;                 // a frame has been drawn
    GLuint frame_fbo_ = 0;               // where the last frame ended up before presenting

    std::unordered_map<AssetId, GpuMesh> meshes_;
    struct MeshJob {
        AssetId mesh;
        uint64_t version;
        bool levels, merge;
    };
    std::vector<MeshJob> mesh_jobs_;  // not yet submitted
    std::unordered_map<AssetId, GpuImage> images_;

    // Reused every frame so a static scene draws without heap allocation.
    std::vector<DrawItem> opaque_, blended_;
    std::vector<Candidate> candidates_;
    std::vector<Aabb> candidate_boxes_;
    std::vector<uint8_t> occluded_;
    std::vector<glm::ivec4> cut_rects_;  // x0, y0, x1, y1 in pixels: the screen off the floor's image
    float cut_below_ = 0.0f;
    detail::GridOcclusion occlusion_;
    std::vector<Mat4> joint_matrices_;
    std::vector<Entity> screenshot_requests_;
    int dir_count_ = 0, point_count_ = 0;
    std::array<Vec3, detail::MAX_DIRECTIONAL_LIGHTS> dir_to_light_{}, dir_illuminance_{};
    std::array<Vec3, detail::MAX_POINT_LIGHTS> point_pos_{}, point_intensity_{};
    std::array<float, detail::MAX_POINT_LIGHTS> point_inv_range_sq_{}, point_range_sq_{};

    // State of the current pass, to skip redundant GL calls.
    const Program* bound_program_ = nullptr;
    const GpuMesh* bound_mesh_ = nullptr;
    AssetId bound_material_ = 0;
    std::array<uint32_t, PROGRAMS> bound_lights_{};  // as programs_
    int cull_state_ = -1;  // 0 off, 1 back faces culled (counter-clockwise front), 2 culled, mirrored
};

uint32_t all_lights(int count) { return count >= 32 ? ~0u : (1u << count) - 1u; }

void GlRenderer::ensure_targets(uint32_t w, uint32_t h, uint32_t samples) {
    samples = std::clamp(samples, 1u, uint32_t(std::max(max_samples_, 1)));
    if (w == width_ && h == height_ && samples == samples_ && (msaa_.fbo || resolve_.fbo)) return;
    msaa_.destroy();
    resolve_.destroy();
    width_ = w;
    height_ = h;
    samples_ = samples;
    // The single-sample target is made when a frame needs it: a multisampled frame resolved
    // straight into the window never does.
    if (samples > 1) msaa_.create(w, h, GLsizei(samples));
    else resolve_.create(w, h, 0);
}

const GpuMesh* GlRenderer::gpu_mesh(AssetId id, const Assets<Mesh>& store) {
    const Mesh* mesh = store.get(Handle<Mesh>{id});
    if (!mesh) return nullptr;
    GpuMesh& g = meshes_[id];
    uint64_t version = store.version(Handle<Mesh>{id});
    if (g.version != version) {
        upload(g, *mesh, id);
        g.version = version;
        if (g.valid && g.indexed && !g.skinned) {
            const bool levels = g.chunks.empty() && size_t(g.count) / 3 >= detail::LOD_MIN_TRIANGLES;
            const bool merge = size_t(g.count) / 3 >= detail::MERGE_MIN_TRIANGLES;
            if (levels || merge) mesh_jobs_.push_back({id, version, levels, merge});
        }
    }
    return g.valid ? &g : nullptr;
}

// Levels of detail and joined faces are built once a frame is on screen, so that the first
// frame does not share the processor with them; those built since the last frame go after the
// index lists the mesh has, in new buffers.
void GlRenderer::apply_mesh_work(const Assets<Mesh>* store) {
    if (drawn_ && store) {
        for (const MeshJob& job : mesh_jobs_)
            if (const Mesh* mesh = store->get(Handle<Mesh>{job.mesh}); mesh && store->version(Handle<Mesh>{job.mesh}) == job.version)
                mesh_worker.submit(job.mesh, job.version, *mesh, job.levels, job.merge);
        mesh_jobs_.clear();
    }
    for (detail::MeshWorker::Result& r : mesh_worker.take_finished()) {
        auto it = meshes_.find(r.mesh);
        if (it == meshes_.end()) continue;
        GpuMesh& g = it->second;
        if (g.version != r.version || !g.valid || !g.indexed) continue;
        if (!r.levels.empty() && g.lods.empty()) add_lods(g, r.levels);
        if (!r.merged.indices.empty() && g.merged_count == 0 && store)
            if (const Mesh* mesh = store->get(Handle<Mesh>{r.mesh}); mesh && store->version(Handle<Mesh>{r.mesh}) == r.version)
                add_merged(g, *mesh, r.merged);
    }
}

// The mesh's index buffer grown by `extra` (copied into a new one): returns the offset where
// the extra indices begin.
GLintptr grow_index_buffer(GpuMesh& g, const std::vector<uint32_t>& extra) {
    GLint old_size = 0;
    glBindBuffer(GL_COPY_READ_BUFFER, g.ibo);
    glGetBufferParameteriv(GL_COPY_READ_BUFFER, GL_BUFFER_SIZE, &old_size);
    GLuint ibo = 0;
    glGenBuffers(1, &ibo);
    glBindBuffer(GL_COPY_WRITE_BUFFER, ibo);
    glBufferData(GL_COPY_WRITE_BUFFER, GLsizeiptr(old_size) + GLsizeiptr(extra.size() * sizeof(uint32_t)), nullptr,
                 GL_STATIC_DRAW);
    glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, 0, 0, old_size);
    glBufferSubData(GL_COPY_WRITE_BUFFER, old_size, GLsizeiptr(extra.size() * sizeof(uint32_t)), extra.data());
    glBindVertexArray(g.vao);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
    glBindVertexArray(0);
    glDeleteBuffers(1, &g.ibo);
    g.ibo = ibo;
    return GLintptr(old_size);
}

void GlRenderer::add_lods(GpuMesh& g, const std::vector<detail::LodLevel>& levels) {
    std::vector<uint32_t> all;
    for (const detail::LodLevel& level : levels) all.insert(all.end(), level.indices.begin(), level.indices.end());
    GLintptr offset = grow_index_buffer(g, all);
    for (const detail::LodLevel& level : levels) {
        g.lods.push_back({offset, GLsizei(level.indices.size()), level.error});
        offset += GLintptr(level.indices.size() * sizeof(uint32_t));
    }
}

// The joined faces' corners go after the mesh's own vertices (a new vertex buffer, the old
// one's contents copied in), their index list and its chunks after the other index lists.
void GlRenderer::add_merged(GpuMesh& g, const Mesh& mesh, const detail::MergedFaces& merged) {
    const GLsizeiptr n = g.vertex_count, extra = GLsizeiptr(merged.positions.size()), total = n + extra;
    if (g.skinned || size_t(n) != mesh.positions.size()) return;
    GLuint vbo = 0;
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_COPY_WRITE_BUFFER, vbo);
    glBufferData(GL_COPY_WRITE_BUFFER, total * GLsizeiptr(sizeof(Vec3) * 2 + sizeof(Vec2)), nullptr, GL_STATIC_DRAW);
    glBindBuffer(GL_COPY_READ_BUFFER, g.vbo);
    glBindVertexArray(g.vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    GLintptr from = 0, to = 0;
    auto section = [&](const auto& added, GLuint location, GLint size) {
        using T = typename std::decay_t<decltype(added)>::value_type;
        glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, from, to, n * GLsizeiptr(sizeof(T)));
        glBufferSubData(GL_COPY_WRITE_BUFFER, to + n * GLsizeiptr(sizeof(T)), extra * GLsizeiptr(sizeof(T)), added.data());
        glVertexAttribPointer(location, size, GL_FLOAT, GL_FALSE, 0, reinterpret_cast<const void*>(to));
        from += n * GLsizeiptr(sizeof(T));
        to += total * GLsizeiptr(sizeof(T));
    };
    section(merged.positions, 0, 3);
    section(merged.normals, 1, 3);
    section(merged.uvs, 2, 2);
    glBindVertexArray(0);
    glDeleteBuffers(1, &g.vbo);
    g.vbo = vbo;
    g.vertex_count = GLsizei(total);

    std::vector<Vec3> positions = mesh.positions;
    positions.insert(positions.end(), merged.positions.begin(), merged.positions.end());
    std::vector<GpuChunk> chunks;
    std::vector<uint32_t> all = merged.indices;
    const std::vector<uint32_t> chunked = chunk_triangles(positions, merged.indices, g.bounds, chunks);
    all.insert(all.end(), chunked.begin(), chunked.end());
    const GLintptr offset = grow_index_buffer(g, all);
    for (GpuChunk& c : chunks) c.offset += offset + GLintptr(merged.indices.size() * sizeof(uint32_t));
    g.merged_offset = offset;
    g.merged_count = GLsizei(merged.indices.size());
    g.merged_chunks = std::move(chunks);
    g.merged_repeat_u = merged.needs_repeat_u;
    g.merged_repeat_v = merged.needs_repeat_v;
}

// The material's texture, or nothing: white is used.
const GpuImage* GlRenderer::texture_for(const StandardMaterial& m, const Assets<Image>* images) {
    if (!m.base_color_texture || !images) return nullptr;
    AssetId id = m.base_color_texture->id;
    const Image* img = images->get(Handle<Image>{id});
    if (!img) return nullptr;  // not loaded (yet)
    GpuImage& g = images_[id];
    uint64_t version = images->version(Handle<Image>{id});
    if (g.version != version) {
        upload(g, *img, id, max_anisotropy_);
        g.version = version;
    }
    return g.valid ? &g : nullptr;
}

// A skinned vertex is a weighted mean of its joints' matrices applied to it, so it lies in the
// box around the joints' moved rest boxes.
bool GlRenderer::skinned_box(const GpuMesh& mesh, const DrawItem& item, Aabb& out) const {
    if (mesh.joint_boxes.empty() || item.joint_count == 0) return false;
    out = {Vec3(std::numeric_limits<float>::max()), Vec3(std::numeric_limits<float>::lowest())};
    for (size_t j = 0; j < mesh.joint_boxes.size(); ++j) {
        const Aabb& local = mesh.joint_boxes[j];
        if (local.min.x > local.max.x) continue;
        // The shader clamps joint indices to the last joint given.
        const Mat4& m = joint_matrices_[item.joint_offset + std::min<size_t>(j, item.joint_count - 1)];
        const Aabb b = world_box(local, m);
        out.min = glm::min(out.min, b.min);
        out.max = glm::max(out.max, b.max);
    }
    return out.min.x <= out.max.x && std::isfinite(out.min.x) && std::isfinite(out.max.x);
}

uint32_t GlRenderer::lights_reaching(const Aabb& box) const {
    uint32_t mask = 0;
    for (int i = 0; i < point_count_; ++i) {
        const Vec3 p = point_pos_[size_t(i)];
        const Vec3 d = glm::max(glm::max(box.min - p, p - box.max), Vec3(0.0f));
        // The light's window is exactly 0 from its range on; the margin covers rounding.
        if (glm::dot(d, d) <= point_range_sq_[size_t(i)] * 1.01f + 1e-4f) mask |= 1u << i;
    }
    return mask;
}

void GlRenderer::collect(World& world, const FrameView& fv, const RenderSpeedups& on, RenderStats& stats) {
    opaque_.clear();
    blended_.clear();
    joint_matrices_.clear();
    candidates_.clear();
    candidate_boxes_.clear();
    const auto* meshes = world.resource_ptr<Assets<Mesh>>();
    const auto* materials = world.resource_ptr<Assets<StandardMaterial>>();
    const auto* images = world.resource_ptr<Assets<Image>>();
    if (!meshes || !materials) return;

    Query<Read<Mesh3d>, Read<MeshMaterial3d>, Opt<SkinnedMesh>, EntityId> drawn(world);
    uint32_t drawn_count = 0;
    for (auto [mesh3d, mat3d, skin, e] : drawn) {
        ++drawn_count;
        if (!is_visible(world, e)) continue;
        const StandardMaterial* material = materials->get(mat3d.material);
        if (!material) continue;
        const GpuMesh* mesh = gpu_mesh(mesh3d.mesh.id, *meshes);
        if (!mesh) continue;

        DrawItem item{mesh, material, mat3d.material.id, mesh3d.mesh.id, global_of(world, e), Mat3(1.0f), 0, 0,
                      false, 0.0f, 0, mesh->count, 0, false};
        const Mat3 linear(item.model);
        Aabb box = UNBOUNDED;
        bool bounded = true;
        if (skin && mesh->skinned && !skin->joints.empty()) {
            item.joint_offset = uint32_t(joint_matrices_.size());
            item.joint_count = uint32_t(std::min<size_t>(skin->joints.size(), detail::MAX_JOINTS));
            for (uint32_t j = 0; j < item.joint_count; ++j) {
                Mat4 inverse_bind = j < skin->inverse_bind.size() ? skin->inverse_bind[j] : Mat4(1.0f);
                joint_matrices_.push_back(global_of(world, skin->joints[j]) * inverse_bind);
            }
            // The deformed mesh may reach beyond its rest bounds: without the joints' bounds
            // it is never culled.
            bounded = on.skinned_culling && skinned_box(*mesh, item, box);
            if (!bounded) box = UNBOUNDED;
        } else {
            if (linear == Mat3(0.0f)) continue;  // scaled to nothing
            box = world_box(mesh->bounds, item.model);
            // The cofactor matrix turns normals correctly even for a flattening scale, where
            // the inverse transpose does not exist.
            float det = glm::determinant(linear);
            Mat3 cofactor;
            for (int c = 0; c < 3; ++c) cofactor[c] = glm::cross(linear[(c + 1) % 3], linear[(c + 2) % 3]);
            item.normal_matrix = det < 0.0f ? -cofactor : cofactor;
            item.mirrored = det < 0.0f;
        }
        const bool merged = on.merged_faces && item.joint_count == 0 && merged_looks_the_same(*mesh, *material, images);
        if (merged) {
            item.index_offset = mesh->merged_offset;
            item.count = mesh->merged_count;
        }
        const std::vector<GpuChunk>& chunks = merged ? mesh->merged_chunks : mesh->chunks;
        const Vec3 centre = Vec3(item.model * Vec4((mesh->bounds.min + mesh->bounds.max) * 0.5f, 1.0f));
        if (item.joint_count == 0 && on.mesh_chunks && !chunks.empty()) {
            for (const GpuChunk& chunk : chunks) {
                const Aabb chunk_box = world_box(chunk.bounds, item.model);
                if (!fv.frustum.sees(chunk_box)) {
                    ++stats.meshes_culled;
                    continue;
                }
                DrawItem part = item;
                part.index_offset = chunk.offset;
                part.count = chunk.count;
                // Drawn where the whole mesh would be in the order: where two meshes meet at
                // exactly the same depth, the one drawn first keeps the pixel.
                candidates_.push_back({part, true, centre, drawn_count});
                candidate_boxes_.push_back(chunk_box);
            }
            continue;
        }
        if (bounded && !fv.frustum.sees(box)) {
            ++stats.meshes_culled;
            continue;
        }
        candidates_.push_back({item, bounded, centre, drawn_count});
        candidate_boxes_.push_back(box);
    }

    const OcclusionGrid* grid = world.resource_ptr<OcclusionGrid>();
    if (on.occlusion_culling && grid) occlusion_.hidden(*grid, fv.camera_pos, candidate_boxes_, occluded_);
    else occluded_.assign(candidates_.size(), 0);
    // What lies wholly below the floor is drawn only around the floor's image on screen.
    cut_rects_.clear();
    if (on.floor_scissor && grid && fv.camera_pos.y > grid->floor_y) {
        const glm::ivec4 r = floor_image(*grid, fv);
        const int W = int(fv.width), H = int(fv.height);
        if (r.x < r.z && r.y < r.w) {
            for (glm::ivec4 part : {glm::ivec4(0, 0, W, r.y), glm::ivec4(0, r.w, W, H), glm::ivec4(0, r.y, r.x, r.w),
                                    glm::ivec4(r.z, r.y, W, r.w)})
                if (part.x < part.z && part.y < part.w) cut_rects_.push_back(part);
            cut_below_ = grid->floor_y;
        }
    }

    for (size_t i = 0; i < candidates_.size(); ++i) {
        if (occluded_[i]) {
            ++stats.meshes_occluded;
            continue;
        }
        DrawItem& item = candidates_[i].item;
        const GpuMesh* mesh = item.mesh;
        if (item.joint_count == 0 && on.mesh_lod)
            if (const GpuLod* level = pick_lod(*mesh, item.model, fv)) {
                item.index_offset = level->offset;
                item.count = level->count;
                ++stats.meshes_reduced;
            }
        item.beneath_floor = item.joint_count == 0 && item.material->alpha_mode == AlphaMode::Opaque &&
                             !cut_rects_.empty() && candidate_boxes_[i].max.y < cut_below_;
        item.lights = on.light_culling && candidates_[i].bounded ? lights_reaching(candidate_boxes_[i])
                                                                  : all_lights(point_count_);
        stats.triangles += uint64_t(item.count / 3);
        item.depth = -(fv.view * Vec4(candidates_[i].centre, 1.0f)).z;
        std::vector<DrawItem>& list = item.material->alpha_mode == AlphaMode::Blend ? blended_ : opaque_;
        // Chunks of one mesh that follow each other in its index buffer are drawn together.
        if (i > 0 && !list.empty() && candidates_[i - 1].entity == candidates_[i].entity && !occluded_[i - 1]) {
            DrawItem& last = list.back();
            if (last.index_offset + GLintptr(last.count) * GLintptr(sizeof(uint32_t)) == item.index_offset &&
                last.lights == item.lights && last.beneath_floor == item.beneath_floor) {
                last.count += item.count;
                continue;
            }
        }
        ++stats.meshes_drawn;
        list.push_back(item);
    }
    // Opaque meshes front to back: early depth testing can then reject hidden fragments (a
    // multisampling llvmpipe shades them all the same; there only what is not drawn is saved).
    std::sort(opaque_.begin(), opaque_.end(), [](const DrawItem& a, const DrawItem& b) {
        if (a.depth != b.depth) return a.depth < b.depth;
        if (a.material_id != b.material_id) return a.material_id < b.material_id;
        return a.mesh_id < b.mesh_id;
    });
    std::sort(blended_.begin(), blended_.end(), [](const DrawItem& a, const DrawItem& b) { return a.depth > b.depth; });
}

void GlRenderer::set_frame_uniforms(const Program& p, const Mat4& view_proj, Vec3 camera_pos, float exposure,
                                    Vec3 ambient) const {
    glUseProgram(p.id);
    glUniformMatrix4fv(p.view_proj, 1, GL_FALSE, &view_proj[0][0]);
    glUniform3fv(p.camera_pos, 1, &camera_pos[0]);
    glUniform1f(p.exposure, exposure);
    glUniform3fv(p.ambient, 1, &ambient[0]);
    glUniform1i(p.dir_count, dir_count_);
    if (dir_count_ > 0) {
        glUniform3fv(p.dir_to_light, dir_count_, &dir_to_light_[0][0]);
        glUniform3fv(p.dir_illuminance, dir_count_, &dir_illuminance_[0][0]);
    }
    set_point_lights(p, all_lights(point_count_));
}

// The point lights in `lights`, in the frame's order (so their sum is the same as with all).
void GlRenderer::set_point_lights(const Program& p, uint32_t lights) const {
    std::array<Vec3, detail::MAX_POINT_LIGHTS> pos, intensity;
    std::array<float, detail::MAX_POINT_LIGHTS> inv_range_sq;
    GLsizei n = 0;
    for (int i = 0; i < point_count_; ++i) {
        if (!(lights >> i & 1u)) continue;
        pos[size_t(n)] = point_pos_[size_t(i)];
        intensity[size_t(n)] = point_intensity_[size_t(i)];
        inv_range_sq[size_t(n)] = point_inv_range_sq_[size_t(i)];
        ++n;
    }
    glUniform1i(p.point_count, n);
    if (n > 0) {
        glUniform3fv(p.point_pos, n, &pos[0][0]);
        glUniform3fv(p.point_intensity, n, &intensity[0][0]);
        glUniform1fv(p.point_inv_range_sq, n, inv_range_sq.data());
    }
}

void GlRenderer::draw(const DrawItem& item, const Assets<Image>* images) {
    const bool skinned = item.joint_count > 0;
    const Program& p = program(skinned, item.material->unlit);
    if (&p != bound_program_) {
        glUseProgram(p.id);
        bound_program_ = &p;
        bound_material_ = 0;
    }
    uint32_t& bound_lights = bound_lights_[program_index(skinned, item.material->unlit)];
    if (item.lights != bound_lights) {
        set_point_lights(p, item.lights);
        bound_lights = item.lights;
    }
    if (item.material_id != bound_material_) {
        const StandardMaterial& m = *item.material;
        Vec3 base = m.base_color.to_linear();
        glUniform4f(p.base_color, base.x, base.y, base.z, m.base_color.a);
        glUniform3fv(p.emissive, 1, &m.emissive[0]);
        if (fast_) {
            const float pr = std::clamp(m.perceptual_roughness, 0.089f, 1.0f);
            const float a2 = pr * pr * pr * pr;
            glUniform4f(p.surface, a2, 1.0f - a2, m.metallic, 0.16f * m.reflectance * m.reflectance * (1.0f - m.metallic));
        } else {
            glUniform1f(p.roughness, m.perceptual_roughness);
            glUniform1f(p.metallic, m.metallic);
            glUniform1f(p.reflectance, m.reflectance);
        }
        glUniform1i(p.unlit, m.unlit ? 1 : 0);
        const GpuImage* image = texture_for(m, images);
        glUniform1i(p.has_texture, image ? 1 : 0);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, image ? image->texture : white_texture_);
        glBindSampler(0, image && fast_ ? image->single_level_sampler : 0);
        bound_material_ = item.material_id;
    }
    int cull = !item.material->cull_back_faces ? 0 : item.mirrored ? 2 : 1;
    if (cull != cull_state_) {
        if (cull == 0) glDisable(GL_CULL_FACE);
        else glEnable(GL_CULL_FACE);
        glFrontFace(cull == 2 ? GL_CW : GL_CCW);
        cull_state_ = cull;
    }
    if (skinned) {
        glUniformMatrix4fv(p.joints, GLsizei(item.joint_count), GL_FALSE, &joint_matrices_[item.joint_offset][0][0]);
        glUniform1i(p.joint_count, GLint(item.joint_count));
    } else {
        glUniformMatrix4fv(p.model, 1, GL_FALSE, &item.model[0][0]);
        glUniformMatrix3fv(p.normal_matrix, 1, GL_FALSE, &item.normal_matrix[0][0]);
    }
    if (item.mesh != bound_mesh_) {
        glBindVertexArray(item.mesh->vao);
        bound_mesh_ = item.mesh;
    }
    auto issue = [&] {
        if (item.mesh->indexed)
            glDrawElements(GL_TRIANGLES, item.count, GL_UNSIGNED_INT, reinterpret_cast<const void*>(item.index_offset));
        else glDrawArrays(GL_TRIANGLES, 0, item.count);
    };
    if (!item.beneath_floor) {
        issue();
        return;
    }
    // The same triangles, rasterised only where they can show.
    glEnable(GL_SCISSOR_TEST);
    for (const glm::ivec4& r : cut_rects_) {
        glScissor(r.x, r.y, r.z - r.x, r.w - r.y);
        issue();
    }
    glDisable(GL_SCISSOR_TEST);
}

void GlRenderer::read_back(std::vector<uint8_t>& out) const {
    const size_t row = size_t(width_) * 4;
    out.resize(row * height_);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, frame_fbo_);
    if (frame_fbo_ == 0) glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, GLsizei(width_), GLsizei(height_), GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    // GL's first row is the bottom one.
    for (uint32_t y = 0; y < height_ / 2; ++y)
        std::swap_ranges(out.begin() + ptrdiff_t(y * row), out.begin() + ptrdiff_t((y + 1) * row),
                         out.begin() + ptrdiff_t((height_ - 1 - y) * row));
}

void GlRenderer::take_screenshots(World& world) {
    screenshot_requests_.clear();
    Query<Read<Screenshot>, EntityId> requests(world);
    for (auto [shot, e] : requests) screenshot_requests_.push_back(e);
    for (Entity e : screenshot_requests_) {
        const std::string& path = world.get<Screenshot>(e)->path;
        std::string reason;
        if (auto format = detail::image_format_for(path, reason)) {
            std::vector<uint8_t> pixels;
            read_back(pixels);
            writer.submit(path, *format, width_, height_, std::move(pixels));
        } else {
            detail::report_screenshot_failure(path, reason);
            writer.note_failure();
        }
        world.despawn(e);
    }
}

// At the end of every frame, after the stores released what no handle refers to: the GPU
// copies of the meshes and images removed during the frame go with them.
void GlRenderer::evict_removed(World& world) {
    if (const auto* store = world.resource_ptr<Assets<Mesh>>())
        for (AssetId id : store->removed())
            if (auto it = meshes_.find(id); it != meshes_.end()) {
                if (bound_mesh_ == &it->second) bound_mesh_ = nullptr;
                release(it->second);
                meshes_.erase(it);
            }
    if (const auto* store = world.resource_ptr<Assets<Image>>())
        for (AssetId id : store->removed())
            if (auto it = images_.find(id); it != images_.end()) {
                release(it->second);
                images_.erase(it);
            }
    if (auto* stats = world.resource_ptr<RenderStats>()) {
        stats->gpu_meshes = uint32_t(meshes_.size());
        stats->gpu_images = uint32_t(images_.size());
    }
}

// The multisampled frame resolved into the window's back buffer, which then takes the overlays
// and is presented as it is: no pass copies the whole frame a second time. False, with nothing
// changed, where the window cannot take it (the first failure turns the path off for good).
bool GlRenderer::resolve_into_window() {
    if (!window_takes_resolve_) return false;
    while (glGetError() != GL_NO_ERROR) {
    }
    if (resolve_program_.samples != GLsizei(samples_)) {
        resolve_program_.destroy();
        resolve_program_.build(GLsizei(samples_));
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDrawBuffer(GL_BACK);
    resolve_program_.draw(msaa_.color, width_, height_);
    if (glGetError() != GL_NO_ERROR) {
        window_takes_resolve_ = false;
        return false;
    }
    return true;
}

void GlRenderer::draw_frame(World& world) {
    Query<Read<Window>, With<PrimaryWindow>> windows(world);
    auto primary = windows.get_single();
    if (!primary) return;
    const Window& window = std::get<0>(*primary);
    if (window.width == 0 || window.height == 0) return;
    const Msaa* msaa = world.resource_ptr<Msaa>();
    ensure_targets(window.width, window.height, msaa ? msaa->samples : 4);
    apply_mesh_work(world.resource_ptr<Assets<Mesh>>());
    const RenderSpeedups* speedups = world.resource_ptr<RenderSpeedups>();
    const RenderSpeedups on = speedups ? *speedups : RenderSpeedups{};

    // Fixed state of the 3D pass; overlays may have changed any of it last frame.
    glBindFramebuffer(GL_FRAMEBUFFER, samples_ > 1 ? msaa_.fbo : resolve_.fbo);
    glViewport(0, 0, GLsizei(width_), GLsizei(height_));
    glDisable(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDepthMask(GL_TRUE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    if (samples_ > 1) glEnable(GL_MULTISAMPLE);
    cull_state_ = 1;
    bound_program_ = nullptr;
    bound_mesh_ = nullptr;
    bound_material_ = 0;

    const ClearColor* clear = world.resource_ptr<ClearColor>();
    Color cc = clear ? clear->color : ClearColor{}.color;
    glClearColor(std::clamp(cc.r, 0.0f, 1.0f), std::clamp(cc.g, 0.0f, 1.0f), std::clamp(cc.b, 0.0f, 1.0f), 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    RenderStats stats;
    Query<Read<Camera3d>, EntityId> cameras(world);
    auto first_camera = cameras.begin();
    if (first_camera != cameras.end()) {
        auto [camera, camera_entity] = *first_camera;
        const Mat4 camera_global = global_of(world, camera_entity);
        const Mat4 view = glm::inverse(camera_global);
        const float aspect = float(width_) / float(height_);
        const Mat4 proj = glm::perspective(camera.fov_y, aspect, camera.near, camera.far);
        const Mat4 view_proj = proj * view;
        const float exposure = 1.0f / (1.2f * std::exp2(camera.exposure_ev100));

        dir_count_ = 0;
        Query<Read<DirectionalLight>, EntityId> dirs(world);
        for (auto [light, e] : dirs) {
            if (dir_count_ == detail::MAX_DIRECTIONAL_LIGHTS || !is_visible(world, e)) continue;
            Vec3 forward = Vec3(global_of(world, e) * Vec4(0, 0, -1, 0));
            if (glm::dot(forward, forward) == 0.0f) continue;
            dir_to_light_[size_t(dir_count_)] = -glm::normalize(forward);
            dir_illuminance_[size_t(dir_count_)] = light.color.to_linear() * light.illuminance;
            ++dir_count_;
        }
        point_count_ = 0;
        Query<Read<PointLight>, EntityId> points(world);
        for (auto [light, e] : points) {
            if (point_count_ == detail::MAX_POINT_LIGHTS || light.range <= 0.0f || !is_visible(world, e)) continue;
            size_t i = size_t(point_count_++);
            point_pos_[i] = Vec3(global_of(world, e)[3]);
            point_intensity_[i] = light.color.to_linear() * (light.intensity / (4.0f * std::numbers::pi_v<float>));
            point_inv_range_sq_[i] = 1.0f / (light.range * light.range);
            point_range_sq_[i] = light.range * light.range;
        }
        const AmbientLight* ambient_light = world.resource_ptr<AmbientLight>();
        AmbientLight al = ambient_light ? *ambient_light : AmbientLight{};
        const Vec3 ambient = al.color.to_linear() * al.brightness;
        const Vec3 camera_pos(camera_global[3]);

        const float tan_y = 1.0f / proj[1][1], tan_x = 1.0f / proj[0][0];
        const FrameView fv{Frustum(view_proj), view, proj, width_, height_, camera_pos, camera.near,
                           proj[1][1] * float(height_) * 0.5f, std::sqrt(1.0f + tan_x * tan_x + tan_y * tan_y)};
        collect(world, fv, on, stats);
        const auto* images = world.resource_ptr<Assets<Image>>();
        fast_ = on.fast_shading;
        std::array<bool, PROGRAMS> used{};
        for (const auto* list : {&opaque_, &blended_})
            for (const DrawItem& item : *list) {
                const bool skinned = item.joint_count > 0, unlit = item.material->unlit;
                bool& is_used = used[program_index(skinned, unlit)];
                if (!is_used) set_frame_uniforms(program(skinned, unlit), view_proj, camera_pos, exposure, ambient);
                is_used = true;
            }
        bound_lights_.fill(all_lights(point_count_));
        bound_program_ = nullptr;

        for (const DrawItem& item : opaque_) draw(item, images);
        if (!blended_.empty()) {
            glEnable(GL_BLEND);
            glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
            glDepthMask(GL_FALSE);
            for (const DrawItem& item : blended_) draw(item, images);
            glDepthMask(GL_TRUE);
            glDisable(GL_BLEND);
        }
        glBindVertexArray(0);
        glBindSampler(0, 0);
    }

    const bool direct = samples_ > 1 && on.direct_resolve && resolve_into_window();
    if (!direct) {
        if (!resolve_.fbo) resolve_.create(width_, height_, 0);
        if (samples_ > 1) {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, msaa_.fbo);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolve_.fbo);
            GLint w = GLint(width_), h = GLint(height_);
            glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
    }
    frame_fbo_ = direct ? 0 : resolve_.fbo;
    drawn_ = true;

    if (auto* overlays = world.resource_ptr<RenderOverlays>(); overlays && !overlays->draws.empty()) {
        glBindFramebuffer(GL_FRAMEBUFFER, frame_fbo_);
        glViewport(0, 0, GLsizei(width_), GLsizei(height_));
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        for (auto& overlay : overlays->draws) overlay(world, width_, height_);
    }

    take_screenshots(world);
    world.resource<RenderStats>() = stats;

    if (!direct) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, resolve_.fbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        glDisable(GL_FRAMEBUFFER_SRGB);
        GLint w = GLint(width_), h = GLint(height_);
        glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The renderer as a resource; inserted after the window's, so it is destroyed while the GL
// context still exists.
struct RendererState {
    std::unique_ptr<GlRenderer> renderer;
};

void render_frame(World& world) {
    if (auto* state = world.resource_ptr<RendererState>()) state->renderer->draw_frame(world);
}

}  // namespace

std::vector<std::pair<const char*, bool RenderSpeedups::*>> RenderSpeedups::switches() {
    return {{"mesh_lod", &RenderSpeedups::mesh_lod},
            {"occlusion_culling", &RenderSpeedups::occlusion_culling},
            {"skinned_culling", &RenderSpeedups::skinned_culling},
            {"light_culling", &RenderSpeedups::light_culling},
            {"direct_resolve", &RenderSpeedups::direct_resolve},
            {"fast_shading", &RenderSpeedups::fast_shading},
            {"mesh_chunks", &RenderSpeedups::mesh_chunks},
            {"floor_scissor", &RenderSpeedups::floor_scissor},
            {"merged_faces", &RenderSpeedups::merged_faces}};
}

FrameCapture capture_frame(World& world) {
    auto* state = world.resource_ptr<RendererState>();
    return state ? state->renderer->capture() : FrameCapture{};
}

void render_assets_plugin(App& app) {
    app.add_plugin(asset_lifetime_plugin);
    insert_default<Assets<Mesh>>(app);
    insert_default<Assets<StandardMaterial>>(app);
    insert_default<Assets<Image>>(app);
    insert_default<ClearColor>(app);
    insert_default<AmbientLight>(app);
    insert_default<Msaa>(app);
    insert_default<RenderOverlays>(app);
    insert_default<RenderSpeedups>(app);
}

void render_plugin(App& app) {
    if (!app.has_plugin(window_plugin)) fatal("render: render_plugin needs window_plugin added before it");
    app.add_plugin(render_assets_plugin);
    app.insert_resource(RendererState{std::make_unique<GlRenderer>()});
    insert_default<RenderStats>(app);
    app.add_systems(Stage::Last, system(render_frame, "render_frame"));
    // After asset_lifetime_plugin's release (render_assets_plugin added it above).
    app.add_frame_end_hook([](World& world) {
        if (auto* state = world.resource_ptr<RendererState>()) state->renderer->evict_removed(world);
    });
    // AppExit ends the loop after its frame; pending screenshot files are finished first. A stop
    // from outside (SIGTERM, SIGINT, the window closed) ends the program within a second
    // whatever the writer is doing: pending files get STOP_GRACE, then they are given up. A
    // run whose screenshot could not be written did not do its job: its exit status says so.
    app.add_exit_hook([](World& world) {
        auto* state = world.resource_ptr<RendererState>();
        if (!state) return;
        detail::ScreenshotWriter& writer = state->renderer->writer;
        writer.finish([&world] { return quit_requested(world); }, STOP_GRACE);
        auto& status = world.resource<AppExitStatus>();
        if (writer.failures() > 0 && status.code == 0) status.code = 1;
    });
}

}  // namespace engine
