#include "game/flow/flow.hpp"

namespace game {

namespace {

void lock_cursor(PrimaryWindowQuery& window) {
    if (auto w = window.get_single()) {
        auto& [win] = *w;
        win.cursor.grab = engine::CursorGrab::Locked;
        win.cursor.visible = false;
    }
}

template <class Q>
void despawn_all(engine::Commands& commands, const Q& query) {
    for (auto [e] : query) commands.entity(e).despawn_recursive();
}

}  // namespace

void start_input(engine::Commands commands, engine::Res<engine::MouseButtons> mouse,
                 engine::ResMut<GameState> state,
                 engine::Query<engine::EntityId, engine::With<StartOverlay>> overlay, PrimaryWindowQuery window) {
    if (state->started) return;
    if (!mouse->just_pressed(engine::MouseButton::Left)) return;
    state->started = true;
    despawn_all(commands, overlay);
    lock_cursor(window);
}

void grab_cursor(PrimaryWindowQuery window, engine::Res<engine::MouseButtons> mouse) {
    const bool left = mouse->just_pressed(engine::MouseButton::Left);
    const bool right = mouse->just_pressed(engine::MouseButton::Right);
    if (!left && !right) return;
    // Headless apps have no window; a second primary window would be the engine's fault, and
    // neither is worth more than leaving the cursor as it is.
    auto w = window.get_single();
    if (!w) return;
    auto& [win] = *w;
    if (left) {
        win.cursor.grab = engine::CursorGrab::Locked;
        win.cursor.visible = false;
    }
    if (right) {  // a right click in the same frame wins
        win.cursor.grab = engine::CursorGrab::None;
        win.cursor.visible = true;
    }
}

void restart_input(engine::Res<engine::Keyboard> keys, engine::Commands commands, engine::ResMut<GameState> state,
                   engine::ResMut<WeaponState> weapon, engine::ResMut<Player> player,
                   engine::OptRes<SoldierScene> soldier, engine::Res<MapGrid> grid,
                   engine::ResMut<engine::Random> random,
                   engine::Query<engine::EntityId, engine::With<Enemy>> enemies,
                   engine::Query<engine::EntityId, engine::With<Item>> items,
                   engine::Query<engine::EntityId, engine::With<EndOverlay>> end_screens,
                   engine::ResMut<engine::Assets<engine::Mesh>> meshes,
                   engine::ResMut<engine::Assets<engine::StandardMaterial>> materials, PrimaryWindowQuery window) {
    if (state->alive && !state->won) return;  // start screen or play
    if (!keys->just_pressed(engine::KeyCode::R)) return;
    if (!soldier) return;

    // The old soldiers and pickups go when the frame's commands are applied, before the new ones
    // are spawned below.
    despawn_all(commands, enemies);
    despawn_all(commands, items);
    despawn_all(commands, end_screens);

    *state = GameState{};
    state->started = true;  // the start screen is not shown again
    spawn_enemies(commands, soldier->scene, *grid, *random);
    state->total_enemies = ENEMY_COUNT;
    spawn_items(commands, *meshes, *materials, *grid);
    *weapon = WeaponState{};  // the pistol, whatever gun the run started with
    *player = Player{};
    lock_cursor(window);
}

}  // namespace game
