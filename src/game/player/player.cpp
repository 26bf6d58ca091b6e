/*
 * Turns keyboard and mouse input into the player's movement, the camera's pose and footstep
 * sounds. player_move gathers a MoveInput and passes it to move_body, which looks, walks, then
 * jumps or falls; looking first makes the walk use this frame's yaw. The resulting eye position
 * and angles are then copied to the camera. footsteps is a separate system that reads the same
 * keys and the player's on_ground flag.
 */
#include "game/player/player.hpp"

#include <algorithm>
#include <cmath>

#include "game/fx/fx.hpp"

namespace game {

MoveKeys read_move_keys(const engine::Keyboard& keys) {
    using engine::KeyCode;
    MoveKeys k;
    k.forward = keys.pressed(KeyCode::W);
    k.back = keys.pressed(KeyCode::S);
    k.left = keys.pressed(KeyCode::A);
    k.right = keys.pressed(KeyCode::D);
    k.run = keys.pressed(KeyCode::ShiftLeft);
    return k;
}

void look(Player& player, engine::Vec2 mouse) {
    // Subtracted because a smaller yaw turns the view right: forward is (-sin yaw, -cos yaw) in x
    // and z. Yaw may grow without bound; only pitch is clamped.
    player.yaw -= mouse.x * MOUSE_SENSITIVITY;
    player.pitch = std::clamp(player.pitch - mouse.y * MOUSE_SENSITIVITY, -PITCH_LIMIT, PITCH_LIMIT);
}

engine::Vec2 walk(const MapGrid& grid, engine::Vec2 xz, float yaw, const MoveKeys& keys, float dt) {
    const float f = (keys.forward ? 1.0f : 0.0f) + (keys.back ? -1.0f : 0.0f);
    const float s = (keys.left ? -1.0f : 0.0f) + (keys.right ? 1.0f : 0.0f);
    const float len2 = f * f + s * s;
    // Also covers opposite keys, which cancel to 0, and so protects the division by len. A body at
    // rest returns before the cylinder push-out.
    if (!(len2 > 0.0f)) return xz;

    // Unit length, so a diagonal is no faster than a straight line.
    const float len = std::sqrt(len2);
    const float fn = f / len;
    const float sn = s / len;
    const float speed = keys.run ? RUN_SPEED : WALK_SPEED;
    // At yaw 0 forward is -z and right is +x.
    const float cos_yaw = std::cos(yaw);
    const float sin_yaw = std::sin(yaw);
    // With yaw at a quarter turn (pi / 2) and only forward held, fn = 1 and sn = 0, so the step
    // points along -x.
    const float dx = (sn * cos_yaw - fn * sin_yaw) * speed * dt;
    const float dz = (-sn * sin_yaw - fn * cos_yaw) * speed * dt;

    // One axis at a time: a blocked axis is dropped while the other still moves.
    float x = xz.x;
    float z = xz.y;
    if (box_fits(grid, x + dx, z, BODY_HALF)) x = x + dx;
    // Tests from the x just accepted, not the old one, so the two moves together cannot end in a
    // wall cell at a corner.
    if (box_fits(grid, x, z + dz, BODY_HALF)) z = z + dz;
    // box_fits looks at cells only, so props are resolved afterwards.
    return push_out_of_cylinders(grid, x, z, BODY_HALF);
}

void jump_and_fall(Player& player, bool jump, float dt) {
    if (player.on_ground) {
        if (!jump) return;
        player.vy = JUMP_SPEED;
        player.on_ground = false;
    }
    // A jump falls through to here, so it already rises in the frame of the key press. Velocity is
    // updated before position, and the landing test compares eye height, as pos is the eye.
    player.vy = player.vy - GRAVITY * dt;
    player.pos.y = player.pos.y + player.vy * dt;
    if (player.pos.y <= EYE_HEIGHT) {
        player.pos.y = EYE_HEIGHT;
        player.vy = 0.0f;
        player.on_ground = true;
    }
}

void move_body(Player& player, const MapGrid& grid, const MoveInput& input, float frame_time) {
    look(player, input.mouse);
    // Walls are tested only at the end of a step, so the cap limits how far one slow frame can
    // carry the body. Mouse motion is already a per-frame amount and is not scaled by time.
    const float dt = std::min(frame_time, MAX_MOVE_DT);
    const engine::Vec2 xz = walk(grid, engine::Vec2(player.pos.x, player.pos.z), player.yaw, input.keys, dt);
    player.pos.x = xz.x;
    player.pos.z = xz.y;
    jump_and_fall(player, input.jump, dt);
}

engine::Quat view_rotation(float yaw, float pitch) { return engine::quat_euler_yxz(yaw, pitch, 0.0f); }

bool step_due(StepTimer& timer, bool on_ground_in_play, const MoveKeys& keys, float frame_time) {
    if (!on_ground_in_play) {
        timer.left = 0.0f;  // so the first frame back on the ground steps at once
        return false;
    }
    if (!keys.any_direction()) {
        // Held at this value while no direction key is down, so the first step sounds this long
        // after walking starts.
        timer.left = FIRST_STEP_DELAY;
        return false;
    }
    timer.left -= frame_time;
    if (timer.left > 0.0f) return false;
    // The timer is set afresh rather than added to, so a long frame yields one step, not a burst.
    timer.left = keys.run ? STEP_INTERVAL_RUN : STEP_INTERVAL_WALK;  // any overshoot is dropped
    return true;
}

void player_move(engine::Res<engine::Keyboard> keys, engine::Res<engine::MouseMotion> motion,
                 engine::Res<engine::Time> time, engine::Res<MapGrid> grid, engine::Res<GameState> state,
                 engine::ResMut<Player> player,
                 engine::Query<engine::Write<engine::Transform>, engine::With<engine::Camera3d>,
                               engine::Without<Viewmodel>>
                     camera) {
    if (!(state->started && state->alive)) return;

    MoveInput input;
    input.mouse = motion->delta;
    input.keys = read_move_keys(*keys);
    input.jump = keys->just_pressed(engine::KeyCode::Space);
    move_body(*player, *grid, input, time->delta);

    // The eye camera; none or several is a fault that stops the program.
    auto [tf] = camera.single();
    tf.translation = player->pos;
    tf.rotation = view_rotation(player->yaw, player->pitch);
}

void footsteps(engine::Commands commands, engine::Res<engine::Time> time, engine::Res<engine::Keyboard> keys,
               engine::Res<Player> player, engine::Res<GameState> state, engine::OptRes<Sfx> sfx,
               engine::Local<StepTimer> timer) {
    if (!sfx) return;  // silent, and the timer waits as it is
    const bool on_ground_in_play = state->started && state->alive && player->on_ground;
    // Called outside play too, because step_due is what resets the timer then.
    if (step_due(*timer, on_ground_in_play, read_move_keys(*keys), time->delta))
        play_sfx(commands, sfx->step, STEP_VOLUME);
}

}  // namespace game
