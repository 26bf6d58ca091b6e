// The course of a match: the start screen and the click that begins play, the cursor capture,
// the win and loss screens, and the restart with R after either.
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

struct StartOverlay {};
struct EndOverlay {};

// Queues the start screen: its root (marked StartOverlay) and its column of texts.
void spawn_start_overlay(engine::Commands& commands, engine::Handle<engine::Font> font);

// Queues one end screen: the win screen when `won`, else the loss screen.
void spawn_end_overlay(engine::Commands& commands, engine::Handle<engine::Font> font, bool won);

void start_input(engine::Commands commands, engine::Res<engine::MouseButtons> mouse,
                 engine::ResMut<GameState> state,
                 engine::Query<engine::EntityId, engine::With<StartOverlay>> overlay,
                 engine::Query<engine::Write<engine::Window>, engine::With<engine::PrimaryWindow>> window);

void grab_cursor(engine::Res<engine::MouseButtons> mouse,
                 engine::Query<engine::Write<engine::Window>, engine::With<engine::PrimaryWindow>> window);

void restart_input(engine::Commands commands, engine::Res<engine::Keyboard> keys, engine::ResMut<GameState> state,
                   engine::ResMut<WeaponState> weapon, engine::ResMut<Player> player,
                   engine::OptRes<SoldierScene> soldier, engine::Res<MapGrid> grid,
                   engine::ResMut<engine::Random> random, engine::ResMut<engine::Assets<engine::Mesh>> meshes,
                   engine::ResMut<engine::Assets<engine::StandardMaterial>> materials,
                   engine::Query<engine::EntityId, engine::With<Enemy>> enemies,
                   engine::Query<engine::EntityId, engine::With<Item>> items,
                   engine::Query<engine::EntityId, engine::With<EndOverlay>> end_screens,
                   engine::Query<engine::Write<engine::Window>, engine::With<engine::PrimaryWindow>> window);

}  // namespace game
