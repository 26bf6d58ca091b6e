// The whole game headless, measuring its soldiers in each way a round begins: at start-up,
// where they stand on the start screen; after a restart that follows a stretch of play, where
// they walk from their first frame; and in capture mode, where play runs from the first frame.
// Whichever way, the same model must come out the same size, standing on the floor.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "game/enemy/enemy.hpp"
#include "game/state.hpp"
#include "tests/support/game_app.hpp"

using namespace engine;
using test_support::GameApp;

namespace {

std::vector<game::Enemy*> soldiers(GameApp& g) {
    std::vector<game::Enemy*> out;
    for (auto [enemy] : Query<Write<game::Enemy>>(g.world())) out.push_back(&enemy);
    return out;
}

bool all_measured(GameApp& g) {
    std::vector<game::Enemy*> all = soldiers(g);
    if (all.empty()) return false;
    for (const game::Enemy* e : all)
        if (!e->bones || e->measure_delay != 0) return false;
    return true;
}

size_t walking(GameApp& g) {
    size_t n = 0;
    for (const game::Enemy* e : soldiers(g)) n += e->moving;
    return n;
}

struct Measuring {
    std::vector<std::string> lines;  // the measuring lines, in the order printed
    size_t most_walking = 0;         // the most soldiers seen walking on one of those frames
};

// Frames until every soldier has been measured (a frame count, not a clock, bounds the wait).
Measuring measure(GameApp& g) {
    Measuring m;
    testing::internal::CaptureStdout();
    for (int i = 0; i < 600 && !all_measured(g); ++i) {
        g.frame();
        m.most_walking = std::max(m.most_walking, walking(g));
    }
    std::istringstream out(testing::internal::GetCapturedStdout());
    for (std::string line; std::getline(out, line);)
        if (line.rfind("ENEMY measure:", 0) == 0) m.lines.push_back(line);
    EXPECT_TRUE(all_measured(g));
    return m;
}

float world_y(GameApp& g, const game::Enemy& e, const char* bone) {
    return g.world().get<GlobalTransform>(e.bones->at(bone).entity)->translation().y;
}

// Every soldier standing still: both ankles on the floor, the head 1.55 above them.
void expect_standing(GameApp& g, const char* when) {
    SCOPED_TRACE(when);
    size_t checked = 0;
    for (const game::Enemy* e : soldiers(g)) {
        ASSERT_FALSE(e->moving);
        for (const char* ankle : {"legl", "legr"}) EXPECT_NEAR(world_y(g, *e, ankle), 0.0f, 0.005f) << ankle;
        EXPECT_NEAR(world_y(g, *e, "head") - world_y(g, *e, "legl"), 1.55f, 0.005f);
        ++checked;
    }
    EXPECT_EQ(checked, 10u);
}

// The player falls, so the soldiers stop where they are; their aim lean is let go so that only
// the legs and the measuring decide the heights.
void stop_the_soldiers(GameApp& g) {
    g.res<game::GameState>().alive = false;
    for (game::Enemy* e : soldiers(g)) e->shoot_blend = 0.0f;
    g.frames(2);
}

}  // namespace

TEST(SoldierMeasure, SameLineAndStandingHeightAtStartUpAfterARestartAndInCaptureMode) {
    GameApp g;
    g.settle_loads();
    const std::vector<std::string> start_up = measure(g).lines;
    ASSERT_EQ(start_up.size(), 10u);
    // One model, one size: every soldier prints the line of the first.
    for (const std::string& line : start_up) EXPECT_EQ(line, start_up[0]);
    g.frame();
    expect_standing(g, "start-up");

    // Play, long enough for the soldiers to be on their way, then a lost round and R.
    g.click();
    g.frames(120);
    g.res<game::GameState>().alive = false;
    g.press(KeyCode::R);
    g.frame();  // the new soldiers are spawned at its end, with no bones found yet
    g.release(KeyCode::R);
    ASSERT_TRUE(g.res<game::GameState>().alive) << "the round did not restart";
    const Measuring restarted = measure(g);
    EXPECT_GT(restarted.most_walking, 0u) << "the new soldiers should be on their way while measured";
    EXPECT_EQ(restarted.lines, start_up);
    stop_the_soldiers(g);
    expect_standing(g, "after a restart");

    GameApp capture({"--shot", "never-written.png", "--frames", "100000"});
    capture.settle_loads();
    const Measuring captured = measure(capture);
    EXPECT_GT(captured.most_walking, 0u);
    EXPECT_EQ(captured.lines, start_up);
    stop_the_soldiers(capture);
    expect_standing(capture, "capture mode");
}
