/*
 * Checks the short-lived effects a shot leaves behind: the box drawn as a tracer, the lifetimes of
 * tracer and muzzle flash, and one-shot sounds. The geometry test calls tracer_transform directly,
 * while most of the others go through FxApp, whose queue() applies the recorded commands at once,
 * so that entities can be inspected before an update has aged them. Ageing happens in
 * app.update(), with the frame time set beforehand through frame_time(). The last test builds its
 * own App, because it needs an asset server rooted in a test folder in place before the headless
 * plugins.
 */
#include <gtest/gtest.h>

#include "tests/support/test_dir.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "engine/engine.hpp"
#include "game/fx/fx.hpp"

using namespace engine;

namespace {

// A headless app running fx_update alone, past its first frame (which has no frame time).
struct FxApp {
    App app;
    // Fresh ids with no asset loaded behind them: the tests only compare which handle ended up on
    // an entity.
    game::FxRes fx{Handle<Mesh>{next_asset_id()}, Handle<StandardMaterial>{next_asset_id()}};

    FxApp() {
        headless_plugins(app);
        app.add_systems(Stage::Update, SYSTEM(game::fx_update));
        app.update();
    }
    // Set once, the value holds for later updates too; the lifetime tests call this a single time
    // before their loop.
    void frame_time(float dt) { app.world.resource<TimeSource>().manual_delta = dt; }
    // Queues through the same path a system would, then applies the queue as the frame's end does.
    template <class F>
    void queue(F&& f) {
        Commands commands(app.world);
        // f only records into the queue; without the apply below it, a query straight afterwards
        // would not find the new entities.
        f(commands);
        app.world.apply_commands();
    }
    template <class C>
    std::vector<Entity> with() {
        // A copied list, so one taken before a spawn can be compared with one taken after it.
        std::vector<Entity> out;
        for (auto [e] : Query<EntityId, With<C>>(app.world)) out.push_back(e);
        return out;
    }
};

// Compares the distance between the points, not each axis. A NaN in either vector makes the
// comparison false, so a broken transform fails the check.
bool near3(Vec3 a, Vec3 b, float eps = 1e-5f) { return glm::length(a - b) <= eps; }

}  // namespace

TEST(FxTracer, BoxRunsFromOnePointToTheOther) {
    struct Case {
        Vec3 from, to;
        Vec3 mid;
        float length;
    };
    // For the turned case the difference is (3, 4, 0), so the length is 5 and the middle is (2.5,
    // 4, 3).
    const Case cases[] = {
        {{0, 1, 0}, {0, 1, -10}, {0, 1, -5}, 10.0f},
        {{0, 1, 0}, {10, 1, 0}, {5, 1, 0}, 10.0f},
        {{1, 2, 3}, {4, 6, 3}, {2.5f, 4, 3}, 5.0f},            // rising and turned
        {{2, 0.5f, 2}, {2, 4.5f, 2}, {2, 2.5f, 2}, 4.0f},      // straight up
        {{2, 4.5f, 2}, {2, 0.5f, 2}, {2, 2.5f, 2}, 4.0f},      // straight down
        {{0, 0, 0}, {0.1f, 0, 0}, {0.05f, 0, 0}, 0.1f},        // the shortest drawn
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "to " << c.to.x << "," << c.to.y << "," << c.to.z);
        Transform t = game::tracer_transform(c.from, c.to);
        EXPECT_TRUE(near3(t.translation, c.mid));
        EXPECT_TRUE(near3(t.scale, Vec3(0.025f, 0.025f, c.length)));
        // The unit cube's far faces land exactly on the two points.
        EXPECT_TRUE(near3(t.matrix() * Vec4(0, 0, -0.5f, 1), Vec4(c.to, 1), 1e-4f));
        // Local -Z looks at the target, so the +0.5 face is the starting end. A box turned back to
        // front would still have the right middle and scale; the end points and the direction
        // below catch it.
        EXPECT_TRUE(near3(t.matrix() * Vec4(0, 0, 0.5f, 1), Vec4(c.from, 1), 1e-4f));
        Vec3 dir = glm::normalize(c.to - c.from);
        EXPECT_TRUE(near3(t.rotation * Vec3(0, 0, -1), dir));
        // Local +Y as near world up as the direction allows: local +X stays level.
        if (std::fabs(dir.y) < 0.99f) {
            // Steep shots skip this, since world up is then almost parallel to the box and gives
            // no side direction to hold level. The rising case has dir.y = 4/5 and is checked.
            EXPECT_NEAR((t.rotation * Vec3(1, 0, 0)).y, 0.0f, 1e-5f);
            EXPECT_GT((t.rotation * Vec3(0, 1, 0)).y, 0.0f);
        }
    }
    // Along -Z the rotation is the identity; along +X it is -90 degrees about +Y.
    Quat along_z = game::tracer_transform({0, 1, 0}, {0, 1, -10}).rotation;
    // A quaternion and its negative are the same rotation, hence the absolute value of the dot
    // product.
    EXPECT_NEAR(std::fabs(glm::dot(along_z, quat_identity())), 1.0f, 1e-6f);
    Quat along_x = game::tracer_transform({0, 1, 0}, {10, 1, 0}).rotation;
    EXPECT_NEAR(std::fabs(glm::dot(along_x, quat_y(-glm::half_pi<float>()))), 1.0f, 1e-6f);
}

