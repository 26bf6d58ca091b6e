#include "game/flow/flow.hpp"

#include <initializer_list>

namespace game {

using engine::Color;
using engine::Val;

namespace {

// One row of a screen's text column.
struct Line {
    const char* text;
    float size;
    Color color;
};

// A screen: a full-window dimmed box whose texts stand in a centred column.
template <class Marker>
void spawn_screen(engine::Commands& commands, engine::Handle<engine::Font> font, Marker marker, float alpha,
                  float row_gap, std::initializer_list<Line> lines) {
    engine::Node root;
    root.position_type = engine::PositionType::Absolute;
    root.left = Val::Px(0.0f);
    root.top = Val::Px(0.0f);
    root.width = Val::Percent(100.0f);
    root.height = Val::Percent(100.0f);
    root.flex_direction = engine::FlexDirection::Column;
    root.align_items = engine::AlignItems::Center;
    root.justify_content = engine::JustifyContent::Center;
    root.row_gap = Val::Px(row_gap);
    commands.spawn(marker, engine::BackgroundColor{Color::srgb(0.05f, 0.04f, 0.03f, alpha)}, root)
        .with_children([&](engine::ChildBuilder& column) {
            for (const Line& line : lines) column.spawn(engine::Text{line.text, font, line.size, line.color});
        });
}

void lock_cursor(PrimaryWindowQuery& window) {
    if (auto w = window.get_single()) {
        auto& [win] = *w;
        win.cursor.grab = engine::CursorGrab::Locked;
        win.cursor.visible = false;
    }
}

template <class Q>
void despawn_all(engine::Commands& commands, const Q& query) {
    for (auto [e] : query) commands.entity(e).despawn_recursive();
}

}  // namespace

void spawn_start_overlay(engine::Commands& commands, engine::Handle<engine::Font> font) {
    const Color body = Color::srgb(0.9f, 0.9f, 0.9f, 1.0f);
    spawn_screen(commands, font, StartOverlay{}, 0.92f, 14.0f,
                 {
                     {"КесТал", 84.0f, Color::srgb(0.95f, 0.8f, 0.45f, 1.0f)},
                     {"Пустынная база. 10 врагов. Зачисти всё.", 26.0f, body},
                     {"WASD — идти • Shift — бег • Пробел — прыжок • 1-4 — оружие • ЛКМ — огонь", 20.0f,
                      Color::srgb(0.75f, 0.75f, 0.75f, 1.0f)},
                     {"НАЖМИ ЛЕВУЮ КНОПКУ МЫШИ, ЧТОБЫ ИГРАТЬ", 30.0f, Color::srgb(0.4f, 1.0f, 0.4f, 1.0f)},
                     {"Игра на собственном движке: C++20, SDL2, OpenGL", 14.0f, Color::srgb(0.5f, 0.5f, 0.5f, 1.0f)},
                 });
}

void spawn_end_overlay(engine::Commands& commands, engine::Handle<engine::Font> font, bool won) {
    const Color subtitle = Color::srgb(0.85f, 0.85f, 0.85f, 1.0f);
    if (won) {
        spawn_screen(commands, font, EndOverlay{}, 0.85f, 12.0f,
                     {{"ПОБЕДА!", 80.0f, Color::srgb(0.4f, 1.0f, 0.4f, 1.0f)},
                      {"Все враги уничтожены. R — играть снова", 24.0f, subtitle}});
    } else {
        spawn_screen(commands, font, EndOverlay{}, 0.85f, 12.0f,
                     {{"ПОРАЖЕНИЕ", 80.0f, Color::srgb(1.0f, 0.3f, 0.25f, 1.0f)},
                      {"R — попробовать снова", 24.0f, subtitle}});
    }
}

void start_input(engine::Commands commands, engine::Res<engine::MouseButtons> mouse,
                 engine::ResMut<GameState> state,
                 engine::Query<engine::EntityId, engine::With<StartOverlay>> overlay, PrimaryWindowQuery window) {
    if (state->started) return;
    if (!mouse->just_pressed(engine::MouseButton::Left)) return;
    state->started = true;
    despawn_all(commands, overlay);
    lock_cursor(window);
}

void grab_cursor(PrimaryWindowQuery window, engine::Res<engine::MouseButtons> mouse) {
    const bool left = mouse->just_pressed(engine::MouseButton::Left);
    const bool right = mouse->just_pressed(engine::MouseButton::Right);
    if (!left && !right) return;
    // Headless apps have no window; a second primary window would be the engine's fault, and
    // neither is worth more than leaving the cursor as it is.
    auto w = window.get_single();
    if (!w) return;
    auto& [win] = *w;
    if (left) {
        win.cursor.grab = engine::CursorGrab::Locked;
        win.cursor.visible = false;
    }
    if (right) {  // a right click in the same frame wins
        win.cursor.grab = engine::CursorGrab::None;
        win.cursor.visible = true;
    }
}

void restart_input(engine::Res<engine::Keyboard> keys, engine::Commands commands, engine::ResMut<GameState> state,
                   engine::ResMut<WeaponState> weapon, engine::ResMut<Player> player,
                   engine::OptRes<SoldierScene> soldier, engine::Res<MapGrid> grid,
                   engine::ResMut<engine::Random> random,
                   engine::Query<engine::EntityId, engine::With<Enemy>> enemies,
                   engine::Query<engine::EntityId, engine::With<Item>> items,
                   engine::Query<engine::EntityId, engine::With<EndOverlay>> end_screens,
                   engine::ResMut<engine::Assets<engine::Mesh>> meshes,
                   engine::ResMut<engine::Assets<engine::StandardMaterial>> materials, PrimaryWindowQuery window) {
    if (state->alive && !state->won) return;  // start screen or play
    if (!keys->just_pressed(engine::KeyCode::R)) return;
    if (!soldier) return;

    // The old soldiers and pickups go when the frame's commands are applied, before the new ones
    // are spawned below.
    despawn_all(commands, enemies);
    despawn_all(commands, items);
    despawn_all(commands, end_screens);

    *state = GameState{};
    state->started = true;  // the start screen is not shown again
    spawn_enemies(commands, soldier->scene, *grid, *random);
    state->total_enemies = 10;
    spawn_items(commands, *meshes, *materials, *grid);
    *weapon = WeaponState{};  // the pistol, whatever gun the run started with
    *player = Player{};
    lock_cursor(window);
}

}  // namespace game
