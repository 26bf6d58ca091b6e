// The four guns and the three hit zones: plain tables and the rules that read them, no App.
// Constant data and pure functions: any thread may use them.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

namespace game {

struct Weapon {
    std::string_view name;  // shown on the HUD
    char class_tag;         // 'p' pistol class, 'r' rifle class (the gun models split by index)
    int32_t damage;         // base damage per hit
    float rate;             // shots per second; the cooldown after a shot is 1 / rate
    bool automatic;         // fires while the button is held
    bool infinite_ammo;     // fires without spending GameState.ammo
};

inline constexpr std::array<Weapon, 4> WEAPONS{{
    {"ПИСТОЛЕТ", 'p', 24, 3.0f, false, true},
    {"РЕВОЛЬВЕР", 'p', 60, 1.4f, false, false},
    {"АК", 'r', 34, 6.0f, true, false},
    {"М4", 'r', 26, 9.0f, true, false},
}};

// How far the shot's direction may stray, per gun, along each axis before normalising.
inline constexpr std::array<float, 4> SHOT_SPREAD{0.004f, 0.006f, 0.03f, 0.016f};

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
