// Gun choice and the player's shot: the pure rules (ray against a soldier's cylinder, trigger,
// switch cooldown, tracer end, hit text) and both systems driven headless on the level grid.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/engine.hpp"
#include "game/flow/flow.hpp"
#include "game/fx/fx.hpp"
#include "game/guns/shooting.hpp"

namespace game {
namespace {

using engine::App;
using engine::Entity;
using engine::KeyCode;
using engine::MouseButton;
using engine::Vec3;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float DT = 1.0f / 64.0f;  // exact in binary, so cooldowns end on predictable frames

// Built once and shared by the tests. ShootApp takes its grid by value, so each app works on a
// copy of its own.
const MapGrid& level() {
    static const MapGrid map = build_map_grid();
    return map;
}

// ---------------------------------------------------------------------------------------------
// Pure rules.

TEST(ShotRules, LevelShotAtEyeHeightHitsTheHead) {
    const Vec3 O = PLAYER_START;
    const Vec3 D(0.0f, 0.0f, -1.0f);
    const float W = wall_distance(level(), O, D);
    // The soldier stands 10 units ahead. With the numbers below, the root of disc is 0.76 and t =
    // (20 - 0.76) / 2 = 9.62, which is 10 less the cylinder's radius of 0.38. The ray is level and
    // the root is at height 0, so the height hit is the eye's own 1.7.
    const auto hit = cylinder_hit(O, D, Vec3(O.x, 0.0f, O.z - 10.0f), W);
    ASSERT_TRUE(hit);
    EXPECT_NEAR(hit->t, 9.62f, 1e-4f);  // a = 1, b = -20, c = 99.8556, disc = 0.5776
    EXPECT_FLOAT_EQ(hit->h, 1.7f);
    EXPECT_EQ(hit_zone(hit->h), Zone::Head);
    // The wall must lie past the soldier, since max_t would otherwise have rejected the hit.
    EXPECT_GT(W, hit->t);
}

TEST(ShotRules, CylinderCrossings) {
    const Vec3 fwd(0.0f, 0.0f, -1.0f);
    struct Case {
        const char* what;
        Vec3 origin, dir, root;
        float max_t;
        std::optional<CylinderHit> hit;
    };
    const Vec3 steep = glm::normalize(Vec3(0.0f, -1.0f, -1.0f));
    // The radius of 0.38 decides the side cases: 0.39 off the line misses, while 0.37 enters at 5
    // - sqrt(0.1444 - 0.1369) = 4.9134. Heights are measured from the root, so a root at 1.8 puts
    // a 1.7 ray at -0.1, outside the window. From inside, with the root 0.1 ahead, the entry lies
    // behind at -0.28 and the exit at 0.1 + 0.38 = 0.48 is used. The steep ray comes in at 2.38
    // and goes out at 1.62, a height that would have counted.
    const Case cases[] = {
        {"behind the origin", {0, 1.7f, 0}, fwd, {0, 0, 5}, 80, std::nullopt},
        {"beyond the wall", {0, 1.7f, 0}, fwd, {0, 0, -5}, 4.0f, std::nullopt},
        {"vertical ray", {0, 5, 0}, {0, -1, 0}, {0, 0, 0}, 80, std::nullopt},
        {"beside the line", {0, 1.7f, 0}, fwd, {0.39f, 0, -5}, 80, std::nullopt},
        {"grazing inside the radius", {0, 1.7f, 0}, fwd, {0.37f, 0, -5}, 80, CylinderHit{4.9134f, 1.7f}},
        // Enters at 2.3 high, leaves lower: only the entry counts.
        {"enters above the window", {0, 3.0f, 0}, steep, {0, 0, -1}, 80, std::nullopt},
        {"below the root", {0, 1.7f, 0}, fwd, {0, 1.8f, -5}, 80, std::nullopt},
        {"origin inside: the exit", {0, 1.0f, 0}, fwd, {0, 0, -0.1f}, 80, CylinderHit{0.48f, 1.0f}},
        {"origin inside, exit too high", {0, 1.9f, 0}, fwd, {0, 0, -0.1f}, 80, std::nullopt},
        {"NaN origin", {NaN, 1.7f, 0}, fwd, {0, 0, -5}, 80, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto hit = cylinder_hit(c.origin, c.dir, c.root, c.max_t);
        // Stops the test on a mismatch, so past the next line both optionals are known to hold a
        // value.
        ASSERT_EQ(hit.has_value(), c.hit.has_value()) << c.what;
        if (!hit) continue;
        EXPECT_NEAR(hit->t, c.hit->t, 1e-3f) << c.what;
        EXPECT_NEAR(hit->h, c.hit->h, 1e-5f) << c.what;
    }
}

TEST(ShotRules, TriggerDecision) {
    const Weapon& pistol = WEAPONS[0];
    const Weapon& revolver = WEAPONS[1];
    const Weapon& ak = WEAPONS[2];
    struct Case {
        const Weapon* w;
        bool held, pressed;
        float cooldown;
        uint32_t ammo;
        Trigger out;
    };
    // A gun is ready when its cooldown is 0 or less. The cooldown is decided before the
    // ammunition: at 0.001 an empty revolver does not even click. Only the automatic AK takes a
    // held button in place of a fresh press.
    for (Case c : {
             Case{&pistol, true, true, 0.0f, 0, Trigger::Fire},        // endless ammunition
             Case{&pistol, true, false, 0.0f, 5, Trigger::None},       // held is not a press
             Case{&revolver, true, true, 0.0f, 0, Trigger::Empty},
             Case{&revolver, true, true, 0.001f, 0, Trigger::None},    // no click during a cooldown
             Case{&ak, true, false, -0.3f, 5, Trigger::Fire},          // held is enough
             Case{&ak, false, false, 0.0f, 5, Trigger::None},
             Case{&ak, true, false, 0.0f, 0, Trigger::Empty},
         }) {
        EXPECT_EQ(fire_decision(*c.w, c.held, c.pressed, c.cooldown, c.ammo), c.out)
            << c.w->name << " held " << c.held << " pressed " << c.pressed << " cooldown " << c.cooldown;
    }
}

// The result is the larger of the current cooldown and 0.15. NaN needs its own case, because
// comparisons with it are false and a plain std::max would return either value depending on the
// order of its arguments.
TEST(ShotRules, SwitchKeepsTheLongerCooldown) {
    EXPECT_FLOAT_EQ(switch_cooldown(0.0f), 0.15f);
    EXPECT_FLOAT_EQ(switch_cooldown(-2.0f), 0.15f);
    EXPECT_FLOAT_EQ(switch_cooldown(0.5f), 0.5f);
    EXPECT_FLOAT_EQ(switch_cooldown(NaN), 0.15f);
}

TEST(ShotRules, MissTracerStopsAtSixtyUnits) {
    const Vec3 O = PLAYER_START;
    // Normalised, so that distances along the ray are world units and can be compared with the
    // lengths below.
    const Vec3 up = glm::normalize(Vec3(0.0f, 1.0f, -1.0f));  // over the walls: nothing stops it
    const float W = wall_distance(level(), O, up);
    // 80 is what wall_distance gives for a ray that meets no wall. A miss is then cut to 60, or to
    // the wall if that is nearer, as with 12.5; a hit distance is used as it is, even past 60.
    EXPECT_EQ(W, 80.0f);
    EXPECT_NEAR(glm::length(shot_end(O, up, W, std::nullopt) - O), 60.0f, 1e-4f);
    EXPECT_NEAR(glm::length(shot_end(O, up, 12.5f, std::nullopt) - O), 12.5f, 1e-5f);
    EXPECT_NEAR(glm::length(shot_end(O, up, W, 70.0f) - O), 70.0f, 1e-4f);  // a hit ends where it hits
}

// Pins the wording itself. The damage test below builds its expected text with hit_text, so it
// would not notice a changed format.
TEST(ShotRules, HitTexts) {
    EXPECT_EQ(hit_text(60, Zone::Body), "-60 в корпус");
    EXPECT_EQ(hit_text(150, Zone::Head), "-150 В ГОЛОВУ");
    EXPECT_EQ(hit_text(12, Zone::Legs), "-12 в ноги");
}

// ---------------------------------------------------------------------------------------------
// The systems, on the level grid with one camera whose global transform is written by hand.

struct ShootApp {
    App app;
    Entity camera;

    // Everything both systems use is in place before the first frame. The fixed seed makes the
    // spread and the flinch side repeat from run to run. Passing font = false leaves UiFont out,
    // to show that winning does not depend on it.
    explicit ShootApp(MapGrid grid = level(), bool font = true) {
        app.insert_resource(engine::Random(4242));
        engine::headless_plugins(app);
        app.insert_resource(std::move(grid));
        GameState state;
        state.started = true;
        state.total_enemies = 10;
        app.insert_resource(state);
        app.insert_resource(WeaponState{});
        app.insert_resource(ViewKick{});
        app.insert_resource(Player{});
        app.insert_resource(Sfx{});
        app.insert_resource(FxRes{});
        if (font) app.insert_resource(UiFont{});
        camera = app.world.spawn();
        app.world.insert(camera, engine::Camera3d{});
        place_camera(PLAYER_START);
        // fx_update is left out on purpose: flashes and tracers do not age here, so they can be
        // counted many frames after the shot.
        app.add_systems(engine::Stage::Update, engine::group(SYSTEM(weapon_input), SYSTEM(player_shoot)));
        // Runs with a frame time of 0, so the countdowns still stand at their initial values when
        // a test begins.
        frame(0.0f);  // start-up frame
    }
    // Writes the local and the global transform together, so the new pose counts at once, both for
    // the next shot and for tests that read the global one without running a frame. Calling it
    // again replaces the old pose.
    void place_camera(Vec3 at, engine::Quat rotation = engine::quat_identity()) {
        const engine::Transform tf = engine::Transform::from_translation(at).with_rotation(rotation);
        app.world.insert(camera, tf);
        app.world.insert(camera, engine::GlobalTransform{tf.matrix()});
    }
    Entity soldier(float x, float z, int32_t hp = 100, float y = 0.0f) {
        Entity e = app.world.spawn();
        Enemy en;
        en.hp = hp;
        // A yaw other than 0, so that a test can see it copied to death_yaw on a kill.
        en.yaw = 0.7f;
        app.world.insert(e, en);
        app.world.insert(e, engine::Transform::from_xyz(x, y, z));
        return e;
    }
    // The frame time is set on each call, so a test can mix ordinary, zero and overlong frames.
    void frame(float dt = DT) {
        app.world.resource<engine::TimeSource>().manual_delta = dt;
        app.update();
    }
    // Left button down for one frame, then up.
    void click() {
        buttons().press(MouseButton::Left);
        frame();
        // Released only after the update, so the system sees the button down for exactly one frame
        // and the next click counts as a fresh press.
        buttons().release(MouseButton::Left);
    }
    void key(KeyCode k, float dt = 0.0f) {
        res<engine::Keyboard>().press(k);
        frame(dt);
        res<engine::Keyboard>().release(k);
    }
    engine::MouseButtons& buttons() { return res<engine::MouseButtons>(); }
    template <class R>
    R& res() {
        return app.world.resource<R>();
    }
    GameState& state() { return res<GameState>(); }
    WeaponState& weapon() { return res<WeaponState>(); }
    // Dereferences without a check: the entity must exist and carry an Enemy.
    Enemy& enemy(Entity e) { return *app.world.get<Enemy>(e); }
    // With nothing removing flashes, this is the number of shots fired since the app was made.
    size_t flashes() { return engine::Query<engine::Read<Flash>>(app.world).count(); }
};

TEST(PlayerShoot, PistolFromTheStartHitsTheHeadTenUnitsAhead) {
    ShootApp s;
    Entity e = s.soldier(40.5f, 81.5f);
    s.click();
    const Enemy& en = s.enemy(e);
    EXPECT_EQ(en.hp, 100 - 60);
    EXPECT_FALSE(en.dead);
    EXPECT_FLOAT_EQ(en.flinch_timer, 0.28f);
    // The side is drawn at random, so either sign will do.
    EXPECT_TRUE(en.flinch_side == 1.0f || en.flinch_side == -1.0f);
    EXPECT_EQ(s.state().hit_text, "-60 В ГОЛОВУ");
    EXPECT_FLOAT_EQ(s.state().hit_timer, 0.8f);
    EXPECT_EQ(s.state().ammo, 120u);  // the pistol spends nothing
    // The full 1/3 s, with nothing taken off for this frame: the countdown comes before the shot
    // sets the new value. The same holds for the recoil on the next line.
    EXPECT_FLOAT_EQ(s.weapon().cooldown, 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(s.res<ViewKick>().kick, 1.0f);

    // The muzzle flash: 0.23 right, 0.1 down and 0.9 forward of the camera, with its light.
    std::vector<Vec3> at;
    for (auto [flash, light, tf] :
         engine::Query<engine::Read<Flash>, engine::Read<engine::PointLight>, engine::Read<engine::Transform>>(
             s.app.world)) {
        EXPECT_FLOAT_EQ(flash.timer, 0.05f);
        EXPECT_EQ(light.color, engine::Color::srgb(1.0f, 0.85f, 0.5f, 1.0f));
        EXPECT_EQ(light.intensity, 40000.0f);
        EXPECT_EQ(light.range, 6.0f);
        EXPECT_EQ(light.radius, 0.0f);
        EXPECT_FALSE(light.shadows_enabled);
        EXPECT_EQ(tf.rotation, engine::quat_identity());
        EXPECT_EQ(tf.scale, Vec3(1.0f));
        at.push_back(tf.translation);
    }
    // Guards at[0] below, and fails if the loop found no flash at all.
    ASSERT_EQ(at.size(), 1u);
    EXPECT_NEAR(glm::length(at[0] - (PLAYER_START + Vec3(0.23f, -0.1f, -0.9f))), 0.0f, 1e-5f);
}

TEST(PlayerShoot, MuzzleFollowsTheCameraAxes) {
    ShootApp s;
    // Turned to face +x: right is +z, forward is +x.
    s.place_camera(PLAYER_START, engine::quat_y(-1.5707964f));
    // The local offset (0.23, -0.1, -0.9), turned by -90 degrees about +Y, becomes (0.9, -0.1,
    // 0.23).
    s.click();
    for (auto [flash, tf] : engine::Query<engine::Read<Flash>, engine::Read<engine::Transform>>(s.app.world)) {
        (void)flash;
        EXPECT_NEAR(glm::length(tf.translation - (PLAYER_START + Vec3(0.9f, -0.1f, 0.23f))), 0.0f, 1e-5f);
    }
    // The checks in the loop mean nothing if there was no flash, so the count is tested as well.
    EXPECT_EQ(s.flashes(), 1u);
}

TEST(PlayerShoot, WhoTakesTheHit) {
    struct Soldier {
        float x, z, y;
        bool dead;
    };
    struct Case {
        const char* what;
        std::vector<Soldier> soldiers;
        size_t victim;
    };
    // The ray finds a hit point, and the living soldier whose root is nearest to it takes the
    // damage. In the last case the ray meets the first soldier at z = 81.88, height 1.7. His root
    // is sqrt(1.7² + 0.38²) = 1.74 away, while the second's, raised by 1, is only about 1.22 away,
    // so the second is hurt although the ray passes a full unit beside him. SIZE_MAX matches no
    // index and stands for nobody.
    const std::vector<Case> cases = {
        {"the nearer of two on the line", {{40.5f, 81.5f, 0, false}, {40.5f, 86.5f, 0, false}}, 1},
        {"a second one right behind is never hit", {{40.5f, 86.5f, 0, false}, {40.5f, 86.4f, 0, false}}, 0},
        {"on the same spot: the first in order", {{40.5f, 86.5f, 0, false}, {40.5f, 86.5f, 0, false}}, 0},
        {"a dead one is shot through", {{40.5f, 86.5f, 0, true}, {40.5f, 81.5f, 0, false}}, 1},
        {"a dead one alone is no hit", {{40.5f, 86.5f, 0, true}}, SIZE_MAX},
        // Off the line, but its root is nearer the hit point than the hit soldier's.
        {"the root nearest the hit point", {{40.5f, 81.5f, 0, false}, {41.5f, 81.9f, 1.0f, false}}, 1},
    };
    for (const Case& c : cases) {
        ShootApp s;
        std::vector<Entity> es;
        for (const Soldier& q : c.soldiers) {
            es.push_back(s.soldier(q.x, q.z, 100, q.y));
            // His hp stays at 100, so the flag alone has to keep a dead soldier out of the shot.
            s.enemy(es.back()).dead = q.dead;
        }
        s.click();
        for (size_t i = 0; i < es.size(); ++i) {
            const bool victim = i == c.victim;
            // 40 is 100 less the pistol's head damage. In the last case this also shows that the
            // zone comes from the cylinder the ray crossed, at 1.7, and not from the height over
            // the victim's own root, which would be 0.7.
            EXPECT_EQ(s.enemy(es[i]).hp, victim ? 40 : 100) << c.what << ": soldier " << i;
            EXPECT_FLOAT_EQ(s.enemy(es[i]).flinch_timer, victim ? 0.28f : 0.0f) << c.what << ": soldier " << i;
        }
        EXPECT_EQ(s.state().hit_text.empty(), c.victim == SIZE_MAX) << c.what;
    }
}

TEST(PlayerShoot, WallsStopShotsPropsDoNot) {
    MapGrid open;  // every cell floor
    struct Case {
        const char* what;
        const MapGrid* grid;
        Vec3 eye;
        float x, z;
        bool hit;
    };
    // Eyes at body height: over 47 units the pistol's spread could lift a head shot out of the window.
    const Case cases[] = {
        {"behind a wall cell", &level(), {45.5f, 1.2f, 87.5f}, 45.5f, 40.5f, false},
        {"the same line without walls", &open, {45.5f, 1.2f, 87.5f}, 45.5f, 40.5f, true},
        {"behind the crate at (36.5, 39.5)", &level(), {36.5f, 1.7f, 44.5f}, 36.5f, 34.5f, true},
    };
    bool crate_found = false;
    // Makes sure the crate still stands midway between eye and soldier. If the level changed, the
    // third case would pass without testing anything.
    for (const Cylinder& c : level().cylinders) crate_found |= c.x == 36.5f && c.z == 39.5f;
    ASSERT_TRUE(crate_found);
    for (const Case& c : cases) {
        ShootApp s(*c.grid);
        s.place_camera(c.eye);
        Entity e = s.soldier(c.x, c.z);
        s.click();
        // Checks only that some damage was done, since the zone is not the point here.
        EXPECT_EQ(s.enemy(e).hp < 100, c.hit) << c.what;
        EXPECT_EQ(s.flashes(), 1u) << c.what;  // hit or miss, the shot flashes
    }
}

// Holds the left button for `frames` frames and lists the frames on which the cooldown was set
// afresh to `mark` (a shot or an empty click).
std::vector<int> held_marks(ShootApp& s, int frames, float mark) {
    std::vector<int> out;
    s.buttons().press(MouseButton::Left);
    for (int f = 0; f < frames; ++f) {
        s.frame();
        // Exact equality works because a shot assigns this very value after the frame's countdown.
        // One frame later the cooldown is already lower by DT, so no shot is listed twice.
        if (s.weapon().cooldown == mark) out.push_back(f);
    }
    s.buttons().release(MouseButton::Left);
    return out;
}

TEST(PlayerShoot, HeldButtonFiresOnlyAutomaticGuns) {
    struct Case {
        uint64_t gun;
        std::vector<int> shots;  // 64 frames of 1/64 s
    };
    // The gap is the first whole number of frames that brings the cooldown to 0 or below. The AK's
    // 1/rate therefore lies above 10/64 and up to 11/64 s, and gun 3's above 7/64 and up to 8/64
    // s. Time left over is not carried on, because each shot sets the cooldown afresh, so the gaps
    // stay equal. Guns 0 and 1 fire on the press alone.
    for (const Case& c : {Case{0, {0}}, Case{1, {0}}, Case{2, {0, 11, 22, 33, 44, 55}},
                          Case{3, {0, 8, 16, 24, 32, 40, 48, 56}}}) {
        ShootApp s;
        s.weapon().current = c.gun;
        EXPECT_EQ(held_marks(s, 64, 1.0f / WEAPONS[c.gun].rate), c.shots) << WEAPONS[c.gun].name;
        // One round for each shot, except for the pistol: six shots leave the AK with 114.
        EXPECT_EQ(s.state().ammo, c.gun == 0 ? 120u : 120u - c.shots.size()) << WEAPONS[c.gun].name;
    }
}

TEST(PlayerShoot, EmptyGunClicks) {
    struct Case {
        uint64_t gun;
        std::vector<int> clicks;  // 64 frames of 1/64 s
    };
    // An empty click sets a cooldown of 0.25 s, which is exactly 16 frames, so the held AK clicks
    // on every sixteenth. The revolver needs a new press and clicks once.
    for (const Case& c : {Case{2, {0, 16, 32, 48}}, Case{1, {0}}}) {
        ShootApp s;
        s.weapon().current = c.gun;
        s.state().ammo = 0;
        EXPECT_EQ(held_marks(s, 64, 0.25f), c.clicks) << WEAPONS[c.gun].name;
        EXPECT_EQ(s.state().ammo, 0u);
        EXPECT_EQ(s.res<ViewKick>().kick, 0.0f);  // no recoil,
        EXPECT_EQ(s.flashes(), 0u);               // no flash
    }
}

TEST(PlayerShoot, DamageByGunAndZone) {
    // Eye heights over a soldier 3 units ahead: head, body and legs.
    const float eyes[3] = {1.7f, 1.1f, 0.4f};
    // Rows are guns in WEAPONS order, columns are head, body and legs. In each row the body takes
    // 0.4 and the legs 0.2 of the head's damage, as in 60, 24, 12.
    const int32_t damage[4][3] = {{60, 24, 12}, {150, 60, 30}, {85, 34, 17}, {65, 26, 13}};
    for (uint64_t g = 0; g < 4; ++g)
        for (size_t z = 0; z < 3; ++z) {
            // A new app for each shot, so no cooldown, recoil or earlier wound carries over.
            ShootApp s;
            s.weapon().current = g;
            s.place_camera({40.5f, eyes[z], 91.5f});
            // With 1000 hp even the revolver's 150 does not kill, and the full damage can be read
            // from what is left.
            Entity e = s.soldier(40.5f, 88.5f, 1000);
            s.click();
            EXPECT_EQ(s.enemy(e).hp, 1000 - damage[g][z]) << WEAPONS[g].name << " zone " << z;
            EXPECT_EQ(s.state().hit_text, hit_text(damage[g][z], Zone(z))) << WEAPONS[g].name << " zone " << z;
        }
}

TEST(PlayerShoot, RevolverHeadShotKillsAHeavy) {
    ShootApp s;
    s.weapon().current = 1;
    Entity e = s.soldier(40.5f, 81.5f, 150);
    s.enemy(e).heavy = true;
    // Set to a leftover value, so that the reset to 0 on death shows.
    s.enemy(e).death_timer = 3.0f;
    s.click();
    const Enemy& en = s.enemy(e);
    // 150 - 150 = 0: reaching exactly 0 is enough to die, and being heavy takes nothing off the
    // damage.
    EXPECT_EQ(en.hp, 0);
    EXPECT_TRUE(en.dead);
    EXPECT_EQ(en.death_timer, 0.0f);
    EXPECT_EQ(en.death_yaw, 0.7f);
    EXPECT_EQ(s.state().killed, 1u);
    // One kill out of the ten in total_enemies does not win.
    EXPECT_FALSE(s.state().won);
    EXPECT_EQ(s.state().ammo, 119u);
}

TEST(PlayerShoot, LastKillWinsAndStopsFire) {
    for (bool font : {true, false}) {
        ShootApp s(level(), font);
        // One short of total_enemies, so the next kill decides the game.
        s.state().killed = 9;
        s.weapon().current = 2;
        s.place_camera({40.5f, 1.2f, 91.5f});
        Entity last = s.soldier(40.5f, 88.5f, 1);
        Entity other = s.soldier(45.5f, 87.5f);  // off the line
        s.buttons().press(MouseButton::Left);
        s.frame();
        EXPECT_TRUE(s.enemy(last).dead);
        EXPECT_EQ(s.state().killed, 10u);
        EXPECT_EQ(s.state().killed, s.state().total_enemies);
        EXPECT_TRUE(s.state().won) << "font " << font;
        // The next frame fires nothing, even held and with the cooldown run out.
        s.weapon().cooldown = -1.0f;
        const uint32_t ammo = s.state().ammo;
        // Puts the other soldier straight ahead, four units off, so that a shot fired by mistake
        // would hurt him.
        s.place_camera({45.5f, 1.7f, 91.5f});
        s.frame();
        EXPECT_EQ(s.state().ammo, ammo);
        EXPECT_EQ(s.enemy(other).hp, 100);
        // Winning stops the fire but not the countdowns: recoil goes on fading and the cooldown
        // goes on falling. -1 - 1/64 is exact in binary, so the comparison on the next line can be
        // exact too.
        EXPECT_LT(s.res<ViewKick>().kick, 1.0f);
        EXPECT_EQ(s.weapon().cooldown, -1.0f - DT);
    }
}

// What a shot leaves for the frame's end: its sounds at their volumes and its tracer.
TEST(PlayerShoot, SoundsAndTracerOfAWinningKill) {
    ShootApp s;
    Sfx sfx;
    // Each sound gets an id of its own, counted up from 1 in the order listed, so a wrong sound
    // cannot pass for the right one.
    engine::AssetId id = 1;
    for (auto* h : {&sfx.shot_pistol, &sfx.shot_rifle, &sfx.shot_revolver, &sfx.shot_enemy, &sfx.hit, &sfx.headshot,
                    &sfx.hurt, &sfx.enemy_death, &sfx.pickup, &sfx.empty, &sfx.step, &sfx.win, &sfx.lose})
        h->id = id++;
    s.app.insert_resource(sfx);
    s.state().killed = 9;
    Entity e = s.soldier(40.5f, 81.5f, 1);
    s.click();
    ASSERT_TRUE(s.enemy(e).dead);
    std::vector<std::pair<engine::AssetId, float>> sounds;
    for (auto [player, settings] :
         engine::Query<engine::Read<engine::AudioPlayer>, engine::Read<engine::PlaybackSettings>>(s.app.world))
        sounds.push_back({player.source.id, settings.volume});
    // Sorted by id, so the result does not depend on the order of the query. The expected list is
    // already in that order: 1, 6, 8, 12.
    std::sort(sounds.begin(), sounds.end());
    const std::vector<std::pair<engine::AssetId, float>> want{
        {sfx.shot_pistol.id, 0.8f}, {sfx.headshot.id, 0.7f}, {sfx.enemy_death.id, 0.8f}, {sfx.win.id, 0.9f}};
    EXPECT_EQ(sounds, want);
    EXPECT_EQ(engine::Query<engine::Read<EndOverlay>>(s.app.world).count(), 1u);

    // The tracer runs from the muzzle to the hit point on the soldier's cylinder (within the
    // pistol's spread).
    auto [tracer, tf] = engine::Query<engine::Read<Tracer>, engine::Read<engine::Transform>>(s.app.world).single();
    EXPECT_FLOAT_EQ(tracer.timer, 0.07f);
    const Vec3 muzzle = PLAYER_START + Vec3(0.23f, -0.1f, -0.9f);
    const Vec3 hit = PLAYER_START + Vec3(0.0f, 0.0f, -(10.0f - 0.38f));
    // The box's z scale is its length. The tolerance covers the spread, which moves the hit point
    // by up to about 0.004 * 9.62 = 0.04 on an axis.
    EXPECT_NEAR(tf.scale.z, glm::length(hit - muzzle), 0.05f);
    EXPECT_NEAR(glm::length(tf.translation - (muzzle + hit) * 0.5f), 0.0f, 0.05f);

    // A miss into the open draws a 60-unit tracer; the empty revolver only clicks.
    ShootApp miss;
    // Tilted up by 0.3 radians, so the shot clears the walls.
    miss.place_camera({40.5f, 1.7f, 91.5f}, engine::quat_x(0.3f));
    miss.click();
    auto [t2, tf2] = engine::Query<engine::Read<Tracer>, engine::Read<engine::Transform>>(miss.app.world).single();
    (void)t2;
    const Vec3 muzzle2 = miss.app.world.get<engine::GlobalTransform>(miss.camera)->transform_point({0.23f, -0.1f, -0.9f});
    // The box is centred between its ends, so the far end is twice the centre less the muzzle.
    const Vec3 far_end = tf2.translation * 2.0f - muzzle2;
    // The 60 units are measured from the eye, where the ray starts, and not from the muzzle, where
    // the drawn tracer begins.
    EXPECT_NEAR(glm::length(far_end - Vec3(40.5f, 1.7f, 91.5f)), 60.0f, 0.1f);
}

// Each gun's own shot sound and each zone's hit sound, at their volumes; an empty gun only clicks.
TEST(PlayerShoot, SoundsOfEachGunZoneAndEmptyClick) {
    // These values index the ids array further down, so both must keep the same order.
    enum Heard { Pistol, Rifle, Revolver, Hit, Headshot, Empty };
    struct Case {
        const char* what;
        uint64_t gun;
        uint32_t ammo;
        float root_y;  // the soldier's root height: the level shot meets him about 1.7 - root_y up
        int32_t damage;
        std::vector<std::pair<Heard, float>> sounds;
    };
    // The shot is level at 1.7, so raising the soldier picks the zone: a root at 0.5 is met at
    // 1.2, the body, and one at 1.2 is met at 0.5, the legs. A root at 5 would be met at -3.3,
    // outside the window, so only the gun is heard.
    const Case cases[] = {
        {"pistol, head", 0, 120, 0.0f, 60, {{Pistol, 0.8f}, {Headshot, 0.7f}}},
        {"revolver, body", 1, 120, 0.5f, 60, {{Revolver, 0.8f}, {Hit, 0.6f}}},
        {"AK, legs", 2, 120, 1.2f, 17, {{Rifle, 0.8f}, {Hit, 0.6f}}},
        {"M4, over his head", 3, 120, 5.0f, 0, {{Rifle, 0.8f}}},
        {"empty revolver", 1, 0, 0.0f, 0, {{Empty, 0.6f}}},
        {"empty AK", 2, 0, 0.0f, 0, {{Empty, 0.6f}}},
        {"no rounds, but the pistol needs none", 0, 0, 0.0f, 60, {{Pistol, 0.8f}, {Headshot, 0.7f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShootApp s;
        Sfx sfx;
        engine::AssetId id = 100;
        for (auto* h : {&sfx.shot_pistol, &sfx.shot_rifle, &sfx.shot_revolver, &sfx.shot_enemy, &sfx.hit,
                        &sfx.headshot, &sfx.hurt, &sfx.enemy_death, &sfx.pickup, &sfx.empty, &sfx.step, &sfx.win,
                        &sfx.lose})
            h->id = id++;
        s.app.insert_resource(sfx);
        const engine::AssetId ids[] = {sfx.shot_pistol.id, sfx.shot_rifle.id, sfx.shot_revolver.id,
                                       sfx.hit.id,         sfx.headshot.id,   sfx.empty.id};
        s.weapon().current = c.gun;
        s.state().ammo = c.ammo;
        // Three units ahead, so that even the AK's spread keeps the shot on him and in its zone.
        Entity e = s.soldier(40.5f, 88.5f, 1000, c.root_y);
        s.click();
        std::vector<std::pair<engine::AssetId, float>> got, want;
        for (auto [player, settings] :
             engine::Query<engine::Read<engine::AudioPlayer>, engine::Read<engine::PlaybackSettings>>(s.app.world))
            got.push_back({player.source.id, settings.volume});
        // Turns the names in the table into the ids given to this app's Sfx.
        for (auto [heard, volume] : c.sounds) want.push_back({ids[heard], volume});
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
        // For a miss or an empty gun the damage is 0, so this also checks that the soldier is
        // unhurt.
        EXPECT_EQ(s.enemy(e).hp, 1000 - c.damage);
    }
}

// Each gun throws its shots off the view by up to its own spread on each world axis: read back,
// across the view (world x), from the far ends of misses into the open sky.
TEST(PlayerShoot, EachGunsSpread) {
    // In WEAPONS order, like the loop index.
    const float spread[] = {0.004f, 0.006f, 0.03f, 0.016f};
    for (uint64_t gun = 0; gun < 4; ++gun) {
        SCOPED_TRACE(WEAPONS[gun].name);
        ShootApp s;
        s.weapon().current = gun;
        // More than the 300 shots to come, so the guns that spend rounds do not run dry.
        s.state().ammo = 1000;
        // Facing -z, tilted up over the walls: the view's side is world x.
        const float pitch = 0.3f;
        const Vec3 eye(40.5f, 1.7f, 91.5f);
        s.place_camera(eye, engine::quat_x(pitch));
        // Taken once, because the camera stays where it is for the whole series.
        const Vec3 muzzle = s.app.world.get<engine::GlobalTransform>(s.camera)->transform_point({0.23f, -0.1f, -0.9f});
        for (int i = 0; i < 300; ++i) {
            // Makes the gun ready again, so each of the 300 clicks fires whatever its rate.
            s.weapon().cooldown = 0.0f;
            s.click();
        }
        float side = 0.0f;
        size_t n = 0;
        for (auto [tracer, tf] : engine::Query<engine::Read<Tracer>, engine::Read<engine::Transform>>(s.app.world)) {
            (void)tracer;
            // Rebuilds the far end as above; its direction from the eye is the direction of the
            // shot. The view has no x part, so d.x is the spread alone.
            const Vec3 d = glm::normalize(tf.translation * 2.0f - muzzle - eye);
            side = std::max(side, std::fabs(d.x));
            ++n;
        }
        // One tracer for each click; a missing one would mean a shot that did not fire.
        ASSERT_EQ(n, 300u);
        // The largest of 300 throws should come close to the limit without passing it. The 5
        // percent above leaves room for the direction changing length before it is normalised,
        // which matters most for the AK's 0.03.
        EXPECT_GT(side, 0.95f * spread[gun]);
        EXPECT_LT(side, 1.05f * spread[gun]);
    }
}

TEST(PlayerShoot, RecoilAndCooldownCountDownWithClampedFrameTime) {
    ShootApp s;
    s.click();
    ASSERT_EQ(s.res<ViewKick>().kick, 1.0f);
    s.frame(DT);
    // Recoil fades by 6 a second, so a frame of 1/64 s takes off 0.09375, and the clamped frame
    // below takes off 6 * 0.05 = 0.3.
    EXPECT_FLOAT_EQ(s.res<ViewKick>().kick, 1.0f - 6.0f * DT);
    const float cooldown = s.weapon().cooldown;
    s.frame(0.2f);  // counts as 0.05
    EXPECT_FLOAT_EQ(s.res<ViewKick>().kick, 1.0f - 6.0f * DT - 0.3f);
    EXPECT_FLOAT_EQ(s.weapon().cooldown, cooldown - 0.05f);
    // Ten more clamped frames are 0.5 s. Recoil has about 0.61 left and stops at 0, while the
    // cooldown goes from about 0.27 to about -0.23.
    for (int i = 0; i < 10; ++i) s.frame(0.2f);
    EXPECT_EQ(s.res<ViewKick>().kick, 0.0f);
    EXPECT_LT(s.weapon().cooldown, -0.1f);  // no lower bound
}

TEST(PlayerShoot, FiresOnlyWhilePlaying) {
    struct Case {
        const char* what;
        bool started, alive, won;
    };
    // Each case differs from normal play in a single flag, so each one has to stop the fire by
    // itself.
    for (Case c : {Case{"start screen", false, true, false}, Case{"dead", true, false, false},
                   Case{"won", true, true, true}}) {
        ShootApp s;
        s.state().started = c.started;
        s.state().alive = c.alive;
        s.state().won = c.won;
        // The revolver rather than the pistol, because a shot by it would show in the ammunition
        // count.
        s.weapon().current = 1;
        Entity e = s.soldier(40.5f, 81.5f);
        s.click();
        EXPECT_EQ(s.enemy(e).hp, 100) << c.what;
        EXPECT_EQ(s.state().ammo, 120u) << c.what;
        EXPECT_EQ(s.res<ViewKick>().kick, 0.0f) << c.what;
        EXPECT_FLOAT_EQ(s.weapon().cooldown, -DT) << c.what;  // the countdown runs in every state
        EXPECT_EQ(s.flashes(), 0u) << c.what;
    }
}

TEST(PlayerShoot, NothingAtAllWithoutSoundsOrTracerResources) {
    for (bool drop_sfx : {true, false}) {
        ShootApp s;
        if (drop_sfx) s.app.world.remove_resource<Sfx>();
        else s.app.world.remove_resource<FxRes>();
        // Values other than 0 for both countdowns, to show that without either resource the system
        // does not even count down.
        s.weapon().cooldown = 0.5f;
        s.res<ViewKick>().kick = 0.5f;
        Entity e = s.soldier(40.5f, 81.5f);
        s.click();
        EXPECT_EQ(s.weapon().cooldown, 0.5f);
        EXPECT_EQ(s.res<ViewKick>().kick, 0.5f);
        // The first click would have been held back by the cooldown anyway. With the gun ready,
        // the second shows that the missing resource alone prevents the shot.
        s.weapon().cooldown = 0.0f;
        s.click();
        EXPECT_EQ(s.enemy(e).hp, 100);
        EXPECT_EQ(s.flashes(), 0u);
    }
}

TEST(WeaponInput, DigitKeysChooseTheGunAndRaiseTheCooldown) {
    struct Case {
        std::vector<KeyCode> keys;
        uint64_t from;
        float cooldown;
        uint64_t gun;
        float after;
    };
    // A digit picks the gun one below it in WEAPONS, and choosing raises the cooldown to at least
    // 0.15, even from NaN. With two keys down the lower digit counts, although the higher was
    // pressed first. A key that is no digit leaves both values alone.
    for (const Case& c : {
             Case{{KeyCode::Digit3}, 0, 0.0f, 2, 0.15f},
             Case{{KeyCode::Digit4}, 0, 0.5f, 3, 0.5f},  // mid-cooldown keeps the longer
             Case{{KeyCode::Digit1}, 0, -1.0f, 0, 0.15f},  // the gun in hand: still raised
             Case{{KeyCode::Digit2}, 3, NaN, 1, 0.15f},
             Case{{KeyCode::Digit4, KeyCode::Digit2}, 0, 0.0f, 1, 0.15f},  // the lowest digit wins
             Case{{KeyCode::W}, 2, 0.0f, 2, 0.0f},
         }) {
        ShootApp s;
        s.state().started = false;  // the game state is not consulted
        s.weapon().current = c.from;
        s.weapon().cooldown = c.cooldown;
        for (KeyCode k : c.keys) s.res<engine::Keyboard>().press(k);
        // A frame time of 0 keeps the countdown out of the expected cooldown.
        s.frame(0.0f);
        EXPECT_EQ(s.weapon().current, c.gun);
        EXPECT_FLOAT_EQ(s.weapon().cooldown, c.after);
    }
}

TEST(WeaponInput, HeldKeyChoosesOnce) {
    ShootApp s;
    s.res<engine::Keyboard>().press(KeyCode::Digit3);
    s.frame(0.0f);
    // The key is still down from the frame before. Setting the gun back by hand shows that a held
    // key is not taken as a new press, which would choose gun 2 again.
    s.weapon().current = 0;
    s.frame(0.0f);
    EXPECT_EQ(s.weapon().current, 0u);
}

}  // namespace
}  // namespace game
