#include "game/fx/fx.hpp"

namespace game {

void play_sfx(engine::Commands&, engine::Handle<engine::AudioSource>, float) {}

void spawn_tracer(engine::Commands&, const FxRes&, engine::Vec3, engine::Vec3) {}

void fx_update(engine::Commands, engine::Res<engine::Time>, engine::Query<engine::EntityId, engine::Write<Tracer>>,
               engine::Query<engine::EntityId, engine::Write<Flash>, engine::Write<engine::PointLight>>) {}

}  // namespace game
