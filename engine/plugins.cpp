#include "engine/engine.hpp"

#include "engine/app/startup_tuning.hpp"

namespace engine {

namespace {
// Everything that works without a window: the world's clock and input, transforms, assets,
// render data stores, scenes and UI layout.
void base_plugins(App& app) {
    app.add_plugin(core_plugin);
    app.add_plugin(transform_plugin);
    app.add_plugin(asset_plugin);
    app.add_plugin(render_assets_plugin);
    app.add_plugin(scene_plugin);
    app.add_plugin(ui_plugin);
}

}  // namespace

void headless_plugins(App& app) {
    base_plugins(app);
    app.add_plugin(audio_null_plugin);
}

void default_plugins(App& app) {
    warm_heap_beside_startup();
    base_plugins(app);
    app.add_plugin(window_plugin);
    app.add_plugin(render_plugin);
    app.add_plugin(ui_render_plugin);
    app.add_plugin(audio_plugin);
}

}  // namespace engine
