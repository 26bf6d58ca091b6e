// A bot that plays the whole headless game through its input only: the mouse to turn, the
// movement keys to walk, the left button to fire and the digit keys to choose a gun. It reads
// the world the way a player reads the screen (where he stands, where the soldiers and pickups
// are, the level's walls, his health and ammunition) and never writes game state.
//
// Each frame it either fights or walks. It fights the nearest living soldier in sight within its
// style's range: it turns the view onto the soldier (head or chest, by style) and fires when the
// view of the last frame, which is the camera pose the shot starts from, already holds that spot
// with the walls clear of the line by more than the gun's spread. A line that grazes a wall
// corner makes it step sideways, away from the corner, still facing the soldier. When nobody is
// in sight it runs along the shortest path over the floor cells (Dijkstra, eight neighbours, no
// cut corners, a toll near the props) to the nearest living soldier, or first to a health kit
// when its health runs low or to an ammunition box when the rounds run low, steering at the
// farthest point of the path it can walk to in a straight line.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <queue>
#include <utility>
#include <vector>

#include "engine/engine.hpp"
#include "game/enemy/enemy.hpp"
#include "game/level/grid.hpp"
#include "game/pickups/pickups.hpp"
#include "game/player/player.hpp"
#include "game/state.hpp"
#include "tests/support/game_app.hpp"

namespace play {

using engine::KeyCode;
using engine::MouseButton;
using engine::Vec2;
using engine::Vec3;

inline constexpr float PI = 3.14159265f;

// The heading that faces from `from` toward `to` (0 faces -z).
inline float heading(Vec2 from, Vec2 to) { return std::atan2(from.x - to.x, from.y - to.y); }

inline float wrap_angle(float a) {
    while (a > PI) a -= 2.0f * PI;
    while (a < -PI) a += 2.0f * PI;
    return a;
}

// Where a body with this yaw and pitch looks: the camera is turned by Ry(yaw) Rx(pitch).
inline Vec3 view_direction(float yaw, float pitch) {
    return {-std::sin(yaw) * std::cos(pitch), std::sin(pitch), -std::cos(yaw) * std::cos(pitch)};
}

// How the bot fights.
struct Style {
    uint64_t gun;          // 0 pistol, 1 revolver, 2 AK, 3 M4
    float range;           // soldiers in sight nearer than this are fought
    float aim_height;      // the spot aimed at, above the soldier's feet
    float height_slack;    // how far above or below that spot the unspread shot may pass
    float side_slack;      // how far beside the soldier's axis it may pass
    float spread_room;     // how far off the aim the gun's spread may throw a shot, in radians
    int32_t low_health;    // below this it fetches a health kit between fights
    uint32_t low_ammo;     // below this it fetches ammunition between fights
};

// The revolver from beyond the soldiers' own firing distance, at the middle of the head band
// (1.45 to 1.8): out to 20 units its spread (0.006 on each axis) moves a shot by at most 0.12 up
// or down and 0.17 sideways, so a shot let go inside these slacks always hits the head, and one
// head shot kills any soldier, the heavy included.
inline constexpr Style MARKSMAN{1, 20.0f, 1.625f, 0.05f, 0.2f, 0.012f, 55, 10};
// The AK at close quarters, at the chest: soldiers fire back, so health and rounds run down.
inline constexpr Style BRAWLER{2, 8.0f, 1.10f, 0.25f, 0.22f, 0.02f, 60, 30};

struct Soldier {
    Vec3 root;  // the translation of the soldier's root: his feet
    bool dead = false;
};

// Every soldier on the level, in the world's order.
inline std::vector<Soldier> soldiers(engine::World& world) {
    std::vector<Soldier> out;
    for (auto [enemy, tf] : engine::Query<engine::Read<game::Enemy>, engine::Read<engine::Transform>>(world))
        out.push_back({tf.translation, enemy.dead});
    return out;
}

// Shortest walking distances over the floor cells from one cell to every other.
class PathField {
public:
    static constexpr int N = game::MAP_SIZE;
    static constexpr float UNREACHED = 1e30f;

