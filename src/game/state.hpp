// The game's five global resources: the command-line settings, the player's body, the match,
// the gun in hand and the recoil. Plain records; created once by the entry, never removed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/core/math.hpp"

namespace game {

// A point on the floor plane.
struct PlanePos {
    float x = 40.5f;
    float z = 91.5f;
    friend bool operator==(const PlanePos&, const PlanePos&) = default;
};

// Command-line settings of capture mode and the debug options.
struct ShotCfg {
    std::optional<std::string> path;  // present: capture mode
    uint64_t gun = 0;                 // starting gun; 0 also means "not given"
    std::optional<PlanePos> pos;      // player and capture camera position
    float yaw = 0.0f;                 // degrees
    float pitch = 0.0f;               // degrees
    uint32_t frames = 90;             // the frame the screenshot is taken on
    uint32_t frame_count = 0;
    bool shot_taken = false;
    bool topdown = false;
    bool autofire = false;
    bool win = false;
};

inline constexpr engine::Vec3 PLAYER_START{40.5f, 1.7f, 91.5f};
inline constexpr float EYE_HEIGHT = 1.7f;

struct Player {
    engine::Vec3 pos = PLAYER_START;  // eye position
    float yaw = 0.0f;                 // radians about +y; 0 faces -z
    float pitch = 0.0f;               // radians, kept within -1.45..1.45
    float vy = 0.0f;                  // vertical speed
    bool on_ground = true;
};

struct GameState {
    std::string hit_text;
    float hit_timer = 0.0f;
    std::string zone_text;
    float zone_timer = 0.0f;
    int32_t hp = 100;
    uint32_t ammo = 120;
    uint32_t killed = 0;
    uint32_t total_enemies = 0;
    float hurt_flash = 0.0f;
    bool alive = true;
    bool won = false;
    bool started = false;
};

struct WeaponState {
    uint64_t current = 0;  // index into WEAPONS
    float cooldown = 0.0f;
};

struct ViewKick {
    float kick = 0.0f;
};

}  // namespace game
