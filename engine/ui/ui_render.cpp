// Drawing the laid-out nodes over the 3D frame: one shader, one streamed vertex buffer, one
// coverage texture per atlas page. Runs inside the renderer's overlay pass.
#include <epoxy/gl.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "engine/app/app.hpp"
#include "engine/ui/detail/text.hpp"
#include "engine/window/window.hpp"

namespace engine {

namespace {

// Turns pixel coordinates, measured from the top-left with y down, into clip space, where y points
// up; hence the flipped sign on y. With a 1280 × 720 target, pixel (320, 180) becomes (-0.5, 0.5).
// The attribute locations must match the ones enabled in create_gl.
constexpr const char* UI_VERTEX_SHADER = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_color;
layout(location = 3) in float a_textured;
uniform vec2 u_target;
out vec2 v_uv;
out vec4 v_color;
out float v_textured;
void main() {
    v_uv = a_uv;
    v_color = a_color;
    v_textured = a_textured;
    gl_Position = vec4(a_pos.x / u_target.x * 2.0 - 1.0, 1.0 - a_pos.y / u_target.y * 2.0, 0.0, 1.0);
}
)";

// Solid boxes and glyphs share this program so that they can share a draw call. A box takes
// coverage 1 and ignores the sampled texture; a glyph scales its alpha by the red channel of the
// atlas and leaves the colour unmultiplied, as the blend function in draw_ui expects.
constexpr const char* UI_FRAGMENT_SHADER = R"(#version 330 core
in vec2 v_uv;
in vec4 v_color;
in float v_textured;
uniform sampler2D u_atlas;
out vec4 o_color;
void main() {
    float coverage = v_textured > 0.5 ? texture(u_atlas, v_uv).r : 1.0;
    o_color = vec4(v_color.rgb, v_color.a * coverage);
}
)";

// Nine tightly packed floats, 36 bytes, read by the attribute pointers in create_gl through
// offsetof; a new field needs an attribute there and an input in the vertex shader.
struct Vertex {
    // Position in window pixels; u and v are fractions of the atlas page, from 0 to 1.
    float x, y, u, v;
    float r, g, b, a;
    // 1 for glyphs, 0 for solid boxes; the same on all four corners, so interpolation keeps it
    // clear of the shader's 0.5 threshold.
    float textured;
};

// A run of quads drawn with one texture (0: solid boxes only, any texture will do).
struct Batch {
    GLuint texture = 0;
    // Counted in vertices, not quads: the range that glDrawArrays takes.
    GLint first = 0;
    GLsizei count = 0;
};

// Owns its GL names, so copying is deleted: a second owner would delete them twice. Both creation
// and destruction need the GL context to be current.
struct UiGl {
    GLuint program = 0, vao = 0, vbo = 0;
    GLint u_target = -1, u_atlas = -1;
    std::vector<GLuint> page_textures;
    // The version last uploaded for the page at the same index in page_textures; the two vectors
    // grow together.
    std::vector<uint64_t> page_versions;
    // Rebuilt on each draw, but kept here so that clearing them retains their capacity.
    std::vector<Vertex> vertices;
    std::vector<Batch> batches;

    UiGl() = default;
    UiGl(const UiGl&) = delete;
    UiGl& operator=(const UiGl&) = delete;
    // Copes with a half-built object, since create_gl drops one when linking fails: names still 0
    // are skipped.
    ~UiGl() {
        if (!page_textures.empty()) glDeleteTextures(GLsizei(page_textures.size()), page_textures.data());
        if (vbo) glDeleteBuffers(1, &vbo);
        if (vao) glDeleteVertexArrays(1, &vao);
        if (program) glDeleteProgram(program);
    }
};

// Resource: destroyed before the window's context, since it is inserted after it.
struct UiRenderState {
    std::unique_ptr<UiGl> gl;
};

// Returns 0 on failure, which is never a valid shader name, after printing the driver's log (cut
// to the buffer's size).
GLuint compile(GLenum kind, const char* src) {
    GLuint s = glCreateShader(kind);
    glShaderSource(s, 1, &src, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetShaderInfoLog(s, sizeof log, nullptr, log);
        std::fprintf(stderr, "ui: shader does not compile: %s\n", log);
        glDeleteShader(s);
        return 0;
    }
    return s;
}

