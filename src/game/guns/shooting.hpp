// Choosing the gun with the digit keys, and firing it: cooldown, spread, ammunition, the ray
// against walls and soldiers, damage by zone, kills and the win, tracers, flash and recoil.
// The rules are pure functions below the systems' thin world access; both systems run on the
// main thread in the unordered per-frame group.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/app/app.hpp"
#include "engine/core/core.hpp"
#include "engine/render/render.hpp"
#include "engine/transform/transform.hpp"
#include "game/assets.hpp"
#include "game/enemy/enemy.hpp"
#include "game/guns/viewmodels.hpp"
#include "game/guns/weapons.hpp"
#include "game/level/grid.hpp"
#include "game/state.hpp"

namespace game {

inline constexpr float ENEMY_HIT_RADIUS_SQ = 0.1444f;  // 0.38 squared
inline constexpr float ENEMY_HIT_HEIGHT = 1.8f;        // hit window 0..1.8 above the root
inline constexpr float TRACER_MAX_LENGTH = 60.0f;      // a miss draws at most this far
inline constexpr float SWITCH_COOLDOWN = 0.15f;        // least cooldown after a gun switch
inline constexpr float EMPTY_COOLDOWN = 0.25f;         // between empty clicks
inline constexpr float RECOIL_DECAY = 6.0f;            // kick lost per second
inline constexpr float SHOT_MAX_DT = 0.05f;            // frame-time clamp for the countdowns
inline constexpr float FLINCH_TIME = 0.28f;
inline constexpr float HIT_TEXT_TIME = 0.8f;
inline constexpr float GUN_VOLUME = 0.8f;
inline constexpr float EMPTY_VOLUME = 0.6f;
inline constexpr float DEATH_VOLUME = 0.8f;
inline constexpr float WIN_VOLUME = 0.9f;
// Muzzle point in the camera's frame: right, down, forward.
inline constexpr float MUZZLE_RIGHT = 0.23f;
inline constexpr float MUZZLE_DOWN = 0.1f;
inline constexpr float MUZZLE_FORWARD = 0.9f;

// The cooldown after a gun switch: at least SWITCH_COOLDOWN (a NaN becomes SWITCH_COOLDOWN).
float switch_cooldown(float cooldown);

// What the trigger does this frame, given the gun, the left button (held, pressed this frame),
// the running cooldown and the ammunition.
enum class Trigger : uint8_t { None, Empty, Fire };
Trigger fire_decision(const Weapon& weapon, bool held, bool pressed, float cooldown, uint32_t ammo);

// The shot's direction: forward strayed by spread × u (u's components in [-1, 1)), normalised.
engine::Vec3 shot_direction(engine::Vec3 forward, float spread, engine::Vec3 u);

// Where a ray from `origin` along unit `dir` meets the upright hit cylinder of a soldier whose
// root stands at `root`: distance t along the ray (no farther than `max_t`) and height h above
// the root. Only the entry is tested, or the exit when the origin is inside the cylinder; a
// crossing outside the height window, behind the origin or beyond max_t is no hit, and so is
// a ray with almost no horizontal part.
// The ray's crossing of an upright cylinder of squared radius r2 around root's (x, z): the entry,
// or the exit when the entry lies behind the origin (which may itself be behind). Nothing for
// a ray with almost no horizontal part or one that passes beside the cylinder.
std::optional<float> ray_cylinder_t(engine::Vec3 origin, engine::Vec3 dir, engine::Vec3 root, float r2);

struct CylinderHit {
    float t = 0.0f;
    float h = 0.0f;
};
std::optional<CylinderHit> cylinder_hit(engine::Vec3 origin, engine::Vec3 dir, engine::Vec3 root, float max_t);

// The far end of the shot's tracer: the hit point at `hit_t`, or for a miss the wall distance
// cut to TRACER_MAX_LENGTH.
engine::Vec3 shot_end(engine::Vec3 origin, engine::Vec3 dir, float wall, std::optional<float> hit_t);

// The HUD's hit line: minus sign, damage, space, the zone's name.
std::string hit_text(int32_t damage, Zone zone);

// Each gun's key (its WEAPONS row) chooses it, in every game state. It declares write access to the gun
// models' visibility so that it never runs beside the system that shows them.
void weapon_input(engine::Res<engine::Keyboard> keys, engine::ResMut<WeaponState> weapon,
                  engine::Query<engine::Write<engine::Visibility>, engine::With<Viewmodel>> holders);

// Counts cooldown and recoil down and fires the gun in hand while play runs. Without Sfx or
// FxRes it does nothing at all; without UiFont a win is declared but no end screen shown.
void player_shoot(engine::Commands commands, engine::Res<engine::MouseButtons> mouse,
                  engine::Res<engine::Time> time, engine::Res<MapGrid> grid, engine::OptRes<Sfx> sfx,
                  engine::OptRes<FxRes> fx, engine::OptRes<UiFont> font,
                  engine::Query<engine::Read<engine::GlobalTransform>, engine::With<engine::Camera3d>> cameras,
                  engine::ResMut<GameState> state, engine::ResMut<WeaponState> weapon,
                  engine::ResMut<ViewKick> kick,
                  engine::Query<engine::Write<Enemy>, engine::Read<engine::Transform>> enemies,
                  engine::ResMut<engine::Random> random,
                  engine::Res<Player> player);  // declared, as the schedule lists it; the shot aims from the camera

}  // namespace game
