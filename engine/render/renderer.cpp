// The OpenGL 3.3 core renderer: GPU copies of meshes and images, the multisampled 3D target and
// its single-sample resolve target, one forward pass of the standard material, overlays,
// presenting to the window and screenshots. Everything here runs on the main thread with the
// window's GL context current.
#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/app/app.hpp"
#include "engine/render/detail/screenshot_writer.hpp"
#include "engine/render/detail/standard_shader.hpp"
#include "engine/render/render.hpp"
#include "engine/transform/transform.hpp"
#include "engine/window/window.hpp"

namespace engine {

namespace {

template <class T>
void insert_default(App& app) {
    if (!app.world.has_resource<T>()) app.insert_resource(T{});
}

// ---------------------------------------------------------------------------------------------
// GPU-side copies of assets.

struct GpuMesh {
    GLuint vao = 0, vbo = 0, ibo = 0;
    GLsizei count = 0;  // indices, or vertices when the mesh has none
    bool indexed = false;
    bool skinned = false;  // has joints and weights
    bool valid = false;    // false: the data was rejected, nothing is drawn until it changes
    uint64_t version = 0;
    Aabb bounds;
};

struct GpuImage {
    GLuint texture = 0;
    uint64_t version = 0;
    bool valid = false;
};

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
        glGenBuffers(1, &g.ibo);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.ibo);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(m.indices.size() * sizeof(uint32_t)), m.indices.data(),
                     GL_STATIC_DRAW);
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
    if (max_anisotropy >= 1.0f)
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT,
                        std::clamp(float(s.anisotropy_clamp), 1.0f, max_anisotropy));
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
    fatal("render: the standard shader does not %s: %s", what, log);
}

GLuint compile(GLenum type, const char* defines, const char* source) {
    GLuint s = glCreateShader(type);
    const char* parts[] = {"#version 330 core\n", defines, source};
    glShaderSource(s, 3, parts, nullptr);
    glCompileShader(s);
    check_status(s, GL_COMPILE_STATUS, glGetShaderiv, glGetShaderInfoLog, "compile");
    return s;
}

struct Program {
    GLuint id = 0;
    GLint model, normal_matrix, view_proj, joints, joint_count;
    GLint base_color, emissive, roughness, metallic, reflectance, unlit, has_texture, base_texture;
    GLint camera_pos, exposure, ambient, dir_count, dir_to_light, dir_illuminance;
    GLint point_count, point_pos, point_intensity, point_inv_range_sq;

    void build(bool skinned) {
        char defines[160];
        std::snprintf(defines, sizeof defines, "#define MAX_DIRECTIONAL_LIGHTS %d\n#define MAX_POINT_LIGHTS %d\n#define MAX_JOINTS %d\n%s",
                      detail::MAX_DIRECTIONAL_LIGHTS, detail::MAX_POINT_LIGHTS, detail::MAX_JOINTS,
                      skinned ? "#define SKINNED\n" : "");
        GLuint vs = compile(GL_VERTEX_SHADER, defines, detail::STANDARD_VERTEX_SHADER);
        GLuint fs = compile(GL_FRAGMENT_SHADER, defines, detail::STANDARD_FRAGMENT_SHADER);
        id = glCreateProgram();
        glAttachShader(id, vs);
        glAttachShader(id, fs);
        glLinkProgram(id);
        glDeleteShader(vs);
        glDeleteShader(fs);
        check_status(id, GL_LINK_STATUS, glGetProgramiv, glGetProgramInfoLog, "link");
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

struct Target {
    GLuint fbo = 0, color = 0, depth = 0;

    void create(uint32_t w, uint32_t h, GLsizei samples) {
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glGenRenderbuffers(1, &color);
        glBindRenderbuffer(GL_RENDERBUFFER, color);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, GLsizei(w), GLsizei(h));
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH_COMPONENT24, GLsizei(w), GLsizei(h));
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
            fatal("render: cannot create a %ux%u render target with %d samples", w, h, int(samples));
    }
    void destroy() {
        if (fbo) glDeleteFramebuffers(1, &fbo);
        if (color) glDeleteRenderbuffers(1, &color);
        if (depth) glDeleteRenderbuffers(1, &depth);
        fbo = color = depth = 0;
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
};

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
    // The local box under `model`, as a world-space box around it, against every plane.
    bool sees(const Aabb& box, const Mat4& model) const {
        Vec3 c = Vec3(model * Vec4((box.min + box.max) * 0.5f, 1.0f));
        Vec3 e_local = (box.max - box.min) * 0.5f;
        Mat3 a(model);
        Vec3 e = glm::abs(a[0]) * e_local.x + glm::abs(a[1]) * e_local.y + glm::abs(a[2]) * e_local.z;
        for (const Vec4& p : planes) {
            Vec3 n(p);
            if (glm::dot(n, c) + p.w < -glm::dot(glm::abs(n), e)) return false;
        }
        return true;
    }
};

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
        static_program_.build(false);
        skinned_program_.build(true);
        if (epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") ||
            epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic"))
            glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &max_anisotropy_);
        glGetIntegerv(GL_MAX_SAMPLES, &max_samples_);
        const uint8_t white[4] = {255, 255, 255, 255};
        glGenTextures(1, &white_texture_);
        glBindTexture(GL_TEXTURE_2D, white_texture_);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }

    ~GlRenderer() {
        writer.wait_idle();
        for (auto& [id, m] : meshes_) release(m);
        for (auto& [id, img] : images_)
            if (img.texture) glDeleteTextures(1, &img.texture);
        glDeleteTextures(1, &white_texture_);
        glDeleteProgram(static_program_.id);
        glDeleteProgram(skinned_program_.id);
        msaa_.destroy();
        resolve_.destroy();
    }

    GlRenderer(const GlRenderer&) = delete;
    GlRenderer& operator=(const GlRenderer&) = delete;

    void draw_frame(World& world);
    void evict_removed(World& world);
    FrameCapture capture() {
        FrameCapture out;
        if (!resolve_.fbo) return out;
        out.width = width_;
        out.height = height_;
        read_back(out.pixels);
        return out;
    }

    detail::ScreenshotWriter writer;

