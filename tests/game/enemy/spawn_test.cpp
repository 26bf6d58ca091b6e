#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/engine.hpp"
#include "game/enemy/enemy.hpp"

using namespace engine;

namespace game {
namespace {

constexpr uint64_t SEED = 20240611;
const Handle<Scene> SOLDIER{77};  // never loads: the soldiers must not care

const MapGrid& level() {
    static const MapGrid map = build_map_grid();
    return map;
}

// Only cells 15..17 around the first post are floor: every patrol candidate (3 to 8 units out)
// lands on wall, and the other nine posts stand in solid wall.
MapGrid pocket() {
    static constexpr std::array<FloorRect, 1> POCKET{{{15, 15, 17, 17}}};
    MapGrid map;
    map.cells = build_map_cells(POCKET);
    return map;
}

// Floor everywhere, no props: around the first post every candidate is accepted.
MapGrid open_floor() {
    MapGrid map;
    map.cells.fill(CELL_FLOOR);
    return map;
}

void spawn_system(Commands commands, Res<MapGrid> grid, ResMut<Random> random) {
    spawn_enemies(commands, SOLDIER, *grid, *random);
}

struct Soldier {
    Enemy enemy;
    glm::vec2 centre;  // the root's translation (x, z)
};

// An app that spawns the soldiers once per frame, run for `frames` frames.
std::vector<Soldier> spawn(const MapGrid& grid, int frames = 1) {
    App app;
    headless_plugins(app);
    app.insert_resource(grid);
    app.insert_resource(Random(SEED));
    app.add_systems(Stage::Update, SYSTEM(spawn_system));
    for (int i = 0; i < frames; ++i) app.update();

    World& w = app.world;
    std::vector<Soldier> out;
    for (auto [enemy, root, tf, global, vis, ivis] :
         Query<Read<Enemy>, Read<SceneRoot>, Read<Transform>, Read<GlobalTransform>, Read<Visibility>,
               Read<InheritedVisibility>>(w)) {
        EXPECT_EQ(root.scene, SOLDIER);
        EXPECT_EQ(tf.rotation, quat_identity());
        EXPECT_EQ(tf.scale, Vec3(1.0f));
        EXPECT_EQ(tf.translation.y, 0.0f);
        EXPECT_EQ(global.translation(), tf.translation);
        EXPECT_EQ(vis, Visibility::Inherited);
        EXPECT_TRUE(ivis.visible);
        out.push_back({enemy, glm::vec2(tf.translation.x, tf.translation.z)});
    }
    return out;
}

TEST(EnemySpawn, TenSoldiersOnTheirPostsWithDrawnState) {
    const std::vector<Soldier> soldiers = spawn(level());
    ASSERT_EQ(soldiers.size(), ENEMY_SPAWNS.size());
    for (size_t i = 0; i < soldiers.size(); ++i) {
        SCOPED_TRACE(i);
        const EnemySpawn& post = ENEMY_SPAWNS[i];
        const Enemy& e = soldiers[i].enemy;
        const glm::vec2 centre = soldiers[i].centre;
        EXPECT_EQ(centre, find_free_spot(level(), post.x, post.z));

        EXPECT_EQ(e.heavy, post.heavy);
        EXPECT_EQ(e.hp, post.heavy ? 150 : 100);
        EXPECT_EQ(e.speed, post.heavy ? 1.5f : 1.1f);
        EXPECT_GE(e.fire_timer, 0.8f);
        EXPECT_LT(e.fire_timer, 2.3f);
        EXPECT_GE(e.walk_phase, 0.0f);
        EXPECT_LT(e.walk_phase, 6.0f);
        EXPECT_TRUE(e.detour_side == 1.0f || e.detour_side == -1.0f);

        ASSERT_GE(e.patrol.size(), 1u);
        ASSERT_LE(e.patrol.size(), 3u);
        for (glm::vec2 p : e.patrol) {
            EXPECT_TRUE(box_fits(level(), p.x, p.y, 0.4f)) << p.x << "," << p.y;
            EXPECT_TRUE(clear_of_cylinders(level(), p.x, p.y, 0.4f)) << p.x << "," << p.y;
            // Drawn points lie 3 to 8 units out; the centre appears only as the lone fallback.
            const float d = glm::length(p - centre);
            if (d != 0.0f) {
                EXPECT_GT(d, 2.999f);
                EXPECT_LT(d, 8.001f);
            } else {
                EXPECT_EQ(e.patrol.size(), 1u);
            }
        }
    }
    EXPECT_TRUE(soldiers[4].enemy.heavy);
    EXPECT_EQ(soldiers[4].enemy.hp, 150);
}

TEST(EnemySpawn, EveryOtherFieldStartsAtRest) {
    for (const Soldier& s : spawn(level())) {
        const Enemy& e = s.enemy;
        EXPECT_EQ(e.patrol_index, 0u);
        EXPECT_EQ(e.last_seen, glm::vec2(0.0f));
        EXPECT_FALSE(e.bones.has_value());
        EXPECT_EQ(e.flinch_timer, 0.0f);
        EXPECT_EQ(e.flinch_side, 1.0f);
        EXPECT_EQ(e.shoot_blend, 0.0f);
        EXPECT_EQ(e.death_timer, 0.0f);
        EXPECT_EQ(e.yaw, 0.0f);
        EXPECT_EQ(e.death_yaw, 0.0f);
        EXPECT_EQ(e.base_y, 0.0f);
        EXPECT_EQ(e.stuck_count, 0u);
        EXPECT_EQ(e.reaction_timer, 0.0f);
        EXPECT_EQ(e.burst_left, 0u);
        EXPECT_EQ(e.strafe_dir, 1.0f);
        EXPECT_EQ(e.strafe_timer, 0.0f);
        EXPECT_EQ(e.target_yaw, 0.0f);
        EXPECT_EQ(e.search_timer, 0.0f);
        EXPECT_EQ(e.pause_timer, 0.0f);
        EXPECT_FALSE(e.dead);
        EXPECT_FALSE(e.moving);
        EXPECT_FALSE(e.alerted);
        EXPECT_EQ(e.measure_delay, 0u);
    }
}

TEST(EnemySpawn, NoRoomToPatrolFallsBackToTheCentreAfterAllTries) {
    const MapGrid grid = pocket();
    const std::vector<Soldier> soldiers = spawn(grid);
    ASSERT_EQ(soldiers.size(), 10u);
    for (size_t i = 0; i < soldiers.size(); ++i) {
        SCOPED_TRACE(i);
        const glm::vec2 centre = soldiers[i].centre;
        EXPECT_EQ(centre, glm::vec2(ENEMY_SPAWNS[i].x, ENEMY_SPAWNS[i].z));  // nothing fits: the wish point
        ASSERT_EQ(soldiers[i].enemy.patrol.size(), 1u);
        EXPECT_EQ(soldiers[i].enemy.patrol[0], centre);
    }
    // Three passes of fourteen failed tries, two draws each, come before the first soldier's timers.
    Random replay(SEED);
    for (int i = 0; i < 3 * 14 * 2; ++i) replay.uniform();
    const Enemy& first = soldiers[0].enemy;
    EXPECT_EQ(first.fire_timer, replay.uniform(0.8f, 2.3f));
    EXPECT_EQ(first.walk_phase, replay.uniform(0.0f, 6.0f));
    EXPECT_EQ(first.detour_side, replay.chance(0.5f) ? 1.0f : -1.0f);
}

TEST(EnemySpawn, EachPassStopsAtItsFirstAcceptedTry) {
    const MapGrid grid = open_floor();
    const std::vector<Soldier> soldiers = spawn(grid);
    ASSERT_EQ(soldiers.size(), 10u);
    const Enemy& first = soldiers[0].enemy;
    const glm::vec2 centre = soldiers[0].centre;
    EXPECT_EQ(centre, glm::vec2(16.5f, 16.5f));
    // One try per pass: angle then radius, three times, then the timers.
    Random replay(SEED);
    ASSERT_EQ(first.patrol.size(), 3u);
    for (glm::vec2 p : first.patrol) {
        const float a = replay.uniform(0.0f, 6.2831855f);
        const float r = replay.uniform(3.0f, 8.0f);
        EXPECT_EQ(p, glm::vec2(centre.x + r * std::cos(a), centre.y + r * std::sin(a)));
    }
    EXPECT_EQ(first.fire_timer, replay.uniform(0.8f, 2.3f));
    EXPECT_EQ(first.walk_phase, replay.uniform(0.0f, 6.0f));
    EXPECT_EQ(first.detour_side, replay.chance(0.5f) ? 1.0f : -1.0f);
}

// Patrol points need room for a body of half-size 0.4: on floor cut into one-cell lanes (every
// other column, walls between) only a point within 0.1 of a lane's middle is taken.
TEST(EnemySpawn, PatrolPointsHaveRoomForTheirBody) {
    MapGrid lanes;
    lanes.cells.fill(CELL_WALL);
    for (int z = 3; z < MAP_SIZE - 3; ++z)
        for (int x = 4; x < MAP_SIZE - 3; x += 2) lanes.cells[z * MAP_SIZE + x] = CELL_FLOOR;
    size_t points = 0;
    for (const Soldier& s : spawn(lanes)) {
        for (glm::vec2 p : s.enemy.patrol) {
            if (p == s.centre) continue;  // the fallback when no try fitted
            ++points;
            EXPECT_TRUE(box_fits(lanes, p.x, p.y, 0.4f)) << p.x << ", " << p.y;
        }
    }
    EXPECT_GT(points, 15u);
}

TEST(EnemySpawn, ASecondSpawnKeepsThePostsAndDrawsAnew) {
    const std::vector<Soldier> soldiers = spawn(level(), 2);
    ASSERT_EQ(soldiers.size(), 20u);
    bool any_differs = false;
    for (size_t i = 0; i < 10; ++i) {
        const Enemy& a = soldiers[i].enemy;
        const Enemy& b = soldiers[i + 10].enemy;
        EXPECT_EQ(soldiers[i].centre, soldiers[i + 10].centre) << i;
        EXPECT_NE(a.fire_timer, b.fire_timer) << i;
        EXPECT_NE(a.walk_phase, b.walk_phase) << i;
        any_differs = any_differs || a.patrol != b.patrol || a.detour_side != b.detour_side;
    }
    EXPECT_TRUE(any_differs);
}

// ---------------------------------------------------------------------------------------------

// Floor over x and z in [3, 11), walls all round, and the given props.
MapGrid room(std::vector<Cylinder> cylinders = {}) {
    static constexpr std::array<FloorRect, 1> ROOM{{{3, 3, 10, 10}}};
    MapGrid map;
    map.cells = build_map_cells(ROOM);
    map.cylinders = std::move(cylinders);
    return map;
}

struct MoveCase {
    const char* name;
    std::vector<Cylinder> cylinders;
    glm::vec2 from;
    glm::vec2 target;
    float step;  // speed * dt, with dt 0.5
    MoveOutcome outcome;
    glm::vec2 to;
};

constexpr float OLD_YAW = 9.0f;

void run_move_cases(const std::vector<MoveCase>& cases) {
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.name);
        const MapGrid grid = room(c.cylinders);
        Enemy enemy;
        enemy.target_yaw = OLD_YAW;
        enemy.moving = c.outcome != MoveOutcome::Moved;  // must be overwritten
        glm::vec2 pos = c.from;
        const MoveOutcome got = move_enemy(grid, enemy, pos, c.target.x, c.target.y, c.step * 2.0f, 0.5f);
        EXPECT_EQ(got, c.outcome);
        EXPECT_NEAR(pos.x, c.to.x, 1e-5f);
        EXPECT_NEAR(pos.y, c.to.y, 1e-5f);
        EXPECT_EQ(enemy.moving, c.outcome == MoveOutcome::Moved);
        if (c.outcome == MoveOutcome::Moved) {
            EXPECT_EQ(enemy.target_yaw, std::atan2(pos.x - c.target.x, pos.y - c.target.y));
        } else {
            EXPECT_EQ(enemy.target_yaw, OLD_YAW);
            EXPECT_EQ(pos, c.from);
        }
    }
}

