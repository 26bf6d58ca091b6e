// The end-of-frame release of assets that no handle refers to any more.
#include <mutex>

#include "engine/app/app.hpp"
#include "engine/asset/asset.hpp"

namespace engine {

namespace {

// Every asset type whose store was ever made, in the order they appeared. Types, not stores:
// one list serves every App of the process, each release looks up its own world's stores.
struct StoreTypes {
    std::mutex mutex;
    std::vector<detail::StoreType> list;
};
StoreTypes& store_types() {
    static StoreTypes types;
    return types;
}

}  // namespace

void detail::register_store_type(StoreType type) {
    StoreTypes& types = store_types();
    std::lock_guard lock(types.mutex);
    types.list.push_back(type);
}

void release_unused_assets(World& world) {
    std::vector<detail::StoreType> types;
    {
        StoreTypes& all = store_types();
        std::lock_guard lock(all.mutex);
        types = all.list;
    }
    for (const detail::StoreType& t : types) t.begin_frame_end(world);
    // A released asset lets go of the handles it held (a scene's meshes and materials, a
    // material's texture): go round again until a round releases nothing.
    for (;;) {
        size_t released = 0;
        for (const detail::StoreType& t : types) released += t.release_unused(world);
        if (released == 0) break;
    }
    if (const AssetServer* server = world.resource_ptr<AssetServer>()) server->forget_released();
}

void asset_lifetime_plugin(App& app) { app.add_frame_end_hook(release_unused_assets); }

}  // namespace engine