TEST(FxTracer, SpawnsOneSharedBoxOrNothingWhenTooShort) {
    FxApp f;
    struct Case {
        Vec3 from, to;
        bool spawns;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The limit is a length of 0.1, itself still drawn: 0.099 and 0.0999 fall short of it. A NaN
    // coordinate gives a NaN length, which a plain "less than 0.1" test would let through, yet it
    // must spawn nothing.
    const Case cases[] = {
        {{0, 0, 0}, {0.099f, 0, 0}, false},
        {{0, 0, 0}, {0, 0, 0}, false},
        {{5, 1, 5}, {5, 1.0999f, 5}, false},
        {{0, 0, 0}, {0.1f, 0, 0}, true},
        {{0, 1, 0}, {0, 1, -10}, true},
        {{0, 1, 0}, {nan, 1, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "to " << c.to.x << "," << c.to.y << "," << c.to.z);
        // One app serves all cases and no update runs between them, so tracers pile up and each
        // case is measured against the counts before it. The total entity count also catches an
        // empty entity left by a refused tracer.
        size_t before = f.with<game::Tracer>().size();
        size_t entities = f.app.world.entity_count();
        f.queue([&](Commands& cmd) { game::spawn_tracer(cmd, f.fx, c.from, c.to); });
        EXPECT_EQ(f.with<game::Tracer>().size(), before + (c.spawns ? 1 : 0));
        EXPECT_EQ(f.app.world.entity_count(), entities + (c.spawns ? 1 : 0));
    }
    for (Entity e : f.with<game::Tracer>()) {
        World& w = f.app.world;
        // No update has run since the spawn, so the timer still holds its full starting value and
        // can be compared exactly.
        EXPECT_EQ(w.get<game::Tracer>(e)->timer, 0.07f);
        EXPECT_EQ(w.get<Mesh3d>(e)->mesh, f.fx.tracer_mesh);
        EXPECT_EQ(w.get<MeshMaterial3d>(e)->material, f.fx.tracer_material);
        EXPECT_FALSE(w.has<Parent>(e));
    }
}

TEST(FxUpdate, TracerAndFlashLifetimesAtEachFrameRate) {
    // The timer after each update that leaves the effect alive, then the update that despawns it.
    struct Case {
        float dt;
        std::vector<float> tracer;  // timers while alive
        std::vector<float> flash;
    };
    // Tracers start at 0.07 and flashes at 0.05. At 60 fps the tracer reads 0.07 - 0.016667 =
    // 0.053333 after one update and drops below 0 on the fifth. In the 0.2 case the flash goes
    // from 0.05 to exactly 0 on its first update, so a timer at 0 already ends the effect.
    const Case cases[] = {
        {1.0f / 60.0f, {0.053333f, 0.036667f, 0.02f, 0.003333f}, {0.033333f, 0.016667f}},
        {1.0f / 30.0f, {0.036667f, 0.003333f}, {0.016667f}},
        {0.2f, {0.02f}, {}},  // a long frame counts as 0.05
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "dt " << c.dt);
        FxApp f;
        f.frame_time(c.dt);
        Entity flash = Entity::null();
        f.queue([&](Commands& cmd) {
            game::spawn_tracer(cmd, f.fx, {0, 1, 0}, {0, 1, -10});
            flash = cmd.spawn(game::Flash{}, PointLight{Color::white(), 40000.0f, 8.0f}, Transform{}).id();
        });
        Entity tracer = f.with<game::Tracer>().at(0);
        World& w = f.app.world;
        // 0.05 less a third of 0.05 three times lands on either side of 0 in floats: the 60 fps
        // flash is checked only up to its last certain frame.
        const bool flash_end_certain = c.dt != 1.0f / 60.0f;
        // The bound is inclusive to run one update past the longer list, the one in which the
        // longer-lived effect must vanish.
        for (size_t n = 0; n <= std::max(c.tracer.size(), c.flash.size()); ++n) {
            SCOPED_TRACE(testing::Message() << "update " << n + 1);
            f.app.update();
            if (n < c.tracer.size()) {
                // ASSERT rather than EXPECT, because the next line dereferences the component of
                // an entity that might be gone.
                ASSERT_TRUE(w.alive(tracer));
                EXPECT_NEAR(w.get<game::Tracer>(tracer)->timer, c.tracer[n], 1e-5f);
            } else if (n == c.tracer.size()) {
                EXPECT_FALSE(w.alive(tracer));
            }
            if (n < c.flash.size()) {
                ASSERT_TRUE(w.alive(flash));
                EXPECT_NEAR(w.get<game::Flash>(flash)->timer, c.flash[n], 1e-5f);
            } else if (n == c.flash.size() && flash_end_certain) {
                EXPECT_FALSE(w.alive(flash));
            }
        }
    }
}

TEST(FxUpdate, FlashLightHalvesEveryFrameWhateverTheFrameTime) {
    FxApp f;
    f.frame_time(0.001f);  // long enough a life to watch several halvings
    Entity flash = Entity::null();
    f.queue([&](Commands& cmd) {
        flash = cmd.spawn(game::Flash{}, PointLight{Color::white(), 40000.0f, 8.0f}, Transform{}).id();
    });
    // Four updates take only 0.004 off the 0.05 life, so the flash outlasts the loop. Halving
    // 40000 stays exact in floats, which allows EXPECT_EQ.
    for (float expected : {20000.0f, 10000.0f, 5000.0f, 2500.0f}) {
        f.app.update();
        ASSERT_TRUE(f.app.world.alive(flash));
        EXPECT_EQ(f.app.world.get<PointLight>(flash)->intensity, expected);
    }
}

TEST(FxSound, OneShotEntityAtTheClampedVolume) {
    FxApp f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float volume, played;
    };
    Handle<AudioSource> sound{next_asset_id()};
    // The volume is bounded below only: negatives, minus infinity and NaN become 0, while 1.5
    // passes unchanged.
    for (Case c : {Case{-0.3f, 0.0f}, Case{0.25f, 0.25f}, Case{0.0f, 0.0f}, Case{nan, 0.0f},
                   Case{-std::numeric_limits<float>::infinity(), 0.0f}, Case{1.5f, 1.5f}}) {
        SCOPED_TRACE(testing::Message() << "volume " << c.volume);
        std::vector<Entity> before = f.with<AudioPlayer>();
        f.queue([&](Commands& cmd) { game::play_sfx(cmd, sound, c.volume); });
        std::vector<Entity> after = f.with<AudioPlayer>();
        ASSERT_EQ(after.size(), before.size() + 1);
        // Players from earlier cases are still present, and the newest is taken to come last in
        // query order.
        Entity e = after.back();
        World& w = f.app.world;
        EXPECT_EQ(w.get<AudioPlayer>(e)->source, sound);
        const PlaybackSettings* s = w.get<PlaybackSettings>(e);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->mode, PlaybackMode::Despawn);
        EXPECT_EQ(s->volume, c.played);
        EXPECT_EQ(s->speed, 1.0f);
        EXPECT_FALSE(s->paused);
        EXPECT_FALSE(s->spatial);
    }
}

TEST(FxSound, PlayingASoundThatNeverLoadsStillSpawnsItsEntity) {
    App app;
    app.insert_resource(AssetServer(test_support::test_dir("fx_sound")));
    headless_plugins(app);
    auto& server = app.world.resource<AssetServer>();
    Handle<AudioSource> missing = server.load<AudioSource>("audio/missing.wav");
    // The load has to be settled as Failed before the sound is played; otherwise the test would
    // cover a handle still pending.
    server.wait_idle();
    app.update();
    ASSERT_EQ(server.load_state(missing), LoadState::Failed);

    app.add_systems(Stage::Update, system([missing](Commands commands) { game::play_sfx(commands, missing, 0.7f); },
                                          "play_missing"));
    // Runs the Update stage alone, so later stages of a frame do not get at the new player before
    // it is counted.
    app.run_stage(Stage::Update);
    size_t players = 0;
    for (auto [player] : Query<Read<AudioPlayer>>(app.world)) {
        EXPECT_EQ(player.source, missing);
        ++players;
    }
    // Without this count the loop above would pass even if no player had been spawned.
    EXPECT_EQ(players, 1u);
}