TEST(EnemyMove, ReachesStepsAndSlidesAlongWalls) {
    using enum MoveOutcome;
    run_move_cases({
        {"0.59 away is reached", {}, {5.7f, 6.0f}, {6.29f, 6.0f}, 0.5f, Reached, {5.7f, 6.0f}},
        {"0.6 away takes a full step past the target", {}, {5.7f, 6.0f}, {6.3f, 6.0f}, 1.0f, Moved, {6.7f, 6.0f}},
        {"open diagonal", {}, {6.0f, 6.0f}, {9.0f, 10.0f}, 0.5f, Moved, {6.3f, 6.4f}},
        {"wall ahead in z slides in x", {}, {6.0f, 10.5f}, {9.0f, 14.5f}, 0.5f, Moved, {6.3f, 10.5f}},
        {"wall ahead in x slides in z", {}, {10.5f, 6.0f}, {14.5f, 9.0f}, 0.5f, Moved, {10.5f, 6.3f}},
        {"corner is stuck", {}, {10.5f, 10.5f}, {14.5f, 13.5f}, 0.5f, Stuck, {10.5f, 10.5f}},
    });

    // Exactly 0.6 away (representable only where floats are finer than in the room) still steps.
    const MapGrid grid = open_floor();
    Enemy enemy;
    glm::vec2 pos(1.25f, 1.25f);
    const float tx = 1.25f + 0.6f;
    ASSERT_EQ(tx - pos.x, 0.6f);
    EXPECT_EQ(move_enemy(grid, enemy, pos, tx, 1.25f, 1.0f, 0.5f), MoveOutcome::Moved);
    EXPECT_EQ(pos, glm::vec2(1.75f, 1.25f));
}

