#include "engine/engine.hpp"

namespace engine {

void headless_plugins(App& app) {
    app.add_plugin(core_plugin);
    app.add_plugin(transform_plugin);
    app.add_plugin(asset_plugin);
}

void default_plugins(App& app) {
    headless_plugins(app);
    app.add_plugin(window_plugin);
}

}  // namespace engine