    explicit PathField(const game::MapGrid& grid) : grid_(&grid) {
        for (int i = 0; i < N * N; ++i) {
            const Vec2 c = centre(i);
            walkable_[size_t(i)] = grid.cells[size_t(i)] == game::CELL_FLOOR;
            // Paths go round the props: a cell whose centre a body cannot stand on is left for
            // when there is no other way, and one that a body would brush costs a little more.
            const float room = prop_room(grid, c);
            toll_[size_t(i)] = room < game::BODY_HALF + 0.1f ? 1000.0f : room < 0.75f ? 4.0f : 0.0f;
        }
    }

    // How far `p` lies outside the nearest prop's collision cylinder (negative inside it).
    static float prop_room(const game::MapGrid& grid, Vec2 p) {
        float room = 1e30f;
        for (const game::Cylinder& c : grid.cylinders)
            room = std::min(room, glm::length(p - Vec2(c.x, c.z)) - c.radius);
        return room;
    }

    static int cell_of(Vec2 p) {
        const int x = std::clamp(int(std::floor(p.x)), 0, N - 1);
        const int z = std::clamp(int(std::floor(p.y)), 0, N - 1);
        return z * N + x;
    }
    static Vec2 centre(int cell) { return {float(cell % N) + 0.5f, float(cell / N) + 0.5f}; }

    void solve(Vec2 from) {
        dist_.fill(UNREACHED);
        parent_.fill(-1);
        using Entry = std::pair<float, int>;
        std::priority_queue<Entry, std::vector<Entry>, std::greater<>> open;
        const int start = cell_of(from);
        dist_[size_t(start)] = 0.0f;
        open.push({0.0f, start});
        while (!open.empty()) {
            const auto [d, c] = open.top();
            open.pop();
            if (d > dist_[size_t(c)]) continue;
            const int cx = c % N, cz = c / N;
            for (int dz = -1; dz <= 1; ++dz)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = cx + dx, nz = cz + dz;
                    if ((dx == 0 && dz == 0) || nx < 0 || nz < 0 || nx >= N || nz >= N) continue;
                    const int n = nz * N + nx;
                    if (!walkable_[size_t(n)]) continue;
                    const bool diagonal = dx != 0 && dz != 0;
                    if (diagonal && (!walkable_[size_t(cz * N + nx)] || !walkable_[size_t(nz * N + cx)])) continue;
                    const float nd = d + (diagonal ? 1.41421356f : 1.0f) + toll_[size_t(n)];
                    if (nd < dist_[size_t(n)]) {
                        dist_[size_t(n)] = nd;
                        parent_[size_t(n)] = c;
                        open.push({nd, n});
                    }
                }
        }
    }

    float distance_to(Vec2 p) const { return dist_[size_t(cell_of(p))]; }

    // The cells from the start to the cell under `p`, start first; empty when unreachable.
    std::vector<int> path_to(Vec2 p) const {
        std::vector<int> cells;
        int c = cell_of(p);
        if (dist_[size_t(c)] >= UNREACHED) return cells;
        for (; c >= 0; c = parent_[size_t(c)]) cells.push_back(c);
        std::reverse(cells.begin(), cells.end());
        return cells;
    }

    // The body can walk from a to b in a straight line without touching a wall or a prop. The
    // first stretch, where the body already stands (perhaps against a prop), is not held against it.
    bool straight_walk(Vec2 a, Vec2 b) const {
        const Vec2 d = b - a;
        const float len = glm::length(d);
        const int samples = std::max(1, int(std::ceil(len / 0.1f)));
        for (int i = 1; i <= samples; ++i) {
            const float t = float(i) / float(samples);
            const Vec2 p = a + d * t;
            if (!game::box_fits(*grid_, p.x, p.y, game::BODY_HALF + 0.04f)) return false;
            if (t * len > 0.3f && prop_room(*grid_, p) < game::BODY_HALF + 0.05f) return false;
        }
        return true;
    }

private:
    const game::MapGrid* grid_;
    std::array<bool, N * N> walkable_{};
    std::array<float, N * N> toll_{};
    std::array<float, N * N> dist_{};
    std::array<int, N * N> parent_{};
};

class Bot {
public:
    static constexpr int REPLAN_FRAMES = 8;

