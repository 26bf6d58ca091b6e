#include "game/fx/fx.hpp"

#include <algorithm>
#include <cmath>

namespace game {

namespace {

// Once, then the entity goes; never spatial, so it sounds the same wherever the player stands.
engine::PlaybackSettings one_shot_settings(float volume) {
    engine::PlaybackSettings s;
    s.mode = engine::PlaybackMode::Despawn;
    s.volume = volume > 0.0f ? volume : 0.0f;  // also catches NaN
    s.speed = 1.0f;
    s.paused = false;
    s.spatial = false;
    return s;
}

}  // namespace

void play_sfx(engine::Commands& commands, engine::Handle<engine::AudioSource> sound, float volume) {
    commands.spawn(engine::AudioPlayer{sound}, one_shot_settings(volume));
}

engine::Transform tracer_transform(engine::Vec3 from, engine::Vec3 to) {
    const float length = glm::length(to - from);
    return engine::Transform::from_translation((from + to) * 0.5f)
        .looking_at(to, engine::Vec3(0.0f, 1.0f, 0.0f))
        .with_scale(engine::Vec3(TRACER_WIDTH, TRACER_WIDTH, length));
}

void spawn_tracer(engine::Commands& commands, const FxRes& fx, engine::Vec3 from, engine::Vec3 to) {
    const float length = glm::length(to - from);
    // A non-finite length would put a box of NaNs into the scene; treat it like a too-short one.
    if (!std::isfinite(length) || length < TRACER_MIN_LENGTH) return;
    commands.spawn(engine::Mesh3d{fx.tracer_mesh}, engine::MeshMaterial3d{fx.tracer_material},
                   tracer_transform(from, to), Tracer{});
}

void fx_update(engine::Commands commands, engine::Res<engine::Time> time,
               engine::Query<engine::EntityId, engine::Write<Tracer>> tracers,
               engine::Query<engine::EntityId, engine::Write<Flash>, engine::Write<engine::PointLight>> flashes) {
    const float dt = std::min(time->delta, FX_MAX_STEP);
    for (auto [e, tracer] : tracers) {
        tracer.timer -= dt;
        if (tracer.timer <= 0.0f) commands.entity(e).despawn();
    }
    // Halved per frame, not per second: the flash fades in the same number of frames at any rate.
    for (auto [e, flash, light] : flashes) {
        flash.timer -= dt;
        light.intensity *= 0.5f;
        if (flash.timer <= 0.0f) commands.entity(e).despawn();
    }
}

}  // namespace game