private:
    void ensure_targets(uint32_t w, uint32_t h, uint32_t samples);
    void collect(World& world, const Frustum& frustum, const Mat4& view, RenderStats& stats);
    void set_frame_uniforms(const Program& p, const Mat4& view_proj, Vec3 camera_pos, float exposure,
                            Vec3 ambient) const;
    void draw(const DrawItem& item, const Assets<Image>* images);
    const GpuMesh* gpu_mesh(AssetId id, const Assets<Mesh>& store);
    GLuint texture_for(const StandardMaterial& m, const Assets<Image>* images);
    void read_back(std::vector<uint8_t>& out) const;
    void take_screenshots(World& world);

    Program static_program_, skinned_program_;
    GLuint white_texture_ = 0;
    float max_anisotropy_ = 0.0f;
    GLint max_samples_ = 1;
    Target msaa_, resolve_;
    uint32_t width_ = 0, height_ = 0, samples_ = 0;

    std::unordered_map<AssetId, GpuMesh> meshes_;
    std::unordered_map<AssetId, GpuImage> images_;

    // Reused every frame so a static scene draws without heap allocation.
    std::vector<DrawItem> opaque_, blended_;
    std::vector<Mat4> joint_matrices_;
    std::vector<Entity> screenshot_requests_;
    int dir_count_ = 0, point_count_ = 0;
    std::array<Vec3, detail::MAX_DIRECTIONAL_LIGHTS> dir_to_light_{}, dir_illuminance_{};
    std::array<Vec3, detail::MAX_POINT_LIGHTS> point_pos_{}, point_intensity_{};
    std::array<float, detail::MAX_POINT_LIGHTS> point_inv_range_sq_{};

    // State of the current pass, to skip redundant GL calls.
    const Program* bound_program_ = nullptr;
    const GpuMesh* bound_mesh_ = nullptr;
    AssetId bound_material_ = 0;
    int cull_state_ = -1;  // 0 off, 1 back faces culled (counter-clockwise front), 2 culled, mirrored
};

void GlRenderer::ensure_targets(uint32_t w, uint32_t h, uint32_t samples) {
    samples = std::clamp(samples, 1u, uint32_t(std::max(max_samples_, 1)));
    if (w == width_ && h == height_ && samples == samples_ && resolve_.fbo) return;
    msaa_.destroy();
    resolve_.destroy();
    width_ = w;
    height_ = h;
    samples_ = samples;
    resolve_.create(w, h, 0);
    if (samples > 1) msaa_.create(w, h, GLsizei(samples));
}

const GpuMesh* GlRenderer::gpu_mesh(AssetId id, const Assets<Mesh>& store) {
    const Mesh* mesh = store.get(Handle<Mesh>{id});
    if (!mesh) return nullptr;
    GpuMesh& g = meshes_[id];
    uint64_t version = store.version(Handle<Mesh>{id});
    if (g.version != version) {
        upload(g, *mesh, id);
        g.version = version;
    }
    return g.valid ? &g : nullptr;
}

