#include "engine/engine.hpp"

#include <cstdlib>
#include <thread>
#include <vector>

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

// The software renderer's first frame allocates some 40 MB (the multisampled targets, the
// rasteriser's bins) and, every page being new, spends tens of milliseconds in page faults on
// the main thread. A helper thread touches that much of the main thread's heap while the
// window and the GL driver are being loaded (the main thread is busy there for 100 ms or more)
// and frees it again: the heap keeps the pages (App sets a high trim threshold) and the
// driver's allocations reuse them.
void warm_heap() {
    constexpr size_t BLOCK = 16u << 20, BLOCKS = 3, PAGE = 4096;
    std::vector<char*> blocks;
    for (size_t i = 0; i < BLOCKS; ++i) blocks.push_back(static_cast<char*>(std::malloc(BLOCK)));
    std::thread([blocks] {
        for (char* b : blocks)
            if (b)
                for (size_t at = 0; at < BLOCK; at += PAGE) static_cast<volatile char*>(b)[at] = 0;
        for (char* b : blocks) std::free(b);
    }).detach();
}
}  // namespace

void headless_plugins(App& app) {
    base_plugins(app);
    app.add_plugin(audio_null_plugin);
}

void default_plugins(App& app) {
    warm_heap();
    base_plugins(app);
    app.add_plugin(window_plugin);
    app.add_plugin(render_plugin);
    app.add_plugin(ui_render_plugin);
    app.add_plugin(audio_plugin);
}

}  // namespace engine
