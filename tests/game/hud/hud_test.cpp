// The HUD texts, the fading labels and tint, and the area display, driven headless.
#include <gtest/gtest.h>

#include <array>
#include <set>

#include "engine/engine.hpp"
#include "game/hud/hud.hpp"
#include "game/level/grid.hpp"

using namespace engine;
using namespace game;

namespace {

// An app with the two display systems and one entity per marker, at a fixed frame time.
struct HudApp {
    App app;
    HudApp() {
        headless_plugins(app);
        app.insert_resource(GameState{});
        app.insert_resource(WeaponState{});
        app.insert_resource(Player{});
        app.insert_resource(AreaState{});
        app.add_systems(Stage::Update, group(SYSTEM(hud_update), SYSTEM(area_names)));
        spawn_text(HudHp{});
        spawn_text(HudAmmo{});
        spawn_text(HudEnemies{});
        spawn_text(HitLabel{});
        spawn_text(ZoneLabel{});
        spawn_text(AreaLabel{});
        Entity v = app.world.spawn();
        app.world.insert(v, BackgroundColor{Color::srgb(1, 0, 0, 0)});
        app.world.insert(v, Vignette{});
        frame(0.0f);  // the first frame has no delta: start-up only
    }
    template <class M>
    Entity spawn_text(M marker) {
        Entity e = app.world.spawn();
        app.world.insert(e, Text{"start", {}, 20.0f, Color::white()});
        app.world.insert(e, marker);
        return e;
    }
    void frame(float dt) {
        app.world.resource<TimeSource>().manual_delta = dt;
        app.update();
    }
    GameState& state() { return app.world.resource<GameState>(); }
    template <class M>
    const Text& text() {
        return std::get<0>(Query<Read<Text>, With<M>>(app.world).single());
    }
    float tint_alpha() { return std::get<0>(Query<Read<BackgroundColor>, With<Vignette>>(app.world).single()).color.a; }
};

}  // namespace

TEST(HudUpdate, StatusTexts) {
    struct Case {
        int32_t hp;
        uint64_t gun;
        uint32_t ammo, killed;
        const char *health, *weapon, *enemies;
        bool green;
    };
    const Case cases[] = {
        {100, 0, 120, 0, "ЗДОРОВЬЕ 100", "ПИСТОЛЕТ ∞", "ВРАГИ 10/10", true},
        {31, 0, 0, 3, "ЗДОРОВЬЕ 31", "ПИСТОЛЕТ ∞", "ВРАГИ 7/10", true},  // no ammunition: still endless
        {30, 1, 0, 10, "ЗДОРОВЬЕ 30", "РЕВОЛЬВЕР 0", "ВРАГИ 0/10", false},
        {0, 2, 120, 1, "ЗДОРОВЬЕ 0", "АК 120", "ВРАГИ 9/10", false},
        {-17, 3, 7, 0, "ЗДОРОВЬЕ 0", "М4 7", "ВРАГИ 10/10", false},  // negative shown as 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.health);
        HudApp h;
        h.state().hp = c.hp;
        h.state().ammo = c.ammo;
        h.state().killed = c.killed;
        h.state().total_enemies = 10;
        h.app.world.resource<WeaponState>().current = c.gun;
        h.frame(1.0f / 60.0f);
        EXPECT_EQ(h.text<HudHp>().text, c.health);
        EXPECT_EQ(h.text<HudAmmo>().text, c.weapon);
        EXPECT_EQ(h.text<HudEnemies>().text, c.enemies);
        const Color want = c.green ? Color::srgb(0.2f, 1.0f, 0.2f, 1.0f) : Color::srgb(1.0f, 0.25f, 0.2f, 1.0f);
        EXPECT_EQ(h.text<HudHp>().color, want);
        EXPECT_EQ(h.text<HudAmmo>().color, Color::white());  // never written
    }
}

TEST(HudUpdate, LabelsAndTintFadeWithTheClampedFrame) {
    HudApp h;
    h.state().hit_text = "В ГОЛОВУ 60";
    h.state().hit_timer = 0.8f;
    h.state().zone_text = "в корпус -10";
    h.state().zone_timer = 0.9f;
    h.state().hurt_flash = 0.9f;
    h.frame(0.5f);  // a long frame counts as 0.05 s
    EXPECT_FLOAT_EQ(h.state().hit_timer, 0.8f - 0.06f);
    EXPECT_FLOAT_EQ(h.state().zone_timer, 0.9f - 0.06f);
    EXPECT_FLOAT_EQ(h.state().hurt_flash, 0.9f - 0.08f);
    EXPECT_EQ(h.text<HitLabel>().text, "В ГОЛОВУ 60");
    EXPECT_FLOAT_EQ(h.text<HitLabel>().color.a, 0.74f);
    EXPECT_FLOAT_EQ(h.text<ZoneLabel>().color.a, 0.84f);
    EXPECT_FLOAT_EQ(h.tint_alpha(), 0.35f * (0.9f - 0.08f));
    for (int i = 0; i < 60; ++i) h.frame(1.0f / 60.0f);
    // Run out: transparent, text kept.
    EXPECT_EQ(h.state().hit_timer, 0.0f);
    EXPECT_EQ(h.text<HitLabel>().text, "В ГОЛОВУ 60");
    EXPECT_EQ(h.text<HitLabel>().color.a, 0.0f);
    EXPECT_EQ(h.text<ZoneLabel>().color.a, 0.0f);
    EXPECT_EQ(h.tint_alpha(), 0.0f);
}

