// The four guns and the three hit zones: plain tables and the rules that read them, no App.
// One WEAPONS row is everything about one gun: its figures, its spread, its key, its class,
// its shot sound and its model with the model's placement in the hand. Shooting, the gun
// models, the HUD and the asset generator all read the row, so a gun is added or changed in
// this one place (its geometry and sound aside, which the asset generator makes).
// Constant data and pure functions: any thread may use them.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "engine/core/keys.hpp"
#include "game/guns/viewmodel_tables.hpp"

namespace game {

// Which of the game's shot sounds a gun makes (the sounds themselves are fields of Sfx).
enum class ShotSound : uint8_t { Pistol, Revolver, Rifle };

// The gun's model file (relative to the data folder) and how it sits in its holder: at
// `offset`, turned by Ry(yaw) * Rx(pitch) (pitch about x first, then yaw about y), at `scale`.
struct GunModel {
    const char* file = nullptr;
    float scale = 1.0f;
    float yaw = 0.0f;
    float pitch = 0.0f;
    Float3 offset;
};

struct Weapon {
    std::string_view name;  // shown on the HUD
    char class_tag;         // 'p' pistol class, 'r' rifle class: the holder's pose in the hand
    int32_t damage;         // base damage per hit
    float rate;             // shots per second; the cooldown after a shot is 1 / rate
    bool automatic;         // fires while the button is held
    bool infinite_ammo;     // fires without spending GameState.ammo
    float spread;           // how far the shot may stray along each axis before normalising
    engine::KeyCode key;    // chooses this gun, in every game state
    ShotSound sound;
    GunModel model;
};

// The table's length is its rows': a per-gun table elsewhere checks its own length against it.
inline constexpr std::array WEAPONS{
    Weapon{.name = "ПИСТОЛЕТ", .class_tag = 'p', .damage = 24, .rate = 3.0f, .automatic = false,
           .infinite_ammo = true, .spread = 0.004f, .key = engine::KeyCode::Digit1, .sound = ShotSound::Pistol,
           .model = {"weapons/pistol.glb", 0.16f, VIEWMODEL_HALF_PI, 0.0f, {0.0f, 0.06f, 0.05f}}},
    Weapon{.name = "РЕВОЛЬВЕР", .class_tag = 'p', .damage = 60, .rate = 1.4f, .automatic = false,
           .infinite_ammo = false, .spread = 0.006f, .key = engine::KeyCode::Digit2, .sound = ShotSound::Revolver,
           .model = {"weapons/revolver.glb", 0.64f, -VIEWMODEL_HALF_PI, 0.0f, {0.0f, 0.06f, 0.05f}}},
    Weapon{.name = "АК", .class_tag = 'r', .damage = 34, .rate = 6.0f, .automatic = true, .infinite_ammo = false,
           .spread = 0.03f, .key = engine::KeyCode::Digit3, .sound = ShotSound::Rifle,
           .model = {"weapons/ak47.glb", 1.17f, -VIEWMODEL_HALF_PI, 0.0f, {0.0f, 0.06f, 0.05f}}},
    Weapon{.name = "М4", .class_tag = 'r', .damage = 26, .rate = 9.0f, .automatic = true, .infinite_ammo = false,
           .spread = 0.016f, .key = engine::KeyCode::Digit4, .sound = ShotSound::Rifle,
           .model = {"weapons/m4.glb", 0.22f, -VIEWMODEL_HALF_PI, 0.35f, {0.0f, 0.05f, -0.18f}}},
};
inline constexpr std::size_t GUN_COUNT = WEAPONS.size();

constexpr bool rows_complete() {
    for (const Weapon& w : WEAPONS)
        if (w.name.empty() || !w.model.file || (w.class_tag != 'p' && w.class_tag != 'r')) return false;
    return true;
}
static_assert(rows_complete(), "every gun needs a name, a model file and the class 'p' or 'r'");

// The class pose of a gun. `gun` must be a WEAPONS index; the callers check it.
constexpr const HolderPose& holder_pose(std::size_t gun) { return class_pose(WEAPONS[gun].class_tag); }

// Where a shot meets a soldier, by height above the soldier's root.
enum class Zone : uint8_t { Head, Body, Legs };

inline constexpr std::array<std::string_view, 3> ZONE_NAMES{"В ГОЛОВУ", "в корпус", "в ноги"};
inline constexpr std::array<float, 3> ZONE_MULTIPLIERS{2.5f, 1.0f, 0.5f};
// Volume of the zone's sound: the headshot sound for the head, the hit sound otherwise.
inline constexpr std::array<float, 3> HIT_VOLUMES{0.7f, 0.6f, 0.6f};

inline constexpr float HEAD_ABOVE = 1.45f;  // a hit higher than this is a head shot
inline constexpr float LEGS_BELOW = 0.75f;  // a hit at or below this is a leg shot

constexpr Zone hit_zone(float h) {
    if (h > HEAD_ABOVE) return Zone::Head;
    if (h > LEGS_BELOW) return Zone::Body;
    return Zone::Legs;
}

// Base damage times the zone's multiplier in 32-bit float, truncated toward zero and saturated
// at the int32 range; a result that is not a number counts as 0.
inline int32_t zone_damage(int32_t base, Zone zone) {
    const float d = static_cast<float>(base) * ZONE_MULTIPLIERS[static_cast<size_t>(zone)];
    if (std::isnan(d)) return 0;
    if (d >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
    if (d <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(d);
}

}  // namespace game
