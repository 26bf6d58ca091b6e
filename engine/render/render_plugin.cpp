// The renderer's plugins: the asset stores and default resources, and the OpenGL renderer run
// in the Last stage, with its frame-end and exit hooks.
#include <chrono>
#include <memory>

#include "engine/app/app.hpp"
#include "engine/render/detail/frame.hpp"
#include "engine/render/render.hpp"
#include "engine/window/window.hpp"

namespace engine {

namespace {

// How long pending screenshot files may still take once the program is told to stop.
constexpr std::chrono::milliseconds STOP_GRACE{500};

template <class T>
void insert_default(App& app) {
    if (!app.world.has_resource<T>()) app.insert_resource(T{});
}

// The renderer as a resource; inserted after the window's, so it is destroyed while the GL
// context still exists.
struct RendererState {
    std::unique_ptr<detail::GlRenderer> renderer;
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
    app.insert_resource(RendererState{std::make_unique<detail::GlRenderer>()});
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
