// One frame of the OpenGL renderer (see detail/frame.hpp).
#include "engine/render/detail/frame.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/app/app.hpp"
#include "engine/window/window.hpp"

namespace engine::detail {

// Draws one frame of the world with OpenGL, from the first camera to the window, and keeps it
// readable for screenshots. draw_frame sizes the targets, applies finished mesh work, resets GL
// state, and lets draw_3d collect a draw list and draw it. The result is then resolved, either
// straight into the window or into resolve_, and frame_fbo_ records which of the two holds it.
// Overlays draw on that framebuffer, screenshots read it through read_back, and a last blit shows
// it if it is not in the window yet.
GlRenderer::GlRenderer() : stages_(make_stages()), meshes_(stages_) {
    if (epoxy_gl_version() < 33) fatal("render: OpenGL 3.3 is needed, the context offers %d.%d",
                                       epoxy_gl_version() / 10, epoxy_gl_version() % 10);
    float max_anisotropy = 0.0f;
    if (epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") ||
        epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic"))
        glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &max_anisotropy);
    glGetIntegerv(GL_MAX_SAMPLES, &max_samples_);
    pass_ = std::make_unique<StandardPass>(max_anisotropy);
    direct_.init();
}

GlRenderer::~GlRenderer() {
    // Screenshots handed to the writer by take_screenshots are finished before anything is torn
    // down.
    writer.wait_idle();
    msaa_.destroy();
    resolve_.destroy();
}

FrameCapture GlRenderer::capture() {
    FrameCapture out;
    // Before the first drawn frame there is nothing to read, so the caller gets a default
    // FrameCapture.
    if (!drawn_) return out;
    out.width = width_;
    out.height = height_;
    read_back(out.pixels);
    return out;
}

void GlRenderer::ensure_targets(uint32_t w, uint32_t h, uint32_t samples) {
    // A request of 0 becomes 1, and a request of 16 on a context that offers 8 becomes 8. The
    // inner max keeps the upper bound at 1 or more, as std::clamp requires.
    samples = std::clamp(samples, 1u, uint32_t(std::max(max_samples_, 1)));
    if (w == width_ && h == height_ && samples == samples_ && (msaa_.fbo || resolve_.fbo)) return;
    // Both targets go, even if just one is remade here, because the other would keep the old size.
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

// Reads the framebuffer in frame_fbo_ as tightly packed RGBA bytes, top row first.
void GlRenderer::read_back(std::vector<uint8_t>& out) const {
    const size_t row = size_t(width_) * 4;
    out.resize(row * height_);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, frame_fbo_);
    if (frame_fbo_ == 0) glReadBuffer(GL_BACK);
    // Overlays may leave another alignment behind: with 8, rows of 3 pixels would take 16 bytes
    // instead of 12 and overrun the buffer.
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
    // The ids are gathered first because despawning inside the query loop would change the world
    // while it is iterated.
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
        // The request goes whether or not it succeeded, so it is handled once. It goes last
        // because path refers into its component.
        world.despawn(e);
    }
}

void GlRenderer::evict_removed(World& world) {
    if (const auto* store = world.resource_ptr<Assets<Mesh>>()) meshes_.evict_removed(*store, pass_->bound_mesh());
    if (const auto* store = world.resource_ptr<Assets<Image>>()) pass_->evict_removed(*store);
    if (auto* stats = world.resource_ptr<RenderStats>()) {
        stats->gpu_meshes = uint32_t(meshes_.size());
        stats->gpu_images = uint32_t(pass_->image_count());
    }
}

