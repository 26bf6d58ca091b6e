// The multisampled frame resolved straight into the window (see detail/direct_resolve.hpp).
#include "engine/render/detail/direct_resolve.hpp"

#include <cstdio>

namespace engine::detail {

// The sample count is compiled in as SAMPLES, so the shader's loop has a constant bound and
// another count needs another program; `samples` remembers which count this one was built for, and
// into_window compares it.
void ResolveProgram::build(GLsizei n) {
    samples = n;
    char defines[40];
    std::snprintf(defines, sizeof defines, "#define SAMPLES %d\n", int(n));
    // No vertex buffer is read: gl_VertexID 0, 1 and 2 give (-1, -1), (3, -1) and (-1, 3), one
    // triangle that covers the whole viewport without a diagonal seam.
    id = build_program(defines, R"glsl(
void main() {
    gl_Position = vec4(float((gl_VertexID & 1) << 2) - 1.0, float((gl_VertexID & 2) << 1) - 1.0, 0.0, 1.0);
}
)glsl",
                       R"glsl(
uniform sampler2DMS u_frame;
out vec4 o_color;
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec4 sum = texelFetch(u_frame, p, 0);
    for (int i = 1; i < SAMPLES; ++i) sum += texelFetch(u_frame, p, i);
    o_color = sum * (1.0 / float(SAMPLES));
}
)glsl");
    glUseProgram(id);
    glUniform1i(glGetUniformLocation(id, "u_frame"), 0);
    // A core profile context refuses to draw without a vertex array bound, even one with no
    // attributes.
    if (!vao) glGenVertexArrays(1, &vao);
}

void ResolveProgram::destroy() {
    if (id) glDeleteProgram(id);
    if (vao) glDeleteVertexArrays(1, &vao);
    // Zeroed names make a second destroy harmless and let build create the vertex array again.
    id = vao = 0;
}

void ResolveProgram::draw(GLuint frame, uint32_t w, uint32_t h) const {
    glViewport(0, 0, GLsizei(w), GLsizei(h));
    // These three stay disabled after the draw, so whatever is drawn next must set the state it
    // needs.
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

namespace {

// The window's framebuffer holds what the resolve target would (8-bit RGB channels), so the
// multisampled frame can be resolved into it directly.
bool window_matches_target() {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Errors left by earlier calls are drained first, so the check at the end speaks for these
    // queries alone.
    while (glGetError() != GL_NO_ERROR) {
    }
    GLint bits[3] = {0, 0, 0}, type = 0;
    const GLenum names[3] = {GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE, GL_FRAMEBUFFER_ATTACHMENT_GREEN_SIZE,
                             GL_FRAMEBUFFER_ATTACHMENT_BLUE_SIZE};
    // The default framebuffer names its colour buffer GL_BACK_LEFT, not GL_COLOR_ATTACHMENT0.
    for (int i = 0; i < 3; ++i) glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_BACK_LEFT, names[i], &bits[i]);
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE, &type);
    return glGetError() == GL_NO_ERROR && bits[0] == 8 && bits[1] == 8 && bits[2] == 8 && type == GL_UNSIGNED_NORMALIZED;
}

}  // namespace

void DirectResolve::init() { window_takes_ = window_matches_target(); }

bool DirectResolve::into_window(GLuint frame, uint32_t w, uint32_t h, uint32_t samples) {
    if (!window_takes_) return false;
    while (glGetError() != GL_NO_ERROR) {
    }
    if (program_.samples != GLsizei(samples)) {
        program_.destroy();
        program_.build(GLsizei(samples));
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDrawBuffer(GL_BACK);
    program_.draw(frame, w, h);
    if (glGetError() != GL_NO_ERROR) {
        // One failure turns the direct path off until init runs again; false tells the caller that
        // the frame still has to reach the window another way.
        window_takes_ = false;
        return false;
    }
    return true;
}

}  // namespace engine::detail
