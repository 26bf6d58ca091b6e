// enemy_ai walking soldiers with the real step routine: over small grids built to make a step
// slide or stick, over the open field and over the level itself, and what a shot leaves in the
// world once the frame is over.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <vector>

#include "engine/engine.hpp"
#include "game/enemy/ai.hpp"
#include "game/fx/fx.hpp"
#include "tests/support/game_app.hpp"

namespace game {
namespace {

using engine::Handle;
using engine::Vec3;

constexpr float DT = 0.05f;  // the longest step a soldier takes, so paths are short
constexpr float HALF_PI = 1.5707964f;

// Sound, tracer and font handles that are valid but never load: the entities that carry them
// stay in the world, so a test can look at them after the frame.
Sfx test_sounds() {
    Sfx s;
    s.shot_enemy = Handle<engine::AudioSource>{901};
    s.hurt = Handle<engine::AudioSource>{902};
    s.lose = Handle<engine::AudioSource>{903};
    return s;
}
const FxRes TEST_FX{Handle<engine::Mesh>{911}, Handle<engine::StandardMaterial>{912}};

// Every cell floor, no props.
MapGrid open_field() { return MapGrid{}; }

// Floor only where the rectangles say, no props.
template <size_t N>
MapGrid rooms(const std::array<FloorRect, N>& rects) {
    MapGrid map;
    map.cells = build_map_cells(rects);
    return map;
}

// Nothing but wall: a soldier placed here can take no step at all.
MapGrid solid() {
    MapGrid map;
    map.cells.fill(CELL_WALL);
    return map;
}

// A headless app with only enemy_ai and what it reads, play running, frames of DT.
struct AiWorld {
    engine::App app;

