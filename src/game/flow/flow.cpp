#include "game/flow/flow.hpp"

namespace game {

void spawn_start_overlay(engine::Commands&, engine::Handle<engine::Font>) {}

void spawn_end_overlay(engine::Commands&, engine::Handle<engine::Font>, bool) {}

void start_input(engine::Commands, engine::Res<engine::MouseButtons>, engine::ResMut<GameState>,
                 engine::Query<engine::EntityId, engine::With<StartOverlay>>,
                 engine::Query<engine::Write<engine::Window>, engine::With<engine::PrimaryWindow>>) {}

void grab_cursor(engine::Res<engine::MouseButtons>,
                 engine::Query<engine::Write<engine::Window>, engine::With<engine::PrimaryWindow>>) {}

void restart_input(engine::Commands, engine::Res<engine::Keyboard>, engine::ResMut<GameState>,
                   engine::ResMut<WeaponState>, engine::ResMut<Player>, engine::OptRes<SoldierScene>,
                   engine::Res<MapGrid>, engine::ResMut<engine::Random>, engine::ResMut<engine::Assets<engine::Mesh>>,
                   engine::ResMut<engine::Assets<engine::StandardMaterial>>,
                   engine::Query<engine::EntityId, engine::With<Enemy>>,
                   engine::Query<engine::EntityId, engine::With<Item>>,
                   engine::Query<engine::EntityId, engine::With<EndOverlay>>,
                   engine::Query<engine::Write<engine::Window>, engine::With<engine::PrimaryWindow>>) {}

}  // namespace game
