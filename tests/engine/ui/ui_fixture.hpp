// A headless app with the UI plugin and the game's font loaded through the asset server.
#pragma once

#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/asset/asset.hpp"
#include "engine/core/core.hpp"
#include "engine/transform/transform.hpp"
#include "engine/ui/ui.hpp"

namespace engine::test {

// Googletest builds a new fixture for each test, so entities, statistics and loaded assets don't
// carry over.
class UiFixture : public ::testing::Test {
protected:
    void SetUp() override {
        app.insert_resource(AssetServer(KESTAL_ASSET_DIR));
        app.add_plugin(core_plugin);
        app.add_plugin(transform_plugin);
        app.add_plugin(asset_plugin);
        app.add_plugin(ui_plugin);
        font = app.world.resource<AssetServer>().load<Font>("fonts/DejaVuSans.ttf");
        app.world.resource<AssetServer>().wait_idle();
        // The load finishes in wait_idle, but the font reaches its store only in an update; the
        // check below relies on both steps in this order. If it fails, googletest skips the test
        // body.
        app.update();
        ASSERT_NE(app.world.resource<Assets<Font>>().get(font), nullptr) << "the font did not load";
    }

    // The text has no size until the next app.update().
    Entity spawn_text(std::string text, float size, Node node = {}, Color color = Color::white()) {
        Entity e = app.world.spawn();
        app.world.insert(e, node);
        app.world.insert(e, Text{std::move(text), font, size, color});
        return e;
    }
    Entity spawn_box(Node node) {
        Entity e = app.world.spawn();
        app.world.insert(e, node);
        return e;
    }
    const ComputedNode& computed(Entity e) {
        const ComputedNode* c = app.world.get<ComputedNode>(e);
        EXPECT_NE(c, nullptr);
        // Returned when the component is absent, so the test records a failure and goes on instead
        // of dereferencing null.
        static const ComputedNode none;
        return c ? *c : none;
    }
    Vec2 text_size(Entity e) {
        const TextLayoutInfo* info = app.world.get<TextLayoutInfo>(e);
        EXPECT_NE(info, nullptr);
        return info ? info->size : Vec2(0.0f);
    }

    App app;
    Handle<Font> font;
};

}  // namespace engine::test
