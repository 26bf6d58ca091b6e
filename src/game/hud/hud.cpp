/*
 * Builds the on-screen texts once, then refreshes them each frame from the game state. The
 * start-up routine queues entities tagged with marker types, and the two systems find them again
 * by those markers. One system copies health, ammunition and enemy counts into their texts and
 * also counts down the hit, zone and hurt timers in GameState, which it turns into alpha. The
 * other looks up the player's area and fades its name in and out through AreaState, which start-up
 * must have inserted.
 */
#include "game/hud/hud.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "engine/core/assert.hpp"
#include "game/enemy/enemy.hpp"
#include "game/guns/weapons.hpp"

namespace game {

using engine::Color;
using engine::Val;

namespace {

// One HUD text: absolutely placed against the window, as large as its text.
struct HudText {
    std::string text;
    float size;
    Color color;
    engine::Node node;
};

// Pins a node by window edges, with Auto for the sides that should not constrain it. The margins
// shift the node from that point: negative ones pull it back left and up, which brings a text
// placed at 50% nearer to the true centre.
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

// The marker pack may be empty, as it is for the crosshair, which no system here rewrites.
template <class... Marker>
void spawn_text(engine::Commands& commands, engine::Handle<engine::Font> font, const HudText& t, Marker... marker) {
    commands.spawn(engine::Text{t.text, font, t.size, t.color}, t.node, marker...);
}

}  // namespace

void spawn_hud(engine::Commands& commands, engine::Handle<engine::Font> font) {
    const Val A = Val::Auto();
    spawn_text(commands, font,
               {"ЗДОРОВЬЕ 100", 26, Color::srgb(0.2f, 1.0f, 0.2f, 1.0f), placed(Val::Px(18), A, A, Val::Px(14))},
               HudHp{});
    spawn_text(commands, font,
               {"ПИСТОЛЕТ ∞", 26, Color::srgb(1.0f, 1.0f, 1.0f, 1.0f), placed(A, Val::Px(18), A, Val::Px(14))},
               HudAmmo{});
    spawn_text(commands, font,
               {enemies_text(0, ENEMY_COUNT), 22, Color::srgb(1.0f, 0.85f, 0.5f, 1.0f),
                placed(A, Val::Px(18), Val::Px(14), A)},
               HudEnemies{});
    // The top margin of -17 is half the font size of 34, lifting the sign so that it straddles the
    // middle of the window.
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
    // Stretched over the whole window but fully transparent at first; hud_update raises its alpha
    // from hurt_flash.
    engine::Node tint = placed(Val::Px(0), A, Val::Px(0), A);
    tint.width = Val::Percent(100);
    tint.height = Val::Percent(100);
    commands.spawn(tint, engine::BackgroundColor{Color::srgb(1.0f, 0.0f, 0.0f, 0.0f)}, Vignette{});
    commands.insert_resource(AreaState{});
    spawn_text(commands, font,
               {"", 30, Color::srgb(1.0f, 0.95f, 0.75f, 0.0f),
                placed(Val::Percent(50), A, Val::Px(52), A, Val::Px(-140))},
               AreaLabel{});
}

std::string health_text(int32_t hp) { return fmt::format("ЗДОРОВЬЕ {}", std::max(hp, 0)); }

// The switch falls between 31, still green, and 30, already red.
Color health_color(int32_t hp) {
    return hp >= 31 ? Color::srgb(0.2f, 1.0f, 0.2f, 1.0f) : Color::srgb(1.0f, 0.25f, 0.2f, 1.0f);
}

std::string ammo_text(uint64_t gun, uint32_t ammo) {
    if (gun >= WEAPONS.size()) engine::fatal("hud: gun index %llu is not one of the four guns", (unsigned long long)gun);
    const Weapon& w = WEAPONS[gun];
    return w.infinite_ammo ? fmt::format("{} ∞", w.name) : fmt::format("{} {}", w.name, ammo);
}

// Shows the enemies still alive, not the kills: 3 killed of 10 reads 7/10. The subtraction is
// unsigned, so killed must not exceed total.
std::string enemies_text(uint32_t killed, uint32_t total) {
    return fmt::format("ВРАГИ {}/{}", total - killed, total);
}

std::optional<std::string_view> area_at(float x, float z) {
    for (const AreaRect& r : AREAS) {
        // Cell x1 ends at x1 + 1, hence the added one. Columns 3 to 29 of the first row cover x
        // from 3 to 30, so the point (30, 20) still belongs to it although a later row starts at
        // 30. A NaN coordinate fails the comparisons and finds no area.
        if (float(r.x0) <= x && x <= float(r.x1 + 1) && float(r.z0) <= z && z <= float(r.z1 + 1)) return r.name;
    }
    return std::nullopt;
}

float area_alpha(float t) {
    // The timer runs down from AREA_SHOW_TIME, so the high values are the fade-in: 0.8 s in, then
    // 2.4 s out. At 2.8 the alpha is (3.2 - 2.8) / 0.8 = 0.5, at 2.4 it peaks at 1, and at 1.2 it
    // is back to 0.5.
    const float a = t > 2.4f ? (AREA_SHOW_TIME - t) / 0.8f : t / 2.4f;
    return std::clamp(a, 0.0f, 1.0f);
}

void hud_update(engine::Res<engine::Time> time, engine::Res<WeaponState> weapon, engine::ResMut<GameState> state,
                HudTextQuery<HudHp, HudAmmo, HudEnemies, HitLabel, ZoneLabel> hp_label,
                HudTextQuery<HudAmmo, HudHp, HudEnemies, HitLabel, ZoneLabel> ammo_label,
                HudTextQuery<HudEnemies, HudHp, HitLabel, ZoneLabel> enemies_label,
                HudTextQuery<HitLabel, ZoneLabel, HudHp> hit_label, HudTextQuery<ZoneLabel, HitLabel, HudHp> zone_label,
                engine::Query<engine::Write<engine::BackgroundColor>, engine::With<Vignette>> tint) {
    GameState& s = *state;
    if (auto one = hp_label.get_single()) {
        auto& [text] = *one;
        text.text = health_text(s.hp);
        text.color = health_color(s.hp);
    }
    if (auto one = ammo_label.get_single()) std::get<0>(*one).text = ammo_text(weapon->current, s.ammo);
    if (auto one = enemies_label.get_single()) std::get<0>(*one).text = enemies_text(s.killed, s.total_enemies);

    // A long frame counts as at most 0.05 s, so a stall cannot swallow a message: a 0.2 s frame
    // takes 0.06 off the hit timer, not 0.24.
    const float d = std::min(time->delta, 0.05f);
    // The factors make these timers run faster than real time; a hit timer of 0.6 is gone in half
    // a second, and a full hurt flash in 0.625 s.
    s.hit_timer = std::max(s.hit_timer - 1.2f * d, 0.0f);
    s.zone_timer = std::max(s.zone_timer - 1.2f * d, 0.0f);
    s.hurt_flash = std::max(s.hurt_flash - 1.6f * d, 0.0f);

    // The text itself is not cleared when its time is up; alpha reaching 0 is what hides it. A
    // timer above 1 holds full opacity until it drops below 1, and then the line fades.
    if (auto one = hit_label.get_single()) {
        auto& [text] = *one;
        text.text = s.hit_text;
        text.color = Color::srgb(1.0f, 0.9f, 0.4f, std::min(s.hit_timer, 1.0f));
    }
    if (auto one = zone_label.get_single()) {
        auto& [text] = *one;
        text.text = s.zone_text;
        text.color = Color::srgb(1.0f, 0.3f, 0.2f, std::min(s.zone_timer, 1.0f));
    }
    // Even a full flash of 1 gives only 0.35 alpha, so the scene stays visible through the red.
    if (auto one = tint.get_single()) std::get<0>(*one).color = Color::srgb(1.0f, 0.0f, 0.0f, 0.35f * s.hurt_flash);
}

void area_names(engine::Res<engine::Time> time, engine::Res<Player> player, engine::ResMut<AreaState> area,
                engine::Query<engine::Write<engine::Text>, engine::With<AreaLabel>> label) {
    // Names are compared by content, so crossing between two rectangles of the same name does not
    // restart the display. Outside the rectangles the last name is kept, so stepping out and back
    // into the same area stays silent too.
    if (auto name = area_at(player->pos.x, player->pos.z); name && *name != area->name) {
        area->name = *name;
        area->timer = AREA_SHOW_TIME;
    }
    // Counted down after a possible restart and before the alpha is taken, so a new name starts
    // almost transparent. The full frame time is used here, without the clamp of hud_update.
    area->timer = std::max(area->timer - time->delta, 0.0f);
    if (auto one = label.get_single()) {
        auto& [text] = *one;
        // The name is empty until the player first stands in a named area; until then the label's
        // text is left as it was spawned.
        if (!area->name.empty()) text.text = std::string(area->name);
        text.color = Color::srgb(1.0f, 0.95f, 0.75f, area_alpha(area->timer));
    }
}

}  // namespace game