// Returns null when a shader fails to compile or the program to link; a program already created is
// then freed by the UiGl destructor.
std::unique_ptr<UiGl> create_gl() {
    auto gl = std::make_unique<UiGl>();
    GLuint vs = compile(GL_VERTEX_SHADER, UI_VERTEX_SHADER);
    GLuint fs = compile(GL_FRAGMENT_SHADER, UI_FRAGMENT_SHADER);
    if (!vs || !fs) {
        if (vs) glDeleteShader(vs);
        if (fs) glDeleteShader(fs);
        return nullptr;
    }
    gl->program = glCreateProgram();
    glAttachShader(gl->program, vs);
    glAttachShader(gl->program, fs);
    glLinkProgram(gl->program);
    // The shaders are still attached, so this only marks them; GL frees them together with the
    // program.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(gl->program, GL_LINK_STATUS, &ok);
    if (!ok) {
        std::fprintf(stderr, "ui: shader does not link; the UI is not drawn\n");
        return nullptr;
    }
    gl->u_target = glGetUniformLocation(gl->program, "u_target");
    gl->u_atlas = glGetUniformLocation(gl->program, "u_atlas");

    // The vertex array and buffer bindings are put back at the end, so setting up the UI leaves
    // the caller's bindings as they were.
    GLint prev_vao = 0, prev_buffer = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &prev_vao);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &prev_buffer);
    glGenVertexArrays(1, &gl->vao);
    glGenBuffers(1, &gl->vbo);
    glBindVertexArray(gl->vao);
    // Must be bound before the pointers are set: each glVertexAttribPointer call records the
    // current array buffer in the vertex array.
    glBindBuffer(GL_ARRAY_BUFFER, gl->vbo);
    const auto stride = GLsizei(sizeof(Vertex));
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(Vertex, x)));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(Vertex, u)));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(Vertex, r)));
    glEnableVertexAttribArray(3);
    glVertexAttribPointer(3, 1, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(Vertex, textured)));
    glBindVertexArray(GLuint(prev_vao));
    glBindBuffer(GL_ARRAY_BUFFER, GLuint(prev_buffer));
    return gl;
}

// Uploads pages that gained glyphs since the last frame. The caller has saved the texture state.
void upload_pages(UiGl& gl, const detail::TextPipeline& tp) {
    for (size_t i = 0; i < tp.pages.size(); ++i) {
        const detail::AtlasPage& page = tp.pages[i];
        // Pages are visited in index order, so at most one texture is missing at this point and
        // push_back places it exactly at index i.
        if (i >= gl.page_textures.size()) {
            GLuint tex = 0;
            glGenTextures(1, &tex);
            glBindTexture(GL_TEXTURE_2D, tex);
            // Glyphs are drawn texel for pixel, so nearest sampling gives the exact coverage.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            // Only level 0 is ever uploaded.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
            gl.page_textures.push_back(tex);
            // A starting value meant to differ from the page's version, so that the new texture
            // gets its first upload below.
            gl.page_versions.push_back(~uint64_t(0));
        }
        if (gl.page_versions[i] == page.version) continue;
        glBindTexture(GL_TEXTURE_2D, gl.page_textures[i]);
        // Replaces the whole page, not just the new glyphs; one byte per texel goes to the red
        // channel, which the fragment shader reads. Rows are tightly packed, so the caller must
        // have set the unpack alignment to 1.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, GLsizei(page.width), GLsizei(page.height), 0, GL_RED,
                     GL_UNSIGNED_BYTE, page.pixels.data());
        gl.page_versions[i] = page.version;
    }
}

// Appends one quad, starting a new batch only when two different atlas pages meet. Box, glyph of
// page A, box, glyph of page B gives two batches: vertices 0 to 17 with A, and 6 more from 18 with
// B. Quads are never reordered, so overlaps keep their drawing order.
void push_quad(UiGl& gl, GLuint texture, Vec2 p0, Vec2 p1, Vec2 uv0, Vec2 uv1, const Color& c, float textured) {
    if (gl.batches.empty() || (texture != 0 && gl.batches.back().texture != 0 && gl.batches.back().texture != texture))
        gl.batches.push_back({texture, GLint(gl.vertices.size()), 0});
    Batch& b = gl.batches.back();
    // A batch that began with boxes alone takes on the texture of its first glyph.
    if (texture != 0) b.texture = texture;
    const Vertex q[4] = {{p0.x, p0.y, uv0.x, uv0.y, c.r, c.g, c.b, c.a, textured},
                         {p1.x, p0.y, uv1.x, uv0.y, c.r, c.g, c.b, c.a, textured},
                         {p1.x, p1.y, uv1.x, uv1.y, c.r, c.g, c.b, c.a, textured},
                         {p0.x, p1.y, uv0.x, uv1.y, c.r, c.g, c.b, c.a, textured}};
    // Two triangles sharing the diagonal from corner 0 to corner 2.
    for (int i : {0, 1, 2, 0, 2, 3}) gl.vertices.push_back(q[i]);
    b.count += 6;
}

