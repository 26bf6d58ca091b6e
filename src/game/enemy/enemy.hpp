// The enemy soldier: its state (`Enemy`, on the soldier's root entity), the ten posts of
// ENEMY_SPAWNS, `spawn_enemies`, which puts a soldier on each post with its patrol points, and
// `move_enemy`, the one step routine the behaviour walks a soldier with.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/app/app.hpp"
#include "engine/core/core.hpp"
#include "engine/scene/scene.hpp"
#include "engine/transform/transform.hpp"
#include "game/level/grid.hpp"

namespace game {

// A bone's node and its local pose at the moment the bones were found.
struct BoneRest {
    engine::Entity entity;
    engine::Quat rest_rotation = glm::identity<engine::Quat>();
    engine::Vec3 rest_translation{0.0f};
};

struct Enemy {
    std::vector<glm::vec2> patrol;  // (x, z) points
    uint64_t patrol_index = 0;
    std::optional<std::map<std::string, BoneRest>> bones;
    glm::vec2 last_seen{0.0f};
    int32_t hp = 100;
    float speed = 1.1f;
    float fire_timer = 0.0f;
    float flinch_timer = 0.0f;
    float flinch_side = 1.0f;
    float shoot_blend = 0.0f;
    float death_timer = 0.0f;
    float walk_phase = 0.0f;
    float yaw = 0.0f;
    float death_yaw = 0.0f;
    float base_y = 0.0f;
    uint32_t stuck_count = 0;
    float detour_side = 1.0f;
    float reaction_timer = 0.0f;
    uint32_t burst_left = 0;
    float strafe_dir = 1.0f;
    float strafe_timer = 0.0f;
    float target_yaw = 0.0f;
    float search_timer = 0.0f;
    float pause_timer = 0.0f;
    bool heavy = false;
    bool dead = false;
    bool moving = false;
    bool alerted = false;
    uint8_t measure_delay = 0;
};

struct EnemySpawn {
    float x, z;
    bool heavy;
};

inline constexpr std::array ENEMY_SPAWNS{
    EnemySpawn{16.5f, 16.5f, false},
    EnemySpawn{10.5f, 25.5f, false},
    EnemySpawn{93.5f, 50.5f, false},
    EnemySpawn{10.5f, 55.5f, false},
    EnemySpawn{55.5f, 12.5f, true},
    EnemySpawn{85.5f, 15.5f, false},
    EnemySpawn{42.5f, 33.5f, false},
    EnemySpawn{92.5f, 62.5f, false},
    EnemySpawn{10.5f, 72.5f, false},
    EnemySpawn{55.5f, 28.5f, false},
};

// How many soldiers a match has: one per post, so a row more is a soldier more. Start-up and
// the restart write it into GameState.total_enemies; the start screen says it in words.
inline constexpr uint32_t ENEMY_COUNT = uint32_t(ENEMY_SPAWNS.size());

// Queues one soldier per ENEMY_SPAWNS row, in table order, drawing its timers from `random`.
void spawn_enemies(engine::Commands& commands, engine::Handle<engine::Scene> scene, const MapGrid& grid,
                   engine::Random& random);

enum class MoveOutcome { Reached, Moved, Stuck };

// One walking step of a soldier at `pos` (x, z; read and written) toward (tx, tz).
MoveOutcome move_enemy(const MapGrid& grid, Enemy& enemy, glm::vec2& pos, float tx, float tz, float speed,
                       float dt);

}  // namespace game
