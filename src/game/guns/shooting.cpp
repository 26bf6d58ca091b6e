/*
 * Turns key and mouse input into gun switches and shots, using small functions for the arithmetic
 * and two systems for the game's state. `weapon_input` picks the gun, and `player_shoot` reads
 * that choice, runs the shared cooldown, decides whether to fire and resolves the shot at once as
 * a ray from the camera. Walls limit the ray first, then living soldiers are tested as upright
 * cylinders. The result feeds the tracer, damage, sounds, kill count and win state. Sounds,
 * tracer, flash and end screen are queued through commands, while hit points, ammo and score
 * change immediately.
 */
#include "game/guns/shooting.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "engine/core/assert.hpp"
#include "game/fx/fx.hpp"
#include "game/screens/screens.hpp"

namespace game {

using engine::Vec3;

// Returns the longer of the two waits, so changing guns cannot cut short the wait left by the last
// shot.
float switch_cooldown(float cooldown) {
    // Written so that a NaN cooldown falls to the floor rather than staying NaN.
    return cooldown > SWITCH_COOLDOWN ? cooldown : SWITCH_COOLDOWN;
}

// An automatic gun fires while the button is held, the others only on the frame of the press. The
// cooldown is tested before the ammo, so the empty click is held back by the cooldown too.
Trigger fire_decision(const Weapon& weapon, bool held, bool pressed, float cooldown, uint32_t ammo) {
    if (weapon.automatic ? !held : !pressed) return Trigger::None;
    if (cooldown > 0.0f) return Trigger::None;
    if (!weapon.infinite_ammo && ammo == 0) return Trigger::Empty;
    return Trigger::Fire;
}

// Normalised after the spread is added, so that distances along the ray are world units. A spread
// of 0 gives the plain forward direction.
Vec3 shot_direction(Vec3 forward, float spread, Vec3 u) {
    return glm::normalize(forward + spread * u);
}

// Solves the ray against an endless upright cylinder in the xz plane; `r2` is the squared radius.
// From 5 units away, aimed at the axis with `r2` 0.25: a = 1, b = -10, c = 24.75, disc = 1, so t =
// (10 - 1) / 2 = 4.5. A cylinder wholly behind the origin gives a negative t, which the caller
// must reject.
std::optional<float> ray_cylinder_t(Vec3 origin, Vec3 dir, Vec3 root, float r2) {
    const float a = dir.x * dir.x + dir.z * dir.z;
    if (a < 0.000001f) return std::nullopt;  // a vertical ray meets no upright cylinder
    const float ox = origin.x - root.x;
    const float oz = origin.z - root.z;
    const float b = 2.0f * (dir.x * ox + dir.z * oz);
    const float c = ox * ox + oz * oz - r2;
    const float disc = b * b - 4.0f * a * c;
    if (disc < 0.0f) return std::nullopt;
    const float root_disc = std::sqrt(disc);
    float t = (-b - root_disc) / (2.0f * a);
    if (t < 0.0f) t = (-b + root_disc) / (2.0f * a);  // the exit, from inside the cylinder
    return t;
}

// Accepts a crossing only in front of the origin, no farther than `max_t`, and between the
// soldier's root and the hit height. `player_shoot` passes the wall distance as `max_t`, so walls
// shield soldiers.
std::optional<CylinderHit> cylinder_hit(Vec3 origin, Vec3 dir, Vec3 root, float max_t) {
    const std::optional<float> crossing = ray_cylinder_t(origin, dir, root, ENEMY_HIT_RADIUS_SQ);
    if (!crossing) return std::nullopt;
    const float t = *crossing;
    // Negated tests so that a NaN (from a broken camera pose) never counts as a hit.
    if (!(t >= 0.0f && t <= max_t)) return std::nullopt;
    const float h = origin.y + dir.y * t - root.y;
    if (!(h >= 0.0f && h <= ENEMY_HIT_HEIGHT)) return std::nullopt;
    return CylinderHit{t, h};
}

// The tracer length cap applies to misses only; a hit ends exactly at its crossing, however far.
Vec3 shot_end(Vec3 origin, Vec3 dir, float wall, std::optional<float> hit_t) {
    if (hit_t) return origin + dir * *hit_t;
    return origin + dir * std::min(wall, TRACER_MAX_LENGTH);
}

std::string hit_text(int32_t damage, Zone zone) {
    return fmt::format("-{} {}", damage, ZONE_NAMES[static_cast<size_t>(zone)]);
}

void weapon_input(engine::Res<engine::Keyboard> keys, engine::ResMut<WeaponState> weapon,
                  engine::Query<engine::Write<engine::Visibility>, engine::With<Viewmodel>>) {
    for (uint64_t gun = 0; gun < WEAPONS.size(); ++gun) {
        // If several gun keys go down in one frame, the earliest in `WEAPONS` wins. Pressing the
        // current gun's key also applies the switch cooldown.
        if (!keys->just_pressed(WEAPONS[gun].key)) continue;
        weapon->current = gun;
        weapon->cooldown = switch_cooldown(weapon->cooldown);
        return;
    }
}

namespace {

const engine::Handle<engine::AudioSource>& gun_sound(const Sfx& sfx, ShotSound sound) {
    switch (sound) {
        case ShotSound::Pistol: return sfx.shot_pistol;
        case ShotSound::Revolver: return sfx.shot_revolver;
        case ShotSound::Rifle: break;
    }
    return sfx.shot_rifle;
}

// `fx_update` halves this intensity each frame, 40000 to 20000 to 10000, until the timer removes
// the light.
void spawn_flash(engine::Commands& commands, Vec3 at) {
    engine::PointLight light;
    light.color = engine::Color::srgb(1.0f, 0.85f, 0.5f, 1.0f);
    light.intensity = 40000.0f;
    light.range = 6.0f;
    light.radius = 0.0f;
    light.shadows_enabled = false;
    light.shadow_depth_bias = 0.08f;
    light.shadow_normal_bias = 0.6f;
    commands.spawn(light, engine::Transform::from_translation(at), Flash{FLASH_LIFE});
}

}  // namespace

void player_shoot(engine::Commands commands, engine::Res<engine::MouseButtons> mouse,
                  engine::Res<engine::Time> time, engine::Res<MapGrid> grid, engine::OptRes<Sfx> sfx,
                  engine::OptRes<FxRes> fx, engine::OptRes<UiFont> font,
                  engine::Query<engine::Read<engine::GlobalTransform>, engine::With<engine::Camera3d>> cameras,
                  engine::ResMut<GameState> state, engine::ResMut<WeaponState> weapon,
                  engine::ResMut<ViewKick> kick,
                  engine::Query<engine::Write<Enemy>, engine::Read<engine::Transform>> enemies,
                  engine::ResMut<engine::Random> random, engine::Res<Player>) {
    if (!sfx || !fx) return;

    const float dt = std::min(time->delta, SHOT_MAX_DT);
    // The timers run before the match-state test below, so cooldown and recoil also settle outside
    // play. The cooldown may fall below 0, which `fire_decision` treats as ready.
    weapon->cooldown -= dt;
    kick->kick = std::max(kick->kick - RECOIL_DECAY * dt, 0.0f);

    if (!(state->started && state->alive && !state->won)) return;

    const uint64_t gun = weapon->current;
    if (gun >= WEAPONS.size()) {
        engine::fatal("player_shoot: gun index %llu is not one of the four guns", (unsigned long long)gun);
    }
    const Weapon& w = WEAPONS[gun];

    const Trigger trigger = fire_decision(w, mouse->pressed(engine::MouseButton::Left),
                                          mouse->just_pressed(engine::MouseButton::Left), weapon->cooldown,
                                          state->ammo);
    if (trigger == Trigger::None) return;
    if (trigger == Trigger::Empty) {
        play_sfx(commands, sfx->empty, EMPTY_VOLUME);
        weapon->cooldown = EMPTY_COOLDOWN;
        return;
    }
    weapon->cooldown = 1.0f / w.rate;
    // `fire_decision` has already ruled out zero ammo for this gun, so the unsigned count cannot
    // wrap.
    if (!w.infinite_ammo) state->ammo -= 1;

    play_sfx(commands, gun_sound(*sfx, w.sound), GUN_VOLUME);
    kick->kick = 1.0f;

    auto first_camera = cameras.begin();
    if (!(first_camera != cameras.end())) engine::fatal("player_shoot: the level has no 3D camera");
    const engine::Mat4& cam = std::get<0>(*first_camera).matrix;
    const Vec3 O(cam[3]);
    const Vec3 X(cam[0]), Y(cam[1]), Z(cam[2]);
    const Vec3 F = glm::normalize(-Z);

    Vec3 u;
    u.x = random->uniform(-1.0f, 1.0f);
    u.y = random->uniform(-1.0f, 1.0f);
    u.z = random->uniform(-1.0f, 1.0f);
    const Vec3 D = shot_direction(F, w.spread, u);
    const float W = wall_distance(*grid, O, D);

    // First pass: the nearest crossing of a living soldier's cylinder; a tie keeps the first.
    std::optional<CylinderHit> best;
    for (auto [enemy, tf] : enemies) {
        if (enemy.dead) continue;
        const std::optional<CylinderHit> hit = cylinder_hit(O, D, tf.translation, W);
        if (hit && (!best || hit->t < best->t)) best = hit;
    }

    // The ray starts at the camera, but the streak and flash start at this offset along the
    // camera's axes. The camera looks along -Z, hence the minus sign before the forward part.
    const Vec3 M = O + MUZZLE_RIGHT * X - MUZZLE_DOWN * Y - MUZZLE_FORWARD * Z;
    const Vec3 end = shot_end(O, D, W, best ? std::optional<float>(best->t) : std::nullopt);
    spawn_tracer(commands, *fx, M, end);

    if (best) {
        // Second pass: the living soldier whose root stands nearest the hit point takes it.
        Enemy* target = nullptr;
        float best_d2 = 0.0f;
        for (auto [enemy, tf] : enemies) {
            if (enemy.dead) continue;
            const Vec3 off = tf.translation - end;
            const float d2 = glm::dot(off, off);
            if (!target || d2 < best_d2) {
                target = &enemy;
                best_d2 = d2;
            }
        }
        ENGINE_ASSERT(target != nullptr, "a hit cylinder belongs to a living soldier");

        const Zone zone = hit_zone(best->h);
        const int32_t dmg = zone_damage(w.damage, zone);
        target->hp -= dmg;
        target->flinch_timer = FLINCH_TIME;
        target->flinch_side = random->chance(0.5f) ? 1.0f : -1.0f;
        state->hit_text = hit_text(dmg, zone);
        state->hit_timer = HIT_TEXT_TIME;
        play_sfx(commands, zone == Zone::Head ? sfx->headshot : sfx->hit, HIT_VOLUMES[static_cast<size_t>(zone)]);

        // Setting `dead` takes the soldier out of both passes of later shots, so each kill counts
        // once.
        if (target->hp <= 0 && !target->dead) {
            target->dead = true;
            target->death_timer = 0.0f;
            target->death_yaw = target->yaw;
            state->killed += 1;
            play_sfx(commands, sfx->enemy_death, DEATH_VOLUME);
            if (state->killed >= state->total_enemies) {
                state->won = true;
                play_sfx(commands, sfx->win, WIN_VOLUME);
                // Without a font the match is still won; only the end screen is left out.
                if (font) spawn_end_overlay(commands, font->font, true);
            }
        }
    }

    spawn_flash(commands, M);
}

}  // namespace game
