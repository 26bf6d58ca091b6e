// The game's asset resources: the soldier scene, the thirteen sounds, the tracer's mesh and
// material, and the UI font; the data files they come from and the routines that request or
// make them. `setup_game` (game/setup) inserts them at start-up. Every reader takes these
// resources as optional and says itself what it does without one. Main thread.
#pragma once

#include "engine/app/app.hpp"
#include "engine/asset/asset.hpp"
#include "engine/audio/audio.hpp"
#include "engine/core/core.hpp"
#include "engine/render/render.hpp"
#include "engine/scene/scene.hpp"
#include "engine/ui/ui.hpp"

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

// Requests the thirteen sound files, in the field order of Sfx.
Sfx load_sfx(const engine::AssetServer& assets);

// The tracer's unit cube and glowing material, added to the stores; every tracer shares them.
FxRes make_fx(engine::Assets<engine::Mesh>& meshes, engine::Assets<engine::StandardMaterial>& materials);

}  // namespace game