// A wall cell only on the diagonal ahead: the full step fails but either slide alone would fit,
// and the slide in x is the one taken.
TEST(EnemyMove, WallOnlyOnTheDiagonalSlidesInXFirst) {
    MapGrid grid = open_floor();
    grid.cells[11 * MAP_SIZE + 11] = CELL_WALL;  // the cell at x 11, z 11
    const struct {
        glm::vec2 from, target, to;
    } cases[] = {
        // Heading up both axes into the corner of the wall cell.
        {{10.6f, 10.6f}, {14.6f, 14.6f}, {10.6f + 0.5f * std::sqrt(0.5f), 10.6f}},
        // Mostly along z: still x first, though it is the shorter part of the step.
        {{10.6f, 10.6f}, {11.6f, 14.6f}, {10.6f + 0.5f / std::sqrt(17.0f), 10.6f}},
    };
    for (const auto& c : cases) {
        Enemy enemy;
        glm::vec2 pos = c.from;
        EXPECT_EQ(move_enemy(grid, enemy, pos, c.target.x, c.target.y, 1.0f, 0.5f), MoveOutcome::Moved);
        EXPECT_NEAR(pos.x, c.to.x, 1e-5f);
        EXPECT_NEAR(pos.y, c.to.y, 1e-5f);
        EXPECT_TRUE(enemy.moving);
    }
}

