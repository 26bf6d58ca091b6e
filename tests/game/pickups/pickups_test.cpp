/*
 * Tests pickups from spawning to collection. The spawn tests run the queued commands and then walk
 * from each root entity to its child parts, comparing meshes, materials and positions with tables.
 * The collection tests use ItemsApp: place items, put the player somewhere, set the game state,
 * run a frame, then read the taken flag, health, ammo, rotation and queued sounds. Frame time is
 * set by hand, so the turning angles can be predicted.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/engine.hpp"
#include "game/level/grid.hpp"
#include "game/pickups/pickups.hpp"

using namespace engine;
using game::Item;
using game::ItemKind;

namespace {

// A headless app running items_update alone, play started, past its first (timeless) frame.
// The pickup sound is a handle that never loads, so each sound entity stays to be counted.
struct ItemsApp {
    App app;
    game::Sfx sfx;

    explicit ItemsApp(float dt = 1.0f / 60.0f) {
        headless_plugins(app);
        sfx.pickup = Handle<AudioSource>{next_asset_id()};
        app.insert_resource(sfx);
        app.insert_resource(game::Player{});
        game::GameState state;
        state.started = true;
        app.insert_resource(state);
        app.add_systems(Stage::Update, SYSTEM(game::items_update));
        // This frame runs before any item exists and before the frame time is set, so the first
        // update a test makes is already a full frame of dt.
        app.update();
        app.world.resource<TimeSource>().manual_delta = dt;
    }
    World& w() { return app.world; }
    game::GameState& state() { return w().resource<game::GameState>(); }
    game::Player& player() { return w().resource<game::Player>(); }
    // Places an untaken pickup on the floor with just the components these tests read back; it has
    // no model.
    Entity item(ItemKind kind, float x, float z) {
        Entity e = w().spawn();
        w().insert(e, Item{kind, false});
        w().insert(e, Transform::from_xyz(x, 0.0f, z));
        w().insert(e, Visibility::Inherited);
        return e;
    }
    // The eye is 1.7 above the floor where the items lie, farther than the reach, so a pickup here
    // succeeds only because height is left out of the distance.
    void stand_at(float x, float z) { player().pos = Vec3(x, game::EYE_HEIGHT, z); }
    bool taken(Entity e) { return w().get<Item>(e)->taken; }
    // Sounds of earlier frames are still in the world, so the result is a running total and not
    // the count for the last frame. The pointers lead into component storage: fetch them again
    // after each update.
    std::vector<const PlaybackSettings*> sounds() {
        std::vector<const PlaybackSettings*> out;
        for (auto [p, s] : Query<Read<AudioPlayer>, Read<PlaybackSettings>>(w())) {
            EXPECT_EQ(p.source, sfx.pickup);
            out.push_back(&s);
        }
        return out;
    }
};

// A turn by a about the y axis is stored as y = sin(a / 2), w = cos(a / 2), so atan2 yields half
// the angle. This holds only while x and z are 0.
float angle_of(Quat q) { return 2.0f * std::atan2(q.y, q.w); }

}  // namespace

TEST(Pickups, SixSpawnAtTheirFreeSpotsWithTheirModels) {
    App app;
    headless_plugins(app);
    auto& meshes = app.world.resource<Assets<Mesh>>();
    auto& materials = app.world.resource<Assets<StandardMaterial>>();
    const game::MapGrid level = game::build_map_grid();
    // A grid where a prop beside the first kit's point blocks it, so find_free_spot moves it.
    game::MapGrid blocked = level;
    // The centre is 0.3 from the spawn point and the radius is 0.5, so the point lies inside the
    // cylinder.
    blocked.cylinders.push_back({game::ITEM_SPAWNS[0].x + 0.3f, game::ITEM_SPAWNS[0].z, 0.5f});

    struct Part {
        Vec3 half;
        float y;
        Color color;
        bool unlit;
    };
    const Color white = Color::srgb(0.85f, 0.85f, 0.85f), red = Color::srgb(0.75f, 0.10f, 0.10f),
                olive = Color::srgb(0.35f, 0.29f, 0.12f), brass = Color::srgb(0.79f, 0.64f, 0.15f);
    // Each part is a box given by half extents and centre height. The case reaches 0.35 + 0.15 =
    // 0.50, and the two bars of the cross span 0.50 to 0.52, so they rest on top of it. The ammo
    // lid likewise starts at 0.39, where its box ends.
    const std::vector<Part> kit = {{{0.2f, 0.15f, 0.2f}, 0.35f, white, false},
                                   {{0.05f, 0.01f, 0.13f}, 0.51f, red, true},
                                   {{0.13f, 0.01f, 0.05f}, 0.51f, red, true}};
    const std::vector<Part> box = {{{0.17f, 0.09f, 0.12f}, 0.3f, olive, false},
                                   {{0.15f, 0.02f, 0.10f}, 0.41f, brass, true}};

    for (const game::MapGrid* grid : std::vector<const game::MapGrid*>{&level, &blocked}) {
        SCOPED_TRACE(grid == &level ? "level" : "blocked");
        // Both passes use the same world, so the totals are taken anew and only the growth is
        // compared.
        size_t materials_before = materials.size(), meshes_before = meshes.size();
        Commands commands(app.world);
        game::spawn_items(commands, meshes, materials, *grid);
        // Spawning only queues commands; the queries below find nothing until they are applied.
        app.world.apply_commands();
        EXPECT_EQ(materials.size(), materials_before + 4);
        EXPECT_EQ(meshes.size(), meshes_before + 3 * 3 + 3 * 2);  // no part shares a mesh

        std::vector<Entity> roots;
        for (auto [e] : Query<EntityId, With<Item>>(app.world)) roots.push_back(e);
        ASSERT_GE(roots.size(), 6u);
        // The second pass sees twelve items, the first six being left from the first pass. This
        // relies on the query returning entities in spawn order.
        roots.erase(roots.begin(), roots.end() - 6);  // this call's six, in table order
        for (size_t i = 0; i < 6; ++i) {
            const game::ItemSpawn& row = game::ITEM_SPAWNS[i];
            SCOPED_TRACE(testing::Message() << "row " << i + 1);
            Entity root = roots[i];
            World& w = app.world;
            const Item& item = *w.get<Item>(root);
            EXPECT_EQ(item.kind, i < 3 ? ItemKind::Health : ItemKind::Ammo);
            EXPECT_FALSE(item.taken);
            const Transform& t = *w.get<Transform>(root);
            // The spot is a point on the floor plane, so its y component holds the world z.
            glm::vec2 spot = game::find_free_spot(*grid, row.x, row.z);
            EXPECT_EQ(t.translation, Vec3(spot.x, 0.0f, spot.y));
            if (grid == &level) {
                EXPECT_EQ(t.translation, Vec3(row.x, 0.0f, row.z));
            } else if (i == 0) {
                EXPECT_NE(t.translation, Vec3(row.x, 0.0f, row.z));
            }
            EXPECT_EQ(t.rotation, quat_identity());
            EXPECT_EQ(t.scale, Vec3(1.0f));
            EXPECT_EQ(*w.get<Visibility>(root), Visibility::Inherited);
            // The root carries position, visibility and the item itself; the geometry is on its
            // children.
            EXPECT_FALSE(w.has<Mesh3d>(root));

            const std::vector<Part>& parts = i < 3 ? kit : box;
            const std::vector<Entity>& children = w.get<Children>(root)->list;
            ASSERT_EQ(children.size(), parts.size());
            for (size_t k = 0; k < parts.size(); ++k) {
                Entity c = children[k];
                const Aabb b = meshes.get(w.get<Mesh3d>(c)->mesh)->bounds();
                // The mesh is centred on its own origin, so max equals the half extents and min
                // their negative. The height comes from the child's transform, checked next.
                EXPECT_NEAR(glm::length(b.max - parts[k].half), 0.0f, 1e-6f) << "part " << k;
                EXPECT_NEAR(glm::length(b.min + parts[k].half), 0.0f, 1e-6f) << "part " << k;
                const Transform& ct = *w.get<Transform>(c);
                EXPECT_EQ(ct.translation, Vec3(0.0f, parts[k].y, 0.0f));
                EXPECT_EQ(ct.rotation, quat_identity());
                EXPECT_EQ(ct.scale, Vec3(1.0f));
                const StandardMaterial& m = *materials.get(w.get<MeshMaterial3d>(c)->material);
                EXPECT_EQ(m.base_color, parts[k].color) << "part " << k;
                EXPECT_EQ(m.unlit, parts[k].unlit) << "part " << k;
                EXPECT_EQ(m.emissive, Vec3(0.0f));
                EXPECT_EQ(m.perceptual_roughness, 0.5f);
            }
        }
        // All six of one call share the kit box's material.
        EXPECT_EQ(app.world.get<MeshMaterial3d>(app.world.get<Children>(roots[0])->list[0])->material,
                  app.world.get<MeshMaterial3d>(app.world.get<Children>(roots[2])->list[0])->material);
    }
}

TEST(Pickups, OnlyExactlyMedIsAHealthKit) {
    struct Case {
        const char* kind;
        ItemKind as;
        size_t parts;
    };
    App app;
    headless_plugins(app);
    auto& meshes = app.world.resource<Assets<Mesh>>();
    // One set of materials serves all the cases, so the handles can be compared at the end of the
    // loop.
    game::ItemMaterials mats = game::add_item_materials(app.world.resource<Assets<StandardMaterial>>());
    // The match is case-sensitive and does not trim: "Med" and "med " fall through to the ammo
    // box, as any unmatched kind here does.
    for (Case c : {Case{"med", ItemKind::Health, 3}, Case{"ammo", ItemKind::Ammo, 2}, Case{"Med", ItemKind::Ammo, 2},
                   Case{"", ItemKind::Ammo, 2}, Case{"med ", ItemKind::Ammo, 2}}) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(game::item_kind(c.kind), c.as);
        Commands commands(app.world);
        Entity root = commands.spawn(Transform{}).id();
        ChildBuilder builder(commands, root);
        game::spawn_item_model(builder, c.kind, meshes, mats);
        // The child list does not exist until the queued spawns are applied.
        app.world.apply_commands();
        const auto& children = app.world.get<Children>(root)->list;
        ASSERT_EQ(children.size(), c.parts);
        // The first child's material tells which model was built: white for the kit's case, olive
        // for the ammo box.
        EXPECT_EQ(app.world.get<MeshMaterial3d>(children[0])->material, c.parts == 3 ? mats.white : mats.olive);
    }
}

TEST(Pickups, HealthKitAddsFortyUpToAHundred) {
    struct Case {
        int32_t hp, after;
        bool taken;
    };
    // The cases surround the cap: 60 + 40 fits exactly, 99 + 40 is cut to 100 and still uses up
    // the kit, and at 100 the kit stays where it is.
    for (Case c : {Case{1, 41, true}, Case{59, 99, true}, Case{60, 100, true}, Case{99, 100, true},
                   Case{100, 100, false}}) {
        SCOPED_TRACE(testing::Message() << "hp " << c.hp);
        ItemsApp f;
        Entity kit = f.item(ItemKind::Health, 20.0f, 20.0f);
        f.stand_at(20.0f, 20.5f);
        f.state().hp = c.hp;
        f.app.update();
        EXPECT_EQ(f.state().hp, c.after);
        EXPECT_EQ(f.taken(kit), c.taken);
        EXPECT_EQ(*f.w().get<Visibility>(kit), c.taken ? Visibility::Hidden : Visibility::Inherited);
        // Fatal on a mismatch, because the checks below index the first sound.
        ASSERT_EQ(f.sounds().size(), c.taken ? 1u : 0u);
        if (c.taken) {
            EXPECT_EQ(f.sounds()[0]->volume, 0.7f);
            EXPECT_EQ(f.sounds()[0]->mode, PlaybackMode::Despawn);
        }
    }
}

TEST(Pickups, KitLeftAtFullHealthIsTakenOnceHealthDrops) {
    ItemsApp f;
    Entity kit = f.item(ItemKind::Health, 20.0f, 20.0f);
    f.stand_at(20.0f, 20.0f);
    // Several frames at full health in reach of the kit must not spend it.
    for (int i = 0; i < 3; ++i) f.app.update();
    EXPECT_FALSE(f.taken(kit));
    EXPECT_NE(f.w().get<Transform>(kit)->rotation, quat_identity());  // still turning
    // 70 + 40 would be 110, so the cap applies here as well.
    f.state().hp = 70;
    f.app.update();
    EXPECT_TRUE(f.taken(kit));
    EXPECT_EQ(f.state().hp, 100);
}

TEST(Pickups, AmmoBoxesAddFortyWithoutLimit) {
    ItemsApp f;
    Entity a = f.item(ItemKind::Ammo, 20.0f, 20.0f);
    // The boxes are 10 apart, so each frame has just one in reach. Ammo starts at 120 and goes to
    // 160, then 200, while health stays as it was.
    Entity b = f.item(ItemKind::Ammo, 30.0f, 20.0f);
    f.stand_at(20.0f, 20.0f);
    f.app.update();
    EXPECT_TRUE(f.taken(a));
    EXPECT_EQ(f.state().ammo, 160u);
    f.stand_at(30.0f, 20.0f);
    f.app.update();
    EXPECT_TRUE(f.taken(b));
    EXPECT_EQ(f.state().ammo, 200u);
    EXPECT_EQ(f.state().hp, 100);
    EXPECT_EQ(f.sounds().size(), 2u);
}

TEST(Pickups, ReachIsStrictlyUnderOnePointOneSquaredAndIgnoresHeight) {
    // 1 + dz^2 is exactly 1.1 in floats for this dz, and just under it for the float below.
    const float dz = 0x1.43d134p-2f;
    const float just_in = std::nextafter(dz, 0.0f);
    // These asserts check the premise of the boundary cases: if the sums rounded differently, the
    // cases would no longer sit on either side of the limit. The products are written out as dx *
    // dx + dz * dz.
    ASSERT_EQ(1.0f * 1.0f + dz * dz, 1.1f);
    ASSERT_LT(1.0f * 1.0f + just_in * just_in, 1.1f);
    struct Case {
        float x, y, z;
        bool taken;
    };
    // In order: exactly on the limit, one float inside it, the same with both signs flipped,
    // directly above at 3.5, and clearly outside with 1.2 squared = 1.44.
    for (Case c : {Case{1.0f, game::EYE_HEIGHT, dz, false}, Case{1.0f, game::EYE_HEIGHT, just_in, true},
                   Case{-1.0f, game::EYE_HEIGHT, -just_in, true}, Case{0.0f, 3.5f, 0.0f, true},  // jumping over it
                   Case{1.2f, game::EYE_HEIGHT, 0.0f, false}}) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << "," << c.z);
        ItemsApp f;
        Entity box = f.item(ItemKind::Ammo, 0.0f, 0.0f);
        f.player().pos = Vec3(c.x, c.y, c.z);
        f.app.update();
        EXPECT_EQ(f.taken(box), c.taken);
        EXPECT_EQ(f.state().ammo, c.taken ? 160u : 120u);
    }
}

TEST(Pickups, CollectedOnlyWhileStartedAndAliveButTurnInEveryState) {
    struct Case {
        bool started, alive, won, collects;
    };
    // Collecting needs both started and alive; winning does not end it.
    for (Case c : {Case{false, true, false, false}, Case{true, false, false, false}, Case{false, false, false, false},
                   Case{true, true, false, true}, Case{true, true, true, true}}) {
        SCOPED_TRACE(testing::Message() << "started " << c.started << " alive " << c.alive << " won " << c.won);
        ItemsApp f;
        Entity box = f.item(ItemKind::Ammo, 20.0f, 20.0f);
        // Forty units away, this box is out of reach in every case, so it shows the turning on its
        // own.
        Entity far = f.item(ItemKind::Ammo, 60.0f, 20.0f);
        f.stand_at(20.0f, 20.0f);
        f.state().started = c.started;
        f.state().alive = c.alive;
        f.state().won = c.won;
        f.app.update();
        EXPECT_EQ(f.taken(box), c.collects);
        EXPECT_EQ(f.state().ammo, c.collects ? 160u : 120u);
        EXPECT_EQ(f.sounds().size(), c.collects ? 1u : 0u);
        // 1.2 radians per second over 1/60 s is 0.02.
        EXPECT_NEAR(angle_of(f.w().get<Transform>(far)->rotation), 0.02f, 1e-6f);
        if (!c.collects) {
            EXPECT_NEAR(angle_of(f.w().get<Transform>(box)->rotation), 0.02f, 1e-6f);
        }
    }
}

TEST(Pickups, TakenPickupStaysHiddenStillAndSpent) {
    ItemsApp f;
    Entity kit = f.item(ItemKind::Health, 20.0f, 20.0f);
    f.stand_at(20.0f, 20.0f);
    // Health is 50 after the kit, well below the cap, so a second helping from the same kit in the
    // later frames would show.
    f.state().hp = 10;
    f.app.update();
    ASSERT_TRUE(f.taken(kit));
    EXPECT_EQ(f.state().hp, 50);
    // Taken after the pickup frame, so it is the angle at which the kit must stay.
    const Quat rest = f.w().get<Transform>(kit)->rotation;
    for (int i = 0; i < 5; ++i) f.app.update();
    EXPECT_EQ(f.state().hp, 50);
    EXPECT_EQ(f.w().get<Transform>(kit)->rotation, rest);
    EXPECT_EQ(*f.w().get<Visibility>(kit), Visibility::Hidden);
    EXPECT_EQ(f.sounds().size(), 1u);
}

TEST(Pickups, TwoKitsInReachInOneFrameEachCount) {
    ItemsApp f;
    Entity a = f.item(ItemKind::Health, 20.0f, 20.0f);
    Entity b = f.item(ItemKind::Health, 20.5f, 20.0f);
    // Halfway between the two, 0.25 from each, so one frame reaches both.
    f.stand_at(20.25f, 20.0f);
    f.state().hp = 50;
    f.app.update();
    EXPECT_TRUE(f.taken(a));
    EXPECT_TRUE(f.taken(b));
    EXPECT_EQ(f.state().hp, 100);  // 50 -> 90 -> 100
    EXPECT_EQ(f.sounds().size(), 2u);
}

TEST(Pickups, TurnAtOnePointTwoRadiansPerSecondCappedPerFrame) {
    struct Case {
        float dt, per_frame;
    };
    // Frame time is capped at 0.05 s: a frame of 0.5 s turns by 1.2 * 0.05 = 0.06, not by 0.6.
    for (Case c : {Case{1.0f / 60.0f, 0.02f}, Case{0.05f, 0.06f}, Case{0.5f, 0.06f}}) {
        SCOPED_TRACE(testing::Message() << "dt " << c.dt);
        ItemsApp f(c.dt);
        Entity box = f.item(ItemKind::Ammo, 20.0f, 20.0f);
        // Starting from an angle other than 0 shows that the turn is added to the existing
        // rotation and does not replace it.
        f.w().get<Transform>(box)->rotation = quat_y(1.0f);
        f.app.update();
        Quat q = f.w().get<Transform>(box)->rotation;
        EXPECT_NEAR(angle_of(q), 1.0f + c.per_frame, 1e-5f);
        // The axis must stay vertical, which angle_of also depends on.
        EXPECT_NEAR(q.x, 0.0f, 1e-7f);
        EXPECT_NEAR(q.z, 0.0f, 1e-7f);
        f.app.update();
        EXPECT_NEAR(angle_of(f.w().get<Transform>(box)->rotation), 1.0f + 2 * c.per_frame, 1e-5f);
    }
}

TEST(Pickups, WithoutSfxNothingTurnsOrIsCollected) {
    ItemsApp f;
    // With the sound resource gone the system does no work at all, even though both items are in
    // reach, health is low and play is running. An item that keeps its starting rotation shows
    // that turning stops too.
    f.w().remove_resource<game::Sfx>();
    Entity kit = f.item(ItemKind::Health, 20.0f, 20.0f);
    Entity box = f.item(ItemKind::Ammo, 20.0f, 20.5f);
    f.stand_at(20.0f, 20.0f);
    f.state().hp = 30;
    for (int i = 0; i < 3; ++i) f.app.update();
    EXPECT_FALSE(f.taken(kit));
    EXPECT_FALSE(f.taken(box));
    EXPECT_EQ(f.state().hp, 30);
    EXPECT_EQ(f.state().ammo, 120u);
    EXPECT_EQ(f.w().get<Transform>(kit)->rotation, quat_identity());
    EXPECT_TRUE(f.sounds().empty());
}
