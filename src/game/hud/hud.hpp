// The on-screen display: the markers of the HUD texts and the damage tint, the area display's
// state and table, the start-up routine that queues them, and the two systems that write them
// each frame. The text and colour rules are pure functions beside the systems. Main thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/app/app.hpp"
#include "engine/core/core.hpp"
#include "engine/ui/ui.hpp"
#include "game/state.hpp"

namespace game {

struct HudHp {};
struct HudAmmo {};
struct HudEnemies {};
struct HitLabel {};
struct ZoneLabel {};
struct AreaLabel {};
struct Vignette {};

// The area the player was last found in (a name of AREAS, never a copy) and its display timer.
struct AreaState {
    std::string_view name;
    float timer = 0.0f;
};

// A rectangle of grid cells, both ends inclusive, that belongs to a named area.
struct AreaRect {
    std::string_view name;
    uint32_t x0, z0, x1, z1;
};

// The floor's rectangles under their area names. Where rectangles overlap or touch, the
// earlier row wins.
inline constexpr std::array<AreaRect, 23> AREAS{{
    {"ТОЧКА Б", 3, 4, 29, 29},
    {"ТОЧКА А", 74, 4, 96, 21},
    {"БАЗА ОХРАНЫ", 48, 8, 67, 19},
    {"БАЗА ОХРАНЫ", 68, 10, 75, 19},
    {"ПОДЪЁМ", 50, 20, 59, 37},
    {"ПОДЪЁМ", 60, 16, 75, 23},
    {"ВОРОТА Б", 30, 12, 41, 27},
    {"РАЗВЯЗКА", 36, 18, 49, 25},
    {"ЦЕНТР", 35, 26, 45, 41},
    {"ВЕРХ ЦЕНТРА", 33, 42, 43, 55},
    {"ТУННЕЛИ", 4, 30, 15, 45},
    {"ТУННЕЛИ", 12, 44, 23, 51},
    {"ТУННЕЛИ", 4, 46, 17, 63},
    {"ДВОР", 4, 64, 23, 79},
    {"ЗАВАЛ", 6, 80, 29, 89},
    {"БАЗА АТАКИ", 30, 86, 49, 95},
    {"ОБРЫВ", 34, 56, 40, 85},
    {"ПАНДУС А", 78, 22, 85, 33},
    {"ДЛИННАЯ", 86, 26, 96, 31},
    {"ДЛИННАЯ", 90, 22, 96, 79},
    {"ЯМА", 80, 64, 89, 75},
    {"ЗА ЛОНГОМ", 52, 70, 89, 81},
    {"ПРОХОД", 48, 78, 55, 85},
}};

inline constexpr float AREA_SHOW_TIME = 3.2f;

// Queues the HUD in its drawing order: health, gun, enemies, crosshair, hit and zone lines,
// the damage tint, and the area name; inserts AreaState between the last two.
void spawn_hud(engine::Commands& commands, engine::Handle<engine::Font> font);

// Pure rules of the display.
std::string health_text(int32_t hp);
engine::Color health_color(int32_t hp);
// The gun's HUD line; the index must name one of WEAPONS (anything else stops the program).
std::string ammo_text(uint64_t gun, uint32_t ammo);
std::string enemies_text(uint32_t killed, uint32_t total);
// The name of the first AREAS row holding the point (x, z), edges included.
std::optional<std::string_view> area_at(float x, float z);
// The area label's alpha for a display timer t.
float area_alpha(float t);

// Each write below happens only when exactly one entity carries the marker; the exclusions
// keep the text sets disjoint for the scheduler.
template <class Marker, class... Excluded>
using HudTextQuery = engine::Query<engine::Write<engine::Text>, engine::With<Marker>, engine::Without<Excluded>...>;

void hud_update(engine::Res<engine::Time> time, engine::Res<WeaponState> weapon, engine::ResMut<GameState> state,
                HudTextQuery<HudHp, HudAmmo, HudEnemies, HitLabel, ZoneLabel> hp_label,
                HudTextQuery<HudAmmo, HudHp, HudEnemies, HitLabel, ZoneLabel> ammo_label,
                HudTextQuery<HudEnemies, HudHp, HitLabel, ZoneLabel> enemies_label,
                HudTextQuery<HitLabel, ZoneLabel, HudHp> hit_label, HudTextQuery<ZoneLabel, HitLabel, HudHp> zone_label,
                engine::Query<engine::Write<engine::BackgroundColor>, engine::With<Vignette>> tint);

void area_names(engine::Res<engine::Time> time, engine::Res<Player> player, engine::ResMut<AreaState> area,
                engine::Query<engine::Write<engine::Text>, engine::With<AreaLabel>> label);

}  // namespace game
