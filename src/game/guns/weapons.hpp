// The four guns and the three hit zones: plain tables and the rules that read them, no App.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace game {

struct Weapon {
    std::string_view name;  // shown on the HUD
    char class_tag;         // 'p' pistol class, 'r' rifle class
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

inline constexpr std::array<float, 4> SHOT_SPREAD{0.004f, 0.006f, 0.03f, 0.016f};

}  // namespace game