    explicit AiWorld(MapGrid grid, uint64_t seed = 2024, float dt = DT) {
        engine::headless_plugins(app);
        app.world.resource<engine::Random>().seed(seed);
        app.insert_resource(std::move(grid));
        app.insert_resource(Player{});
        GameState state;
        state.started = true;
        app.insert_resource(state);
        app.insert_resource(test_sounds());
        app.insert_resource(TEST_FX);
        app.insert_resource(UiFont{Handle<engine::Font>{921}});
        app.add_systems(engine::Stage::Update, SYSTEM(enemy_ai));
        app.world.resource<engine::TimeSource>().manual_delta = dt;
        app.update();  // the first frame has no time step; nobody is there yet
    }
    engine::Entity spawn(Enemy e, float x, float z) {
        engine::Entity id = app.world.spawn();
        app.world.insert(id, std::move(e));
        app.world.insert(id, engine::Transform::from_xyz(x, 0.0f, z));
        return id;
    }
    Enemy& enemy(engine::Entity id) { return *app.world.get<Enemy>(id); }
    Vec3& pos(engine::Entity id) { return app.world.get<engine::Transform>(id)->translation; }
    Vec3& player() { return app.world.resource<Player>().pos; }
    GameState& state() { return app.world.resource<GameState>(); }
    void put_player(float x, float z) { player() = {x, 1.7f, z}; }
};

// A soldier whose skeleton has been found (so it prints nothing), holding its fire.
Enemy quiet_soldier() {
    Enemy e;
    e.bones.emplace();
    e.fire_timer = 1000.0f;
    return e;
}

// One frame of one soldier, as seen from outside.
struct Frame {
    Vec3 before, after;
    Enemy was, now;
};
Frame run_frame(AiWorld& w, engine::Entity id) {
    Frame f{w.pos(id), {}, w.enemy(id), {}};
    w.app.update();
    f.after = w.pos(id);
    f.now = w.enemy(id);
    return f;
}

// Whatever the mode, a frame ends with the body turned toward the target heading at the mode's
// rate and the walk cycle advanced only while the soldier walked.
void expect_turn_and_walk(const Frame& f, float rate) {
    EXPECT_FLOAT_EQ(f.now.yaw, turn_toward(f.was.yaw, f.now.target_yaw, rate * DT));
    const float phase = f.now.moving ? f.was.walk_phase + 3.5f * f.was.speed * DT : f.was.walk_phase;
    EXPECT_FLOAT_EQ(f.now.walk_phase, phase);
}

float horizontal(Vec3 a, Vec3 b) { return std::hypot(a.x - b.x, a.z - b.z); }

// ---------------------------------------------------------------------------------------------
// Engaging.

TEST(EnemyAiMove, EngagedStepByDistance) {
    // The player stands on +x of the soldier, so the sideways step runs along z.
    const struct {
        float d;
        float flinch;
        float dx, dz;  // the step, per unit of strafe_dir for dz
    } cases[] = {
        {12.0f, 0.0f, 1.1f * DT, 0.0f},               // approaches at full speed
        {10.01f, 0.0f, 1.1f * DT, 0.0f},              //
        {10.0f, 0.0f, 0.0f, 0.6f * 1.1f * DT},        // strafes at 0.6 of it
        {3.01f, 0.0f, 0.0f, 0.6f * 1.1f * DT},        //
        {6.0f, 0.5f, 0.0f, 1.7f * 0.6f * 1.1f * DT},  // faster while flinching
        {6.0f, 0.04f, 0.0f, 0.6f * 1.1f * DT},        // the flinch runs out this frame
        {3.0f, 0.0f, 0.0f, 0.0f},                     // stands
        {1.0f, 0.0f, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.d);
        AiWorld w(open_field());
        w.put_player(50.5f, 50.5f);
        Enemy e = quiet_soldier();
        e.flinch_timer = c.flinch;
        e.yaw = 1.0f;
        e.walk_phase = 2.0f;
        const engine::Entity id = w.spawn(e, 50.5f - c.d, 50.5f);
        const Frame f = run_frame(w, id);
        ASSERT_TRUE(f.now.alerted);

        const float side = f.now.strafe_dir;  // after this frame's redraw, as the step used it
        EXPECT_NEAR(f.after.x - f.before.x, c.dx, 1e-5f);
        EXPECT_NEAR(f.after.z - f.before.z, side * c.dz, 1e-5f);
        EXPECT_EQ(f.now.moving, c.dx != 0.0f || c.dz != 0.0f);
        // Facing the player whether approaching (the step's own heading), strafing or standing.
        EXPECT_NEAR(f.now.target_yaw, -HALF_PI, 1e-3f);
        expect_turn_and_walk(f, ENGAGE_TURN_RATE);
    }
}

TEST(EnemyAiMove, ApproachesThenStrafesAndKeepsFacingThePlayer) {
    AiWorld w(open_field());
    w.put_player(50.5f, 50.5f);
    const engine::Entity id = w.spawn(quiet_soldier(), 35.5f, 50.5f);
    int approached = 0, strafed = 0;
    for (int i = 0; i < 400; ++i) {
        const float d = horizontal(w.pos(id), w.player());
        const Frame f = run_frame(w, id);
        ASSERT_TRUE(f.now.alerted);
        const Vec3 step = f.after - f.before;
        const Vec3 to_player = w.player() - f.before;
        const float along = (step.x * to_player.x + step.z * to_player.z) / d;
        if (d > 10.0f) {
            ++approached;
            EXPECT_NEAR(along, 1.1f * DT, 1e-5f) << i;
        } else {
            ++strafed;
            EXPECT_NEAR(along, 0.0f, 1e-5f) << i;  // square to the player
            EXPECT_NEAR(glm::length(step), 0.6f * 1.1f * DT, 1e-5f) << i;
            EXPECT_NEAR(f.now.target_yaw, heading_along(to_player.x, to_player.z), 1e-6f) << i;
        }
        EXPECT_TRUE(f.now.moving);
        expect_turn_and_walk(f, ENGAGE_TURN_RATE);
    }
    EXPECT_GT(approached, 90);  // 5 units at 1.1 per second, then short returns
    EXPECT_GT(strafed, 100);
    // Sideways steps only ever widen the gap, and then it approaches again: it hovers at 10,
    // circling the player and turned toward him.
    EXPECT_NEAR(horizontal(w.pos(id), w.player()), 10.0f, 0.1f);
    const Enemy& e = w.enemy(id);
    EXPECT_NEAR(std::remainder(e.yaw - heading_along(w.player().x - w.pos(id).x, w.player().z - w.pos(id).z),
                               6.2831855f),
                0.0f, 0.05f);
}

// The soldier stands with its back in a corner: wall on -x (column 9) and on +z (the single
// cell (10, 21)), while the cells from x = 11 on at z = 21 are open, so the player, up and to
// the right, stays in sight. With strafe_dir +1 the sideways step runs into both walls.
TEST(EnemyAiMove, StrafeBlockedBothWaysTurnsBackAndHoldsThatSideForNineTenths) {
    constexpr std::array<FloorRect, 2> CORNER{{{10, 10, 20, 20}, {11, 21, 20, 30}}};
    AiWorld w(rooms(CORNER));
    Enemy e = quiet_soldier();
    e.alerted = true;
    e.strafe_dir = 1.0f;  // sideways step (-0.31, 0.95) times 0.033
    e.strafe_timer = 5.0f;
    const float x = 10.355f, z = 20.64f;
    w.put_player(x + 6.0f * 0.95f, z + 6.0f * 0.31f);
    ASSERT_TRUE(line_of_sight(w.app.world.resource<MapGrid>(), {x, z}, {w.player().x, w.player().z}));
    const engine::Entity id = w.spawn(e, x, z);

    Frame f = run_frame(w, id);
    EXPECT_EQ(f.after, f.before);
    EXPECT_FALSE(f.now.moving);
    EXPECT_EQ(f.now.strafe_dir, -1.0f);
    EXPECT_EQ(f.now.strafe_timer, 0.9f);
    EXPECT_EQ(f.now.walk_phase, f.was.walk_phase);
    EXPECT_NEAR(f.now.target_yaw, heading_along(w.player().x - x, w.player().z - z), 1e-6f);

    // The other way is open; the side holds until the 0.9 s have run, then it is drawn again.
    int frames = 0;
    for (;;) {
        f = run_frame(w, id);
        ++frames;
        ASSERT_TRUE(f.now.moving) << frames;
        if (f.now.strafe_timer > f.was.strafe_timer) break;  // drawn anew
        ASSERT_EQ(f.now.strafe_dir, -1.0f);
        ASSERT_NEAR(f.now.strafe_timer, 0.9f - float(frames) * DT, 1e-5f);
        ASSERT_LT(frames, 30);
    }
    EXPECT_NEAR(float(frames) * DT, 0.9f, DT + 1e-4f);
    EXPECT_GE(f.now.strafe_timer, 0.8f);
    EXPECT_LT(f.now.strafe_timer, 2.0f);
}

// ---------------------------------------------------------------------------------------------
// Chasing.

// Backed into the same corner (wall on -x and +z), with the player out of sight beyond it on
// (-x, +z): the chase step is stuck, so in the same frame the soldier sidesteps square to the
// player, 4 units to its detour side, at half speed, sliding along whichever wall allows.
TEST(EnemyAiMove, BlockedChaseSidestepsToItsDetourSide) {
    constexpr std::array<FloorRect, 1> ROOM{{{10, 10, 20, 20}}};
    const float x = 10.36f, z = 20.64f;
    const float slide = 0.5f * 1.1f * DT * 0.70710677f;
    const struct {
        float side;
        float dx, dz;
    } cases[] = {{1.0f, 0.0f, -slide}, {-1.0f, slide, 0.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.side);
        AiWorld w(rooms(ROOM));
        w.put_player(x - 20.0f, z + 20.0f);
        Enemy e = quiet_soldier();
        e.detour_side = c.side;
        e.stuck_count = 5;
        const engine::Entity id = w.spawn(e, x, z);
        const Frame f = run_frame(w, id);
        EXPECT_EQ(f.now.stuck_count, 6u);
        EXPECT_EQ(f.now.detour_side, c.side);
        EXPECT_NEAR(f.after.x - x, c.dx, 1e-5f);
        EXPECT_NEAR(f.after.z - z, c.dz, 1e-5f);
        EXPECT_TRUE(f.now.moving);
        // The heading is the sidestep's: toward the detour target.
        const float tx = x - 4.0f * c.side * 0.70710677f, tz = z - 4.0f * c.side * 0.70710677f;
        EXPECT_NEAR(f.now.target_yaw, std::atan2(f.after.x - tx, f.after.z - tz), 1e-5f);
        expect_turn_and_walk(f, TURN_RATE);
    }
}

// Wedged in solid wall, every step is stuck. The count grows once per step taken (pauses take
// none), and on the 91st the detour changes side and the count starts over.
TEST(EnemyAiMove, DetourSideFlipsAfterNinetyOneBlockedSteps) {
    AiWorld w(solid());
    w.put_player(60.5f, 50.5f);
    const engine::Entity id = w.spawn(quiet_soldier(), 20.5f, 50.5f);
    uint32_t count = 0;
    float side = w.enemy(id).detour_side;
    int flips = 0, pauses = 0;
    for (int i = 0; i < 1000; ++i) {
        const Frame f = run_frame(w, id);
        ASSERT_EQ(f.after, f.before);
        ASSERT_FALSE(f.now.moving);
        if (f.was.pause_timer > 0.0f) {
            ++pauses;
            ASSERT_FLOAT_EQ(f.now.pause_timer, f.was.pause_timer - DT) << i;
        } else if (++count == 91) {
            count = 0;
            side = -side;
            ++flips;
        }
        ASSERT_EQ(f.now.stuck_count, count) << i;
        ASSERT_EQ(f.now.detour_side, side) << i;
    }
    EXPECT_GE(flips, 5);
    EXPECT_GT(pauses, 0);  // the count stood still through them
}

TEST(EnemyAiMove, AStepThatGetsThroughClearsTheBlockedCount) {
    AiWorld w(open_field());
    w.put_player(60.5f, 50.5f);
    Enemy e = quiet_soldier();
    e.stuck_count = 90;
    const engine::Entity id = w.spawn(e, 20.5f, 50.5f);
    const Frame f = run_frame(w, id);
    EXPECT_EQ(f.now.stuck_count, 0u);
    EXPECT_EQ(f.now.detour_side, f.was.detour_side);
}

// Chasing over the open field with the player kept 40 ahead: the soldier walks at 0.55 of its
// speed, and now and then (0.35 per second of walking) stops for 0.35 to 0.8 s, from the frame
// after the one that drew the stop.
TEST(EnemyAiMove, ChaseWalksSlowerWithRandomPauses) {
    AiWorld w(open_field(), 77);
    const engine::Entity id = w.spawn(quiet_soldier(), 20.5f, 50.5f);
    int steps = 0, paused = 0, stops = 0;
    float longest = 0.0f, shortest = 1.0f;
    for (int i = 0; i < 20000; ++i) {
        w.pos(id) = {20.5f, 0.0f, 50.5f};
        w.put_player(60.5f, 50.5f);
        const Frame f = run_frame(w, id);
        ASSERT_EQ(f.now.stuck_count, 0u);
        if (f.was.pause_timer > 0.0f) {
            ++paused;
            ASSERT_EQ(f.after, f.before) << i;
            ASSERT_FALSE(f.now.moving);
            ASSERT_FLOAT_EQ(f.now.pause_timer, f.was.pause_timer - DT);
            ASSERT_EQ(f.now.walk_phase, f.was.walk_phase);
            continue;
        }
        ++steps;
        ASSERT_NEAR(f.after.x - f.before.x, 0.55f * 1.1f * DT, 1e-5f) << i;  // steps even when a stop is drawn
        ASSERT_EQ(f.after.z, f.before.z);
        ASSERT_TRUE(f.now.moving);
        if (f.now.pause_timer > 0.0f) {
            ++stops;
            ASSERT_GE(f.now.pause_timer, 0.35f);
            ASSERT_LT(f.now.pause_timer, 0.8f);
            longest = std::max(longest, f.now.pause_timer);
            shortest = std::min(shortest, f.now.pause_timer);
        }
        expect_turn_and_walk(f, TURN_RATE);
    }
    EXPECT_NEAR(double(stops) / steps, 0.35 * DT, 0.35 * DT * 0.2);
    // A stop of p seconds stands for ceil(p / DT) frames.
    EXPECT_NEAR(double(paused) / stops, 0.575 / DT + 0.5, 1.5);
    EXPECT_LT(shortest, 0.4f);
    EXPECT_GT(longest, 0.75f);
}

// ---------------------------------------------------------------------------------------------
// Patrolling.

TEST(EnemyAiMove, PatrolWalksItsPointsInTurnAndWraps) {
    AiWorld w(open_field());
    w.put_player(95.5f, 95.5f);  // far beyond 80
    Enemy e = quiet_soldier();
    e.patrol = {{10.5f, 10.5f}, {14.5f, 10.5f}, {14.5f, 13.5f}};
    const engine::Entity id = w.spawn(e, 10.5f, 10.5f);
    std::vector<uint64_t> visits{0};
    int walked = 0;
    for (int i = 0; i < 1200 && visits.size() < 6; ++i) {
        const Frame f = run_frame(w, id);
        const glm::vec2 goal = f.was.patrol[f.was.patrol_index];
        const float left = std::hypot(goal.x - f.before.x, goal.y - f.before.z);
        if (left < 0.6f) {
            // Arrived: no step this frame, and on to the next point.
            EXPECT_EQ(f.after, f.before) << i;
            EXPECT_FALSE(f.now.moving);
            EXPECT_EQ(f.now.patrol_index, (f.was.patrol_index + 1) % 3) << i;
            EXPECT_EQ(f.now.target_yaw, f.was.target_yaw);
            visits.push_back(f.now.patrol_index);
        } else {
            ++walked;
            EXPECT_EQ(f.now.patrol_index, f.was.patrol_index) << i;
            EXPECT_NEAR(horizontal(f.after, f.before), 0.45f * 1.1f * DT, 1e-5f) << i;
            EXPECT_LT(std::hypot(goal.x - f.after.x, goal.y - f.after.z), left);
            EXPECT_NEAR(f.now.target_yaw, std::atan2(f.after.x - goal.x, f.after.z - goal.y), 1e-6f);
            EXPECT_TRUE(f.now.moving);
        }
        expect_turn_and_walk(f, TURN_RATE);
    }
    EXPECT_EQ(visits, (std::vector<uint64_t>{0, 1, 2, 0, 1, 2}));
    EXPECT_GT(walked, 0);
}

// ---------------------------------------------------------------------------------------------
// The level itself.

// A soldier never walks into a wall: its body (half-size 0.35) fits on floor cells after every
// step. Here on the real level, with the soldiers where the game puts them and the player at
// his start, whence most of them close in round the walls and props; he cannot die.
TEST(EnemyAiMove, OnTheLevelSoldiersStayOnTheFloorWhileTheyPatrolAndClose) {
    // Soldiers whose skeleton has not been found print a waiting line now and then; kept out of
    // the test's output. Nothing below may return early while it is captured.
    testing::internal::CaptureStdout();
    test_support::GameApp game({}, 99);
    game.settle_loads();
    game.res<GameState>().started = true;
    game.res<GameState>().hp = 1000000000;
    const MapGrid& grid = game.res<MapGrid>();
    using Soldiers = engine::Query<engine::EntityId, engine::Read<Enemy>, engine::Read<engine::Transform>>;

    std::map<uint64_t, glm::vec2> start;
    std::map<uint64_t, uint64_t> index;
    for (auto [id, e, tf] : Soldiers(game.world())) {
        start[id.bits()] = {tf.translation.x, tf.translation.z};
        index[id.bits()] = e.patrol_index;
    }
    int off_floor = 0, moving_frames = 0, patrol_advances = 0;
    for (int i = 0; i < 1800; ++i) {  // 30 s
        game.frame();
        for (auto [id, e, tf] : Soldiers(game.world())) {
            if (!box_fits(grid, tf.translation.x, tf.translation.z, 0.35f) && off_floor++ == 0)
                ADD_FAILURE() << "soldier at " << tf.translation.x << "," << tf.translation.z << " frame " << i;
            EXPECT_LT(e.patrol_index, e.patrol.size());
            moving_frames += e.moving;
            patrol_advances += index[id.bits()] != e.patrol_index;
            index[id.bits()] = e.patrol_index;
        }
    }
    int travelled = 0;
    for (auto [id, e, tf] : Soldiers(game.world()))
        travelled += glm::distance(start[id.bits()], glm::vec2(tf.translation.x, tf.translation.z)) > 1.0f;
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(start.size(), 10u);
    EXPECT_EQ(off_floor, 0);
    EXPECT_GE(travelled, 5);
    EXPECT_GT(moving_frames, 1800 * 5);
    EXPECT_GT(patrol_advances, 0);
}

// ---------------------------------------------------------------------------------------------
// What a shot leaves behind.

struct Heard {
    Handle<engine::AudioSource> source;
    float volume;
    friend bool operator<(const Heard& a, const Heard& b) {
        return a.source.id != b.source.id ? a.source.id < b.source.id : a.volume < b.volume;
    }
    friend bool operator==(const Heard&, const Heard&) = default;
};

std::vector<Heard> sounds(engine::World& world) {
    std::vector<Heard> out;
    for (auto [player, settings] : engine::Query<engine::Read<engine::AudioPlayer>, engine::Read<engine::PlaybackSettings>>(world)) {
        EXPECT_EQ(settings.mode, engine::PlaybackMode::Despawn);
        out.push_back({player.source, settings.volume});
    }
    std::sort(out.begin(), out.end());
    return out;
}

struct Streak {
    Handle<engine::Mesh> mesh;
    Handle<engine::StandardMaterial> material;
    engine::Transform transform;
};
std::vector<Streak> tracers(engine::World& world) {
    std::vector<Streak> out;
    for (auto [tracer, mesh, material, tf] :
         engine::Query<engine::Read<Tracer>, engine::Read<engine::Mesh3d>, engine::Read<engine::MeshMaterial3d>,
                       engine::Read<engine::Transform>>(world)) {
        EXPECT_EQ(tracer.timer, TRACER_LIFE);
        out.push_back({mesh.mesh, material.material, tf});
    }
    return out;
}

void expect_same_transform(const engine::Transform& a, const engine::Transform& b) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(a.translation[i], b.translation[i], 1e-5f);
        EXPECT_NEAR(a.scale[i], b.scale[i], 1e-5f);
    }
    EXPECT_NEAR(std::fabs(glm::dot(a.rotation, b.rotation)), 1.0f, 1e-5f);
}

