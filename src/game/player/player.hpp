// The player's body: mouse look, walking and running with wall and prop collision, the jump,
// and the footsteps. The rules are pure functions over `Player` and the grid; the two systems
// only gather input, call them and write the world.
#pragma once

#include "engine/app/app.hpp"
#include "engine/core/core.hpp"
#include "engine/render/render.hpp"
#include "engine/transform/transform.hpp"
#include "game/assets.hpp"
#include "game/guns/viewmodels.hpp"
#include "game/level/grid.hpp"
#include "game/state.hpp"

namespace game {

inline constexpr float MOUSE_SENSITIVITY = 0.0022f;  // radians per unit of mouse motion
inline constexpr float PITCH_LIMIT = 1.45f;
inline constexpr float WALK_SPEED = 4.5f;
inline constexpr float RUN_SPEED = 8.0f;
inline constexpr float BODY_HALF = 0.3f;  // half-size of the body's square for walls and props
inline constexpr float JUMP_SPEED = 8.0f;
inline constexpr float GRAVITY = 24.0f;
inline constexpr float MAX_MOVE_DT = 0.05f;  // a longer frame moves the body no farther

inline constexpr float STEP_INTERVAL_WALK = 0.42f;
inline constexpr float STEP_INTERVAL_RUN = 0.3f;
inline constexpr float FIRST_STEP_DELAY = 0.12f;
inline constexpr float STEP_VOLUME = 0.25f;

// The movement keys by their held state.
struct MoveKeys {
    bool forward = false;  // W
    bool back = false;     // S
    bool left = false;     // A
    bool right = false;    // D
    bool run = false;      // left Shift

    bool any_direction() const { return forward || back || left || right; }
};

MoveKeys read_move_keys(const engine::Keyboard& keys);

// One frame of input for the body.
struct MoveInput {
    engine::Vec2 mouse{0.0f};  // motion over the frame, +x right, +y down
    MoveKeys keys;
    bool jump = false;  // space pressed this frame
};

// Turns the view: right motion turns right (yaw falls), down motion looks down; pitch is held
// within +-PITCH_LIMIT, yaw is never wrapped.
void look(Player& player, engine::Vec2 mouse);

// The horizontal step over the grid for a frame time already clamped: the keys' direction
// normalised and turned by yaw, the x step then the z step each taken only where the body fits
// (so it slides along walls), then a push out of the first prop cylinder it overlaps. No
// direction held (or opposite keys cancelling) means no step and no push.
engine::Vec2 walk(const MapGrid& grid, engine::Vec2 xz, float yaw, const MoveKeys& keys, float dt);

// Jump from the ground, or fall under gravity while airborne and land at eye height. `dt` is
// already clamped. Standing without a jump leaves height and vertical speed alone.
void jump_and_fall(Player& player, bool jump, float dt);

// Look, walk and jump for one frame of `frame_time` seconds (clamped to MAX_MOVE_DT).
void move_body(Player& player, const MapGrid& grid, const MoveInput& input, float frame_time);

// The camera's rotation for a view: pitch about X first, then yaw about the world Y axis.
engine::Quat view_rotation(float yaw, float pitch);

// The footsteps' own timer, seconds until the next step.
struct StepTimer {
    float left = 0.0f;
};

// Advances the step timer by one frame; true when a step sounds now. `on_ground_in_play` is
// play running with the body on the ground. The frame time is taken as it comes, unclamped.
bool step_due(StepTimer& timer, bool on_ground_in_play, const MoveKeys& keys, float frame_time);

void player_move(engine::Res<engine::Keyboard> keys, engine::Res<engine::MouseMotion> motion,
                 engine::Res<engine::Time> time, engine::Res<MapGrid> grid, engine::Res<GameState> state,
                 engine::ResMut<Player> player,
                 engine::Query<engine::Write<engine::Transform>, engine::With<engine::Camera3d>,
                               engine::Without<Viewmodel>>
                     camera);

void footsteps(engine::Commands commands, engine::Res<engine::Time> time, engine::Res<engine::Keyboard> keys,
               engine::Res<Player> player, engine::Res<GameState> state, engine::OptRes<Sfx> sfx,
               engine::Local<StepTimer> timer);

}  // namespace game
