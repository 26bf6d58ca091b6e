#include "game/enemy/ai.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "engine/engine.hpp"

namespace game {
namespace {

using engine::Vec3;

constexpr float DT = 1.0f / 60.0f;

// A soldier whose skeleton has been found (so it prints nothing) at rest.
Enemy soldier() {
    Enemy e;
    e.bones.emplace();
    return e;
}

// One soldier's turns on an open field (every cell floor, no props), with the match running.
struct Field {
    MapGrid grid;
    GameState state;
    engine::Random random{1234};
    std::vector<AiEffect> effects;
    Vec3 player{50.5f, 1.7f, 50.5f};
    float dt = DT;
    double elapsed = 10.0;  // outside the skeleton line's window
    bool has_font = true;

    Field() { state.started = true; }

    std::optional<EnemyMode> turn(Enemy& e, Vec3& pos) {
        effects.clear();
        AiFrame frame{grid, player, dt, elapsed, has_font, state, random, effects};
        return soldier_turn(frame, e, pos);
    }
    // Places the soldier `d` units from the player along +x.
    Vec3 at_distance(float d) const { return {player.x - d, 0.0f, player.z}; }

    int count(AiSound sound) const {
        int n = 0;
        for (const AiEffect& fx : effects)
            if (const auto* p = std::get_if<PlaySound>(&fx)) n += p->sound == sound;
        return n;
    }
    std::vector<DrawTracer> tracers() const {
        std::vector<DrawTracer> out;
        for (const AiEffect& fx : effects)
            if (const auto* t = std::get_if<DrawTracer>(&fx)) out.push_back(*t);
        return out;
    }
};

// ---------------------------------------------------------------------------------------------
// Pure rules.

TEST(EnemyAiRules, ModeByDistanceSightAndSearchTime) {
    struct Case {
        float d;
        bool sight, alerted;
        float search_timer;
        EnemyMode mode;
        bool search_drawn;  // alert dropped and a new search time in [0.5, 1.1)
    };
    const Case cases[] = {
        {19.99f, true, false, 0.0f, EnemyMode::Engage, false},
        {19.99f, true, true, 0.0f, EnemyMode::Engage, false},
        {5.0f, false, false, 0.0f, EnemyMode::Chase, false},   // close but behind a wall
        {20.0f, true, false, 0.0f, EnemyMode::Chase, false},   // 20 never engages
        {20.0f, true, true, 0.0f, EnemyMode::Search, true},    // sight lost inside 30: search
        {29.99f, false, false, 0.3f, EnemyMode::Search, false},
        {29.99f, false, false, 0.0f, EnemyMode::Chase, false},
        {30.0f, false, false, 0.3f, EnemyMode::Chase, false},  // 30 chases, keeps its search time
        {30.0f, false, true, 0.0f, EnemyMode::Chase, true},
        {79.99f, false, true, 0.0f, EnemyMode::Chase, true},
        {80.0f, false, true, 0.3f, EnemyMode::Patrol, false},  // 80 patrols; the alert stays
    };
    engine::Random random(7);
    for (const Case& c : cases) {
        Enemy e = soldier();
        e.alerted = c.alerted;
        e.search_timer = c.search_timer;
        EXPECT_EQ(choose_mode(e, c.d, c.sight, random), c.mode) << c.d << " alerted " << c.alerted;
        if (c.search_drawn) {
            EXPECT_FALSE(e.alerted) << c.d;
            EXPECT_GE(e.search_timer, 0.5f) << c.d;
            EXPECT_LT(e.search_timer, 1.1f) << c.d;
        } else {
            EXPECT_EQ(e.alerted, c.alerted) << c.d;
            EXPECT_EQ(e.search_timer, c.search_timer) << c.d;
        }
    }
}

TEST(EnemyAiRules, EngagedMovementAndFireRange) {
    EXPECT_EQ(engage_move(10.01f), EngageMove::Approach);
    EXPECT_EQ(engage_move(10.0f), EngageMove::Strafe);
    EXPECT_EQ(engage_move(3.01f), EngageMove::Strafe);
    EXPECT_EQ(engage_move(3.0f), EngageMove::Stand);
    EXPECT_EQ(engage_move(0.0f), EngageMove::Stand);

    EXPECT_TRUE(ready_to_fire(14.99f, 0.0f, 0.0f));
    EXPECT_FALSE(ready_to_fire(15.0f, -5.0f, 0.0f));
    EXPECT_FALSE(ready_to_fire(5.0f, 0.01f, 0.0f));
    EXPECT_FALSE(ready_to_fire(5.0f, -5.0f, 0.01f));  // still taking in the sight
}

TEST(EnemyAiRules, HitChanceAndVolumeByDistance) {
    const struct {
        float d, chance, volume;
    } cases[] = {
        {0.0f, 0.75f, 0.7f},         {5.0f, 0.45f, 0.7f},          {8.0f, 0.27f, 0.7f},
        {10.0f, 0.15f, 0.7f * 0.9f}, {14.99f, 0.15f, 0.7f * 0.6505f}, {40.0f, 0.15f, 0.7f * 0.15f},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(hit_chance(c.d), c.chance, 1e-5f) << c.d;
        EXPECT_NEAR(shot_volume(c.d), c.volume, 1e-5f) << c.d;
    }
}

TEST(EnemyAiRules, ZonesByDrawAndShooter) {
    const struct {
        float v;
        bool heavy;
        int32_t damage;
    } cases[] = {
        {0.0f, false, 30},   {0.129f, false, 30}, {0.131f, false, 15}, {0.549f, false, 15},
        {0.551f, false, 8},  {0.999f, false, 8},  {0.219f, true, 30},  {0.221f, true, 15},
        {0.639f, true, 15},  {0.641f, true, 8},
    };
    for (const auto& c : cases) EXPECT_EQ(hit_zone(c.v, c.heavy).damage, c.damage) << c.v << " " << c.heavy;

    // Shares over many draws of the game's random source, within 1 percentage point.
    engine::Random random(99);
    constexpr int N = 200000;
    const struct {
        bool heavy;
        double head, body, legs;
    } shares[] = {{true, 0.22, 0.42, 0.36}, {false, 0.13, 0.42, 0.45}};
    for (const auto& s : shares) {
        int head = 0, body = 0, legs = 0;
        for (int i = 0; i < N; ++i) {
            const int32_t dmg = hit_zone(random.uniform(), s.heavy).damage;
            head += dmg == 30;
            body += dmg == 15;
            legs += dmg == 8;
        }
        EXPECT_NEAR(double(head) / N, s.head, 0.01) << s.heavy;
        EXPECT_NEAR(double(body) / N, s.body, 0.01) << s.heavy;
        EXPECT_NEAR(double(legs) / N, s.legs, 0.01) << s.heavy;
    }
}

TEST(EnemyAiRules, DamageToThePlayer) {
    const struct {
        int32_t hp;
        HitZone zone;
        int32_t hp_after;
        bool lost;
        const char* text;
    } cases[] = {
        {31, ZONE_BODY, 16, false, "-15 в корпус"},
        {15, ZONE_BODY, 0, true, "-15 в корпус"},
        {9, ZONE_LEGS, 1, false, "-8 в ноги"},
        {8, ZONE_HEAD, 0, true, "-30 В ГОЛОВУ"},  // clamped to 0, never below
        {std::numeric_limits<int32_t>::min(), ZONE_HEAD, 0, true, "-30 В ГОЛОВУ"},
    };
    for (const auto& c : cases) {
        GameState state;
        state.started = true;
        state.hp = c.hp;
        EXPECT_EQ(take_hit(state, c.zone), c.lost) << c.hp;
        EXPECT_EQ(state.hp, c.hp_after) << c.hp;
        EXPECT_EQ(state.alive, !c.lost) << c.hp;
        EXPECT_EQ(state.zone_text, c.text);
        EXPECT_EQ(state.zone_timer, 0.9f);
        EXPECT_EQ(state.hurt_flash, 0.9f);
    }
}

TEST(EnemyAiRules, TurnsTheShortWay) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float yaw, target, step, expected;
    } cases[] = {
        {3.0f, -3.0f, 10.0f, 3.0f + (6.2831855f - 6.0f)},  // through pi, about 0.28 rad
        {3.0f, -3.0f, 0.1f, 3.1f},                          // leaves [-pi, pi], not wrapped
        {-3.0f, 3.0f, 10.0f, -3.0f - (6.2831855f - 6.0f)},
        {0.0f, 1.0f, 0.5f, 0.5f},
        {0.0f, -1.0f, 0.5f, -0.5f},
        {7.0f, 0.5f, 10.0f, 7.0f + (0.5f - 7.0f + 6.2831855f)},  // a yaw a full turn out
        {1.0f, 1.0f, 0.0f, 1.0f},
    };
    for (const auto& c : cases) EXPECT_NEAR(turn_toward(c.yaw, c.target, c.step), c.expected, 1e-5f) << c.yaw;
    // Values no soldier should reach still return at once.
    EXPECT_EQ(turn_toward(0.5f, nan, 1.0f), 0.5f);
    EXPECT_TRUE(std::isfinite(turn_toward(1e30f, 0.0f, 1.0f)));
    // Heading 0 faces -z, pi/2 faces -x.
    EXPECT_NEAR(heading_along(0.0f, -1.0f), 0.0f, 1e-6f);
    EXPECT_NEAR(heading_along(-1.0f, 0.0f), 1.5707964f, 1e-6f);
}

