// Start-up of the whole game headless: what exists on the first frame in both modes.
#include <gtest/gtest.h>

#include <set>

#include "game/assets.hpp"
#include "game/enemy/enemy.hpp"
#include "game/flow/flow.hpp"
#include "game/guns/viewmodels.hpp"
#include "game/hud/hud.hpp"
#include "game/pickups/pickups.hpp"
#include "tests/support/game_app.hpp"

using namespace engine;
using namespace game;

TEST(StartUp, EverythingExistsOnTheFirstFrame) {
    for (bool capture : {false, true}) {
        SCOPED_TRACE(capture ? "capture" : "normal");
        test_support::GameApp g(capture ? std::vector<std::string>{"--shot", "x.png"} : std::vector<std::string>{});
        g.frame();
        World& w = g.world();
        EXPECT_TRUE(w.has_resource<SoldierScene>());
        EXPECT_TRUE(w.has_resource<Sfx>());
        EXPECT_TRUE(w.has_resource<FxRes>());
        EXPECT_TRUE(w.has_resource<UiFont>());
        EXPECT_TRUE(w.has_resource<AreaState>());
        EXPECT_EQ(g.res<GameState>().total_enemies, 10u);
        EXPECT_EQ(g.count<With<Enemy>>(), 10u);
        EXPECT_EQ(g.count<With<Item>>(), 6u);
        EXPECT_EQ(g.count<With<Viewmodel>>(), 4u);
        EXPECT_EQ(g.count<With<HudHp>>(), 1u);
        EXPECT_EQ(g.count<With<HudAmmo>>(), 1u);
        EXPECT_EQ(g.count<With<HudEnemies>>(), 1u);
        EXPECT_EQ(g.count<With<HitLabel>>(), 1u);
        EXPECT_EQ(g.count<With<ZoneLabel>>(), 1u);
        EXPECT_EQ(g.count<With<AreaLabel>>(), 1u);
        EXPECT_EQ(g.count<With<Vignette>>(), 1u);
        EXPECT_EQ(g.count<With<StartOverlay>>(), capture ? 0u : 1u);
        EXPECT_EQ(g.count<With<EndOverlay>>(), 0u);

        // The viewmodels hang under the one camera.
        auto [camera] = Query<EntityId, With<Camera3d>>(w).single();
        for (auto [vm, parent] : Query<Read<Viewmodel>, Read<Parent>>(w)) EXPECT_EQ(parent.entity, camera);

        // The HUD reads the default start; the area label has found the start area.
        EXPECT_EQ(std::get<0>(Query<Read<Text>, With<HudHp>>(w).single()).text, "ЗДОРОВЬЕ 100");
        EXPECT_EQ(std::get<0>(Query<Read<Text>, With<HudAmmo>>(w).single()).text, "ПИСТОЛЕТ ∞");
        EXPECT_EQ(std::get<0>(Query<Read<Text>, With<HudEnemies>>(w).single()).text, "ВРАГИ 10/10");
        EXPECT_EQ(g.res<AreaState>().name, "БАЗА АТАКИ");

        // The tracer's unit cube and glowing, unlit material.
        const FxRes& fx = g.res<FxRes>();
        const StandardMaterial* m = w.resource<Assets<StandardMaterial>>().get(fx.tracer_material);
        ASSERT_NE(m, nullptr);
        EXPECT_TRUE(m->unlit);
        EXPECT_GT(m->emissive.x, 1.0f);
        ASSERT_NE(w.resource<Assets<Mesh>>().get(fx.tracer_mesh), nullptr);
    }
}

// The crosshair and the placement of the labels, as queued by setup_game.
TEST(StartUp, HudLayout) {
    test_support::GameApp g;
    g.frame();
    World& w = g.world();
    bool crosshair = false;
    for (auto [text, node] : Query<Read<Text>, Read<Node>>(w)) {
        if (text.text != "+") continue;
        crosshair = true;
        EXPECT_EQ(text.size, 34.0f);
        EXPECT_EQ(node.left, Val::Percent(50));
        EXPECT_EQ(node.top, Val::Percent(50));
        EXPECT_EQ(node.margin.left, Val::Px(-8));
        EXPECT_EQ(node.margin.top, Val::Px(-17));
    }
    EXPECT_TRUE(crosshair);
    auto [hp_node] = Query<Read<Node>, With<HudHp>>(w).single();
    EXPECT_EQ(hp_node.position_type, PositionType::Absolute);
    EXPECT_EQ(hp_node.left, Val::Px(18));
    EXPECT_EQ(hp_node.bottom, Val::Px(14));
    EXPECT_TRUE(hp_node.width.is_auto());
    auto [tint, tint_node] = Query<Read<BackgroundColor>, Read<Node>, With<Vignette>>(w).single();
    EXPECT_EQ(tint.color.a, 0.0f);
    EXPECT_EQ(tint_node.width, Val::Percent(100));
    EXPECT_EQ(tint_node.height, Val::Percent(100));
}

// Each sound of the game comes from its own file, named after its field: loading the path again
// gives the handle that start-up put into that field, and no other field's.
TEST(StartUp, EachSoundFieldHoldsItsOwnFile) {
    test_support::GameApp g;
    g.frame();
    const Sfx& sfx = g.res<Sfx>();
    const std::pair<const char*, const Handle<AudioSource>*> fields[] = {
        {"shot_pistol", &sfx.shot_pistol}, {"shot_rifle", &sfx.shot_rifle}, {"shot_revolver", &sfx.shot_revolver},
        {"shot_enemy", &sfx.shot_enemy},   {"hit", &sfx.hit},               {"headshot", &sfx.headshot},
        {"hurt", &sfx.hurt},               {"enemy_death", &sfx.enemy_death}, {"pickup", &sfx.pickup},
        {"empty", &sfx.empty},             {"step", &sfx.step},             {"win", &sfx.win},
        {"lose", &sfx.lose},
    };
    const AssetServer& assets = g.res<AssetServer>();
    std::set<AssetId> ids;
    for (const auto& [name, handle] : fields) {
        EXPECT_EQ(assets.load<AudioSource>(std::string("audio/") + name + ".wav").id, handle->id) << name;
        ids.insert(handle->id);
    }
    EXPECT_EQ(ids.size(), std::size(fields));
}
