// Renderer benchmark on the real game: the level built by the game's own `setup`, and then the
// whole game in play (soldiers, the gun in hand, the HUD, tracers in flight), drawn at
// 1280 x 720 in the real window loop. Views are measured in interleaved rounds so that a change
// in the machine's load spreads over all of them; each is reported as the median and
// 95th-percentile ms per frame (update and present, start-up excluded), its ratio to the
// clear-only frame measured in the same run, and the meshes and triangles drawn. Beside the
// wall-clock time, the median CPU time a frame costs the whole process (all of llvmpipe's
// threads) and its main thread: on a machine shared with other work these move far less.
//
//   render_bench [--section level|play|both] [--rounds N] [--frames N] [--levers] [--view NAME]
//                [--malloc-defaults]
//
// --levers also measures every view with each speed-up of RenderSpeedups switched off in turn,
// and with all of them off (the plain path);
// --view keeps only the clear-only frame and the named view (for profiling one view);
// --malloc-defaults leaves glibc's heap thresholds as they are (engine::keep_default_heap), to
// measure what the engine's start-up tuning of them buys.
// Run it under Xvfb, e.g. bench/run_bench.sh, which also fixes llvmpipe's thread count.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "game/app.hpp"
#include "game/assets.hpp"
#include "game/enemy/enemy.hpp"
#include "game/flow/flow.hpp"
#include "game/fx/fx.hpp"
#include "game/level/scene.hpp"
#include "game/player/player.hpp"
#include "game/state.hpp"

using namespace engine;