TEST(EnemyAiRules, SuppressiveAimScattersAroundTheLastSeenSpot) {
    engine::Random random(5);
    const glm::vec2 seen{20.0f, 30.0f};
    float lo_y = 9.0f, hi_y = 0.0f;
    for (int i = 0; i < 5000; ++i) {
        const Vec3 p = suppressive_aim(seen, random);
        ASSERT_GE(p.x, 19.3f);
        ASSERT_LT(p.x, 20.7f);
        ASSERT_GE(p.z, 29.3f);
        ASSERT_LT(p.z, 30.7f);
        ASSERT_GE(p.y, 0.8f);
        ASSERT_LT(p.y, 1.6f);
        lo_y = std::min(lo_y, p.y);
        hi_y = std::max(hi_y, p.y);
    }
    EXPECT_LT(lo_y, 0.82f);  // the whole band is used
    EXPECT_GT(hi_y, 1.58f);
}

TEST(EnemyAiRules, WaitingBonesLine) {
    const struct {
        double elapsed;
        bool due;
    } windows[] = {{0.0, true},  {0.49, true},  {0.5, false}, {2.99, false}, {3.0, true},
                   {3.49, true}, {3.5, false},  {6.2, true},  {7.0, false},  {-1.0, true}};
    for (const auto& w : windows) EXPECT_EQ(bones_line_due(w.elapsed), w.due) << w.elapsed;

    // One digit after the point, fixed, whatever the size of the number.
    EXPECT_EQ(waiting_bones_line(16.5f, 16.5f), "ENEMY waiting bones at 16.5,16.5");
    EXPECT_EQ(waiting_bones_line(5.0f, 93.46f), "ENEMY waiting bones at 5.0,93.5");
    EXPECT_EQ(waiting_bones_line(100.04f, 0.0f), "ENEMY waiting bones at 100.0,0.0");
}

