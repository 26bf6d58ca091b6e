// The OpenGL layer (see detail/gl.hpp).
#include "engine/render/detail/gl.hpp"

#include <algorithm>
#include <cstdio>
#include <type_traits>

#include "engine/core/assert.hpp"

namespace engine::detail {

namespace {

// Turns shader sources, meshes and images into OpenGL objects and manages the framebuffers that
// frames are drawn into. Shader and framebuffer failures are fatal, while a bad mesh or image is
// reported on stderr and left marked as not valid. A mesh lives in one vertex buffer, with one
// section per attribute, and one optional index buffer, both tied together by its vertex array.
// upload fills these, and grow_index_buffer and append_vertices later replace a buffer with a
// larger copy. Everything here needs a current GL context.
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
    // GLSL wants the version line before any other code, so the defines go between it and the
    // source. Null lengths tell GL that the strings are null-terminated.
    const char* parts[] = {"#version 330 core\n", defines, source};
    glShaderSource(s, 3, parts, nullptr);
    glCompileShader(s);
    check_status(s, GL_COMPILE_STATUS, glGetShaderiv, glGetShaderInfoLog, "compile");
    return s;
}

}  // namespace

GLuint build_program(const char* defines, const char* vertex_source, const char* fragment_source) {
    const GLuint vs = compile(GL_VERTEX_SHADER, defines, vertex_source);
    const GLuint fs = compile(GL_FRAGMENT_SHADER, defines, fragment_source);
    GLuint id = glCreateProgram();
    glAttachShader(id, vs);
    glAttachShader(id, fs);
    glLinkProgram(id);
    // A shader deleted while attached lives on until its program is deleted, so the program alone
    // owns both from here.
    glDeleteShader(vs);
    glDeleteShader(fs);
    check_status(id, GL_LINK_STATUS, glGetProgramiv, glGetProgramInfoLog, "link");
    return id;
}

