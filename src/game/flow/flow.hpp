// The course of a match: the start screen and the click that begins play, the cursor capture,
// the win and loss screens, and the restart with R after either. Main thread only, like every
// system of the game.
#pragma once

#include "engine/app/app.hpp"
#include "engine/core/core.hpp"
#include "engine/render/render.hpp"
#include "engine/ui/ui.hpp"
#include "engine/window/window.hpp"
#include "game/assets.hpp"
#include "game/enemy/enemy.hpp"
#include "game/level/grid.hpp"
#include "game/pickups/pickups.hpp"
#include "game/state.hpp"

namespace game {

// Marks the root of the start screen.
struct StartOverlay {};
// Marks the root of an end screen; several can stand at once (a loss after a forced win).
struct EndOverlay {};

using PrimaryWindowQuery = engine::Query<engine::Write<engine::Window>, engine::With<engine::PrimaryWindow>>;

// Queues the start screen: its root (marked StartOverlay) and its column of five texts.
void spawn_start_overlay(engine::Commands& commands, engine::Handle<engine::Font> font);

// Queues one end screen: the win screen when `won`, else the loss screen. Touches nothing else.
void spawn_end_overlay(engine::Commands& commands, engine::Handle<engine::Font> font, bool won);

// The first left click on the start screen begins play, removes the screen and locks the cursor.
void start_input(engine::Commands commands, engine::Res<engine::MouseButtons> mouse,
                 engine::ResMut<GameState> state,
                 engine::Query<engine::EntityId, engine::With<StartOverlay>> overlay, PrimaryWindowQuery window);

// Outside capture mode: every left click locks and hides the cursor, every right click frees it.
void grab_cursor(PrimaryWindowQuery window, engine::Res<engine::MouseButtons> mouse);

// R after a win or a loss, with the soldier scene loaded: a new match on the same level.
void restart_input(engine::Res<engine::Keyboard> keys, engine::Commands commands, engine::ResMut<GameState> state,
                   engine::ResMut<WeaponState> weapon, engine::ResMut<Player> player,
                   engine::OptRes<SoldierScene> soldier, engine::Res<MapGrid> grid,
                   engine::ResMut<engine::Random> random,
                   engine::Query<engine::EntityId, engine::With<Enemy>> enemies,
                   engine::Query<engine::EntityId, engine::With<Item>> items,
                   engine::Query<engine::EntityId, engine::With<EndOverlay>> end_screens,
                   engine::ResMut<engine::Assets<engine::Mesh>> meshes,
                   engine::ResMut<engine::Assets<engine::StandardMaterial>> materials, PrimaryWindowQuery window);

}  // namespace game