// ---------------------------------------------------------------------------------------------
// One soldier's turns. Every case here stands still (within 3 units, or searching), so it
// holds whatever the step routine does.

TEST(EnemyAiTurn, FirstShotWaitsForTheReactionDelay) {
    for (uint64_t seed = 1; seed <= 20; ++seed) {
        Field f;
        f.random.seed(seed);
        Enemy e = soldier();
        e.fire_timer = -5.0f;  // ran out long ago
        Vec3 pos = f.at_distance(2.0f);
        float t = 0.0f, reaction = 0.0f;
        int frame = 0;
        for (; frame < 60; ++frame) {
            ASSERT_EQ(f.turn(e, pos), EnemyMode::Engage);
            t += DT;
            if (frame == 0) {
                ASSERT_TRUE(e.alerted);
                reaction = e.reaction_timer + DT;  // the delay drawn on first sight
            }
            if (f.count(AiSound::ShotEnemy)) break;
        }
        ASSERT_LT(frame, 60) << seed;
        EXPECT_GE(reaction, 0.25f);
        EXPECT_LT(reaction, 0.55f);
        EXPECT_GE(t, reaction - 1e-4f) << seed;
        EXPECT_LT(t, reaction + DT + 1e-4f) << seed;
    }
}

TEST(EnemyAiTurn, FireTimerRunsBeyondFireRangeSoTheShotComesAtOnce) {
    Field f;
    Enemy e = soldier();
    e.alerted = true;
    e.fire_timer = 0.3f;
    Vec3 pos = f.at_distance(16.0f);
    for (int i = 0; i < 60; ++i) {
        f.player = pos + Vec3(16.0f, 1.7f, 0.0f);  // the player keeps 16 away
        ASSERT_EQ(f.turn(e, pos), EnemyMode::Engage);
        ASSERT_EQ(f.count(AiSound::ShotEnemy), 0);
    }
    EXPECT_LT(e.fire_timer, -0.6f);
    EXPECT_EQ(e.reaction_timer, 0.0f);
    f.player = pos + Vec3(14.0f, 1.7f, 0.0f);
    f.turn(e, pos);
    EXPECT_EQ(f.count(AiSound::ShotEnemy), 1);
}