GLuint GlRenderer::texture_for(const StandardMaterial& m, const Assets<Image>* images) {
    if (!m.base_color_texture || !images) return white_texture_;
    AssetId id = m.base_color_texture->id;
    const Image* img = images->get(Handle<Image>{id});
    if (!img) return white_texture_;  // not loaded (yet)
    GpuImage& g = images_[id];
    uint64_t version = images->version(Handle<Image>{id});
    if (g.version != version) {
        upload(g, *img, id, max_anisotropy_);
        g.version = version;
    }
    return g.valid ? g.texture : white_texture_;
}

void GlRenderer::collect(World& world, const Frustum& frustum, const Mat4& view, RenderStats& stats) {
    opaque_.clear();
    blended_.clear();
    joint_matrices_.clear();
    const auto* meshes = world.resource_ptr<Assets<Mesh>>();
    const auto* materials = world.resource_ptr<Assets<StandardMaterial>>();
    if (!meshes || !materials) return;

    Query<Read<Mesh3d>, Read<MeshMaterial3d>, Opt<SkinnedMesh>, EntityId> drawn(world);
    for (auto [mesh3d, mat3d, skin, e] : drawn) {
        if (!is_visible(world, e)) continue;
        const StandardMaterial* material = materials->get(mat3d.material);
        if (!material) continue;
        const GpuMesh* mesh = gpu_mesh(mesh3d.mesh.id, *meshes);
        if (!mesh) continue;

        DrawItem item{mesh, material, mat3d.material.id, mesh3d.mesh.id, global_of(world, e), Mat3(1.0f), 0, 0,
                      false, 0.0f};
        const Mat3 linear(item.model);
        if (skin && mesh->skinned && !skin->joints.empty()) {
            // The deformed mesh may reach beyond its rest bounds: skinned meshes are not culled.
            item.joint_offset = uint32_t(joint_matrices_.size());
            item.joint_count = uint32_t(std::min<size_t>(skin->joints.size(), detail::MAX_JOINTS));
            for (uint32_t j = 0; j < item.joint_count; ++j) {
                Mat4 inverse_bind = j < skin->inverse_bind.size() ? skin->inverse_bind[j] : Mat4(1.0f);
                joint_matrices_.push_back(global_of(world, skin->joints[j]) * inverse_bind);
            }
        } else {
            if (linear == Mat3(0.0f)) continue;  // scaled to nothing
            if (!frustum.sees(mesh->bounds, item.model)) {
                ++stats.meshes_culled;
                continue;
            }
            // The cofactor matrix turns normals correctly even for a flattening scale, where
            // the inverse transpose does not exist.
            float det = glm::determinant(linear);
            Mat3 cofactor;
            for (int c = 0; c < 3; ++c) cofactor[c] = glm::cross(linear[(c + 1) % 3], linear[(c + 2) % 3]);
            item.normal_matrix = det < 0.0f ? -cofactor : cofactor;
            item.mirrored = det < 0.0f;
        }
        ++stats.meshes_drawn;
        stats.triangles += uint64_t(mesh->count / 3);
        Vec3 centre = Vec3(item.model * Vec4((mesh->bounds.min + mesh->bounds.max) * 0.5f, 1.0f));
        item.depth = -(view * Vec4(centre, 1.0f)).z;
        if (material->alpha_mode == AlphaMode::Blend) {
            blended_.push_back(item);
        } else {
            opaque_.push_back(item);
        }
    }
    // Opaque meshes front to back: on a software rasteriser shading hidden fragments costs far
    // more than a few extra uniform uploads, and early depth testing rejects them.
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
    glUniform1i(p.point_count, point_count_);
    if (point_count_ > 0) {
        glUniform3fv(p.point_pos, point_count_, &point_pos_[0][0]);
        glUniform3fv(p.point_intensity, point_count_, &point_intensity_[0][0]);
        glUniform1fv(p.point_inv_range_sq, point_count_, point_inv_range_sq_.data());
    }
}

