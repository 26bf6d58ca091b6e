#include <cmath>

#include "game/enemy/enemy.hpp"

namespace game {
namespace {

constexpr float TWO_PI = 6.2831855f;
constexpr float PATROL_HALF = 0.4f;  // body size a patrol point must have room for
constexpr float PATROL_R_MIN = 3.0f;
constexpr float PATROL_R_MAX = 8.0f;
constexpr int PATROL_PASSES = 3;
constexpr int PATROL_TRIES = 14;
constexpr float STEP_HALF = 0.35f;  // body size while walking
constexpr float REACH = 0.6f;       // closer than this counts as arrived

// Up to one point per pass, each 3 to 8 units from the centre where a soldier can stand clear
// of walls and props; the centre alone when no pass finds one.
std::vector<glm::vec2> pick_patrol(const MapGrid& grid, glm::vec2 centre, engine::Random& random) {
    std::vector<glm::vec2> points;
    for (int pass = 0; pass < PATROL_PASSES; ++pass) {
        for (int attempt = 0; attempt < PATROL_TRIES; ++attempt) {
            const float a = random.uniform(0.0f, TWO_PI);
            const float r = random.uniform(PATROL_R_MIN, PATROL_R_MAX);
            const float x = centre.x + r * std::cos(a);
            const float z = centre.y + r * std::sin(a);
            if (box_fits(grid, x, z, PATROL_HALF) && clear_of_cylinders(grid, x, z, PATROL_HALF)) {
                points.push_back({x, z});
                break;
            }
        }
    }
    if (points.empty()) points.push_back(centre);
    return points;
}

}  // namespace

void spawn_enemies(engine::Commands& commands, engine::Handle<engine::Scene> scene, const MapGrid& grid,
                   engine::Random& random) {
    for (const EnemySpawn& post : ENEMY_SPAWNS) {
        const glm::vec2 centre = find_free_spot(grid, post.x, post.z);

        Enemy enemy;
        enemy.patrol = pick_patrol(grid, centre, random);
        enemy.heavy = post.heavy;
        enemy.hp = post.heavy ? 150 : 100;
        enemy.speed = post.heavy ? 1.5f : 1.1f;
        // The draws stay in this order so a seed replays the same soldiers.
        enemy.fire_timer = random.uniform(0.8f, 2.3f);
        enemy.walk_phase = random.uniform(0.0f, 6.0f);
        enemy.detour_side = random.chance(0.5f) ? 1.0f : -1.0f;

        const engine::Transform local = engine::Transform::from_xyz(centre.x, 0.0f, centre.y);
        commands.spawn(engine::SceneRoot{scene}, local, engine::GlobalTransform{local.matrix()},
                       engine::Visibility::Inherited, engine::InheritedVisibility{}, std::move(enemy));
    }
}

MoveOutcome move_enemy(const MapGrid& grid, Enemy& enemy, glm::vec2& pos, float tx, float tz, float speed,
                       float dt) {
    const float x = pos.x;
    const float z = pos.y;
    const float dx = tx - x;
    const float dz = tz - z;
    const float dist = std::sqrt(dx * dx + dz * dz);
    if (dist < REACH) {
        enemy.moving = false;
        return MoveOutcome::Reached;
    }

    // A full step even when it carries past the target; arrival is judged on the next call.
    const float nx = x + dx / dist * speed * dt;
    const float nz = z + dz / dist * speed * dt;
    glm::vec2 next;
    if (box_fits(grid, nx, nz, STEP_HALF)) {
        next = {nx, nz};
    } else if (box_fits(grid, nx, z, STEP_HALF)) {
        next = {nx, z};  // slide along a wall running in x
    } else if (box_fits(grid, x, nz, STEP_HALF)) {
        next = {x, nz};  // slide along a wall running in z
    } else {
        enemy.moving = false;
        return MoveOutcome::Stuck;
    }

    pos = push_out_of_cylinders(grid, next.x, next.y, STEP_HALF);
    enemy.moving = true;
    enemy.target_yaw = std::atan2(pos.x - tx, pos.y - tz);
    return MoveOutcome::Moved;
}

}  // namespace game