// Whatever the distance at first sight, the reaction delay runs down while the soldier sees the
// player, so one that comes within firing range after it has run out fires at once.
TEST(EnemyAiTurn, ReactionDelayRunsDownBeyondFireRange) {
    for (uint64_t seed = 1; seed <= 10; ++seed) {
        Field f;
        f.random.seed(seed);
        Enemy e = soldier();
        e.fire_timer = -5.0f;
        Vec3 pos = f.at_distance(18.0f);
        for (int i = 0; i < 36; ++i) {  // 0.6 s, longer than any delay drawn
            f.player = pos + Vec3(18.0f, 1.7f, 0.0f);
            ASSERT_EQ(f.turn(e, pos), EnemyMode::Engage);
            ASSERT_EQ(f.count(AiSound::ShotEnemy), 0);
        }
        ASSERT_TRUE(e.alerted);
        EXPECT_EQ(e.reaction_timer, 0.0f) << seed;
        f.player = pos + Vec3(14.0f, 1.7f, 0.0f);
        f.turn(e, pos);
        EXPECT_EQ(f.count(AiSound::ShotEnemy), 1) << seed;
    }
}

// A burst left unfinished (by a search that lost its sight) does not carry over into an
// engagement: the first sight clears it, so the first aimed burst is a whole one of 3 to 5.
TEST(EnemyAiTurn, FirstSightStartsAFreshBurst) {
    for (uint64_t seed = 1; seed <= 10; ++seed) {
        for (uint32_t left : {1u, 2u}) {
            Field f;
            f.random.seed(seed);
            Enemy e = soldier();
            e.burst_left = left;
            e.fire_timer = -1.0f;
            Vec3 pos = f.at_distance(2.0f);
            f.turn(e, pos);
            ASSERT_TRUE(e.alerted);
            EXPECT_EQ(e.burst_left, 0u) << seed;
            int shots = 0;
            float last = 0.0f;
            for (int i = 1; i < 200; ++i) {
                f.turn(e, pos);
                if (!f.count(AiSound::ShotEnemy)) continue;
                const float now = float(i) * f.dt;
                if (shots > 0 && now - last > 0.5f) break;  // the pause after the first burst
                ++shots;
                last = now;
            }
            EXPECT_GE(shots, 3) << seed << " " << left;
            EXPECT_LE(shots, 5) << seed << " " << left;
        }
    }
}

// The zone of a hit on the player follows the shooter: a heavy sends 22 % to the head, 42 % to
// the body and 36 % to the legs, a normal soldier 13 %, 42 % and 45 %, over whole turns.
TEST(EnemyAiTurn, HitZonesFollowTheShootersShares) {
    const struct {
        bool heavy;
        double head, body, legs;
    } cases[] = {{true, 0.22, 0.42, 0.36}, {false, 0.13, 0.42, 0.45}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.heavy ? "heavy" : "normal");
        Field f;
        f.dt = 0.05f;
        f.state.hp = 1000000000;
        Enemy e = soldier();
        e.heavy = c.heavy;
        e.alerted = true;
        Vec3 pos = f.at_distance(2.0f);
        int head = 0, body = 0, legs = 0;
        for (int i = 0; i < 40000; ++i) {
            f.turn(e, pos);
            if (!f.count(AiSound::Hurt)) continue;
            head += f.state.zone_text == "-30 В ГОЛОВУ";
            body += f.state.zone_text == "-15 в корпус";
            legs += f.state.zone_text == "-8 в ноги";
        }
        const double n = head + body + legs;
        ASSERT_GT(n, 2000.0);
        EXPECT_NEAR(head / n, c.head, 0.03);
        EXPECT_NEAR(body / n, c.body, 0.03);
        EXPECT_NEAR(legs / n, c.legs, 0.03);
    }
}

// While strafing the soldier holds a side for a drawn 0.8 to 2.0 s, and then turns to the other
// side about one time in three.
TEST(EnemyAiTurn, StrafeSideHeldForADrawnTimeThenSometimesTurned) {
    Field f;
    f.dt = 0.05f;
    f.state.hp = 1000000000;
    Enemy e = soldier();
    e.alerted = true;
    float lo = 10.0f, hi = 0.0f;
    int draws = 0, turned = 0;
    for (int i = 0; i < 20000; ++i) {
        Vec3 pos = f.at_distance(6.0f);  // held at strafing distance
        const float before = e.strafe_timer;
        const float dir = e.strafe_dir;
        ASSERT_EQ(f.turn(e, pos), EnemyMode::Engage);
        if (e.strafe_timer <= before) continue;
        ++draws;
        turned += e.strafe_dir != dir;
        lo = std::min(lo, e.strafe_timer);
        hi = std::max(hi, e.strafe_timer);
    }
    ASSERT_GT(draws, 500);
    EXPECT_GE(lo, 0.8f);
    EXPECT_LT(lo, 0.85f);
    EXPECT_LT(hi, 2.0f);
    EXPECT_GT(hi, 1.95f);
    EXPECT_NEAR(double(turned) / draws, 0.35, 0.05);
}

