// Soak benchmark: the real game, played and restarted over and over by a bot, with the figures
// that must not grow printed along the way: resident memory, entities and the size of every
// asset store (and, with the window, the renderer's GPU copies).
//
// One match goes like this. The first is won at once through the game's `--win` flag; the bot
// clicks the start screen away. Every later one starts with R, pressed through the Keyboard
// resource so that restart_input does the restart. SETTLE_FRAMES after the restart, with the
// soldiers found, measured and the heavy banded, and nothing of the last match left, the
// figures are taken: the same moment of every match. Then the bot puts the player in the open
// five units from the soldier posted at (42.5, 33.5), his back to him (the one write of game
// state: the Player resource's position and view), and fires the pistol away from him now and
// then until the soldier has shot him. On the end screen it waits until every sound, tracer and
// muzzle flash of the match has gone, and presses R. A match that has not ended after
// MATCH_LIMIT_FRAMES is ended by writing the loss into GameState, and counted.
//
//   soak_bench [--restarts N]   headless, fixed seed and 60 fps frame time; figures after restart
//                               10, 100 and N (default 1000); exits 1 unless the last figures
//                               equal those at 10 (counts exactly, resident memory within 2 %)
//   soak_bench --window MIN     the same with window, renderer and audio (run it under Xvfb) for
//                               MIN minutes of wall-clock time on the real clock, as the game
//                               runs; figures at the first match after each full minute
//
// The figures go to stderr; the game's own lines (a soldier measured, ...) stay on stdout.
// Run: build/<dir>/bench/soak_bench >/dev/null
//      xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" build/<dir>/bench/soak_bench --window 10 >/dev/null
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "game/app.hpp"
#include "game/assets.hpp"
#include "game/cli.hpp"
#include "game/fx/fx.hpp"
#include "game/state.hpp"

using namespace engine;

namespace {

constexpr uint64_t SEED = 20240601;
constexpr float FRAME_TIME = 1.0f / 60.0f;
constexpr uint32_t SETTLE_FRAMES = 30;   // after a restart: the soldiers found and measured
constexpr uint32_t MIN_END_FRAMES = 10;  // on the end screen, at least
constexpr uint32_t FIRE_PERIOD = 40;     // frames between trigger pulls
constexpr uint32_t MATCH_LIMIT_FRAMES = 60 * 60 * 2;
// In the open, in sight of the soldier posted at (42.5, 33.5) and facing away from him.
constexpr Vec3 EXPOSED_SPOT{42.5f, game::EYE_HEIGHT, 28.5f};

struct Figures {
    double rss_mib = 0.0;
    size_t entities = 0;
    size_t meshes = 0, materials = 0, images = 0, scenes = 0, sounds = 0, fonts = 0;
    std::optional<RenderStats> gpu;

