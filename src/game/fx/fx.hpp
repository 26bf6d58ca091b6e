// Short-lived effects: one-shot sounds, the glowing streak of a shot and the muzzle flash, and
// `fx_update`, which counts their lifetimes down and removes them.
#pragma once

#include "engine/app/app.hpp"
#include "engine/audio/audio.hpp"
#include "engine/render/render.hpp"
#include "engine/transform/transform.hpp"
#include "game/assets.hpp"

namespace game {

inline constexpr float TRACER_LIFE = 0.07f;
inline constexpr float FLASH_LIFE = 0.05f;

struct Tracer {
    float timer = TRACER_LIFE;
};

struct Flash {
    float timer = FLASH_LIFE;
};

// Queues one sound entity that plays `sound` once at max(volume, 0) and then goes away.
void play_sfx(engine::Commands& commands, engine::Handle<engine::AudioSource> sound, float volume);

// Queues one tracer between the two points, or nothing when they are closer than 0.1.
void spawn_tracer(engine::Commands& commands, const FxRes& fx, engine::Vec3 from, engine::Vec3 to);

void fx_update(engine::Commands commands, engine::Res<engine::Time> time,
               engine::Query<engine::EntityId, engine::Write<Tracer>> tracers,
               engine::Query<engine::EntityId, engine::Write<Flash>, engine::Write<engine::PointLight>> flashes);

}  // namespace game