// The soldier's drawn times, each sampled from the turn that draws it, over many seeds: every
// one stays inside its range and reaches both ends of it.
TEST(EnemyAiTurn, DrawnTimesSpanTheirWholeRanges) {
    struct Draw {
        const char* what;
        float lo, hi;
        float (*sample)(Field& f);
    };
    const Draw draws[] = {
        {"search time when sight is lost", 0.5f, 1.1f,
         [](Field& f) {
             Enemy e = soldier();
             e.alerted = true;
             Vec3 pos = f.at_distance(25.0f);
             f.turn(e, pos);  // searching already counts this frame off
             return e.search_timer + f.dt;
         }},
        {"reaction delay at first sight", 0.25f, 0.55f,
         [](Field& f) {
             Enemy e = soldier();
             Vec3 pos = f.at_distance(2.0f);
             f.turn(e, pos);
             return e.reaction_timer + f.dt;
         }},
        {"pause after an aimed burst", 0.8f, 1.7f,
         [](Field& f) {
             Enemy e = soldier();
             e.alerted = true;
             e.burst_left = 1;  // this shot ends the burst
             Vec3 pos = f.at_distance(2.0f);
             f.turn(e, pos);
             return e.fire_timer;
         }},
        {"pause after a suppressive burst", 0.5f, 1.0f,
         [](Field& f) {
             Enemy e = soldier();
             e.search_timer = 2.0f;
             e.burst_left = 1;
             Vec3 pos = f.at_distance(25.0f);
             f.turn(e, pos);
             return e.fire_timer;
         }},
    };
    for (const Draw& d : draws) {
        SCOPED_TRACE(d.what);
        float lo = 100.0f, hi = -100.0f;
        for (uint64_t seed = 1; seed <= 400; ++seed) {
            Field f;
            f.random.seed(seed);
            const float v = d.sample(f);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        const float near = 0.05f * (d.hi - d.lo);
        EXPECT_GE(lo, d.lo - 1e-5f);
        EXPECT_LT(lo, d.lo + near);
        EXPECT_LT(hi, d.hi);
        EXPECT_GT(hi, d.hi - near);
    }
}

// A search's unaimed burst: its shots 0.15 s apart.
TEST(EnemyAiTurn, SuppressiveShotsComeAFifteenthOfASecondApart) {
    for (uint64_t seed = 1; seed <= 10; ++seed) {
        Field f;
        f.random.seed(seed);
        f.dt = 0.005f;
        Enemy e = soldier();
        e.search_timer = 5.0f;
        e.fire_timer = 0.0f;
        e.last_seen = {30.0f, 45.0f};
        Vec3 pos = f.at_distance(25.0f);
        std::vector<int> shots;
        for (int i = 0; i < 400 && f.turn(e, pos) == EnemyMode::Search; ++i)
            if (f.count(AiSound::ShotEnemy)) shots.push_back(i);
        ASSERT_GE(shots.size(), 3u) << seed;
        for (size_t i = 1; i < shots.size(); ++i) {
            EXPECT_GE(shots[i] - shots[i - 1], 30) << seed;  // 0.15 s, to within one frame
            EXPECT_LE(shots[i] - shots[i - 1], 31) << seed;
        }
    }
}

TEST(EnemyAiTurn, AimedBurstsOfThreeToFiveThenAPause) {
    Field f;
    f.dt = 0.01f;
    f.state.hp = 1000000000;
    Enemy e = soldier();
    e.alerted = true;
    e.fire_timer = 0.0f;
    Vec3 pos = f.at_distance(2.0f);
    std::vector<float> shots;
    int hurt = 0;
    for (int i = 0; i < 12000; ++i) {  // 120 s
        f.turn(e, pos);
        if (f.count(AiSound::ShotEnemy)) {
            shots.push_back(float(i) * f.dt);
            ASSERT_EQ(e.shoot_blend, 1.0f);
            const std::vector<DrawTracer> tr = f.tracers();
            ASSERT_EQ(tr.size(), 1u);
            EXPECT_EQ(tr[0].from, pos + Vec3(0.0f, 1.3f, 0.0f));
            EXPECT_EQ(tr[0].to, f.player - Vec3(0.0f, 0.2f, 0.0f));
        }
        hurt += f.count(AiSound::Hurt);
    }
    std::vector<int> bursts{1};
    for (size_t i = 1; i < shots.size(); ++i) {
        const float gap = shots[i] - shots[i - 1];
        if (gap < 0.5f) {
            EXPECT_NEAR(gap, 0.13f, 0.015f);
            ++bursts.back();
        } else {
            EXPECT_GE(gap, 0.8f - 1e-3f);
            EXPECT_LT(gap, 1.7f + 0.015f);
            bursts.push_back(1);
        }
    }
    bursts.pop_back();  // the last may be cut off
    ASSERT_GT(bursts.size(), 40u);
    std::set<int> sizes(bursts.begin(), bursts.end());
    EXPECT_EQ(sizes, (std::set<int>{3, 4, 5}));
    // At 2 units 63 % of the shots hit.
    EXPECT_NEAR(double(hurt) / double(shots.size()), 0.63, 0.08);
}

TEST(EnemyAiTurn, KillingHitEndsTheMatchAndShowsTheScreenOnlyWithAFont) {
    for (bool font : {true, false}) {
        Field f;
        f.has_font = font;
        f.state.hp = 1;
        Enemy e = soldier();
        e.alerted = true;
        Vec3 pos = f.at_distance(1.0f);
        int frames = 0;
        while (f.state.alive && frames++ < 2000) f.turn(e, pos);
        ASSERT_FALSE(f.state.alive);
        EXPECT_EQ(f.state.hp, 0);
        EXPECT_EQ(f.state.hurt_flash, 0.9f);
        ASSERT_EQ(f.effects.size(), font ? 5u : 4u);
        EXPECT_EQ(std::get<PlaySound>(f.effects[0]).sound, AiSound::ShotEnemy);
        EXPECT_TRUE(std::holds_alternative<DrawTracer>(f.effects[1]));
        EXPECT_EQ(std::get<PlaySound>(f.effects[2]).sound, AiSound::Hurt);
        EXPECT_EQ(std::get<PlaySound>(f.effects[2]).volume, 0.8f);
        EXPECT_EQ(std::get<PlaySound>(f.effects[3]).sound, AiSound::Lose);
        EXPECT_EQ(std::get<PlaySound>(f.effects[3]).volume, 0.9f);
        if (font) {
            EXPECT_TRUE(std::holds_alternative<ShowLoss>(f.effects[4]));
        }

        // From then on the soldier stands and does nothing.
        const float fire = e.fire_timer;
        e.moving = true;
        EXPECT_EQ(f.turn(e, pos), std::nullopt);
        EXPECT_FALSE(e.moving);
        EXPECT_EQ(e.fire_timer, fire);
        EXPECT_TRUE(f.effects.empty());
    }
}

TEST(EnemyAiTurn, SuppressiveBurstAtTheLastSeenSpotThenChase) {
    std::set<int> counts;
    for (uint64_t seed = 1; seed <= 30; ++seed) {
        for (uint32_t burst_left : {0u, 2u}) {
            Field f;
            f.random.seed(seed);
            Enemy e = soldier();
            // Mid-burst it saw the player last frame; at 0 it came within 30 with search time
            // left from an earlier loss of sight, so only the burst can end the search.
            e.alerted = burst_left != 0;
            e.search_timer = e.alerted ? 0.0f : 2.0f;
            e.burst_left = burst_left;
            e.fire_timer = -0.2f;
            e.last_seen = {30.0f, 45.0f};
            Vec3 pos = f.at_distance(25.0f);
            pos.y = 0.4f;
            int shots = 0;
            std::optional<EnemyMode> mode;
            for (int i = 0; i < 120 && (mode = f.turn(e, pos)) == EnemyMode::Search; ++i) {
                EXPECT_FALSE(e.moving);
                EXPECT_NEAR(e.target_yaw, heading_along(30.0f - pos.x, 45.0f - pos.z), 1e-6f);
                for (const DrawTracer& t : f.tracers()) {
                    ++shots;
                    EXPECT_EQ(t.from, pos + Vec3(0.0f, 1.3f, 0.0f));
                    EXPECT_GE(t.to.x, 29.3f);
                    EXPECT_LT(t.to.x, 30.7f);
                    EXPECT_GE(t.to.z, 44.3f);
                    EXPECT_LT(t.to.z, 45.7f);
                    EXPECT_GE(t.to.y, 0.8f);  // absolute, not above the soldier
                    EXPECT_LT(t.to.y, 1.6f);
                }
                EXPECT_EQ(f.count(AiSound::Hurt), 0);
            }
            EXPECT_EQ(mode, EnemyMode::Chase) << seed;
            EXPECT_EQ(f.state.hp, 100);
            EXPECT_EQ(e.burst_left, 0u);
            if (burst_left == 2) {
                EXPECT_EQ(shots, 2) << seed;  // the unfinished burst runs on from its count
            } else {
                EXPECT_TRUE(shots == 3 || shots == 4) << seed << ": " << shots;
                counts.insert(shots);
            }
        }
    }
    EXPECT_EQ(counts, (std::set<int>{3, 4}));
}

TEST(EnemyAiTurn, TurnRateAndTimersByMode) {
    Field f;
    f.dt = 0.05f;
    // Engaging within 3: the target heading faces the player (+x), turned at 10 rad/s.
    Enemy e = soldier();
    e.alerted = true;
    e.fire_timer = 5.0f;
    e.flinch_timer = 0.02f;
    e.shoot_blend = 0.6f;
    Vec3 pos = f.at_distance(2.0f);
    ASSERT_EQ(f.turn(e, pos), EnemyMode::Engage);
    EXPECT_NEAR(e.target_yaw, -1.5707964f, 1e-6f);
    EXPECT_NEAR(e.yaw, -0.5f, 1e-6f);
    EXPECT_FLOAT_EQ(e.fire_timer, 4.95f);
    EXPECT_EQ(e.flinch_timer, 0.0f);
    EXPECT_NEAR(e.shoot_blend, 0.35f, 1e-6f);
    EXPECT_EQ(e.last_seen, glm::vec2(f.player.x, f.player.z));
    EXPECT_FALSE(e.moving);

    // Searching: 5 rad/s toward the last seen spot; the search time runs down.
    Enemy s = soldier();
    s.search_timer = 0.8f;
    s.fire_timer = 5.0f;
    s.last_seen = {f.player.x - 25.0f, f.player.z - 10.0f};  // straight toward -z: heading 0
    s.yaw = 1.0f;
    Vec3 spos = f.at_distance(25.0f);
    ASSERT_EQ(f.turn(s, spos), EnemyMode::Search);
    EXPECT_NEAR(s.yaw, 0.75f, 1e-6f);
    EXPECT_FLOAT_EQ(s.search_timer, 0.75f);
    EXPECT_FLOAT_EQ(s.fire_timer, 4.95f);

    // Patrolling a single point where it stands: the index stays 0 and it does not walk.
    f.player = {95.5f, 1.7f, 95.5f};
    Enemy p = soldier();
    p.patrol = {{10.5f, 10.5f}};
    p.target_yaw = 1.0f;
    const float phase = p.walk_phase;
    Vec3 ppos{10.5f, 0.0f, 10.5f};
    ASSERT_EQ(f.turn(p, ppos), EnemyMode::Patrol);
    EXPECT_EQ(p.patrol_index, 0u);
    EXPECT_FALSE(p.moving);
    EXPECT_EQ(p.walk_phase, phase);
    EXPECT_NEAR(p.yaw, 0.25f, 1e-6f);
    EXPECT_EQ(ppos, Vec3(10.5f, 0.0f, 10.5f));
}

TEST(EnemyAiTurn, SkeletonLineOnlyForLivingSoldiersWithoutBonesWhilePlayRuns) {
    Field f;
    f.elapsed = 3.2;
    Enemy waiting;  // no bones yet
    Vec3 pos{12.26f, 0.0f, 7.0f};
    f.turn(waiting, pos);
    ASSERT_FALSE(f.effects.empty());
    EXPECT_EQ(std::get<PrintLine>(f.effects.front()).text, "ENEMY waiting bones at 12.3,7.0");

    Enemy found = soldier();
    f.turn(found, pos);
    EXPECT_TRUE(f.effects.empty());

    f.elapsed = 3.6;
    f.turn(waiting, pos);
    EXPECT_TRUE(f.effects.empty());

    f.elapsed = 3.2;
    Enemy dead;
    dead.dead = true;
    f.turn(dead, pos);
    EXPECT_TRUE(f.effects.empty());

    f.state.started = false;
    f.turn(waiting, pos);
    EXPECT_TRUE(f.effects.empty());
}

// ---------------------------------------------------------------------------------------------
// The system in a headless app.

struct AiApp {
    engine::App app;
    AiApp(bool sfx = true, bool fx = true, bool font = true) {
        engine::headless_plugins(app);
        app.world.resource<engine::Random>().seed(42);
        app.insert_resource(MapGrid{});
        app.insert_resource(Player{});
        GameState state;
        state.started = true;
        app.insert_resource(state);
        if (sfx) app.insert_resource(Sfx{});
        if (fx) app.insert_resource(FxRes{});
        if (font) app.insert_resource(UiFont{});
        app.add_systems(engine::Stage::Update, SYSTEM(enemy_ai));
    }
    engine::Entity spawn(Enemy e, float d) {
        const Vec3 p = app.world.resource<Player>().pos;
        engine::Entity id = app.world.spawn();
        app.world.insert(id, std::move(e));
        app.world.insert(id, engine::Transform::from_xyz(p.x - d, 0.0f, p.z));
        return id;
    }
    Enemy& enemy(engine::Entity id) { return *app.world.get<Enemy>(id); }
    GameState& state() { return app.world.resource<GameState>(); }
};

// A soldier 2 units from the player, ready to fire and facing away.
Enemy ready_soldier() {
    Enemy e = soldier();
    e.alerted = true;
    e.yaw = 2.0f;
    return e;
}

TEST(EnemyAiSystem, ActsOnlyWhilePlayRunsAndOnlyWithSoundsAndTracers) {
    const struct {
        bool started, alive, sfx, fx;
        bool living_acts, dead_falls;
    } cases[] = {
        {true, true, true, true, true, true},     {false, true, true, true, false, true},
        {true, false, true, true, false, true},   {true, true, true, false, false, false},
        {true, true, false, true, false, false},
    };
    for (const auto& c : cases) {
        AiApp a(c.sfx, c.fx);
        a.app.world.resource<engine::TimeSource>().manual_delta = 0.2f;  // counts as 0.05
        a.state().started = c.started;
        a.state().alive = c.alive;
        const engine::Entity living = a.spawn(ready_soldier(), 2.0f);
        Enemy corpse = ready_soldier();
        corpse.dead = true;
        corpse.moving = true;
        const engine::Entity dead = a.spawn(corpse, 2.0f);
        a.enemy(living).moving = true;
        for (int i = 0; i < 3; ++i) a.app.update();  // the first frame has no time step

        const Enemy& l = a.enemy(living);
        const Enemy& d = a.enemy(dead);
        EXPECT_EQ(l.yaw != 2.0f, c.living_acts) << c.started << c.alive << c.sfx << c.fx;
        EXPECT_EQ(l.shoot_blend > 0.0f, c.living_acts);  // it fired
        // It stands on the start and end screens; without sounds or tracers it is not touched.
        EXPECT_EQ(l.moving, !(c.sfx && c.fx));
        EXPECT_FLOAT_EQ(d.death_timer, c.dead_falls ? 0.1f : 0.0f);
        // A dead soldier does nothing but fall.
        EXPECT_EQ(d.yaw, 2.0f);
        EXPECT_EQ(d.shoot_blend, 0.0f);
        EXPECT_TRUE(d.moving);
    }
}

TEST(EnemyAiSystem, LossByOneSoldierStopsTheNextInTheSameFrame) {
    int first_killed = 0;
    for (uint64_t seed = 1; seed <= 30; ++seed) {
        AiApp a;
        a.app.world.resource<engine::Random>().seed(seed);
        a.state().hp = 1;
        const engine::Entity first = a.spawn(ready_soldier(), 1.0f);
        const engine::Entity second = a.spawn(ready_soldier(), 1.0f);
        a.app.update();
        if (a.state().alive) continue;  // both missed
        EXPECT_EQ(a.state().hp, 0);
        EXPECT_EQ(a.state().zone_timer, 0.9f);
        if (a.enemy(first).shoot_blend == 1.0f && a.enemy(second).shoot_blend == 0.0f) {
            ++first_killed;
            EXPECT_EQ(a.enemy(second).burst_left, 0u);  // never fired
            EXPECT_EQ(a.enemy(second).yaw, 2.0f);       // never turned
        }
    }
    EXPECT_GT(first_killed, 10);  // a hit at 1 unit lands 69 % of the time
}

TEST(EnemyAiSystem, PrintsTheSkeletonLineToStandardOutput) {
    AiApp a;
    Enemy waiting = ready_soldier();
    waiting.bones.reset();
    a.spawn(waiting, 2.0f);
    a.spawn(ready_soldier(), 3.0f);
    testing::internal::CaptureStdout();
    a.app.update();  // elapsed 0: inside the first window
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "ENEMY waiting bones at 38.5,91.5\n");
}

}  // namespace
}  // namespace game