// Overwrites the stored names without freeing them, so destroy must come first on a target in use.
// The new framebuffer stays bound. Multisampled color goes into a texture, which a shader can
// read; otherwise a renderbuffer is enough, and a sample count of 0 makes it single-sampled.
void Target::create(uint32_t w, uint32_t h, GLsizei samples) {
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    color_texture = samples > 1;
    if (color_texture) {
        glGenTextures(1, &color);
        glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, color);
        // The last argument asks for fixed sample locations, which GL demands when a multisampled
        // texture shares a framebuffer with a renderbuffer, as the depth buffer here is.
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

// Textures and renderbuffers have separate name spaces, so color_texture picks the matching delete
// call. Zeroing the names makes a second call harmless and lets ensure_targets see that no target
// exists.
void Target::destroy() {
    if (fbo) glDeleteFramebuffers(1, &fbo);
    if (color && color_texture) glDeleteTextures(1, &color);
    else if (color) glDeleteRenderbuffers(1, &color);
    if (depth) glDeleteRenderbuffers(1, &depth);
    fbo = color = depth = 0;
}

// ---------------------------------------------------------------------------------------------
// Meshes.

namespace {

// Why the mesh cannot be drawn, or nothing when it can.
const char* mesh_problem(const Mesh& m) {
    const size_t n = m.positions.size();
    if (n == 0) return "no vertex positions";
    // Normals and texture coordinates may be left out entirely, but a partial list is refused
    // because upload copies n elements from any list that is not empty.
    if (!m.normals.empty() && m.normals.size() != n) return "the normal count differs from the position count";
    if (!m.uvs.empty() && m.uvs.size() != n) return "the texture-coordinate count differs from the position count";
    if (m.joints.size() != m.weights.size() || (!m.joints.empty() && m.joints.size() != n))
        return "joint indices and weights do not match the vertices";
    if (m.indices.size() % 3 != 0) return "the index count is not a multiple of 3";
    // With 4 vertices the highest index allowed is 3; a larger one would make the GPU read past
    // the vertex data.
    for (uint32_t i : m.indices)
        if (i >= n) return "an index points past the last vertex";
    return nullptr;
}

// Writes one attribute section at offset into the bound vertex buffer, points the attribute at it
// in the bound vertex array, and moves offset past it. For 100 vertices, positions start at byte
// 0, normals at 1200 and texture coordinates at 2400, and a mesh without joints ends at 3200.
template <class T>
void sub_data(GLintptr& offset, const std::vector<T>& data, size_t count, GLuint location, GLint size,
              GLenum type, bool integer) {
    const GLsizeiptr bytes = GLsizeiptr(count * sizeof(T));
    if (!data.empty()) glBufferSubData(GL_ARRAY_BUFFER, offset, bytes, data.data());
    else {
        // A missing attribute still gets its section, filled with zeros, so the layout stays the
        // same for append_vertices.
        std::vector<T> zeros(count, T{});
        glBufferSubData(GL_ARRAY_BUFFER, offset, bytes, zeros.data());
    }
    glEnableVertexAttribArray(location);
    // The integer form hands joint indices to the shader as integers; the other call would convert
    // them to floats.
    if (integer) glVertexAttribIPointer(location, size, type, 0, reinterpret_cast<const void*>(offset));
    else glVertexAttribPointer(location, size, type, GL_FALSE, 0, reinterpret_cast<const void*>(offset));
    offset += bytes;
}

}  // namespace

// Replaces whatever g held with the buffers of m. The old buffers go first, so a mesh that fails
// the check leaves g empty and not valid.
void upload(GpuMesh& g, const Mesh& m, AssetId id, const SplitForm& split) {
    release(g);
    g.valid = false;
    if (const char* problem = mesh_problem(m)) {
        std::fprintf(stderr, "render: mesh %llu: %s; it is not drawn\n", (unsigned long long)id, problem);
        return;
    }
    const size_t n = m.positions.size();
    g.skinned = !m.joints.empty();
    g.bounds = m.bounds();
    g.own = MeshForm{};
    g.forms.clear();
    g.vertex_count = GLsizei(n);
    g.joint_boxes.clear();
    glGenVertexArrays(1, &g.vao);
    // The vertex array records the attribute pointers and the index buffer binding made while it
    // is bound, so it must be bound before both.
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
        std::vector<uint32_t> parts;
        // The indices returned by split are stored behind the mesh's own in the same buffer, so
        // one vertex array serves both.
        if (split) parts = split(g, m.positions, m.indices, g.own.parts);
        const GLsizeiptr full = GLsizeiptr(m.indices.size() * sizeof(uint32_t));
        glGenBuffers(1, &g.ibo);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.ibo);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, full + GLsizeiptr(parts.size() * sizeof(uint32_t)), nullptr,
                     GL_STATIC_DRAW);
        glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, full, m.indices.data());
        if (!parts.empty())
            glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, full, GLsizeiptr(parts.size() * sizeof(uint32_t)), parts.data());
        // The offsets from split count from the start of its own indices. With 300 mesh indices in
        // front, each moves up by 1200 bytes.
        for (FormPart& p : g.own.parts) p.range.offset += full;
        g.own.range.count = GLsizei(m.indices.size());
    } else {
        // Without indices, leftover vertices that make no whole triangle are dropped: 10 vertices
        // draw 9. Fewer than 3 give a count of 0, which leaves the mesh not valid below.
        g.own.range.count = GLsizei(n - n % 3);
    }
    glBindVertexArray(0);
    g.valid = g.own.range.count > 0;
}

void release(GpuMesh& m) {
    if (m.vao) glDeleteVertexArrays(1, &m.vao);
    if (m.vbo) glDeleteBuffers(1, &m.vbo);
    if (m.ibo) glDeleteBuffers(1, &m.ibo);
    m.vao = m.vbo = m.ibo = 0;
}

// Appends indices and returns the byte offset where they start, which is the old size. Storage
// cannot grow in place and keep its contents, so a new buffer is filled: 1200 old bytes and 60 new
// indices make 1440 bytes, and 1200 is returned. Existing ranges stay correct because the old
// indices keep their place.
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
    // The vertex array still refers to the old index buffer and must be given the new one before
    // that is deleted.
    glBindVertexArray(g.vao);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
    glBindVertexArray(0);
    glDeleteBuffers(1, &g.ibo);
    g.ibo = ibo;
    return GLintptr(old_size);
}