TEST(HudUpdate, NoneOrTwoMarkedEntitiesSkipTheWriteButNotTheFade) {
    HudApp h;
    h.spawn_text(HudHp{});  // two health texts now
    for (auto [e] : Query<EntityId, With<Vignette>>(h.app.world)) h.app.world.despawn(e);
    h.state().hp = 5;
    h.state().hurt_flash = 0.5f;
    h.frame(0.05f);
    for (auto [t] : Query<Read<Text>, With<HudHp>>(h.app.world)) EXPECT_NE(t.text, "ЗДОРОВЬЕ 5");
    EXPECT_FLOAT_EQ(h.state().hurt_flash, 0.5f - 0.08f);
    EXPECT_EQ(h.text<HudEnemies>().text, "ВРАГИ 0/0");  // the others are still written
}

TEST(AreaNames, FirstRowWinsOnOverlapsAndSharedEdges) {
    struct Case {
        float x, z;
        const char* name;
    };
    const Case cases[] = {
        {40.5f, 91.5f, "БАЗА АТАКИ"}, {38.5f, 20.5f, "ВОРОТА Б"}, {85.0f, 70.0f, "ЯМА"},
        {74.5f, 12.5f, "ТОЧКА А"},    {50.0f, 22.0f, "ПОДЪЁМ"},   {30.0f, 30.0f, "ТОЧКА Б"},  // corner edge
    };
    for (const Case& c : cases) EXPECT_EQ(area_at(c.x, c.z), std::optional<std::string_view>(c.name)) << c.name;
    EXPECT_EQ(area_at(1.0f, 1.0f), std::nullopt);
    EXPECT_EQ(area_at(NAN, 50.0f), std::nullopt);
}

// The areas cut up the level's floor and nothing else: the same 23 rectangles as the grid's
// floor, and every spot of every floor cell, to its far edges, inside a named area.
TEST(AreaNames, TheAreasAreTheFloorsRectangles) {
    std::multiset<std::array<uint32_t, 4>> areas, floor;
    for (const AreaRect& a : AREAS) areas.insert({a.x0, a.z0, a.x1, a.z1});
    for (const FloorRect& r : FLOOR_RECTS) floor.insert({r.x0, r.z0, r.x1, r.z1});
    EXPECT_EQ(areas, floor);

    const MapCells cells = build_map_cells();
    int floor_cells = 0;
    for (int z = 0; z < MAP_SIZE; ++z)
        for (int x = 0; x < MAP_SIZE; ++x) {
            if (cells[z * MAP_SIZE + x] != CELL_FLOOR) continue;
            ++floor_cells;
            for (float inside : {0.01f, 0.5f, 0.99f})
                EXPECT_TRUE(area_at(float(x) + inside, float(z) + inside)) << x << ", " << z << " + " << inside;
        }
    EXPECT_GT(floor_cells, 2000);
}

TEST(AreaNames, NewNameFadesInAndOut) {
    EXPECT_EQ(area_alpha(3.2f), 0.0f);
    EXPECT_FLOAT_EQ(area_alpha(2.8f), 0.5f);
    EXPECT_EQ(area_alpha(2.4f), 1.0f);
    EXPECT_FLOAT_EQ(area_alpha(1.2f), 0.5f);
    EXPECT_EQ(area_alpha(0.0f), 0.0f);

    HudApp h;  // the start frame already found the start area
    EXPECT_EQ(h.app.world.resource<AreaState>().name, "БАЗА АТАКИ");
    EXPECT_EQ(h.text<AreaLabel>().text, "БАЗА АТАКИ");
    EXPECT_EQ(h.app.world.resource<AreaState>().timer, 3.2f);  // the first frame has delta 0

    h.frame(0.5f);  // unclamped
    EXPECT_FLOAT_EQ(h.app.world.resource<AreaState>().timer, 2.7f);
    // Same name elsewhere (another ТУННЕЛИ rectangle after the first) shows nothing new.
    h.app.world.resource<Player>().pos = {10.0f, 1.7f, 40.0f};
    h.frame(0.1f);
    h.app.world.resource<Player>().pos = {20.0f, 1.7f, 48.0f};
    h.frame(0.1f);
    EXPECT_EQ(h.app.world.resource<AreaState>().name, "ТУННЕЛИ");
    EXPECT_FLOAT_EQ(h.app.world.resource<AreaState>().timer, 3.0f);  // set on entering, not again
    // Outside every rectangle: the last name stays, the timer runs on.
    h.app.world.resource<Player>().pos = {1.0f, 1.7f, 1.0f};
    h.frame(3.5f);
    EXPECT_EQ(h.app.world.resource<AreaState>().name, "ТУННЕЛИ");
    EXPECT_EQ(h.app.world.resource<AreaState>().timer, 0.0f);
    EXPECT_EQ(h.text<AreaLabel>().text, "ТУННЕЛИ");
    EXPECT_EQ(h.text<AreaLabel>().color.a, 0.0f);
}