namespace {

constexpr float DEG = 0.017453292f;

struct Options {
    std::string section = "both";
    int rounds = 5;
    int frames = 60;  // measured frames per view and round
    bool levers = false;
    std::string view;  // empty: every view
    bool malloc_defaults = false;
};
constexpr int WARMUP_FRAMES = 8;  // after each change of view or switch, not measured

// A camera pose: at an eye position with yaw and pitch in degrees, or looking at a target.
struct View {
    const char* name;
    Vec3 eye;
    float yaw = 0.0f, pitch = 0.0f;
    bool look_at = false;
    Vec3 target{0.0f};
    Vec3 up{0, 1, 0};
};

// Straight up from high above: every mesh lies behind the camera, only the clear and present
// remain.
const View CLEAR_VIEW{"clear only", {50.0f, 500.0f, 50.0f}, 0.0f, 89.9f};
const std::vector<View> LEVEL_VIEWS = {
    CLEAR_VIEW,
    {"start", game::PLAYER_START},
    {"mound corridor", {53.5f, game::EYE_HEIGHT, 76.0f}, -90.0f},
    {"long corridor", {93.5f, game::EYE_HEIGHT, 78.5f}, 0.0f},
    {"top-down", {50.0f, 72.0f, 50.01f}, 0, 0, true, {50.0f, 0.0f, 50.0f}, {0, 0, 1}},
};
// In play the camera follows the player's body, whose pitch is held within 1.45 rad: the
// clear-only frame looks up as far as that allows from high above, with the gun hidden and the
// HUD switched off.
const std::vector<View> PLAY_VIEWS = {
    {"clear only", {50.0f, 500.0f, 50.0f}, 0.0f, 83.0f},
    {"start, in play", game::PLAYER_START},
    {"mound corridor, in play", {53.5f, game::EYE_HEIGHT, 76.0f}, -90.0f},
};

// Three soldiers stand in the corridor ahead of the start, the others on their posts.
const Vec2 SOLDIER_SPOTS[] = {{38.5f, 82.5f}, {36.5f, 74.5f}, {39.0f, 66.5f}};

struct Switch {
    std::string name;
    bool RenderSpeedups::*member;  // the one speed-up switched off; null: all on, or all off
    bool all_off = false;
};

std::vector<Switch> switches(bool levers) {
    std::vector<Switch> out = {{"all on", nullptr}};
    if (!levers) return out;
    for (const auto& [name, member] : RenderSpeedups::switches()) out.push_back({std::string(name) + " off", member});
    out.push_back({"all off", nullptr, true});
    return out;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

struct Cell {  // one view under one switch
    std::vector<double> ms, cpu_ms, main_ms;
    RenderStats stats;
};

double cpu_now_ms(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}

struct Bench {
    const std::vector<View>* views = nullptr;
    std::vector<Switch> switches;
    bool play = false;
    int rounds = 0, frames = 0;
    int settle = 0;  // frames left before measuring starts (assets loading)

    int round = 0;
    size_t view = 0, sw = 0;
    int frame = 0;
    bool have_last = false;
    std::chrono::steady_clock::time_point last;
    double last_cpu = 0.0, last_main = 0.0;
    std::vector<std::vector<Cell>> cells;  // [switch][view]
    std::vector<Vec3> posts;               // soldiers' own spots, when first seen
    RenderOverlays saved_overlays;         // the HUD while the clear-only frame runs without
    bool finished = false;

    const View& current() const { return (*views)[view]; }
};

Quat view_rotation(const View& v) {
    if (v.look_at) return quat_look_to(v.target - v.eye, v.up);
    return quat_euler_yxz(v.yaw * DEG, v.pitch * DEG, 0.0f);
}

void apply_switch(World& w, const Bench& b) {
    RenderSpeedups on;
    if (bool RenderSpeedups::*m = b.switches[b.sw].member) on.*m = false;
    if (b.switches[b.sw].all_off)
        for (const auto& [name, member] : RenderSpeedups::switches()) on.*member = false;
    w.resource<RenderSpeedups>() = on;
}

// Places the camera for the level (the camera's own transform) or the player (whose body the
// game's player_move turns into the camera's transform later in the frame).
void place(World& w, const Bench& b) {
    const View& v = b.current();
    if (!b.play) {
        Query<Write<Transform>, With<Camera3d>> camera(w);
        auto [tf] = camera.single();
        tf.translation = v.eye;
        tf.rotation = view_rotation(v);
        return;
    }
    auto& player = w.resource<game::Player>();
    player.pos = v.eye;
    player.yaw = v.yaw * DEG;
    player.pitch = v.pitch * DEG;
    player.vy = 0.0f;
    player.on_ground = true;
}

// Keeps the game in play and its picture steady: the player cannot die or move, soldiers stay
// where the bench put them (they still turn, aim, animate and shoot), and a tracer leaves the
// gun every few frames. Play starts as the first click starts it: the start screen goes.
void hold_play(World& w, Bench& b) {
    auto& state = w.resource<game::GameState>();
    if (!state.started) {
        Commands commands(w);
        for (auto [e] : Query<EntityId, With<game::StartOverlay>>(w)) commands.entity(e).despawn_recursive();
    }
    state.started = true;
    state.alive = true;
    state.hp = 100;
    state.hurt_flash = 0.0f;

    Query<Write<Transform>, With<game::Enemy>> enemies(w);
    size_t i = 0;
    for (auto [tf] : enemies) {
        if (b.posts.size() <= i) b.posts.push_back(tf.translation);
        if (i < std::size(SOLDIER_SPOTS)) tf.translation = Vec3(SOLDIER_SPOTS[i].x, 0.0f, SOLDIER_SPOTS[i].y);
        else tf.translation = b.posts[i];
        ++i;
    }

    const bool clear = std::strcmp(b.current().name, "clear only") == 0;
    Query<Write<Visibility>, With<Camera3d>> camera(w);
    for (auto [vis] : camera) vis = clear ? Visibility::Hidden : Visibility::Inherited;

    const auto* fx = w.resource_ptr<game::FxRes>();
    if (fx && !clear && b.frame % 5 == 0) {
        const auto& player = w.resource<game::Player>();
        Quat q = quat_euler_yxz(player.yaw, player.pitch, 0.0f);
        Vec3 muzzle = player.pos + q * Vec3(0.25f, -0.2f, -0.8f);
        Vec3 far = player.pos + q * Vec3(0.0f, 0.0f, -30.0f);
        Commands commands(w);
        game::spawn_tracer(commands, *fx, muzzle, far);
    }
}

bool play_ready(World& w) {
    // The soldiers' and guns' models are read on the asset worker; measuring starts once the
    // soldiers are skinned meshes in the world.
    return Query<EntityId, With<SkinnedMesh>>(w).count() > 0;
}

void print_results(World& w, const Bench& b) {
    const double clear = percentile(b.cells[0][0].ms, 0.5);
    std::printf("render_bench: %s, 1280 x 720, MSAA %u, %d rounds x %d frames per view\n",
                b.play ? "the game in play" : "the level", w.resource<Msaa>().samples, b.rounds, b.frames);
    std::printf("  %-24s %-22s %8s %8s %7s %8s %8s %7s %10s\n", "view", "speed-ups", "median", "p95", "ratio",
                "cpu", "main", "meshes", "triangles");
    for (size_t v = 0; v < b.views->size(); ++v)
        for (size_t s = 0; s < b.switches.size(); ++s) {
            const Cell& c = b.cells[s][v];
            const double med = percentile(c.ms, 0.5);
            const std::string& sw = b.switches[s].name;
            std::printf("  %-24s %-22s %8.2f %8.2f %6.2fx %8.2f %8.2f %7u %10llu\n", (*b.views)[v].name, sw.c_str(),
                        med, percentile(c.ms, 0.95), med / clear, percentile(c.cpu_ms, 0.5),
                        percentile(c.main_ms, 0.5), c.stats.meshes_drawn, (unsigned long long)c.stats.triangles);
        }
    std::fflush(stdout);
}

// Moves to the next (switch, view) pair; after the last round prints and ends the app.
void advance(World& w, Bench& b) {
    b.frame = 0;
    b.have_last = false;
    if (++b.sw < b.switches.size()) {
        apply_switch(w, b);
        return;
    }
    b.sw = 0;
    if (++b.view == b.views->size()) {
        b.view = 0;
        if (++b.round == b.rounds) {
            print_results(w, b);
            b.finished = true;
            w.resource<Events<AppExit>>().send(AppExit{});
            return;
        }
    }
    apply_switch(w, b);
}

// PreUpdate: one step per frame; the time since the previous step is the whole previous frame.
void bench_step(World& w) {
    Bench& b = w.resource<Bench>();
    if (b.finished) return;
    if (b.play) {
        if (b.settle > 0 && !play_ready(w)) {
            if (--b.settle == 0) fatal("render_bench: the soldiers did not load");
        } else {
            b.settle = 0;
        }
    }
    auto now = std::chrono::steady_clock::now();
    const double cpu = cpu_now_ms(CLOCK_PROCESS_CPUTIME_ID), main = cpu_now_ms(CLOCK_THREAD_CPUTIME_ID);
    if (b.settle == 0 && b.have_last && b.frame > WARMUP_FRAMES) {
        Cell& c = b.cells[b.sw][b.view];
        c.ms.push_back(std::chrono::duration<double, std::milli>(now - b.last).count());
        c.cpu_ms.push_back(cpu - b.last_cpu);
        c.main_ms.push_back(main - b.last_main);
        c.stats = w.resource<RenderStats>();
    }
    b.have_last = true;
    b.last = now;
    b.last_cpu = cpu;
    b.last_main = main;
    if (b.settle == 0 && ++b.frame > WARMUP_FRAMES + b.frames) advance(w, b);
    if (!b.finished) place(w, b);
}

// Update, after the game's systems.
void bench_hold(World& w) {
    Bench& b = w.resource<Bench>();
    if (b.play && !b.finished) hold_play(w, b);
}

// The HUD draws through RenderOverlays; the clear-only frame of the game in play runs without.
void bench_overlays(World& w) {
    Bench& b = w.resource<Bench>();
    auto& overlays = w.resource<RenderOverlays>();
    const bool clear = std::strcmp(b.current().name, "clear only") == 0;
    if (clear != overlays.draws.empty()) std::swap(b.saved_overlays.draws, overlays.draws);
}

int run_section(bool play, const Options& opt) {
    App app;
    app.insert_resource(WindowConfig{"render bench", 1280, 720, true});
    app.insert_resource(AssetServer(KESTAL_ASSET_DIR));
    app.insert_resource(Random(1234));
    default_plugins(app);
    game::ShotCfg cfg;
    if (play) {
        game::add_game(app, cfg, false);
    } else {
        app.insert_resource(cfg);
        app.add_systems(Stage::Startup, SYSTEM(game::setup));
    }
    Bench bench;
    bench.play = play;
    static std::vector<View> chosen;
    chosen = play ? PLAY_VIEWS : LEVEL_VIEWS;
    if (!opt.view.empty())
        std::erase_if(chosen, [&](const View& v) { return &v != &chosen[0] && opt.view != v.name; });
    bench.views = &chosen;
    bench.switches = switches(opt.levers);
    bench.rounds = opt.rounds;
    bench.frames = opt.frames;
    bench.settle = play ? 600 : 0;
    bench.cells.assign(bench.switches.size(), std::vector<Cell>(bench.views->size()));
    app.insert_resource(std::move(bench));
    app.add_systems(Stage::PreUpdate, system(bench_step, "bench_step"));
    app.add_systems(Stage::Update, system(bench_hold, "bench_hold"));
    app.add_systems(Stage::PostUpdate, system(bench_overlays, "bench_overlays"));
    return app.run();
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--section") opt.section = next();
        else if (a == "--rounds") opt.rounds = std::max(1, std::atoi(next().c_str()));
        else if (a == "--frames") opt.frames = std::max(1, std::atoi(next().c_str()));
        else if (a == "--levers") opt.levers = true;
        else if (a == "--view") opt.view = next();
        else if (a == "--malloc-defaults") opt.malloc_defaults = true;
        else {
            std::fprintf(stderr, "usage: render_bench [--section level|play|both] [--rounds N] [--frames N] [--levers] "
                                 "[--view NAME] [--malloc-defaults]\n");
            return 2;
        }
    }
    if (opt.malloc_defaults) keep_default_heap();  // before the first App tunes the heap
    int status = 0;
    if (opt.section == "level" || opt.section == "both") status |= run_section(false, opt);
    if (opt.section == "play" || opt.section == "both") status |= run_section(true, opt);
    return status;
}
