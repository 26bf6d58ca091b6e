#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "capture/shot.hpp"
#include "engine/engine.hpp"
#include "game/cli.hpp"

using namespace engine;

namespace {

// A headless app with only the camera and shot_system, driven frame by frame.
struct ShotApp {
    App app;
    Entity camera;
    explicit ShotApp(const std::vector<std::string>& args) {
        std::vector<std::string> full{"kestal"};
        full.insert(full.end(), args.begin(), args.end());
        headless_plugins(app);
        app.insert_resource(game::parse_command_line(full));
        app.insert_resource(game::Player{});
        camera = app.world.spawn();
        app.world.insert(camera, Camera3d{});
        app.world.insert(camera, Transform::from_translation(game::PLAYER_START));
        app.add_systems(Stage::Update, SYSTEM(game::shot_system));
    }
    // Frames until AppExit (or the limit); records the frame of each screenshot request.
    uint32_t run(uint32_t limit, std::vector<uint32_t>& shots) {
        for (uint32_t f = 1; f <= limit; ++f) {
            app.update();
            for (auto [s] : Query<Read<Screenshot>>(app.world)) {
                (void)s;
                shots.push_back(f);
            }
            for (auto [e] : Query<EntityId, With<Screenshot>>(app.world)) app.world.despawn(e);
            if (app.exit_requested()) return f;
        }
        return 0;
    }
    const Transform& cam() { return *app.world.get<Transform>(camera); }
};

}  // namespace

TEST(ShotSystem, ScreenshotFrameAndExitFrame) {
    struct Case {
        std::vector<std::string> args;
        std::vector<uint32_t> shots;
        uint32_t exit_frame;
    };
    for (const Case& c : {Case{{"--shot", "a.png"}, {90}, 151}, Case{{"--shot", "a.png", "--frames", "0"}, {}, 61},
                          Case{{"--shot", "a.png", "--frames", "1"}, {1}, 62}, Case{{}, {}, 0}}) {
        ShotApp s(c.args);
        std::vector<uint32_t> shots;
        EXPECT_EQ(s.run(200, shots), c.exit_frame);
        EXPECT_EQ(shots, c.shots);
        if (c.args.empty()) {
            EXPECT_EQ(s.app.world.resource<game::ShotCfg>().frame_count, 0u);
        }
    }
}

TEST(ShotSystem, NoWrapNearTheTopOfTheRange) {
    ShotApp s({"--shot", "a.png", "--frames", "4294967290"});
    s.app.world.resource<game::ShotCfg>().frame_count = 4294967290u;  // skip ahead
    std::vector<uint32_t> shots;
    EXPECT_EQ(s.run(5, shots), 0u);
}

TEST(ShotSystem, CameraPlacement) {
    {
        ShotApp s({"--shot", "a.png", "--pos", "20", "30", "--yaw", "90"});
        s.app.update();
        EXPECT_EQ(s.cam().translation, Vec3(20, 1.7f, 30));
        Vec3 f = s.cam().forward();
        EXPECT_NEAR(f.x, -1.0f, 1e-6f);
        EXPECT_NEAR(f.z, 0.0f, 1e-6f);
        EXPECT_EQ(s.app.world.resource<game::Player>().pos, Vec3(20, 1.7f, 30));
    }
    {
        ShotApp s({"--shot", "a.png", "--topdown", "--pos", "20", "30"});
        s.app.update();
        EXPECT_EQ(s.cam().translation, Vec3(50, 72, 50.01f));
        Vec3 up = s.cam().rotation * Vec3(0, 1, 0), right = s.cam().rotation * Vec3(1, 0, 0);
        EXPECT_NEAR(s.cam().forward().y, -1.0f, 1e-6f);
        EXPECT_GT(up.z, 0.99f);
        EXPECT_LT(right.x, -0.99f);
        EXPECT_EQ(s.app.world.resource<game::Player>().pos, Vec3(20, 1.7f, 30));
    }
    {
        ShotApp s({"--shot", "a.png", "--yaw", "45", "--pitch", "10"});  // no --pos: untouched
        s.app.update();
        EXPECT_EQ(s.cam().translation, game::PLAYER_START);
        EXPECT_EQ(s.cam().rotation, quat_identity());
    }
}

// A run's status once it has ended: only a capture run stopped before it asked for its
// screenshot has lost it; everything after the request is the writer's to report.
TEST(ShotSystem, ExitStatusOfAStoppedRun) {
    struct Case {
        std::vector<std::string> args;
        bool shot_taken, ended_by_itself;
        int status, expected;
    };
    const Case cases[] = {
        {{}, false, false, 0, 0},                              // play, the window closed
        {{"--shot", "a.png"}, false, false, 0, 1},             // stopped before the shot frame
        {{"--shot", "a.png"}, true, false, 0, 0},              // requested: the writer reports
        {{"--shot", "a.png"}, true, false, 1, 1},              // ... and may have failed
        {{"--shot", "a.png"}, false, true, 0, 0},              // ended by its own exit event
        {{"--shot", "a.png", "--frames", "0"}, false, false, 0, 0},  // asks for no screenshot
    };
    for (const Case& c : cases) {
        std::vector<std::string> full{"kestal"};
        full.insert(full.end(), c.args.begin(), c.args.end());
        game::ShotCfg cfg = game::parse_command_line(full);
        cfg.shot_taken = c.shot_taken;
        testing::internal::CaptureStderr();
        const int status = game::capture_exit_status(cfg, c.ended_by_itself, c.status);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.expected) << c.args.size() << " args, taken " << c.shot_taken;
        // One line exactly when this function turned the status into a failure.
        const bool said = c.expected == 1 && c.status == 0;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), said ? 1 : 0) << err;
    }
}