// An aimed shot queues, by the end of the frame, the shot sound at its volume and a tracer from
// the gun, where this frame's step left the soldier, to just under the player's eye; a hit adds
// the hurt sound, the killing hit the lose sound as well. The loss screen is queued there too but
// is not looked for here: it has no entity of its own yet.
TEST(EnemyAiMove, AimedShotLeavesItsSoundsAndTracerAsEntities) {
    const Sfx sfx = test_sounds();
    int misses = 0, hits = 0, kills = 0;
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        // Standing, strafing and approaching; at 10 health a body or head hit kills.
        const struct {
            int32_t hp;
            float d;
        } cases[] = {{100, 2.0f}, {100, 8.0f}, {100, 12.0f}, {10, 2.0f}, {10, 8.0f}, {10, 12.0f}};
        for (const auto& [hp, d] : cases) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " hp " << hp << " d " << d);
            AiWorld w(open_field(), seed);
            w.put_player(50.5f, 50.5f);
            w.state().hp = hp;
            Enemy e = quiet_soldier();
            e.alerted = true;
            e.strafe_timer = 5.0f;
            e.fire_timer = 0.02f;  // runs out this frame
            const engine::Entity id = w.spawn(e, 50.5f - d, 50.5f);
            w.app.update();
            ASSERT_EQ(w.enemy(id).shoot_blend, 1.0f);
            ASSERT_EQ(w.pos(id) != Vec3(50.5f - d, 0.0f, 50.5f), d > 3.0f);

            const std::vector<Streak> streaks = tracers(w.app.world);
            ASSERT_EQ(streaks.size(), 1u);
            EXPECT_EQ(streaks[0].mesh, TEST_FX.tracer_mesh);
            EXPECT_EQ(streaks[0].material, TEST_FX.tracer_material);
            expect_same_transform(streaks[0].transform,
                                  tracer_transform(w.pos(id) + Vec3(0.0f, 1.3f, 0.0f), Vec3(50.5f, 1.5f, 50.5f)));

            std::vector<Heard> expected{{sfx.shot_enemy, shot_volume(d)}};
            if (w.state().hp != hp) expected.push_back({sfx.hurt, 0.8f});
            if (!w.state().alive) expected.push_back({sfx.lose, 0.9f});
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(sounds(w.app.world), expected);

            if (w.state().hp == hp) ++misses;
            else if (w.state().alive) ++hits;
            else ++kills;
            if (!w.state().alive) {
                EXPECT_EQ(w.state().hp, 0);
            }

            // They are the frame's own: the next frame (no shot due) adds none.
            w.app.update();
            EXPECT_EQ(tracers(w.app.world).size(), 1u);
            EXPECT_EQ(sounds(w.app.world).size(), expected.size());
        }
    }
    EXPECT_GT(misses, 0);
    EXPECT_GT(hits, 0);
    EXPECT_GT(kills, 0);
}

TEST(EnemyAiMove, SuppressiveShotLeavesTheShotSoundAndATracerOnly) {
    AiWorld w(open_field());
    w.put_player(50.5f, 50.5f);
    Enemy e = quiet_soldier();
    e.search_timer = 0.8f;
    e.fire_timer = 0.01f;
    e.last_seen = {30.0f, 45.0f};
    const engine::Entity id = w.spawn(e, 25.5f, 50.5f);  // 25 from the player, no sight needed
    w.app.update();
    ASSERT_EQ(w.enemy(id).shoot_blend, 1.0f);
    EXPECT_EQ(sounds(w.app.world), (std::vector<Heard>{{test_sounds().shot_enemy, shot_volume(25.0f)}}));
    const std::vector<Streak> streaks = tracers(w.app.world);
    ASSERT_EQ(streaks.size(), 1u);
    EXPECT_EQ(streaks[0].mesh, TEST_FX.tracer_mesh);
    EXPECT_EQ(w.state().hp, 100);
}

}  // namespace
}  // namespace game