// Relies on upload_pages having run first in the same draw, so that every page in tp has a texture
// to index. Quads follow the draw list, and within a node the background comes before its text;
// with depth testing off, this order alone decides what covers what.
void build_quads(World& w, UiGl& gl, const detail::TextPipeline& tp) {
    gl.vertices.clear();
    gl.batches.clear();
    for (Entity e : w.resource<detail::UiDrawList>().order) {
        const ComputedNode* node = w.get<ComputedNode>(e);
        if (!node) continue;
        if (const BackgroundColor* bg = w.get<BackgroundColor>(e); bg && bg->color.a > 0.0f)
            push_quad(gl, 0, node->position, node->position + node->size, Vec2(0.0f), Vec2(0.0f), bg->color, 0.0f);
        const Text* text = w.get<Text>(e);
        const TextLayoutInfo* info = w.get<TextLayoutInfo>(e);
        if (!text || !info || !(text->color.a > 0.0f)) continue;
        // Whole-pixel origin: glyph bitmaps then map texel for pixel.
        const Vec2 origin = glm::round(node->position);
        for (const PositionedGlyph& g : info->glyphs) {
            if (g.atlas_page >= tp.pages.size()) continue;
            const detail::AtlasPage& page = tp.pages[g.atlas_page];
            // Divides texel positions into texture coordinates: texel 64 on a page 256 wide gives
            // 0.25.
            const Vec2 dim(float(page.width), float(page.height));
            push_quad(gl, gl.page_textures[g.atlas_page], origin + g.position, origin + g.position + g.size,
                      g.atlas_position / dim, (g.atlas_position + g.size) / dim, text->color, 1.0f);
        }
    }
}

// The GL state the pass changes, restored afterwards so that the renderer is not disturbed.
struct SavedGlState {
    GLboolean blend, depth_test, cull_face, scissor_test, framebuffer_srgb;
    GLint blend_src_rgb, blend_dst_rgb, blend_src_alpha, blend_dst_alpha, blend_eq_rgb, blend_eq_alpha;
    GLint viewport[4];
    GLint program, vao, array_buffer, active_texture, texture_2d, sampler, unpack_alignment;

    void save() {
        blend = glIsEnabled(GL_BLEND);
        depth_test = glIsEnabled(GL_DEPTH_TEST);
        cull_face = glIsEnabled(GL_CULL_FACE);
        scissor_test = glIsEnabled(GL_SCISSOR_TEST);
        framebuffer_srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
        glGetIntegerv(GL_BLEND_SRC_RGB, &blend_src_rgb);
        glGetIntegerv(GL_BLEND_DST_RGB, &blend_dst_rgb);
        glGetIntegerv(GL_BLEND_SRC_ALPHA, &blend_src_alpha);
        glGetIntegerv(GL_BLEND_DST_ALPHA, &blend_dst_alpha);
        glGetIntegerv(GL_BLEND_EQUATION_RGB, &blend_eq_rgb);
        glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &blend_eq_alpha);
        glGetIntegerv(GL_VIEWPORT, viewport);
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &array_buffer);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active_texture);
        // The active unit is read before this switch, since it would be lost otherwise. The
        // texture and sampler bindings belong to a unit, and unit 0 is the one the pass uses; it
        // stays active for the uploads and draws that follow.
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture_2d);
        glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack_alignment);
    }
    static void set(GLenum cap, GLboolean on) { on ? glEnable(cap) : glDisable(cap); }
    void restore() const {
        set(GL_BLEND, blend);
        set(GL_DEPTH_TEST, depth_test);
        set(GL_CULL_FACE, cull_face);
        set(GL_SCISSOR_TEST, scissor_test);
        set(GL_FRAMEBUFFER_SRGB, framebuffer_srgb);
        glBlendFuncSeparate(GLenum(blend_src_rgb), GLenum(blend_dst_rgb), GLenum(blend_src_alpha),
                            GLenum(blend_dst_alpha));
        glBlendEquationSeparate(GLenum(blend_eq_rgb), GLenum(blend_eq_alpha));
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        glUseProgram(GLuint(program));
        glBindVertexArray(GLuint(vao));
        glBindBuffer(GL_ARRAY_BUFFER, GLuint(array_buffer));
        // Unit 0 gets its texture and sampler back before the saved unit is made active again.
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, GLuint(texture_2d));
        glBindSampler(0, GLuint(sampler));
        glActiveTexture(GLenum(active_texture));
        glPixelStorei(GL_UNPACK_ALIGNMENT, unpack_alignment);
    }
};