void GlRenderer::draw(const DrawItem& item, const Assets<Image>* images) {
    const Program& p = item.joint_count > 0 ? skinned_program_ : static_program_;
    if (&p != bound_program_) {
        glUseProgram(p.id);
        bound_program_ = &p;
        bound_material_ = 0;
    }
    if (item.material_id != bound_material_) {
        const StandardMaterial& m = *item.material;
        Vec3 base = m.base_color.to_linear();
        glUniform4f(p.base_color, base.x, base.y, base.z, m.base_color.a);
        glUniform3fv(p.emissive, 1, &m.emissive[0]);
        glUniform1f(p.roughness, m.perceptual_roughness);
        glUniform1f(p.metallic, m.metallic);
        glUniform1f(p.reflectance, m.reflectance);
        glUniform1i(p.unlit, m.unlit ? 1 : 0);
        GLuint texture = texture_for(m, images);
        glUniform1i(p.has_texture, texture != white_texture_ ? 1 : 0);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture);
        bound_material_ = item.material_id;
    }
    int cull = !item.material->cull_back_faces ? 0 : item.mirrored ? 2 : 1;
    if (cull != cull_state_) {
        if (cull == 0) glDisable(GL_CULL_FACE);
        else glEnable(GL_CULL_FACE);
        glFrontFace(cull == 2 ? GL_CW : GL_CCW);
        cull_state_ = cull;
    }
    if (item.joint_count > 0) {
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
    if (item.mesh->indexed) glDrawElements(GL_TRIANGLES, item.mesh->count, GL_UNSIGNED_INT, nullptr);
    else glDrawArrays(GL_TRIANGLES, 0, item.mesh->count);
}

void GlRenderer::read_back(std::vector<uint8_t>& out) const {
    const size_t row = size_t(width_) * 4;
    out.resize(row * height_);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, resolve_.fbo);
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
                if (it->second.texture) glDeleteTextures(1, &it->second.texture);
                images_.erase(it);
            }
    if (auto* stats = world.resource_ptr<RenderStats>()) {
        stats->gpu_meshes = uint32_t(meshes_.size());
        stats->gpu_images = uint32_t(images_.size());
    }
}

void GlRenderer::draw_frame(World& world) {
    Query<Read<Window>, With<PrimaryWindow>> windows(world);
    auto primary = windows.get_single();
    if (!primary) return;
    const Window& window = std::get<0>(*primary);
    if (window.width == 0 || window.height == 0) return;
    const Msaa* msaa = world.resource_ptr<Msaa>();
    ensure_targets(window.width, window.height, msaa ? msaa->samples : 4);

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
        const Mat4 view_proj = glm::perspective(camera.fov_y, aspect, camera.near, camera.far) * view;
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
        }
        const AmbientLight* ambient_light = world.resource_ptr<AmbientLight>();
        AmbientLight al = ambient_light ? *ambient_light : AmbientLight{};
        const Vec3 ambient = al.color.to_linear() * al.brightness;
        const Vec3 camera_pos(camera_global[3]);

        collect(world, Frustum(view_proj), view, stats);
        const auto* images = world.resource_ptr<Assets<Image>>();
        bool static_used = false, skinned_used = false;
        for (const auto* list : {&opaque_, &blended_})
            for (const DrawItem& item : *list) (item.joint_count > 0 ? skinned_used : static_used) = true;
        if (static_used) set_frame_uniforms(static_program_, view_proj, camera_pos, exposure, ambient);
        if (skinned_used) set_frame_uniforms(skinned_program_, view_proj, camera_pos, exposure, ambient);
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
    }

    if (samples_ > 1) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, msaa_.fbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolve_.fbo);
        GLint w = GLint(width_), h = GLint(height_);
        glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }

    if (auto* overlays = world.resource_ptr<RenderOverlays>(); overlays && !overlays->draws.empty()) {
        glBindFramebuffer(GL_FRAMEBUFFER, resolve_.fbo);
        glViewport(0, 0, GLsizei(width_), GLsizei(height_));
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        for (auto& overlay : overlays->draws) overlay(world, width_, height_);
    }

    take_screenshots(world);
    world.resource<RenderStats>() = stats;

    glBindFramebuffer(GL_READ_FRAMEBUFFER, resolve_.fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDisable(GL_FRAMEBUFFER_SRGB);
    GLint w = GLint(width_), h = GLint(height_);
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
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
    // AppExit ends the loop after its frame; pending screenshot files are finished first. A run
    // whose screenshot could not be written did not do its job: its exit status says so.
    app.add_exit_hook([](World& world) {
        auto* state = world.resource_ptr<RendererState>();
        if (!state) return;
        state->renderer->writer.wait_idle();
        auto& status = world.resource<AppExitStatus>();
        if (state->renderer->writer.failures() > 0 && status.code == 0) status.code = 1;
    });
}

}  // namespace engine