    // What happened, for the test's report.
    int frames = 0;
    int shots = 0;  // trigger presses, each made with the gun ready
    int hits = 0;   // shots that hit a soldier
    std::vector<int> kill_frames;
    int32_t lowest_hp = 100;
    int pickups_taken = 0;

    Bot(test_support::GameApp& app, Style style) : g_(app), style_(style), field_(app.res<game::MapGrid>()) {}

    // One frame of play: look, decide, write the input, run the frame.
    void step() {
        const game::Player& player = g_.res<game::Player>();
        const game::MapGrid& grid = g_.res<game::MapGrid>();
        const Vec2 me(player.pos.x, player.pos.z);
        const float yaw = player.yaw, pitch = player.pitch;

        // Let go of what last frame held, so that every press is a new one.
        for (KeyCode k : {KeyCode::W, KeyCode::A, KeyCode::D, KeyCode::ShiftLeft, KeyCode::Digit1, KeyCode::Digit2,
                          KeyCode::Digit3, KeyCode::Digit4})
            g_.release(k);
        g_.release(MouseButton::Left);
        if (g_.res<game::WeaponState>().current != style_.gun) g_.press(DIGITS[style_.gun]);

        float want_yaw = yaw, want_pitch = 0.0f;
        bool walk = true;
        const std::vector<Soldier> all = soldiers(g_.world());
        if (const Soldier* foe = nearest_in_sight(grid, me, all)) {
            walk = false;
            const Vec2 at(foe->root.x, foe->root.z);
            const float d = glm::length(at - me);
            want_yaw = heading(me, at);
            want_pitch = std::atan2(foe->root.y + style_.aim_height - player.pos.y, std::max(d - 0.38f, 0.1f));
            const ShotCheck check = judge_shot(grid, player.pos, view_direction(yaw, pitch), *foe);
            if (check.verdict == Verdict::Clear) {
                if (ready_to_fire()) {
                    g_.press(MouseButton::Left);
                    ++shots;
                }
            } else if (check.verdict == Verdict::Grazing) {
                g_.press(check.wall_on_right ? KeyCode::A : KeyCode::D);
            } else if (check.verdict == Verdict::Walled) {
                walk = true;  // in sight over the grid, yet the shot meets a wall: go round it
            }
        }
        if (walk) {
            if (const std::optional<Vec2> to = next_waypoint(me, all)) {
                want_yaw = heading(me, *to);
                g_.press(KeyCode::W);
                g_.press(KeyCode::ShiftLeft);
            }
        }

        // Right motion lowers the yaw, down motion lowers the pitch.
        const float turn = wrap_angle(want_yaw - yaw);
        g_.move_mouse(Vec2(-turn / game::MOUSE_SENSITIVITY, (pitch - want_pitch) / game::MOUSE_SENSITIVITY));

        const game::GameState before = g_.res<game::GameState>();
        g_.frame();
        ++frames;
        const game::GameState& after = g_.res<game::GameState>();
        for (uint32_t k = before.killed; k < after.killed; ++k) kill_frames.push_back(frames);
        lowest_hp = std::min(lowest_hp, after.hp);
        if (after.hit_timer > before.hit_timer) ++hits;  // only a hit sets the hit text's timer
        if (after.hp > before.hp || after.ammo > before.ammo) ++pickups_taken;
    }

private:
    static constexpr KeyCode DIGITS[4] = {KeyCode::Digit1, KeyCode::Digit2, KeyCode::Digit3, KeyCode::Digit4};

    enum class Verdict { OffTarget, Walled, Grazing, Clear };
    struct ShotCheck {
        Verdict verdict = Verdict::OffTarget;
        bool wall_on_right = false;  // for Grazing: the side of the line the wall is on
    };

    test_support::GameApp& g_;
    Style style_;
    PathField field_;
    std::optional<Vec2> goal_;

    // The gun will be ready when this frame's shot is judged (the cooldown runs down first).
    bool ready_to_fire() {
        const float dt = g_.res<engine::TimeSource>().manual_delta;
        return g_.res<game::WeaponState>().cooldown - std::min(dt, 0.05f) <= 0.0f;
    }

