// Short-lived effects: one-shot sounds, the glowing streak of a shot and the muzzle flash, and
// `fx_update`, which counts their lifetimes down and removes them. Every sound of the game starts
// through `play_sfx`. The spawning routines only queue commands, so any system may call them;
// `fx_update` is a main-thread system like every other.
#pragma once

#include "engine/app/app.hpp"
#include "engine/audio/audio.hpp"
#include "engine/core/core.hpp"
#include "engine/render/render.hpp"
#include "engine/transform/transform.hpp"
#include "game/assets.hpp"

namespace game {

inline constexpr float TRACER_LIFE = 0.07f;
inline constexpr float FLASH_LIFE = 0.05f;
// Cross-section of a tracer box, in world units.
inline constexpr float TRACER_WIDTH = 0.025f;
// Shorter streaks are not drawn at all.
inline constexpr float TRACER_MIN_LENGTH = 0.1f;
// Effects never count down by more than this per frame, so a long frame cannot skip them.
inline constexpr float FX_MAX_STEP = 0.05f;

struct Tracer {
    float timer = TRACER_LIFE;  // seconds of life left
};

struct Flash {
    float timer = FLASH_LIFE;  // seconds of life left
};

// Queues one sound entity that plays `sound` once at max(volume, 0) and then goes away. The
// entity is queued whether or not the sound's data has loaded (or ever will).
void play_sfx(engine::Commands& commands, engine::Handle<engine::AudioSource> sound, float volume);

// The local transform that stretches the unit tracer cube from `from` to `to`: centred on the
// midpoint, 0.025 across, its local -Z toward `to` and local +Y as near world up as possible.
engine::Transform tracer_transform(engine::Vec3 from, engine::Vec3 to);

// Queues one tracer between the two points, or nothing when they are closer than 0.1 (or a
// coordinate is not finite).
void spawn_tracer(engine::Commands& commands, const FxRes& fx, engine::Vec3 from, engine::Vec3 to);

// Counts tracers and flashes down by min(frame time, 0.05), halves each flash light's intensity
// once per frame, and despawns both once their timer reaches 0. Runs in every game state.
void fx_update(engine::Commands commands, engine::Res<engine::Time> time,
               engine::Query<engine::EntityId, engine::Write<Tracer>> tracers,
               engine::Query<engine::EntityId, engine::Write<Flash>, engine::Write<engine::PointLight>> flashes);

}  // namespace game
