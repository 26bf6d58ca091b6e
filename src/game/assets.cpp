/*
 * Builds the asset handles and materials the game shares, requesting sounds through the asset
 * server and adding the tracer's parts straight to their stores.
 */
#include "game/assets.hpp"

#include <iterator>

namespace game {

engine::StandardMaterial tracer_material() {
    engine::StandardMaterial m;
    m.base_color = engine::Color::srgb(1.0f, 0.9f, 0.45f, 1.0f);
    m.emissive = engine::Vec3(4.0f, 3.2f, 1.0f);  // linear
    m.unlit = true;
    return m;
}

Sfx load_sfx(const engine::AssetServer& assets) {
    Sfx sfx;
    // Must list the fields in the order of SFX_PATHS. The assertion below compares only the
    // counts, so two swapped entries would compile and play the wrong sounds.
    engine::Handle<engine::AudioSource>* fields[] = {
        &sfx.shot_pistol, &sfx.shot_rifle, &sfx.shot_revolver, &sfx.shot_enemy, &sfx.hit,
        &sfx.headshot,    &sfx.hurt,       &sfx.enemy_death,   &sfx.pickup,     &sfx.empty,
        &sfx.step,        &sfx.win,        &sfx.lose};
    static_assert(std::size(fields) == std::size(SFX_PATHS));
    for (size_t i = 0; i < std::size(fields); ++i) *fields[i] = assets.load<engine::AudioSource>(SFX_PATHS[i]);
    return sfx;
}

FxRes make_fx(engine::Assets<engine::Mesh>& meshes, engine::Assets<engine::StandardMaterial>& materials) {
    FxRes fx;
    fx.tracer_mesh = meshes.add(engine::make_box(engine::Vec3(0.5f)));
    fx.tracer_material = materials.add(tracer_material());
    return fx;
}

}  // namespace game