// The overlay callback. It returns before touching GL state when a resource is missing, the target
// is empty or create_gl failed.
void draw_ui(World& w, uint32_t width, uint32_t height) {
    auto* state = w.resource_ptr<UiRenderState>();
    const auto* tp = w.resource_ptr<detail::TextPipeline>();
    if (!state || !tp || !w.has_resource<detail::UiDrawList>() || width == 0 || height == 0) return;
    if (!state->gl) return;
    UiGl& gl = *state->gl;

    SavedGlState saved;
    saved.save();
    // The default alignment of 4 would read a 510-byte row as 512 and shear the page.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // A sampler object bound to the unit would override the nearest filtering set on the page
    // textures.
    glBindSampler(0, 0);
    upload_pages(gl, *tp);
    build_quads(w, gl, *tp);

    if (!gl.vertices.empty()) {
        // Colours are sRGB and must blend in sRGB space (a 0.35 red over the frame gives
        // 0.35 × red + 0.65 × frame per encoded channel). With GL_FRAMEBUFFER_SRGB on, the
        // hardware would decode, blend linearly and re-encode; so it is switched off here
        // whatever the renderer left it at, and the shader writes the sRGB values as they are.
        glDisable(GL_FRAMEBUFFER_SRGB);
        glEnable(GL_BLEND);
        glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        // Alpha has its own source factor so that coverage accumulates: 0.5 over an opaque target
        // gives 0.5 + 1 × 0.5 = 1, whereas GL_SRC_ALPHA would give 0.75 and leave the target
        // partly transparent.
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glDisable(GL_SCISSOR_TEST);
        // Must cover the same size as u_target, or pixel positions would be scaled.
        glViewport(0, 0, GLsizei(width), GLsizei(height));
        glUseProgram(gl.program);
        glUniform2f(gl.u_target, float(width), float(height));
        glUniform1i(gl.u_atlas, 0);
        glBindVertexArray(gl.vao);
        glBindBuffer(GL_ARRAY_BUFFER, gl.vbo);
        // Fresh storage on each draw, so the driver need not wait for earlier draws still reading
        // the old contents.
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(gl.vertices.size() * sizeof(Vertex)), gl.vertices.data(),
                     GL_STREAM_DRAW);
        for (const Batch& b : gl.batches) {
            // The texture is 0 for a batch of boxes alone, whose sample the shader discards.
            glBindTexture(GL_TEXTURE_2D, b.texture);
            glDrawArrays(GL_TRIANGLES, b.first, b.count);
        }
    }
    // Reached with an empty vertex list too, because the upload has already changed texture and
    // unpack state.
    saved.restore();
}

}  // namespace

// The window plugin has to come first because create_gl issues GL calls at once, in the context
// that plugin makes current.
void ui_render_plugin(App& app) {
    if (!app.has_plugin(window_plugin)) fatal("ui: ui_render_plugin needs window_plugin added before it");
    app.add_plugin(ui_plugin);
    std::unique_ptr<UiGl> gl = create_gl();
    if (!gl) std::fprintf(stderr, "ui: no GL resources; the UI is not drawn\n");
    // Inserted even when gl is null: a failed set-up costs only the UI, as draw_ui then returns
    // early.
    app.insert_resource(UiRenderState{std::move(gl)});
    // An existing list is kept, so overlays registered earlier stay in it and come before this
    // one.
    if (!app.world.has_resource<RenderOverlays>()) app.insert_resource(RenderOverlays{});
    app.world.resource<RenderOverlays>().draws.push_back(draw_ui);
}

}  // namespace engine
