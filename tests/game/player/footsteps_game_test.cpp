// Footsteps as the whole game runs them: the real schedule on a headless App, with the frame
// time and the keys written by the test, and the step sounds read back as the sound entities
// the frame queued.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "engine/engine.hpp"
#include "game/assets.hpp"
#include "game/player/player.hpp"
#include "game/state.hpp"
#include "tests/support/game_app.hpp"

namespace game {
namespace {

using engine::KeyCode;

// The whole game with play running, the body standing at the start, the step sounds counted.
struct Walk : test_support::GameApp {
    std::set<engine::Entity> heard;

    Walk() {
        frame(0.0f);
        res<GameState>().started = true;
        // Soldiers may find the body while it walks; their hits must not end play.
        res<GameState>().hp = 1000000;
        frame();  // standing in play: the first step is 0.12 s away
        steps();
    }
    // The step sounds queued since the last call, each with its volume.
    std::vector<float> steps() {
        std::vector<float> out;
        const auto step = res<Sfx>().step;
        for (auto [e, player, settings] :
             engine::Query<engine::EntityId, engine::Read<engine::AudioPlayer>, engine::Read<engine::PlaybackSettings>>(
                 world())) {
            if (player.source != step || !heard.insert(e).second) continue;
            out.push_back(settings.volume);
        }
        return out;
    }
    // Frames in which a step sounded, counted from 1, over `n` frames of `dt`.
    std::vector<int> step_frames(int n, float dt) {
        std::vector<int> at;
        for (int i = 1; i <= n; ++i) {
            frame(dt);
            if (!steps().empty()) at.push_back(i);
        }
        return at;
    }
};

TEST(FootstepsInTheGame, StepVolumeAndTheRhythmOnTheRawFrameTime) {
    struct Case {
        const char* what;
        float dt;
        bool run;
        std::vector<int> frames;  // out of 12
    };
    const Case cases[] = {
        // Long frames are not clamped here, unlike the body's movement: 0.12 is gone in the
        // first frame, then 0.42 lasts three frames of 0.2 and 0.3 two of them.
        {"walking at 0.2 s frames", 0.2f, false, {1, 4, 7, 10}},
        {"running at 0.2 s frames", 0.2f, true, {1, 3, 5, 7, 9, 11}},
        {"walking at 0.1 s frames", 0.1f, false, {2, 7, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Walk g;
        g.press(KeyCode::W);
        if (c.run) g.press(KeyCode::ShiftLeft);
        EXPECT_EQ(g.step_frames(12, c.dt), c.frames);
    }

    // Every step plays once at a quarter of full volume.
    Walk g;
    g.press(KeyCode::W);
    std::vector<float> volumes;
    for (int i = 0; i < 60; ++i) {
        g.frame(1.0f / 60.0f);
        for (float v : g.steps()) volumes.push_back(v);
    }
    EXPECT_EQ(volumes, (std::vector<float>{0.25f, 0.25f, 0.25f}));  // frames 8, 34 and 60
}

TEST(FootstepsInTheGame, SilentInTheAirAndAtOnceOnLanding) {
    Walk g;
    g.press(KeyCode::W);
    g.frames(10);  // the first step has sounded (frame 8)
    g.steps();
    g.press(KeyCode::Space);
    g.frame();
    g.release(KeyCode::Space);
    ASSERT_FALSE(g.res<Player>().on_ground);

    // A jump lasts about two thirds of a second: longer than a step interval, so a step would
    // fall into it if the air did not stop them.
    int airborne = 0;
    while (!g.res<Player>().on_ground && airborne < 120) {
        const bool was_in_air = !g.res<Player>().on_ground;
        g.frame();
        const bool in_air = !g.res<Player>().on_ground;
        ++airborne;
        // A frame that starts and ends in the air has footsteps see the body in the air, whatever
        // the order of the systems within the frame.
        if (was_in_air && in_air) {
            EXPECT_TRUE(g.steps().empty()) << "frame " << airborne << " in the air";
        }
    }
    ASSERT_GT(airborne, 30);
    ASSERT_LT(airborne, 120);

    // Touching down with W held: a step on the first run that sees the ground, this frame or the next.
    size_t landing = g.steps().size();
    g.frame();
    landing += g.steps().size();
    EXPECT_EQ(landing, 1u);
}

}  // namespace
}  // namespace game