TEST(EnemyMove, PushOutOfTheFirstPropOnlyWhereTheBodyFits) {
    using enum MoveOutcome;
    const Cylinder a{7.0f, 6.0f, 0.5f};
    const Cylinder b{6.2f, 6.0f, 0.5f};
    run_move_cases({
        // The step ends at (6.5, 6), 0.5 from the prop: pushed back to 0.85 from its centre.
        {"pushed onto the ring", {a}, {6.0f, 6.0f}, {9.0f, 6.0f}, 0.5f, Moved, {6.15f, 6.0f}},
        // Pushed sideways off the line of travel: the heading is taken from where it ends up.
        {"pushed sideways", {{6.5f, 6.3f, 0.5f}}, {6.0f, 6.0f}, {9.0f, 6.0f}, 0.5f, Moved, {6.5f, 5.45f}},
        // Pushing east would put the body into the wall: it stays inside the ring this step.
        {"push into a wall is dropped", {{10.2f, 6.0f, 0.5f}}, {10.5f, 5.5f}, {10.5f, 9.0f}, 0.5f, Moved,
         {10.5f, 6.0f}},
        // Both props overlap the new spot; only the first listed moves it, even into the other.
        {"first of two overlapping props", {a, b}, {6.0f, 6.0f}, {9.0f, 6.0f}, 0.5f, Moved, {6.15f, 6.0f}},
        {"first of two, other order", {b, a}, {6.0f, 6.0f}, {9.0f, 6.0f}, 0.5f, Moved, {7.05f, 6.0f}},
        {"on a prop's very centre", {{6.5f, 6.0f, 0.5f}}, {6.0f, 6.0f}, {9.0f, 6.0f}, 0.5f, Moved, {6.5f, 6.0f}},
    });
}

}  // namespace
}  // namespace game
