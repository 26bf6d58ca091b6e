/*
 * Works out each soldier's movement, facing, shots and hits for one time step. enemy_ai builds a
 * single AiFrame and passes it to soldier_turn for one soldier after another; soldier_turn
 * measures the Bearing, asks choose_mode for a mode, runs that mode's function and then turns the
 * body. GameState and the random source are shared by reference, so a hit or a draw by one soldier
 * affects those after it. Sounds, tracers, the loss screen and printed lines collect in
 * frame.effects and are carried out after all the turns. The fields alerted, burst_left and
 * fire_timer outlive the frame and link engaging to searching.
 */
#include "game/enemy/ai.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "game/fx/fx.hpp"
#include "game/player/health.hpp"
#include "game/screens/screens.hpp"

namespace game {

namespace {

constexpr float PI = 3.1415927f;
constexpr float TWO_PI = 2.0f * PI;

// Aimed bursts: 3 to 5 shots, then a pause.
constexpr float ENGAGE_SHOT_GAP = 0.13f;
// Suppressive bursts: 3 or 4 shots.
constexpr float SEARCH_SHOT_GAP = 0.15f;

constexpr float HURT_SHOW_TIME = 0.9f;

// Where the soldier is and where the player is, as seen at the start of its turn.
struct Bearing {
    float x, z;    // soldier
    float dx, dz;  // toward the player
    float d;       // horizontal distance
    float ux, uz;  // unit direction toward the player
};

MoveOutcome step_toward(const AiFrame& frame, Enemy& enemy, engine::Vec3& translation, float tx, float tz,
                        float speed) {
    // move_enemy works on a flat (x, z) pair, so pos.y holds the world z. The height is left alone
    // here; pose_enemies writes it.
    glm::vec2 pos{translation.x, translation.z};
    const MoveOutcome outcome = move_enemy(frame.grid, enemy, pos, tx, tz, speed, frame.dt);
    translation.x = pos.x;
    translation.z = pos.y;
    return outcome;
}

// Counts one shot off the burst and sets the time to the next. A burst begun at 0 draws 2 to
// `most` further shots after this one; true when this shot was the burst's last.
bool advance_burst(Enemy& enemy, engine::Random& random, int64_t most, float gap, float pause_lo, float pause_hi) {
    // Example with most = 4 and a draw of 3: this shot leaves 3, the next two leave 2 and 1, and
    // the fourth takes the branch below, which sets the long pause and returns true.
    if (enemy.burst_left == 0) {
        enemy.burst_left = uint32_t(random.range(2, most));
        enemy.fire_timer = gap;
        return false;
    }
    if (enemy.burst_left == 1) {
        enemy.burst_left = 0;
        enemy.fire_timer = random.uniform(pause_lo, pause_hi);
        return true;
    }
    enemy.burst_left -= 1;
    enemy.fire_timer = gap;
    return false;
}

void shot_effects(AiFrame& frame, float d, engine::Vec3 from, engine::Vec3 to) {
    frame.effects.emplace_back(PlaySound{AiSound::ShotEnemy, shot_volume(d)});
    frame.effects.emplace_back(DrawTracer{from, to});
}

void aimed_shot(AiFrame& frame, Enemy& enemy, const engine::Vec3& translation, const Bearing& b) {
    // The burst advances whether or not the shot hits, and the result is not needed: an aimed
    // burst simply pauses and starts again.
    advance_burst(enemy, frame.random, 4, ENGAGE_SHOT_GAP, 0.8f, 1.7f);
    enemy.shoot_blend = 1.0f;
    const engine::Vec3& p = frame.player;
    // The tracer runs to just below the player's eye on a miss as well, since the hit is drawn
    // only afterwards.
    shot_effects(frame, b.d, translation + engine::Vec3(0.0f, GUN_HEIGHT, 0.0f),
                 engine::Vec3(p.x, p.y - 0.2f, p.z));

    // A second number is drawn for the zone only after a hit, so a miss uses up one draw fewer
    // from the shared source.
    if (!(frame.random.uniform() < hit_chance(b.d))) return;
    const HitZone zone = hit_zone(frame.random.uniform(), enemy.heavy);
    // Changes the match state at once instead of queueing an effect, which is what lets
    // soldier_turn stop the soldiers that come later in the same frame.
    const bool lost = take_hit(frame.state, zone);
    frame.effects.emplace_back(PlaySound{AiSound::Hurt, 0.8f});
    if (lost) {
        frame.effects.emplace_back(PlaySound{AiSound::Lose, 0.9f});
        // ShowLoss is queued only when there is a font; enemy_ai relies on this when it reads the
        // font without testing it.
        if (frame.has_font) frame.effects.emplace_back(ShowLoss{});
    }
}

void engage(AiFrame& frame, Enemy& enemy, engine::Vec3& translation, const Bearing& b) {
    const float dt = frame.dt;
    enemy.target_yaw = heading_along(b.dx, b.dz);
    // Refreshed on each engaged frame, so when sight is lost it holds the spot that search turns
    // to and fires at.
    enemy.last_seen = {frame.player.x, frame.player.z};
    if (!enemy.alerted) {
        // First sight: a moment to react before the first shot, and a fresh burst.
        enemy.alerted = true;
        enemy.reaction_timer = frame.random.uniform(0.25f, 0.55f);
        // Drops what an interrupted burst left over, including one that search was firing.
        // fire_timer is kept, so the first shot waits for whichever of the two timers ends later.
        enemy.burst_left = 0;
    }
    enemy.reaction_timer = std::max(enemy.reaction_timer - dt, 0.0f);
    enemy.strafe_timer -= dt;
    if (enemy.strafe_timer <= 0.0f) {
        // A new time is drawn at each expiry, but the side changes in only about a third of them,
        // so a soldier often keeps its direction for several periods.
        enemy.strafe_timer = frame.random.uniform(0.8f, 2.0f);
        if (frame.random.chance(0.35f)) enemy.strafe_dir = -enemy.strafe_dir;
    }

    const EngageMove move = engage_move(b.d);
    if (move == EngageMove::Approach) {
        step_toward(frame, enemy, translation, frame.player.x, frame.player.z, enemy.speed);
    } else if (move == EngageMove::Strafe) {
        // Sideways, square to the line to the player; faster while flinching from a hit.
        const float side = 3.0f * enemy.strafe_dir;
        // (-uz, ux) is the unit direction turned by a quarter. With the player straight along -z,
        // ux = 0 and uz = -1, so strafe_dir = 1 aims 3 units toward +x and -1 aims 3 units toward
        // -x.
        const float tx = b.x - side * b.uz;
        const float tz = b.z + side * b.ux;
        float speed = 0.6f * enemy.speed;
        if (enemy.flinch_timer > 0.0f) speed *= 1.7f;
        const MoveOutcome outcome = step_toward(frame, enemy, translation, tx, tz, speed);
        // Set again after the step, so that the soldier faces the player whatever heading the step
        // left behind.
        enemy.target_yaw = heading_along(b.dx, b.dz);
        if (outcome == MoveOutcome::Stuck) {
            enemy.strafe_dir = -enemy.strafe_dir;
            // Holds the new side for 0.9 s before the random change above can send the soldier
            // back into the obstacle.
            enemy.strafe_timer = 0.9f;
        }
    }

    // Runs down beyond FIRE_RANGE too, so a soldier that closes in with the timer already spent
    // fires as soon as it is in range.
    enemy.fire_timer -= dt;
    if (ready_to_fire(b.d, enemy.fire_timer, enemy.reaction_timer)) aimed_shot(frame, enemy, translation, b);
}

void search(AiFrame& frame, Enemy& enemy, const engine::Vec3& translation, const Bearing& b) {
    enemy.search_timer -= frame.dt;
    enemy.moving = false;
    // last_seen is an (x, z) pair, so its y is compared with the soldier's z.
    enemy.target_yaw = heading_along(enemy.last_seen.x - b.x, enemy.last_seen.y - b.z);
    enemy.fire_timer -= frame.dt;
    if (enemy.fire_timer > 0.0f) return;

    // The burst's last shot ends the search.
    if (advance_burst(enemy, frame.random, 3, SEARCH_SHOT_GAP, 0.5f, 1.0f)) enemy.search_timer = 0.0f;
    enemy.shoot_blend = 1.0f;
    // Only sound and tracer: there is no hit draw here, so suppressive fire cannot hurt the
    // player.
    shot_effects(frame, b.d, translation + engine::Vec3(0.0f, GUN_HEIGHT, 0.0f),
                 suppressive_aim(enemy.last_seen, frame.random));
}

void chase(AiFrame& frame, Enemy& enemy, engine::Vec3& translation, const Bearing& b) {
    // The stop uses up whole frames: no step and no draw for another stop until the timer has run
    // out.
    if (enemy.pause_timer > 0.0f) {
        enemy.pause_timer -= frame.dt;
        enemy.moving = false;
        return;
    }
    // Now and then a short stop, from the next frame on.
    if (frame.random.uniform() < 0.35f * frame.dt) enemy.pause_timer = frame.random.uniform(0.35f, 0.8f);
    const MoveOutcome outcome =
        step_toward(frame, enemy, translation, frame.player.x, frame.player.z, 0.55f * enemy.speed);
    if (outcome != MoveOutcome::Stuck) {
        enemy.stuck_count = 0;
        return;
    }
    // Blocked: sidestep, and after a long while blocked try the other side.
    enemy.stuck_count += 1;
    // The same quarter turn as in strafing, 4 units out. The sidestep's own outcome is ignored;
    // the next frame heads for the player again.
    const float side = 4.0f * enemy.detour_side;
    step_toward(frame, enemy, translation, b.x - side * b.uz, b.z + side * b.ux, 0.5f * enemy.speed);
    // Counts consecutive blocked frames, not seconds, since one free step resets it. At 60 frames
    // per second the side changes after about 1.5 s.
    if (enemy.stuck_count >= 91) {
        enemy.detour_side = -enemy.detour_side;
        enemy.stuck_count = 0;
    }
}

void patrol(AiFrame& frame, Enemy& enemy, engine::Vec3& translation) {
    if (enemy.patrol.empty()) return;  // every spawned soldier has a point; stand if not
    // The remainder keeps the index inside the list whatever value it started with; after the last
    // point the route begins again at the first.
    const glm::vec2 point = enemy.patrol[enemy.patrol_index % enemy.patrol.size()];
    if (step_toward(frame, enemy, translation, point.x, point.y, 0.45f * enemy.speed) == MoveOutcome::Reached)
        enemy.patrol_index = (enemy.patrol_index + 1) % enemy.patrol.size();
}

}  // namespace

EnemyMode choose_mode(Enemy& enemy, float d, bool in_sight, engine::Random& random) {
    if (d < ENGAGE_RANGE && in_sight) return EnemyMode::Engage;
    // Written as a negated test so that a NaN distance ends in Patrol instead of falling through
    // to the chase.
    if (!(d < CHASE_RANGE)) return EnemyMode::Patrol;
    if (enemy.alerted) {
        // The moment sight is lost.
        enemy.alerted = false;
        enemy.search_timer = random.uniform(0.5f, 1.1f);
    }
    // search_timer is drawn only on losing sight and runs down only in search, so once it is spent
    // the soldier chases until it has seen the player again.
    return d < SEARCH_RANGE && enemy.search_timer > 0.0f ? EnemyMode::Search : EnemyMode::Chase;
}

EngageMove engage_move(float d) {
    if (d > STRAFE_RANGE) return EngageMove::Approach;
    if (d > STAND_RANGE) return EngageMove::Strafe;
    return EngageMove::Stand;
}

bool ready_to_fire(float d, float fire_timer, float reaction_timer) {
    return d < FIRE_RANGE && fire_timer <= 0.0f && reaction_timer <= 0.0f;
}

// Falls from 0.75 at no distance to 0.45 at 5 units, and stays at the floor of 0.15 from 10 units
// on.
float hit_chance(float d) { return std::max(0.75f - 0.06f * d, 0.15f); }

// Full loudness, 0.7, up to 8 units; 0.28 at 20; the floor of 0.105 from 25 on, so distant
// suppressive fire is still heard.
float shot_volume(float d) { return 0.7f * std::clamp(1.4f - 0.05f * d, 0.15f, 1.0f); }

HitZone hit_zone(float v, bool heavy) {
    // The body's share is 0.42 for both kinds, so a heavy's extra head hits come out of the legs:
    // 0.36 of its hits land there against 0.45 for the others.
    const float head = heavy ? 0.22f : 0.13f;
    if (v < head) return ZONE_HEAD;
    if (v < head + 0.42f) return ZONE_BODY;
    return ZONE_LEGS;
}

bool take_hit(GameState& state, const HitZone& zone) {
    state.zone_text = fmt::format("-{} {}", zone.damage, zone.phrase);
    state.zone_timer = HURT_SHOW_TIME;
    state.hurt_flash = HURT_SHOW_TIME;
    return hurt_player(state, zone.damage);
}

// Along -z gives 0 and along +x gives -pi/2, so a positive heading turns toward -x.
float heading_along(float dx, float dz) { return std::atan2(-dx, -dz); }

float turn_toward(float yaw, float target, float max_step) {
    float diff = target - yaw;
    // A NaN or infinite difference keeps the old yaw; an infinite one would never leave the loops
    // below.
    if (!std::isfinite(diff)) return yaw;
    // Only a yaw spun up over very many turns gets here; it keeps the loops below short.
    if (std::fabs(diff) > 1000.0f) diff = std::remainder(diff, TWO_PI);
    while (diff > PI) diff -= TWO_PI;
    while (diff < -PI) diff += TWO_PI;
    // From 3.0 to -3.0 the difference of -6 becomes about 0.28, so the turn goes up through pi and
    // may end at 3.28.
    return yaw + std::clamp(diff, -max_step, max_step);
}

engine::Vec3 suppressive_aim(glm::vec2 last_seen, engine::Random& random) {
    const float a = random.uniform(-0.7f, 0.7f);
    const float b = random.uniform(-0.4f, 0.4f);
    const float c = random.uniform(-0.7f, 0.7f);
    return {last_seen.x + a, 1.2f + b, last_seen.y + c};
}

bool bones_line_due(double elapsed) {
    // Counts half seconds: 3.2 s gives k = 6 and a line, 3.6 s gives 7 and none. The limits come
    // first because converting a double outside the range of uint32_t is undefined.
    const double twice = 2.0 * elapsed;
    uint32_t k = 0;
    if (twice >= double(std::numeric_limits<uint32_t>::max()))
        k = std::numeric_limits<uint32_t>::max();
    else if (twice > 0.0)
        k = uint32_t(twice);
    return k % 6 == 0;
}

std::string waiting_bones_line(float x, float z) {
    // "{:.1f}", not "{:.1}": fmt reads a bare precision as significant digits.
    return fmt::format("ENEMY waiting bones at {:.1f},{:.1f}", x, z);
}

std::optional<EnemyMode> soldier_turn(AiFrame& frame, Enemy& enemy, engine::Vec3& translation) {
    const float dt = frame.dt;
    // Tested before the match state, so a body goes on falling after the match has ended.
    if (enemy.dead) {
        enemy.death_timer += dt;
        return std::nullopt;
    }
    // Checked per soldier: a loss dealt by one stops every soldier after it this frame.
    if (!frame.state.started || !frame.state.alive) {
        enemy.moving = false;
        return std::nullopt;
    }
    enemy.flinch_timer = std::max(enemy.flinch_timer - dt, 0.0f);
    // Fades from 1 to 0 in 0.2 s, longer than the gap between shots, so the firing lean does not
    // drop out within a burst.
    enemy.shoot_blend = std::max(enemy.shoot_blend - 5.0f * dt, 0.0f);

    // Measured once, before any step. A shot later in this turn starts from the moved position but
    // still uses this distance for its chance and loudness.
    Bearing b{};
    b.x = translation.x;
    b.z = translation.z;
    b.dx = frame.player.x - b.x;
    b.dz = frame.player.z - b.z;
    enemy.moving = false;

    if (!enemy.bones && bones_line_due(frame.elapsed))
        frame.effects.emplace_back(PrintLine{waiting_bones_line(translation.x, translation.z)});

    b.d = std::sqrt(b.dx * b.dx + b.dz * b.dz);
    // Avoids dividing by zero when soldier and player share a spot. Closer than 0.1 the direction
    // is shorter than a unit: at 0.05 its length is 0.5.
    const float reach = std::max(b.d, 0.1f);
    b.ux = b.dx / reach;
    b.uz = b.dz / reach;

    // Sight is only worth testing inside the range where it matters.
    const bool in_sight =
        b.d < ENGAGE_RANGE && line_of_sight(frame.grid, {b.x, b.z}, {frame.player.x, frame.player.z});
    const EnemyMode mode = choose_mode(enemy, b.d, in_sight, frame.random);
    switch (mode) {
        case EnemyMode::Engage: engage(frame, enemy, translation, b); break;
        case EnemyMode::Search: search(frame, enemy, translation, b); break;
        case EnemyMode::Chase: chase(frame, enemy, translation, b); break;
        case EnemyMode::Patrol: patrol(frame, enemy, translation); break;
    }

    const float rate = mode == EnemyMode::Engage ? ENGAGE_TURN_RATE : TURN_RATE;
    // Turns after the mode has run, so a target set this frame already counts. At the longest step
    // an engaged soldier turns at most 0.5 rad.
    enemy.yaw = turn_toward(enemy.yaw, enemy.target_yaw, rate * dt);
    if (enemy.moving) enemy.walk_phase += 3.5f * enemy.speed * dt;
    return mode;
}

void enemy_ai(engine::Commands commands, engine::Res<engine::Time> time, engine::Res<MapGrid> grid,
              engine::Res<Player> player, engine::ResMut<GameState> state, engine::ResMut<engine::Random> random,
              engine::OptRes<Sfx> sfx, engine::OptRes<FxRes> fx, engine::OptRes<UiFont> font,
              engine::Query<engine::Write<Enemy>, engine::Write<engine::Transform>> enemies) {
    // Without sounds or tracer assets nothing here runs, not even the fall timers.
    if (!sfx || !fx) return;
    std::vector<AiEffect> effects;
    AiFrame frame{*grid,
                  player->pos,
                  std::max(0.0f, std::min(time->delta, AI_MAX_STEP)),  // a NaN step counts as 0
                  time->elapsed,
                  bool(font),
                  *state,
                  *random,
                  effects};
    // The soldiers draw from one random source in query order, so changing that order changes the
    // outcome of a match.
    for (auto [enemy, transform] : enemies) soldier_turn(frame, enemy, transform.translation);

    for (const AiEffect& effect : effects) {
        if (const auto* play = std::get_if<PlaySound>(&effect)) {
            const auto& sound = play->sound == AiSound::ShotEnemy ? sfx->shot_enemy
                                : play->sound == AiSound::Hurt    ? sfx->hurt
                                                                  : sfx->lose;
            play_sfx(commands, sound, play->volume);
        } else if (const auto* tracer = std::get_if<DrawTracer>(&effect)) {
            spawn_tracer(commands, *fx, tracer->from, tracer->to);
        } else if (std::holds_alternative<ShowLoss>(effect)) {
            spawn_end_overlay(commands, font->font, false);
        } else if (const auto* line = std::get_if<PrintLine>(&effect)) {
            fmt::print("{}\n", line->text);
        }
    }
}

}  // namespace game