    bool same_counts(const Figures& o) const {
        return entities == o.entities && meshes == o.meshes && materials == o.materials && images == o.images &&
               scenes == o.scenes && sounds == o.sounds && fonts == o.fonts &&
               (!gpu || !o.gpu || (gpu->gpu_meshes == o.gpu->gpu_meshes && gpu->gpu_images == o.gpu->gpu_images));
    }
};

double resident_mib() {
    long pages_total = 0, pages_resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0.0;
    if (std::fscanf(f, "%ld %ld", &pages_total, &pages_resident) != 2) pages_resident = 0;
    std::fclose(f);
    return double(pages_resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

template <class T>
size_t store_size(World& w) {
    const auto* s = w.resource_ptr<Assets<T>>();
    return s ? s->size() : 0;
}

Figures take_figures(World& w) {
    Figures f;
    f.rss_mib = resident_mib();
    f.entities = w.entity_count();
    f.meshes = store_size<Mesh>(w);
    f.materials = store_size<StandardMaterial>(w);
    f.images = store_size<Image>(w);
    f.scenes = store_size<Scene>(w);
    f.sounds = store_size<AudioSource>(w);
    f.fonts = store_size<Font>(w);
    if (const auto* stats = w.resource_ptr<RenderStats>()) f.gpu = *stats;
    return f;
}

void print_figures(const char* label, const Figures& f) {
    std::fprintf(stderr,
                 "%-16s rss %8.2f MiB  entities %5zu  meshes %3zu  materials %3zu  images %2zu  scenes %2zu  "
                 "sounds %2zu  fonts %zu",
                 label, f.rss_mib, f.entities, f.meshes, f.materials, f.images, f.scenes, f.sounds, f.fonts);
    if (f.gpu) std::fprintf(stderr, "  gpu meshes %3u  gpu images %2u", f.gpu->gpu_meshes, f.gpu->gpu_images);
    std::fprintf(stderr, "\n");
}

enum class Phase { Start, Play, Ended };

// The bot and what it has seen.
struct Soak {
    bool windowed = false;
    uint32_t target_restarts = 1000;
    double minutes = 10.0;

    Phase phase = Phase::Start;
    uint32_t phase_frames = 0;
    uint32_t restarts = 0;
    uint32_t wins = 0, losses = 0, forced_losses = 0;
    uint64_t frames = 0;
    bool r_down = false, fire_down = false;
    std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
    uint32_t minutes_reported = 0;
    bool minute_due = false;

    std::vector<uint32_t> checkpoints;  // headless: the restarts after which figures are taken
    std::optional<Figures> first, last;
};

void report(Soak& soak, World& w, const std::string& label) {
    Figures f = take_figures(w);
    print_figures(label.c_str(), f);
    if (!soak.first) soak.first = f;
    soak.last = f;
}

// Nothing of the last match is still going: no sound, tracer or muzzle flash.
bool quiet(World& w) {
    return Query<With<AudioPlayer>>(w).is_empty() && Query<With<game::Tracer>>(w).is_empty() &&
           Query<With<game::Flash>>(w).is_empty();
}

// Runs first in PreUpdate every frame: reads the match, writes the input for this frame.
void soak_bot(World& w) {
    Soak& soak = w.resource<Soak>();
    auto& state = w.resource<game::GameState>();
    auto& keys = w.resource<Keyboard>();
    auto& mouse = w.resource<MouseButtons>();
    if (!soak.windowed) w.resource<TimeSource>().manual_delta = FRAME_TIME;
    ++soak.frames;
    ++soak.phase_frames;

    // Keys and buttons are down for exactly one frame.
    if (soak.r_down) keys.release(KeyCode::R), soak.r_down = false;
    if (soak.fire_down) mouse.release(MouseButton::Left), soak.fire_down = false;

    const bool over = !state.alive || state.won;
    switch (soak.phase) {
        case Phase::Start:
            // The data files first, then a click on the start screen.
            if (!w.has_resource<game::SoldierScene>() || soak.phase_frames < SETTLE_FRAMES) break;
            if (!state.started) {
                mouse.press(MouseButton::Left);
                soak.fire_down = true;
                break;
            }
            soak.phase = Phase::Play;
            soak.phase_frames = 0;
            break;
        case Phase::Play:
            if (over) {
                (state.won ? soak.wins : soak.losses) += 1;
                soak.phase = Phase::Ended;
                soak.phase_frames = 0;
                break;
            }
            if (soak.phase_frames < SETTLE_FRAMES) break;
            if (soak.phase_frames == SETTLE_FRAMES) {
                if (!soak.windowed) {
                    for (uint32_t c : soak.checkpoints)
                        if (c == soak.restarts) report(soak, w, "restart " + std::to_string(soak.restarts));
                } else if (soak.minute_due) {
                    soak.minute_due = false;
                    report(soak, w, "minute " + std::to_string(soak.minutes_reported));
                }
                game::Player& player = w.resource<game::Player>();
                player.pos = EXPOSED_SPOT;
                player.yaw = 0.0f;  // facing -z, away from the soldier
                player.pitch = 0.0f;
                break;
            }
            if (soak.phase_frames > MATCH_LIMIT_FRAMES) {
                state.hp = 0;
                state.alive = false;
                ++soak.forced_losses;
                break;
            }
            if (soak.phase_frames % FIRE_PERIOD == 0) {
                mouse.press(MouseButton::Left);
                soak.fire_down = true;
            }
            break;
        case Phase::Ended:
            if (soak.phase_frames < MIN_END_FRAMES || !quiet(w)) break;
            keys.press(KeyCode::R);  // restart_input does the restart
            soak.r_down = true;
            ++soak.restarts;
            soak.phase = Phase::Play;
            soak.phase_frames = 0;
            break;
    }

    if (soak.windowed) {
        const double elapsed_min =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - soak.began).count() / 60.0;
        if (uint32_t(elapsed_min) > soak.minutes_reported) {
            soak.minutes_reported = uint32_t(elapsed_min);
            soak.minute_due = true;  // taken at the next match's settle point
        }
        if (elapsed_min >= soak.minutes && !soak.minute_due) w.resource<Events<AppExit>>().send(AppExit{0});
    } else if (!soak.checkpoints.empty() && soak.restarts == soak.checkpoints.back() &&
               soak.phase == Phase::Play && soak.phase_frames >= SETTLE_FRAMES) {
        w.resource<Events<AppExit>>().send(AppExit{0});
    }
}

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: soak_bench [--restarts N] | --window MINUTES\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    Soak soak;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--restarts" && i + 1 < argc) {
            soak.target_restarts = uint32_t(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "--window" && i + 1 < argc) {
            soak.windowed = true;
            soak.minutes = std::strtod(argv[++i], nullptr);
        } else {
            usage();
        }
    }
    if (!soak.windowed) {
        if (soak.target_restarts < 10) usage();
        for (uint32_t c : {10u, 100u, 1000u})
            if (c < soak.target_restarts) soak.checkpoints.push_back(c);
        soak.checkpoints.push_back(soak.target_restarts);
    }

    App app;
    app.insert_resource(AssetServer(KESTAL_ASSET_DIR));
    app.insert_resource(Random(SEED));
    if (soak.windowed) {
        app.insert_resource(WindowConfig{"КесТал soak", 1280, 720, true});
        default_plugins(app);
    } else {
        headless_plugins(app);
    }
    std::vector<std::string> args = {"kestal", "--win"};
    game::ShotCfg cfg = game::parse_command_line(args);
    game::add_game(app, cfg, false);
    app.insert_resource(soak);
    app.add_systems(Stage::PreUpdate, system(soak_bot, "soak_bot"));

    const auto began = std::chrono::steady_clock::now();
    const int code = app.run();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const Soak& done = app.world.resource<Soak>();
    std::fprintf(stderr,
                 "soak: %u restarts (%u wins, %u losses, %u of them forced after %u frames), %llu frames in %.1f s\n",
                 done.restarts, done.wins, done.losses, done.forced_losses, MATCH_LIMIT_FRAMES,
                 (unsigned long long)done.frames, secs);
    if (!done.first || !done.last) {
        std::fprintf(stderr, "soak: no figures were taken\n");
        return 1;
    }
    const double growth = (done.last->rss_mib - done.first->rss_mib) / done.first->rss_mib * 100.0;
    const bool flat = done.last->same_counts(*done.first) && std::fabs(growth) <= 2.0;
    std::fprintf(stderr, "soak: last figures against the first: counts %s, resident memory %+.2f %% -> %s\n",
                done.last->same_counts(*done.first) ? "equal" : "DIFFER", growth, flat ? "flat" : "GREW");
    return code != 0 ? code : (flat ? 0 : 1);
}
