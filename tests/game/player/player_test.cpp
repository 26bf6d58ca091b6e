#include "game/player/player.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "engine/engine.hpp"

namespace game {
namespace {

using engine::Vec2;
using engine::Vec3;

constexpr float EPS = 1e-5f;

// An open room, floor over x and z in [10, 20), with a corridor out of its north-east corner
// (x in [20, 26), z in [10, 13)), wall all round, and the given cylinders.
MapGrid room(std::vector<Cylinder> cylinders = {}) {
    static constexpr std::array<FloorRect, 2> ROOM{{{10, 10, 19, 19}, {20, 10, 25, 12}}};
    MapGrid map;
    map.cells = build_map_cells(ROOM);
    map.cylinders = std::move(cylinders);
    return map;
}

MoveKeys keys_of(const std::string& held) {
    MoveKeys k;
    for (char c : held) {
        if (c == 'W') k.forward = true;
        if (c == 'S') k.back = true;
        if (c == 'A') k.left = true;
        if (c == 'D') k.right = true;
        if (c == '^') k.run = true;
    }
    return k;
}

// --- walking ------------------------------------------------------------------------------

TEST(PlayerMove, StepByKeysYawAndFrameTime) {
    const MapGrid map = room();
    const float diag = 4.5f * 0.05f / std::sqrt(2.0f);  // ~0.159
    struct Case {
        const char* keys;  // W A S D, ^ for left Shift
        float yaw;
        float frame_time;
        Vec2 step;
    };
    const Case cases[] = {
        {"W", 0.0f, 0.05f, {0.0f, -0.225f}},
        {"WD", 0.0f, 0.05f, {diag, -diag}},       // diagonal no faster
        {"WD", 0.0f, 0.5f, {diag, -diag}},        // a long frame counts as 0.05
        {"W^", 0.0f, 0.5f, {0.0f, -0.4f}},        // running, the farthest a frame goes
        {"SA^", 0.0f, 0.05f, {-0.4f / std::sqrt(2.0f), 0.4f / std::sqrt(2.0f)}},
        {"W", 1.5707964f, 0.05f, {-0.225f, 0.0f}},  // a quarter turn left faces -x
        {"D", 1.5707964f, 0.05f, {0.0f, -0.225f}},
        {"WSD", 0.0f, 0.05f, {0.225f, 0.0f}},     // W and S cancel, D remains
        {"WS", 0.0f, 0.05f, {0.0f, 0.0f}},
        {"AD^", 0.0f, 0.05f, {0.0f, 0.0f}},
        {"", 0.0f, 0.05f, {0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keys) + " yaw " + std::to_string(c.yaw) + " dt " + std::to_string(c.frame_time));
        Player p;
        p.pos = Vec3(15.0f, EYE_HEIGHT, 15.0f);
        p.yaw = c.yaw;
        MoveInput in;
        in.keys = keys_of(c.keys);
        move_body(p, map, in, c.frame_time);
        EXPECT_NEAR(p.pos.x - 15.0f, c.step.x, EPS);
        EXPECT_NEAR(p.pos.z - 15.0f, c.step.y, EPS);
        EXPECT_EQ(p.pos.y, EYE_HEIGHT);
    }
}

TEST(PlayerMove, SlidesAlongWallsAndStopsInCorners) {
    const MapGrid map = room();
    const float diag = 4.5f * 0.05f / std::sqrt(2.0f);
    struct Case {
        const char* name;
        Vec2 from;
        const char* keys;
        Vec2 to;
    };
    const Case cases[] = {
        // The west wall takes the x step; z goes on.
        {"west wall", {10.35f, 15.0f}, "WA", {10.35f, 15.0f - diag}},
        // The north wall takes the z step; x goes on.
        {"north wall", {15.0f, 10.35f}, "WD", {15.0f + diag, 10.35f}},
        {"corner", {10.35f, 10.35f}, "WA", {10.35f, 10.35f}},
        // Leaving the corridor back into the room: the x step clears the corridor's wall, and
        // the z step, tried from there, fits.
        {"round the corridor's corner", {19.8f, 12.6f}, "SA", {19.8f - diag, 12.6f + diag}},
        // Straight into a wall: nothing, however long the key is held.
        {"head on", {15.0f, 10.35f}, "W", {15.0f, 10.35f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Player p;
        p.pos = Vec3(c.from.x, EYE_HEIGHT, c.from.y);
        MoveInput in;
        in.keys = keys_of(c.keys);
        for (int i = 0; i < 3; ++i) move_body(p, map, in, 0.05f);
        const Vec2 expect = c.from + (c.to - c.from) * 3.0f;
        EXPECT_NEAR(p.pos.x, expect.x, 1e-4f);
        EXPECT_NEAR(p.pos.z, expect.y, 1e-4f);
        EXPECT_TRUE(box_fits(map, p.pos.x, p.pos.z, BODY_HALF));
    }
}

TEST(PlayerMove, PushedOutOfTheFirstOverlappingCylinderOnly) {
    // Every case starts at z + 0.225 and walks one W step at yaw 0 (-0.225 in z) unless no
    // direction counts.
    struct Case {
        const char* name;
        std::vector<Cylinder> cylinders;
        Vec2 after_step;
        const char* keys;
        Vec2 expect;
    };
    const Case cases[] = {
        {"walk into a barrel", {{15.0f, 14.0f, 0.45f}}, {15.0f, 14.675f}, "W", {15.0f, 14.75f}},
        // Exactly on the first one's centre: that one does not count, the next does.
        {"centre skipped",
         {{15.0f, 14.675f, 0.45f}, {15.5f, 14.675f, 0.45f}},
         {15.0f, 14.675f},
         "W",
         {14.75f, 14.675f}},
        // The pushed spot would be in the wall: the body stays inside the radius this frame,
        // and the second overlapping cylinder is not tried.
        {"push into a wall refused",
         {{10.6f, 15.0f, 0.45f}, {10.5f, 15.3f, 0.45f}},
         {10.5f, 15.0f},
         "W",
         {10.5f, 15.0f}},
        {"no key, no push", {{15.0f, 14.0f, 0.45f}}, {15.0f, 14.5f}, "", {15.0f, 14.5f}},
        {"cancelling keys, no push", {{15.0f, 14.0f, 0.45f}}, {15.0f, 14.5f}, "WS", {15.0f, 14.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MapGrid map = room(c.cylinders);
        const bool steps = keys_of(c.keys).forward != keys_of(c.keys).back;
        Player p;
        p.pos = Vec3(c.after_step.x, EYE_HEIGHT, c.after_step.y + (steps ? 0.225f : 0.0f));
        MoveInput in;
        in.keys = keys_of(c.keys);
        move_body(p, map, in, 0.05f);
        EXPECT_NEAR(p.pos.x, c.expect.x, EPS);
        EXPECT_NEAR(p.pos.z, c.expect.y, EPS);
    }
}

// --- jumping and falling --------------------------------------------------------------------

TEST(PlayerMove, JumpOnlyFromTheGroundAndGravity) {
    struct Case {
        const char* name;
        float y, vy;
        bool on_ground, jump;
        float frame_time;
        float expect_y, expect_vy;
        bool expect_on_ground;
    };
    const Case cases[] = {
        // Standing: height and vertical speed are left alone, even a stray speed.
        {"standing", 1.7f, 3.0f, true, false, 0.05f, 1.7f, 3.0f, true},
        // The jump starts at 8 and falls for the same frame.
        {"jump", 1.7f, 0.0f, true, true, 0.05f, 1.7f + 6.8f * 0.05f, 6.8f, false},
        {"jump, long frame", 1.7f, 0.0f, true, true, 0.5f, 1.7f + 6.8f * 0.05f, 6.8f, false},
        // Airborne a jump press does nothing.
        {"jump in the air", 3.0f, 0.0f, false, true, 0.05f, 3.0f - 1.2f * 0.05f, -1.2f, false},
        {"falling", 3.0f, -2.0f, false, false, 0.05f, 3.0f - 3.2f * 0.05f, -3.2f, false},
        // Landing clamps to eye height; a jump pressed in the landing frame is not taken.
        {"landing", 1.75f, -2.0f, false, true, 0.05f, 1.7f, 0.0f, true},
        // At the top of a hop that ends exactly at eye height: that counts as landed.
        {"exactly at eye height", 1.7f, 1.2f, false, false, 0.05f, 1.7f, 0.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Player p;
        p.pos.y = c.y;
        p.vy = c.vy;
        p.on_ground = c.on_ground;
        MoveInput in;
        in.jump = c.jump;
        move_body(p, room(), in, c.frame_time);
        EXPECT_NEAR(p.pos.y, c.expect_y, EPS);
        EXPECT_NEAR(p.vy, c.expect_vy, EPS);
        EXPECT_EQ(p.on_ground, c.expect_on_ground);
    }
}

TEST(PlayerMove, AJumpRisesAboutFourThirdsAndLandsAtEyeHeight) {
    // Jump held down as "pressed" every frame: only the first press from the ground counts
    // until the body is back on the floor.
    Player p;
    float peak = p.pos.y;
    int frames = 0;
    jump_and_fall(p, true, 1.0f / 60.0f);
    ++frames;
    while (!p.on_ground && frames < 1000) {
        jump_and_fall(p, true, 1.0f / 60.0f);
        peak = std::max(peak, p.pos.y);
        ++frames;
    }
    ASSERT_TRUE(p.on_ground);
    EXPECT_EQ(p.pos.y, EYE_HEIGHT);
    EXPECT_EQ(p.vy, 0.0f);
    EXPECT_NEAR(peak - EYE_HEIGHT, 4.0f / 3.0f, 0.08f);
    EXPECT_NEAR(frames, 40, 1);  // 2 * 8 / 24 s at 60 frames per second
}

// --- looking ----------------------------------------------------------------------------------

TEST(PlayerMove, MouseTurnsRightAndLooksDownWithPitchHeld) {
    struct Case {
        Vec2 mouse;
        float pitch0;
        float yaw, pitch;
    };
    const Case cases[] = {
        {{100.0f, 0.0f}, 0.0f, -0.22f, 0.0f},
        {{-100.0f, 0.0f}, 0.0f, 0.22f, 0.0f},
        {{0.0f, 100.0f}, 0.0f, 0.0f, -0.22f},
        {{0.0f, -100.0f}, 0.0f, 0.0f, 0.22f},
        {{0.0f, -1000.0f}, 0.0f, 0.0f, 1.45f},
        {{0.0f, 1000.0f}, 0.0f, 0.0f, -1.45f},
        {{0.0f, -10.0f}, 1.45f, 0.0f, 1.45f},
        {{0.0f, 10.0f}, 1.45f, 0.0f, 1.45f - 0.022f},
        {{-10000.0f, 0.0f}, 0.0f, 22.0f, 0.0f},  // yaw is never wrapped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mouse.x) + "," + std::to_string(c.mouse.y));
        Player p;
        p.pitch = c.pitch0;
        look(p, c.mouse);
        EXPECT_NEAR(p.yaw, c.yaw, 1e-4f);
        EXPECT_NEAR(p.pitch, c.pitch, 1e-5f);
        EXPECT_LE(std::abs(p.pitch), PITCH_LIMIT);
    }
    // What the camera then sees: motion to the right turns toward +x (the right of the start
    // heading), motion down tilts the view below the horizon.
    Player right, down;
    look(right, Vec2(50.0f, 0.0f));
    look(down, Vec2(0.0f, 50.0f));
    EXPECT_GT((view_rotation(right.yaw, right.pitch) * Vec3(0, 0, -1)).x, 0.1f);
    EXPECT_LT((view_rotation(down.yaw, down.pitch) * Vec3(0, 0, -1)).y, -0.1f);
}

// --- the system -------------------------------------------------------------------------------

struct MoveApp {
    engine::App app;
    engine::Entity camera, held_camera;
    engine::Transform camera_start{Vec3(1, 2, 3), engine::quat_x(0.3f), Vec3(2.0f)};

    explicit MoveApp(const GameState& state) {
        engine::headless_plugins(app);
        app.insert_resource(build_map_grid());
        app.insert_resource(Player{});
        app.insert_resource(state);
        app.add_systems(engine::Stage::Update, SYSTEM(player_move));
        engine::World& w = app.world;
        w.resource<engine::TimeSource>().manual_delta = 1.0f / 60.0f;
        camera = w.spawn();
        w.insert(camera, engine::Camera3d{});
        w.insert(camera, camera_start);
        // A camera-carrying gun holder is not the eye camera and is never moved.
        held_camera = w.spawn();
        w.insert(held_camera, engine::Camera3d{});
        w.insert(held_camera, Viewmodel{});
        w.insert(held_camera, camera_start);
    }
    // One frame with the given keys held, the mouse moved and optionally space pressed.
    void frame(const char* held, Vec2 mouse, bool jump = false) {
        engine::World& w = app.world;
        auto& kb = w.resource<engine::Keyboard>();
        const MoveKeys k = keys_of(held);
        using engine::KeyCode;
        for (auto [key, on] : {std::pair{KeyCode::W, k.forward}, std::pair{KeyCode::S, k.back},
                               std::pair{KeyCode::A, k.left}, std::pair{KeyCode::D, k.right},
                               std::pair{KeyCode::ShiftLeft, k.run}})
            on ? kb.press(key) : kb.release(key);
        kb.release(KeyCode::Space);
        if (jump) kb.press(KeyCode::Space);
        w.resource<engine::MouseMotion>().delta = mouse;
        app.update();
    }
    const Player& player() { return app.world.resource<Player>(); }
    const engine::Transform& tf(engine::Entity e) { return *app.world.get<engine::Transform>(e); }
};

void expect_same(const engine::Transform& a, const engine::Transform& b) {
    EXPECT_EQ(a.translation, b.translation);
    EXPECT_EQ(a.rotation, b.rotation);
    EXPECT_EQ(a.scale, b.scale);
}

TEST(PlayerMove, CameraFollowsTheBodyEveryFrame) {
    GameState state;
    state.started = true;
    MoveApp m(state);
    for (int i = 0; i < 12; ++i) {
        m.frame("WD", Vec2(30.0f, -20.0f), i == 3);
        const Player& p = m.player();
        const engine::Transform& cam = m.tf(m.camera);
        EXPECT_EQ(cam.translation, p.pos);
        EXPECT_EQ(cam.rotation, view_rotation(p.yaw, p.pitch));
        EXPECT_EQ(cam.scale, Vec3(2.0f));
        // Heading yaw faces (-sin, -cos) on the floor plane; pitch tilts it up.
        const Vec3 fwd = cam.rotation * Vec3(0, 0, -1);
        const Vec3 want(-std::sin(p.yaw) * std::cos(p.pitch), std::sin(p.pitch),
                        -std::cos(p.yaw) * std::cos(p.pitch));
        EXPECT_NEAR(glm::length(fwd - want), 0.0f, 1e-5f);
        expect_same(m.tf(m.held_camera), m.camera_start);
    }
    const Player& p = m.player();
    EXPECT_NEAR(p.yaw, -12 * 30.0f * MOUSE_SENSITIVITY, 1e-4f);
    EXPECT_NEAR(p.pitch, 12 * 20.0f * MOUSE_SENSITIVITY, 1e-4f);
    EXPECT_FALSE(p.on_ground);  // jumped on the fourth frame, still rising or falling
    EXPECT_GT(p.pos.y, EYE_HEIGHT);
    EXPECT_NE(p.pos.x, PLAYER_START.x);
}

TEST(PlayerMove, OnlyWhilePlayRuns) {
    struct Case {
        bool started, alive, won, moves;
    };
    const Case cases[] = {
        {false, true, false, false},
        {true, false, false, false},
        {false, false, false, false},
        {true, true, false, true},
        {true, true, true, true},  // behind the win screen the player still moves
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "started " << c.started << " alive " << c.alive << " won " << c.won);
        GameState state;
        state.started = c.started;
        state.alive = c.alive;
        state.won = c.won;
        MoveApp m(state);
        for (int i = 0; i < 5; ++i) m.frame("W^", Vec2(40.0f, 40.0f), i == 1);
        const Player& p = m.player();
        if (c.moves) {
            EXPECT_NE(p.pos, PLAYER_START);
            EXPECT_NE(p.yaw, 0.0f);
            EXPECT_EQ(m.tf(m.camera).translation, p.pos);
        } else {
            EXPECT_EQ(p.pos, PLAYER_START);
            EXPECT_EQ(p.yaw, 0.0f);
            EXPECT_EQ(p.pitch, 0.0f);
            EXPECT_EQ(p.vy, 0.0f);
            EXPECT_TRUE(p.on_ground);
            expect_same(m.tf(m.camera), m.camera_start);
        }
    }
}

// --- footsteps --------------------------------------------------------------------------------

TEST(PlayerFootsteps, FrameCountsAtSixtyFramesPerSecond) {
    struct Case {
        const char* name;
        bool grounded_before;  // one frame before the run: on the ground in play, or not
        const char* keys_before;
        bool grounded;
        const char* keys;
        std::vector<int> steps;  // frames (1-based) in which a step sounds, out of 80
    };
    const Case cases[] = {
        // From standing still: 0.12 s to the first step (the eighth frame), then every 26th.
        {"walk", true, "", true, "W", {8, 34, 60}},
        {"run", true, "", true, "W^", {8, 26, 44, 62, 80}},
        // Steps follow the keys, not the displacement.
        {"cancelling keys", true, "", true, "WS", {8, 34, 60}},
        // Landing with a key held: the timer was held at 0 in the air, so at once.
        {"landing", false, "W", true, "W", {1, 27, 53, 79}},
        {"airborne", true, "", false, "W", {}},
        {"standing still", true, "W", true, "", {}},
        {"shift alone", true, "", true, "^", {}},
    };
    const float dt = 1.0f / 60.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StepTimer timer;
        step_due(timer, c.grounded_before, keys_of(c.keys_before), dt);
        std::vector<int> steps;
        for (int f = 1; f <= 80; ++f)
            if (step_due(timer, c.grounded, keys_of(c.keys), dt)) steps.push_back(f);
        EXPECT_EQ(steps, c.steps);
    }
}

TEST(PlayerFootsteps, StoppingResetsTheRhythm) {
    const float dt = 1.0f / 60.0f;
    StepTimer timer;
    // Walk until just after a step, then each way of stopping and walking on.
    struct Case {
        const char* name;
        bool grounded;
        const char* keys;
        int first_step;  // frames after walking on
    };
    const Case cases[] = {
        {"key released", true, "", 8},
        {"jumped", false, "W", 1},
        {"left play", false, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        timer.left = 0.0f;
        ASSERT_TRUE(step_due(timer, true, keys_of("W"), dt));
        EXPECT_FALSE(step_due(timer, c.grounded, keys_of(c.keys), dt));
        int f = 1;
        while (!step_due(timer, true, keys_of("W"), dt) && f < 100) ++f;
        EXPECT_EQ(f, c.first_step);
    }
    // A long frame does not carry the overshoot into the next interval.
    timer.left = 0.01f;
    ASSERT_TRUE(step_due(timer, true, keys_of("W"), 0.5f));
    EXPECT_EQ(timer.left, STEP_INTERVAL_WALK);
}

}  // namespace
}  // namespace game