// Adds vertices behind the existing ones, so old indices stay right. It returns false and changes
// nothing for a skinned mesh, whose joint sections it does not copy, or when the vertex count no
// longer matches the source mesh, as after an earlier append. normals and uvs must be as long as
// positions, since that length is read from each.
bool append_vertices(GpuMesh& g, const Mesh& mesh, const std::vector<Vec3>& positions, const std::vector<Vec3>& normals,
                     const std::vector<Vec2>& uvs) {
    const GLsizeiptr n = g.vertex_count, extra = GLsizeiptr(positions.size()), total = n + extra;
    if (g.skinned || size_t(n) != mesh.positions.size()) return false;
    GLuint vbo = 0;
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_COPY_WRITE_BUFFER, vbo);
    glBufferData(GL_COPY_WRITE_BUFFER, total * GLsizeiptr(sizeof(Vec3) * 2 + sizeof(Vec2)), nullptr, GL_STATIC_DRAW);
    glBindBuffer(GL_COPY_READ_BUFFER, g.vbo);
    glBindVertexArray(g.vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    GLintptr from = 0, to = 0;
    // Copies one old section and writes the added elements behind it. Every later section shifts,
    // so from and to advance by different amounts: with 100 old and 20 added vertices, normals
    // move from byte 1200 to 1440 and texture coordinates from 2400 to 2880. The attribute is
    // pointed at the new start each time.
    auto section = [&](const auto& added, GLuint location, GLint size) {
        using T = typename std::decay_t<decltype(added)>::value_type;
        glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, from, to, n * GLsizeiptr(sizeof(T)));
        glBufferSubData(GL_COPY_WRITE_BUFFER, to + n * GLsizeiptr(sizeof(T)), extra * GLsizeiptr(sizeof(T)), added.data());
        glVertexAttribPointer(location, size, GL_FLOAT, GL_FALSE, 0, reinterpret_cast<const void*>(to));
        from += n * GLsizeiptr(sizeof(T));
        to += total * GLsizeiptr(sizeof(T));
    };
    section(positions, 0, 3);
    section(normals, 1, 3);
    section(uvs, 2, 2);
    glBindVertexArray(0);
    glDeleteBuffers(1, &g.vbo);
    g.vbo = vbo;
    g.vertex_count = GLsizei(total);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Images.

namespace {

GLint gl_wrap(AddressMode a) {
    switch (a) {
        case AddressMode::Repeat: return GL_REPEAT;
        case AddressMode::MirrorRepeat: return GL_MIRRORED_REPEAT;
        case AddressMode::ClampToEdge: break;
    }
    return GL_CLAMP_TO_EDGE;
}

// Combines the filter within a level with the filter between levels, since GL takes both as a
// single value.
GLint gl_min_filter(const Sampler& s) {
    const bool near_mip = s.mipmap_filter == FilterMode::Nearest;
    if (s.min_filter == FilterMode::Nearest) return near_mip ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_LINEAR;
    return near_mip ? GL_LINEAR_MIPMAP_NEAREST : GL_LINEAR_MIPMAP_LINEAR;
}

}  // namespace

void upload(GpuImage& g, const Image& img, AssetId id, float max_anisotropy) {
    g.valid = false;
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    const char* problem = nullptr;
    if (img.width == 0 || img.height == 0) problem = "it has no pixels";
    else if (img.width > uint32_t(max_size) || img.height > uint32_t(max_size)) problem = "it is larger than the GPU allows";
    else if (img.pixels.size() < size_t(img.width) * img.height * 4) problem = "it has fewer bytes than width × height × 4";
    // This returns before any GL object is touched, so a texture from an earlier upload stays
    // allocated while valid is false.
    if (problem) {
        std::fprintf(stderr, "render: image %llu: %s; white is used instead\n", (unsigned long long)id, problem);
        return;
    }
    if (!g.texture) glGenTextures(1, &g.texture);
    glBindTexture(GL_TEXTURE_2D, g.texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The sRGB format makes the GPU convert colors to linear when a shader samples them; alpha is
    // left as it is.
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
    // A maximum below 1 means that the extension is missing, and the parameter must then not be
    // set. Otherwise a request of 16 with a maximum of 8 gives 8, and a request of 0 gives 1.
    const float anisotropy = max_anisotropy >= 1.0f ? std::clamp(float(s.anisotropy_clamp), 1.0f, max_anisotropy) : 1.0f;
    if (max_anisotropy >= 1.0f) glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, anisotropy);
    // The extra sampler object exists just for images without anisotropic filtering. It uses the
    // plain filters, as there is no second level to choose or blend.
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

// Zeroing both names makes a second call harmless and lets a later upload generate new ones.
void release(GpuImage& g) {
    if (g.texture) glDeleteTextures(1, &g.texture);
    if (g.single_level_sampler) glDeleteSamplers(1, &g.single_level_sampler);
    g.texture = g.single_level_sampler = 0;
}

}  // namespace engine::detail