    const Soldier* nearest_in_sight(const game::MapGrid& grid, Vec2 me, const std::vector<Soldier>& all) const {
        const Soldier* best = nullptr;
        float best_d = style_.range;
        for (const Soldier& s : all) {
            const Vec2 at(s.root.x, s.root.z);
            const float d = glm::length(at - me);
            if (!s.dead && d < best_d && game::line_of_sight(grid, me, at)) {
                best = &s;
                best_d = d;
            }
        }
        return best;
    }

    // Whether the shot from `eye` along `dir` (before spread) meets `foe` at the aimed spot, and
    // whether it, and rays as far off as the spread throws one, get there before a wall.
    ShotCheck judge_shot(const game::MapGrid& grid, Vec3 eye, Vec3 dir, const Soldier& foe) const {
        ShotCheck out;
        const Vec2 flat(dir.x, dir.z);
        const Vec2 rel(foe.root.x - eye.x, foe.root.z - eye.z);
        const float a = glm::dot(flat, flat);
        if (a < 1e-6f) return out;
        const float along = glm::dot(rel, flat) / a;  // the ray parameter nearest the soldier's axis
        if (along <= 0.0f || glm::length(rel - flat * along) > style_.side_slack) return out;
        const float h = eye.y + dir.y * along - foe.root.y;
        if (std::abs(h - style_.aim_height) > style_.height_slack) return out;

        const auto blocked = [&](Vec3 d) { return along > game::wall_distance(grid, eye, d) - 0.2f; };
        if (blocked(dir)) {
            out.verdict = Verdict::Walled;
            return out;
        }
        const Vec3 right = glm::normalize(Vec3(-dir.z, 0.0f, dir.x));
        for (float side : {-1.0f, 1.0f})
            for (float up : {-1.0f, 0.0f, 1.0f})
                if (blocked(glm::normalize(dir + style_.spread_room * (side * right + Vec3(0.0f, up, 0.0f))))) {
                    out.verdict = Verdict::Grazing;
                    out.wall_on_right = side > 0.0f;
                    return out;
                }
        out.verdict = Verdict::Clear;
        return out;
    }

    // The nearest pickup of a kind, or the nearest living soldier, by walking distance.
    std::optional<Vec2> choose_goal(const std::vector<Soldier>& all) {
        const game::GameState& state = g_.res<game::GameState>();
        std::optional<Vec2> best;
        float best_d = PathField::UNREACHED;
        const auto consider = [&](Vec2 p) {
            if (field_.distance_to(p) < best_d) {
                best = p;
                best_d = field_.distance_to(p);
            }
        };
        const bool need_health = state.hp < style_.low_health;
        const bool need_ammo = state.ammo < style_.low_ammo;
        for (auto [item, tf] : engine::Query<engine::Read<game::Item>, engine::Read<engine::Transform>>(g_.world()))
            if (!item.taken && ((item.kind == game::ItemKind::Health && need_health) ||
                                (item.kind == game::ItemKind::Ammo && need_ammo)))
                consider(Vec2(tf.translation.x, tf.translation.z));
        if (best) return best;
        for (const Soldier& s : all)
            if (!s.dead) consider(Vec2(s.root.x, s.root.z));
        return best;
    }

    // The farthest point of the path's next stretch that can be walked to in a straight line.
    std::optional<Vec2> next_waypoint(Vec2 me, const std::vector<Soldier>& all) {
        if (frames % REPLAN_FRAMES == 0 || !goal_) {
            field_.solve(me);
            goal_ = choose_goal(all);
        }
        if (!goal_) return std::nullopt;
        const std::vector<int> path = field_.path_to(*goal_);
        Vec2 to = *goal_;
        if (path.size() > 1) {
            to = PathField::centre(path[1]);
            for (size_t j = std::min<size_t>(path.size() - 1, 24); j >= 2; --j)
                if (field_.straight_walk(me, PathField::centre(path[j]))) {
                    to = PathField::centre(path[j]);
                    break;
                }
        }
        if (glm::length(to - me) < 0.05f) return std::nullopt;
        return to;
    }
};

}  // namespace play
