#include "game/assets.hpp"

#include "engine/core/assert.hpp"
#include "game/enemy/enemy.hpp"
#include "game/flow/flow.hpp"
#include "game/guns/viewmodels.hpp"
#include "game/hud/hud.hpp"
#include "game/pickups/pickups.hpp"

namespace game {

using engine::Color;
using engine::Val;

engine::StandardMaterial tracer_material() {
    engine::StandardMaterial m;
    m.base_color = Color::srgb(1.0f, 0.9f, 0.45f, 1.0f);
    m.emissive = engine::Vec3(4.0f, 3.2f, 1.0f);  // linear
    m.unlit = true;
    return m;
}

namespace {

// One HUD text: absolutely placed against the window, as large as its text.
struct HudText {
    const char* text;
    float size;
    Color color;
    engine::Node node;
};

engine::Node placed(Val left, Val right, Val top, Val bottom, Val margin_left = Val::Px(0.0f),
                    Val margin_top = Val::Px(0.0f)) {
    engine::Node n;
    n.position_type = engine::PositionType::Absolute;
    n.left = left;
    n.right = right;
    n.top = top;
    n.bottom = bottom;
    n.margin.left = margin_left;
    n.margin.top = margin_top;
    return n;
}

template <class... Marker>
void spawn_text(engine::Commands& commands, engine::Handle<engine::Font> font, const HudText& t, Marker... marker) {
    commands.spawn(engine::Text{t.text, font, t.size, t.color}, t.node, marker...);
}

}  // namespace

void setup_game(engine::Commands commands, engine::Res<engine::AssetServer> assets,
                engine::ResMut<engine::Assets<engine::Mesh>> meshes,
                engine::ResMut<engine::Assets<engine::StandardMaterial>> materials, engine::Res<MapGrid> grid,
                engine::Res<ShotCfg> cfg, engine::ResMut<GameState> state, engine::ResMut<engine::Random> random,
                engine::Query<engine::EntityId, engine::With<engine::Camera3d>> cameras) {
    const Val A = Val::Auto();

    // 1-4. The soldiers, on their posts; the count is the constant, not what was spawned.
    auto soldier = assets->load<engine::Scene>(SOLDIER_PATH);
    spawn_enemies(commands, soldier, *grid, *random);
    state->total_enemies = 10;
    commands.insert_resource(SoldierScene{soldier});

    // 5. The pickups.
    spawn_items(commands, *meshes, *materials, *grid);

    // 6-7. The sounds, in field order.
    Sfx sfx;
    engine::Handle<engine::AudioSource>* fields[] = {
        &sfx.shot_pistol, &sfx.shot_rifle, &sfx.shot_revolver, &sfx.shot_enemy, &sfx.hit,
        &sfx.headshot,    &sfx.hurt,       &sfx.enemy_death,   &sfx.pickup,     &sfx.empty,
        &sfx.step,        &sfx.win,        &sfx.lose};
    for (size_t i = 0; i < std::size(fields); ++i) *fields[i] = assets->load<engine::AudioSource>(SFX_PATHS[i]);
    commands.insert_resource(sfx);

    // 8-10. The tracer's unit cube and glowing material, shared by every tracer.
    FxRes fx;
    fx.tracer_mesh = meshes->add(engine::make_box(engine::Vec3(0.5f)));
    fx.tracer_material = materials->add(tracer_material());
    commands.insert_resource(fx);

    // 11. The gun models under the one camera that setup spawned.
    engine::Entity camera = engine::Entity::null();
    for (auto [e] : cameras) {
        camera = e;
        break;
    }
    if (camera.is_null()) engine::fatal("setup_game: no 3D camera to hang the guns under");
    commands.entity(camera).with_children(
        [&](engine::ChildBuilder& children) { spawn_viewmodels(children, *assets); });

    // 12-14. The font, then the HUD in queue order.
    auto font = assets->load<engine::Font>(FONT_PATH);
    commands.insert_resource(UiFont{font});
    spawn_text(commands, font,
               {"ЗДОРОВЬЕ 100", 26, Color::srgb(0.2f, 1.0f, 0.2f, 1.0f), placed(Val::Px(18), A, A, Val::Px(14))},
               HudHp{});
    spawn_text(commands, font,
               {"ПИСТОЛЕТ ∞", 26, Color::srgb(1.0f, 1.0f, 1.0f, 1.0f), placed(A, Val::Px(18), A, Val::Px(14))},
               HudAmmo{});
    spawn_text(commands, font,
               {"ВРАГИ 10/10", 22, Color::srgb(1.0f, 0.85f, 0.5f, 1.0f), placed(A, Val::Px(18), Val::Px(14), A)},
               HudEnemies{});
    spawn_text(commands, font,
               {"+", 34, Color::srgb(1.0f, 1.0f, 1.0f, 0.9f),
                placed(Val::Percent(50), A, Val::Percent(50), A, Val::Px(-8), Val::Px(-17))});
    spawn_text(commands, font,
               {"", 30, Color::srgb(1.0f, 0.9f, 0.4f, 1.0f),
                placed(Val::Percent(50), A, Val::Percent(42), A, Val::Px(-80))},
               HitLabel{});
    spawn_text(commands, font,
               {"", 30, Color::srgb(1.0f, 0.3f, 0.2f, 1.0f),
                placed(Val::Percent(50), A, Val::Percent(56), A, Val::Px(-80))},
               ZoneLabel{});
    engine::Node tint = placed(Val::Px(0), A, Val::Px(0), A);
    tint.width = Val::Percent(100);
    tint.height = Val::Percent(100);
    commands.spawn(tint, engine::BackgroundColor{Color::srgb(1.0f, 0.0f, 0.0f, 0.0f)}, Vignette{});
    commands.insert_resource(AreaState{});
    spawn_text(commands, font,
               {"", 30, Color::srgb(1.0f, 0.95f, 0.75f, 0.0f),
                placed(Val::Percent(50), A, Val::Px(52), A, Val::Px(-140))},
               AreaLabel{});

    // 15. The start screen, in normal play only.
    if (!cfg->path) spawn_start_overlay(commands, font);
}

}  // namespace game
