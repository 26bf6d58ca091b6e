/*
 * Runs small headless apps and bare worlds to pin down how systems are scheduled, what their
 * parameters see, how queries filter, and how a run ends. The systems report through resources
 * such as Seen and Counter, or through captured locals, which the test reads once update() or
 * run() has returned. Deferred commands are the main ordering concern: whether a later system sees
 * them depends on chain or group. The conflict test only inspects declared access and never runs a
 * frame, while the exit tests drive the whole loop with run().
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/engine.hpp"

using namespace engine;

namespace {

struct Counter {
    int value = 0;
};
struct Marker {};
// What look() found at the moment it ran. It has to be recorded then, because by the end of the
// stage the entity and the resource exist in both variants.
struct Seen {
    bool entity = false;
    bool resource = false;
};
struct Spawned {
    Entity entity;
};

// The id is known as soon as spawn() is queued, so it can be stored in Spawned directly, while the
// marker and the Counter stay invisible to other systems until the commands are applied.
void spawn_and_insert(Commands commands, ResMut<Spawned> out) {
    out->entity = commands.spawn(Marker{}).id();
    commands.insert_resource(Counter{41});
}

// Takes Counter as optional because in the group variant the resource does not exist yet when this
// runs.
void look(Query<With<Marker>> q, OptRes<Counter> counter, ResMut<Seen> seen) {
    seen->entity = q.count() == 1;
    seen->resource = bool(counter);
}

}  // namespace

TEST(Schedule, ChainAppliesCommandsBetweenMembersButAGroupDoesNot) {
    for (bool chained : {true, false}) {
        App app;
        app.insert_resource(Seen{});
        app.insert_resource(Spawned{});
        // Chained, look() finds one Marker entity and the Counter; grouped, it runs before the
        // commands are applied and finds neither. Both expectations below therefore equal the flag
        // itself.
        app.add_systems(Stage::Startup, chained ? chain(SYSTEM(spawn_and_insert), SYSTEM(look))
                                                : group(SYSTEM(spawn_and_insert), SYSTEM(look)));
        app.update();
        const Seen& seen = app.world.resource<Seen>();
        EXPECT_EQ(seen.entity, chained);
        EXPECT_EQ(seen.resource, chained);
        // Either way everything exists once the stage has ended.
        EXPECT_TRUE(app.world.alive(app.world.resource<Spawned>().entity));
        EXPECT_EQ(app.world.resource<Counter>().value, 41);
    }
}

TEST(Schedule, StartupRunsOnceAndUpdateEveryFrame) {
    App app;
    int startups = 0, updates = 0;
    app.add_systems(Stage::Startup, system([&] { ++startups; }));
    app.add_systems(Stage::Update, system([&] { ++updates; }));
    for (int i = 0; i < 3; ++i) app.update();
    EXPECT_EQ(startups, 1);
    EXPECT_EQ(updates, 3);
}

TEST(Schedule, RunConditionSkipsTheSystem) {
    App app;
    int guarded = 0, free_runs = 0;
    // The two conditions sit on members of one group, so this also shows that a false condition
    // skips its own system and not its neighbour.
    app.add_systems(Stage::Update, group(system([&] { ++guarded; }).run_if([] { return false; }),
                                         system([&] { ++free_runs; }).run_if([] { return true; })));
    app.update();
    app.update();
    EXPECT_EQ(guarded, 0);
    EXPECT_EQ(free_runs, 2);
}

TEST(Schedule, MissingOptionalResourceStillRuns) {
    App app;
    int runs = 0;
    // Starts as true so that the final check fails unless the system really ran and found both
    // parameters empty.
    bool had = true;
    app.add_systems(Stage::Update, system([&](OptRes<Counter> c, OptResMut<Marker> m) {
                        ++runs;
                        had = bool(c) || bool(m);
                    }));
    app.update();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(had);
}

namespace {
// The local starts at zero and is incremented before it is copied out, so after four frames
// Counter holds 4; a local recreated for each run would leave it at 1.
void count_local(Local<int> n, ResMut<Counter> out) { out->value = ++*n; }
}  // namespace

TEST(Schedule, LocalStateIsKeptAndBelongsToOneSystem) {
    App app;
    app.insert_resource(Counter{});
    int other_seen = -1;
    app.add_systems(Stage::Update, SYSTEM(count_local));
    // Uses the same Local<int> type as count_local but reads 0, so storage is per system and not
    // per type. The initial -1 tells a system that never ran from one that saw zero.
    app.add_systems(Stage::Update, system([&](Local<int> n) { other_seen = *n; }));
    for (int i = 0; i < 4; ++i) app.update();
    EXPECT_EQ(app.world.resource<Counter>().value, 4);
    EXPECT_EQ(other_seen, 0);
}

namespace {
void writes_a(ResMut<Counter>) {}
void writes_b(ResMut<Counter>) {}
void reads_a(Res<Counter>) {}
void reads_b(Res<Counter>) {}
// The Marker filter does not separate this from looks(): an entity with a marker and a transform
// matches both queries, one writing and one reading.
void moves(Query<Write<Transform>, With<Marker>>) {}
void looks(Query<Read<Transform>>) {}
}  // namespace

TEST(Schedule, ConflictingAccessIsReported) {
    App app;
    app.add_systems(Stage::Update,
                    group(SYSTEM(writes_a), SYSTEM(writes_b), SYSTEM(reads_a), SYSTEM(reads_b), SYSTEM(moves),
                          SYSTEM(looks)));
    std::vector<std::string> c = app.conflicts(Stage::Update);
    auto has = [&](const std::string& s) {
        // rfind with position 0 is a prefix test, so a report may carry more text after the two
        // system names.
        return std::any_of(c.begin(), c.end(), [&](const std::string& x) { return x.rfind(s, 0) == 0; });
    };
    EXPECT_TRUE(has("writes_a <-> writes_b"));
    EXPECT_TRUE(has("writes_a <-> reads_a"));
    EXPECT_TRUE(has("moves <-> looks"));
    EXPECT_FALSE(has("reads_a <-> reads_b"));
    EXPECT_EQ(c.size(), 6u);  // 2 writers x (1 writer + 2 readers) minus the repeat, plus the query pair

    App chained;
    // The same two writers as above, but a chain fixes their order, so there is nothing ambiguous
    // to report.
    chained.add_systems(Stage::Update, chain(SYSTEM(writes_a), SYSTEM(writes_b)));
    EXPECT_TRUE(chained.conflicts(Stage::Update).empty());
}

TEST(Query, FiltersFetchesAndSingle) {
    World w;
    Entity a = w.spawn(), b = w.spawn(), c = w.spawn();
    // After these inserts a has only a Counter, b has both components and c has only a Marker,
    // which gives each filter below a different answer.
    w.insert(a, Counter{1});
    w.insert(b, Counter{2});
    w.insert(b, Marker{});
    w.insert(c, Marker{});

    int sum = 0;
    for (auto [counter, e] : Query<Write<Counter>, EntityId>(w)) {
        // The fetched item refers to the stored component, so the change lasts: 1 and 2 become 10
        // and 20, which sum to 30, and the 20 is read back from b below.
        counter.value *= 10;
        sum += counter.value;
        EXPECT_TRUE(e == a || e == b);
    }
    EXPECT_EQ(sum, 30);

    auto [only] = Query<Read<Counter>, With<Marker>>(w).single();
    EXPECT_EQ(only.value, 20);
    // The extra parentheses keep the commas between template arguments from being taken as
    // separators of the macro's arguments.
    EXPECT_FALSE((Query<Read<Counter>, Without<Marker>>(w).get(b)));
    EXPECT_TRUE((Query<Read<Counter>, Without<Marker>>(w).get(a)));
    EXPECT_FALSE(Query<Read<Counter>>(w).get_single());  // two match

    int with_opt = 0;
    // Opt does not filter: all three entities come back, with a null counter for c, so two of the
    // three have one.
    for (auto [e, counter] : Query<EntityId, Opt<Counter>>(w)) {
        (void)e;
        if (counter) ++with_opt;
    }
    EXPECT_EQ(with_opt, 2);
    EXPECT_EQ((Query<EntityId, Opt<Counter>>(w).count()), 3u);
    EXPECT_EQ((Query<Read<Name>>(w).count()), 0u);  // no storage at all
}

TEST(AppExitEvent, EndsTheLoopAfterTheFrameItWasSentIn) {
    App app;
    int frames = 0, after = 0;
    // The event goes out during Update of frame 3, yet PostUpdate of that frame still runs, which
    // is why both counters end at 3.
    app.add_systems(Stage::Update, system([&](EventWriter<AppExit> exit) {
                        if (++frames == 3) exit.send(AppExit{});
                    }));
    app.add_systems(Stage::PostUpdate, system([&] { ++after; }));
    bool hooked = false;
    app.add_exit_hook([&](World&) { hooked = true; });
    app.run();
    EXPECT_EQ(frames, 3);
    EXPECT_EQ(after, 3);
    EXPECT_TRUE(hooked);
}

// The run's exit status: the first AppExit's code, unless an exit hook finds the run failed.
TEST(AppExitEvent, RunReturnsTheExitStatus) {
    struct Case {
        std::vector<int> codes;  // sent on frames 1, 2, ...
        bool hook_fails;
        int status;
    };
    // With codes 3 and 5 the run is over after frame 1, so the result is 3. In the last case the
    // hook leaves the 4 alone, since it replaces only a zero status.
    for (const Case& c : {Case{{0}, false, 0}, Case{{3, 5}, false, 3}, Case{{0}, true, 1}, Case{{4}, true, 4}}) {
        App app;
        size_t frame = 0;
        app.add_systems(Stage::Update, system([&](EventWriter<AppExit> exit) {
                            if (frame < c.codes.size()) exit.send(AppExit{c.codes[frame]});
                            ++frame;
                        }));
        app.add_exit_hook([&](World& w) {
            auto& status = w.resource<AppExitStatus>();
            if (c.hook_fails && status.code == 0) status.code = 1;
        });
        EXPECT_EQ(app.run(), c.status);
    }
}
