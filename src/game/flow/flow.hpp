// The course of a match: the click on the start screen that begins play, the cursor capture,
// and the restart with R after a win or a loss, which clears the end screens and puts new
// soldiers and pickups on the same level. The screens themselves are queued through
// game/screens, which the rules that end a match use too. Main thread only, like every system
// of the game.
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
#include "game/screens/screens.hpp"
#include "game/state.hpp"

namespace game {

using PrimaryWindowQuery = engine::Query<engine::Write<engine::Window>, engine::With<engine::PrimaryWindow>>;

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
