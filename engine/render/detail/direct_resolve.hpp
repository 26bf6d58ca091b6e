// The multisampled frame resolved straight into the window's back buffer
// (RenderSpeedups::direct_resolve), which then takes the overlays and is presented as it is:
// no pass copies the whole frame a second time. Main thread, with the GL context current.
#pragma once

#include <cstdint>

#include "engine/render/detail/gl.hpp"

namespace engine::detail {

// The multisampled frame averaged into the bound single-sample target by a full-screen
// triangle. It does what a resolving blit does; unlike the blit's own program, this one is a
// plain program that the driver's shader cache keeps between runs.
struct ResolveProgram {
    GLuint id = 0, vao = 0;
    GLsizei samples = 0;

    void build(GLsizei n);
    void destroy();
    void draw(GLuint frame, uint32_t w, uint32_t h) const;
};

class DirectResolve {
public:
    ~DirectResolve() { program_.destroy(); }
    // Whether the window can take the frame; once, with the context current.
    void init();
    // The multisampled colour `frame` resolved into the window's back buffer. False, with
    // nothing changed, where the window cannot take it (the first failure turns the path off
    // for good).
    bool into_window(GLuint frame, uint32_t w, uint32_t h, uint32_t samples);

private:
    ResolveProgram program_;
    bool window_takes_ = false;  // false also once a direct resolve has failed
};

}  // namespace engine::detail