void GlRenderer::draw_frame(World& world) {
    Query<Read<Window>, With<PrimaryWindow>> windows(world);
    auto primary = windows.get_single();
    if (!primary) return;
    const Window& window = std::get<0>(*primary);
    // A zero-sized window has no target to create, and draw_3d divides by the height.
    if (window.width == 0 || window.height == 0) return;
    const Msaa* msaa = world.resource_ptr<Msaa>();
    ensure_targets(window.width, window.height, msaa ? msaa->samples : 4);
    // What the mesh worker builds waits for a frame on screen: the first frame does not share
    // the processor with it.
    meshes_.apply_work(world.resource_ptr<Assets<Mesh>>(), drawn_);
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
    // glClear obeys the depth mask, the color mask and the scissor test, so all three must be
    // reset before the clear below.
    glDepthMask(GL_TRUE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    if (samples_ > 1) glEnable(GL_MULTISAMPLE);
    pass_->reset_bindings();

    const ClearColor* clear = world.resource_ptr<ClearColor>();
    Color cc = clear ? clear->color : ClearColor{}.color;
    glClearColor(std::clamp(cc.r, 0.0f, 1.0f), std::clamp(cc.g, 0.0f, 1.0f), std::clamp(cc.b, 0.0f, 1.0f), 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    RenderStats stats;
    draw_3d(world, on, stats);

    // The conditions run left to right, so into_window is called just for a multisampled frame
    // with the speedup on. If it returns false, the blit path below takes over.
    const bool direct = samples_ > 1 && on.direct_resolve && direct_.into_window(msaa_.color, width_, height_, samples_);
    if (!direct) {
        // create binds the new framebuffer, so this must come before the blit sets its own read
        // and draw bindings.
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

    // Overlays draw after the resolve, on single-sample pixels, and before the screenshots, which
    // therefore include them.
    if (auto* overlays = world.resource_ptr<RenderOverlays>(); overlays && !overlays->draws.empty()) {
        glBindFramebuffer(GL_FRAMEBUFFER, frame_fbo_);
        glViewport(0, 0, GLsizei(width_), GLsizei(height_));
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        for (auto& overlay : overlays->draws) overlay(world, width_, height_);
    }

    take_screenshots(world);
    world.resource<RenderStats>() = stats;

    // The copy to the window waits until now so that it carries the overlays too.
    if (!direct) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, resolve_.fbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        glDisable(GL_FRAMEBUFFER_SRGB);
        GLint w = GLint(width_), h = GLint(height_);
        glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The first camera's view of the draw list, through the 3D pass into the bound target.
void GlRenderer::draw_3d(World& world, const RenderSpeedups& on, RenderStats& stats) {
    Query<Read<Camera3d>, EntityId> cameras(world);
    auto first_camera = cameras.begin();
    // Without a camera the frame keeps just the clear color.
    if (first_camera == cameras.end()) return;
    auto [camera, camera_entity] = *first_camera;
    const Mat4 camera_global = global_of(world, camera_entity);
    const Mat4 view = glm::inverse(camera_global);
    const float aspect = float(width_) / float(height_);
    const Mat4 proj = glm::perspective(camera.fov_y, aspect, camera.near, camera.far);
    const Mat4 view_proj = proj * view;
    // Each step of 1 in exposure_ev100 halves the result: 0 gives about 0.83, 1 about 0.42.
    const float exposure = 1.0f / (1.2f * std::exp2(camera.exposure_ev100));
    pass_->gather_lights(world);
    const AmbientLight* ambient_light = world.resource_ptr<AmbientLight>();
    AmbientLight al = ambient_light ? *ambient_light : AmbientLight{};
    const Vec3 ambient = al.color.to_linear() * al.brightness;
    const Vec3 camera_pos(camera_global[3]);

    // The projection's diagonal holds the inverse tangents of the half angles, so these are the
    // half width and half height of the view at distance 1.
    const float tan_y = 1.0f / proj[1][1], tan_x = 1.0f / proj[0][0];
    // The last two values are the pixels that one unit covers at distance 1, and the length of the
    // ray to a view corner at depth 1. With a 90° square view 1080 pixels high they are 540 and
    // about 1.73.
    const FrameView fv{Frustum(view_proj), view, proj, width_, height_, camera_pos, camera.near,
                       proj[1][1] * float(height_) * 0.5f, std::sqrt(1.0f + tan_x * tan_x + tan_y * tan_y)};
    const auto* images = world.resource_ptr<Assets<Image>>();
    const FrameContext ctx{world, fv, on, pass_->lights(), images};
    collect(stages_, meshes_, ctx, list_, stats);
    pass_->draw(list_, PassFrame{view_proj, camera_pos, exposure, ambient, on.fast_shading}, images);
}

}  // namespace engine::detail
