// One frame of the OpenGL renderer: the multisampled 3D target and its single-sample resolve
// target, the draw list drawn by the 3D pass, overlays, presenting to the window, and
// screenshots. Main thread, with the window's GL context current.
#pragma once

#include <memory>
#include <vector>

#include "engine/render/detail/direct_resolve.hpp"
#include "engine/render/detail/draw_list.hpp"
#include "engine/render/detail/gl.hpp"
#include "engine/render/detail/gpu_meshes.hpp"
#include "engine/render/detail/pass.hpp"
#include "engine/render/detail/screenshot_writer.hpp"

namespace engine::detail {

// Not copyable: it owns GL objects (through its members).
class GlRenderer {
public:
    GlRenderer();
    ~GlRenderer();

    void draw_frame(World& world);
    // At the end of every frame, after the stores released what no handle refers to: the GPU
    // copies of the meshes and images removed during the frame go with them.
    void evict_removed(World& world);
    FrameCapture capture();

    ScreenshotWriter writer;

private:
    void ensure_targets(uint32_t w, uint32_t h, uint32_t samples);
    void draw_3d(World& world, const RenderSpeedups& on, RenderStats& stats);
    void read_back(std::vector<uint8_t>& out) const;
    void take_screenshots(World& world);

    Stages stages_;
    GpuMeshes meshes_;
    std::unique_ptr<StandardPass> pass_;
    DrawList list_;  // reused every frame so a static scene draws without heap allocation
    GLint max_samples_ = 1;
    Target msaa_, resolve_;
    DirectResolve direct_;
    uint32_t width_ = 0, height_ = 0, samples_ = 0;
    bool drawn_ = false;    // a frame has been drawn
    GLuint frame_fbo_ = 0;  // where the last frame ended up before presenting
    std::vector<Entity> screenshot_requests_;
};

}  // namespace engine::detail
