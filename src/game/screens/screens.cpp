/*
 * Builds the start screen and the two end screens as UI entities. The public routines only choose
 * a marker, an opacity, a row gap and a list of lines; spawn_screen turns these into one root node
 * with a text child per line, queued through Commands. The marker sits on the root alone, so the
 * texts are reached as its children.
 */
#include "game/screens/screens.hpp"

#include <initializer_list>

#include "game/enemy/enemy.hpp"

namespace game {

using engine::Color;
using engine::Val;

namespace {

// One row of a screen's text column.
struct Line {
    // Not owned: the callers here pass string literals, which live as long as the program.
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
    // In a column the main axis is vertical, so justify_content centres the stack in height and
    // align_items centres each line in width.
    root.flex_direction = engine::FlexDirection::Column;
    root.align_items = engine::AlignItems::Center;
    root.justify_content = engine::JustifyContent::Center;
    root.row_gap = Val::Px(row_gap);
    commands.spawn(marker, engine::BackgroundColor{Color::srgb(0.05f, 0.04f, 0.03f, alpha)}, root)
        .with_children([&](engine::ChildBuilder& column) {
            // List order is child order, so the title is child 0. The list refers to an array that
            // lasts only until the caller's full expression ends; never store it.
            for (const Line& line : lines) column.spawn(engine::Text{line.text, font, line.size, line.color});
        });
}

}  // namespace

// The start screen's second line names the number of soldiers in words, with the noun's form.
static_assert(ENEMY_COUNT == 10, "the start screen's \"10 врагов\" must follow ENEMY_SPAWNS");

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

// No check for an end screen already standing: each call queues another root.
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

}  // namespace game
