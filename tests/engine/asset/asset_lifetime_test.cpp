#include <gtest/gtest.h>

#include <algorithm>

#include "engine/engine.hpp"

using namespace engine;

namespace {

struct KeptMesh {  // a resource that holds its asset for the whole run
    Handle<Mesh> mesh;
};

// A headless app reading the generated data files.
struct LifetimeApp {
    App app;
    LifetimeApp() {
        app.insert_resource(AssetServer(KESTAL_ASSET_DIR));
        headless_plugins(app);
    }
    template <class T>
    Assets<T>& store() {
        return app.world.resource<Assets<T>>();
    }
    AssetServer& server() { return app.world.resource<AssetServer>(); }
    size_t scene_parts() {
        return store<Scene>().size() + store<Mesh>().size() + store<StandardMaterial>().size() +
               store<Image>().size();
    }
};

}  // namespace

TEST(AssetLifetime, AnAssetGoesAfterTheFrameItsLastHandleWasDroppedInAResourceKeepsItsOwn) {
    LifetimeApp t;
    Assets<Mesh>& meshes = t.store<Mesh>();
    const size_t before = meshes.size();

    Handle<Mesh> drawn = meshes.add(make_box(Vec3(1.0f)));
    Handle<Mesh> kept = meshes.add(make_box(Vec3(2.0f)));
    const Handle<Mesh> dropped_id = meshes.add(make_box(Vec3(3.0f))).weak();  // no handle kept
    Entity e = t.app.world.spawn();
    t.app.world.insert(e, Mesh3d{drawn});
    t.app.insert_resource(KeptMesh{kept});
    const Handle<Mesh> drawn_id = drawn.weak(), kept_id = kept.weak();
    drawn = {};
    kept = {};

    EXPECT_TRUE(meshes.contains(dropped_id));  // nothing goes before the frame ends
    t.app.update();
    EXPECT_FALSE(meshes.contains(dropped_id));
    EXPECT_TRUE(meshes.contains(drawn_id));  // the entity's component holds it
    EXPECT_TRUE(meshes.contains(kept_id));
    EXPECT_EQ(meshes.removed(), std::vector<AssetId>{dropped_id.id});

    t.app.world.despawn(e);
    t.app.update();
    EXPECT_FALSE(meshes.contains(drawn_id));
    EXPECT_EQ(meshes.removed(), std::vector<AssetId>{drawn_id.id});
    for (int i = 0; i < 3; ++i) t.app.update();
    EXPECT_TRUE(meshes.contains(kept_id));
    EXPECT_TRUE(meshes.removed().empty());
    EXPECT_EQ(meshes.size(), before + 1);

    // A plain id that no strong handle ever counted is kept until it is removed by hand.
    const Handle<Mesh> plain{next_asset_id()};
    meshes.insert(plain, make_box(Vec3(1.0f)));
    t.app.update();
    EXPECT_TRUE(meshes.contains(plain));
    meshes.remove(plain);
    t.app.update();
    EXPECT_EQ(meshes.removed(), std::vector<AssetId>{plain.id});
}

TEST(AssetLifetime, AReleasedSceneTakesItsMeshesMaterialsAndImagesInTheSameFrame) {
    LifetimeApp t;
    const size_t empty = t.scene_parts();
    Handle<Scene> scene = t.server().load<Scene>("soldier.glb");
    Entity root = t.app.world.spawn();
    t.app.world.insert(root, SceneRoot{scene});
    t.server().wait_idle();
    t.app.update();  // arrives and is instanced beneath the root
    ASSERT_TRUE(t.app.world.has<SceneInstance>(root));
    ASSERT_GT(t.store<Mesh>().size(), 0u);
    ASSERT_GT(t.store<StandardMaterial>().size(), 0u);
    const AssetId first = scene.id;

    // Every node entity holds its parts; the scene asset holds them all.
    t.app.world.despawn_recursive(root);
    t.app.update();
    EXPECT_TRUE(t.store<Scene>().contains(scene));  // the local handle still counts
    scene = {};
    t.app.update();
    EXPECT_EQ(t.scene_parts(), empty);

    // The path is read again under a new id.
    scene = t.server().load<Scene>("soldier.glb");
    EXPECT_NE(scene.id, first);
    EXPECT_EQ(t.server().load_state(Handle<Scene>{first}), LoadState::NotLoaded);
    t.server().wait_idle();
    t.app.update();
    EXPECT_NE(t.store<Scene>().get(scene), nullptr);
}

TEST(AssetLifetime, AHandleDroppedBeforeItsFileArrivesLeavesNothingBehind) {
    LifetimeApp t;
    const size_t empty = t.scene_parts();
    AssetId id = t.server().load<Scene>("soldier.glb").id;
    t.server().wait_idle();
    for (int i = 0; i < 2; ++i) t.app.update();  // inserted by the first, released at its end
    EXPECT_EQ(t.scene_parts(), empty);
    EXPECT_EQ(t.server().load_state(Handle<Scene>{id}), LoadState::NotLoaded);
}
