// The game's asset resources: the soldier scene, the thirteen sounds, the tracer's mesh and
// material, and the UI font. `setup_game`, the second start-up system, requests the data files,
// creates these resources, and spawns the enemies, pickups, gun models, HUD and start screen.
// Every reader takes these resources as optional and says itself what it does without one.
#pragma once

#include "engine/app/app.hpp"
#include "engine/asset/asset.hpp"
#include "engine/audio/audio.hpp"
#include "engine/core/core.hpp"
#include "engine/render/render.hpp"
#include "engine/scene/scene.hpp"
#include "engine/ui/ui.hpp"
#include "game/level/grid.hpp"
#include "game/state.hpp"

namespace game {

// Data files, relative to the data folder.
inline constexpr const char* SOLDIER_PATH = "soldier.glb";
inline constexpr const char* FONT_PATH = "fonts/DejaVuSans.ttf";

struct SoldierScene {
    engine::Handle<engine::Scene> scene;
};

struct Sfx {
    engine::Handle<engine::AudioSource> shot_pistol, shot_rifle, shot_revolver, shot_enemy, hit, headshot, hurt,
        enemy_death, pickup, empty, step, win, lose;
};

// The thirteen sound files in the field order of Sfx.
inline constexpr const char* SFX_PATHS[13] = {
    "audio/shot_pistol.wav", "audio/shot_rifle.wav", "audio/shot_revolver.wav", "audio/shot_enemy.wav",
    "audio/hit.wav",         "audio/headshot.wav",   "audio/hurt.wav",          "audio/enemy_death.wav",
    "audio/pickup.wav",      "audio/empty.wav",      "audio/step.wav",          "audio/win.wav",
    "audio/lose.wav",
};

struct FxRes {
    engine::Handle<engine::Mesh> tracer_mesh;
    engine::Handle<engine::StandardMaterial> tracer_material;
};

struct UiFont {
    engine::Handle<engine::Font> font;
};

// The tracer's material: warm yellow, glowing, unlit.
engine::StandardMaterial tracer_material();

// Start-up, second of the chain after `setup`.
void setup_game(engine::Commands commands, engine::Res<engine::AssetServer> assets,
                engine::ResMut<engine::Assets<engine::Mesh>> meshes,
                engine::ResMut<engine::Assets<engine::StandardMaterial>> materials, engine::Res<MapGrid> grid,
                engine::Res<ShotCfg> cfg, engine::ResMut<GameState> state, engine::ResMut<engine::Random> random,
                engine::Query<engine::EntityId, engine::With<engine::Camera3d>> cameras);

}  // namespace game
