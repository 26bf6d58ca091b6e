// A headless app that loads .glb files from one folder and instantiates their scenes, for the
// scene tests.
#pragma once

#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "engine/render/render.hpp"
#include "engine/scene/scene.hpp"

namespace scene_test {

using namespace engine;

struct TestApp {
    App app;
    explicit TestApp(const std::string& root) {
        app.insert_resource(AssetServer(root));
        headless_plugins(app);
        app.insert_resource(Assets<Mesh>{});
        app.insert_resource(Assets<StandardMaterial>{});
        app.insert_resource(Assets<Image>{});
        app.add_plugin(scene_plugin);
    }
    AssetServer& server() { return app.world.resource<AssetServer>(); }
    // Loads and applies the file; the scene is in its store afterwards, or the load failed.
    Handle<Scene> load(const std::string& path) {
        Handle<Scene> h = server().load<Scene>(path);
        server().wait_idle();
        app.update();
        return h;
    }
    const Scene* scene(Handle<Scene> h) { return app.world.resource<Assets<Scene>>().get(h); }
    template <class C>
    const C* get(Entity e) {
        return app.world.get<C>(e);
    }
    std::vector<Entity> children(Entity e) {
        const Children* c = get<Children>(e);
        return c ? c->list : std::vector<Entity>{};
    }
    std::string name(Entity e) {
        const Name* n = get<Name>(e);
        return n ? n->value : "<unnamed>";
    }
};

}  // namespace scene_test
