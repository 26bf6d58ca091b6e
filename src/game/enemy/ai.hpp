// What the soldiers do each frame: patrol, close in, spot the player, strafe, fire aimed bursts,
// lay suppressive fire after losing sight, and turn toward their targets; the hits that take the
// player's health and end the match. The rules are pure functions (no App) that the system
// `enemy_ai` strings together; the system alone reads and writes the world. Main thread, in
// registration order like every system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/app/app.hpp"
#include "engine/core/core.hpp"
#include "engine/transform/transform.hpp"
#include "game/assets.hpp"
#include "game/enemy/enemy.hpp"
#include "game/level/grid.hpp"
#include "game/state.hpp"

namespace game {

// Longest time step a soldier takes in one frame, however long the frame was.
inline constexpr float AI_MAX_STEP = 0.05f;
// Distances from the player (horizontal) that decide what a soldier does.
inline constexpr float ENGAGE_RANGE = 20.0f;  // sees and fights below this
inline constexpr float FIRE_RANGE = 15.0f;    // aimed shots below this
inline constexpr float STRAFE_RANGE = 10.0f;  // approaches above, strafes at or below
inline constexpr float STAND_RANGE = 3.0f;    // stands at or below
inline constexpr float SEARCH_RANGE = 30.0f;  // suppressive fire below this
inline constexpr float CHASE_RANGE = 80.0f;   // closes in below this, patrols beyond

// Turn rates in rad/s.
inline constexpr float ENGAGE_TURN_RATE = 10.0f;
inline constexpr float TURN_RATE = 5.0f;
// Height of the gun above the soldier's root.
inline constexpr float GUN_HEIGHT = 1.3f;

enum class EnemyMode : uint8_t { Engage, Search, Chase, Patrol };

// The mode for this frame at horizontal distance `d`; `in_sight` matters only below
// ENGAGE_RANGE. The first frame without sight inside CHASE_RANGE drops the alert and draws the
// time the soldier keeps firing at the spot where it lost the player.
EnemyMode choose_mode(Enemy& enemy, float d, bool in_sight, engine::Random& random);

// How an engaging soldier at distance `d` moves.
enum class EngageMove : uint8_t { Approach, Strafe, Stand };
EngageMove engage_move(float d);
// An engaging soldier fires when in range, its timer has run out and it has taken in the sight.
bool ready_to_fire(float d, float fire_timer, float reaction_timer);

// Chance that an aimed shot from distance `d` hits.
float hit_chance(float d);
// Loudness of an enemy shot heard from distance `d`.
float shot_volume(float d);

struct HitZone {
    int32_t damage;
    std::string_view phrase;
};
inline constexpr HitZone ZONE_HEAD{30, "В ГОЛОВУ"};
inline constexpr HitZone ZONE_BODY{15, "в корпус"};
inline constexpr HitZone ZONE_LEGS{8, "в ноги"};
// Where a hit lands for a plain draw `v` in [0, 1): heavies aim higher.
HitZone hit_zone(float v, bool heavy);

// Takes the hit's damage from the player (through hurt_player) and shows it; true when it
// ends the match (the health is then 0, never below, and `alive` false).
bool take_hit(GameState& state, const HitZone& zone);

// The heading that faces along (dx, dz): 0 faces -z.
float heading_along(float dx, float dz);
// `yaw` turned toward `target` by at most `max_step` (>= 0), the short way round. The result
// is not wrapped into [-pi, pi].
float turn_toward(float yaw, float target, float max_step);

// Where an unaimed shot at the last seen spot (x, z) ends: scattered around it at chest height.
engine::Vec3 suppressive_aim(glm::vec2 last_seen, engine::Random& random);

// True during the first half second of every three seconds since start-up.
bool bones_line_due(double elapsed);
// The line printed while a soldier's skeleton has not been found.
std::string waiting_bones_line(float x, float z);

// What a soldier's turn asks of the world beyond its own state and the match; the system turns
// these into queued commands and printed lines, in order.
enum class AiSound : uint8_t { ShotEnemy, Hurt, Lose };
struct PlaySound {
    AiSound sound;
    float volume;
};
struct DrawTracer {
    engine::Vec3 from, to;
};
struct ShowLoss {};
struct PrintLine {
    std::string text;
};
using AiEffect = std::variant<PlaySound, DrawTracer, ShowLoss, PrintLine>;

// One frame as every soldier sees it.
struct AiFrame {
    const MapGrid& grid;
    engine::Vec3 player;  // the player's eye
    float dt;             // already clamped to AI_MAX_STEP
    double elapsed;       // seconds since start-up
    bool has_font;        // the loss screen can be shown
    GameState& state;
    engine::Random& random;
    std::vector<AiEffect>& effects;
};

// One soldier's whole turn, standing at `translation` (x and z may move). Returns the mode it
// ran, or nothing when it only let its fall timer run or stood still because play is not on.
std::optional<EnemyMode> soldier_turn(AiFrame& frame, Enemy& enemy, engine::Vec3& translation);

void enemy_ai(engine::Commands commands, engine::Res<engine::Time> time, engine::Res<MapGrid> grid,
              engine::Res<Player> player, engine::ResMut<GameState> state, engine::ResMut<engine::Random> random,
              engine::OptRes<Sfx> sfx, engine::OptRes<FxRes> fx, engine::OptRes<UiFont> font,
              engine::Query<engine::Write<Enemy>, engine::Write<engine::Transform>> enemies);

}  // namespace game
