#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "game/enemy/pose.hpp"
#include "game/enemy/skeleton.hpp"

using namespace engine;
using game::Enemy;

namespace {

// A headless app running discover_bones alone (or with pose_enemies), and helpers that build a
// soldier's node tree by hand the way scene instancing would.
struct SkeletonApp {
    App app;
    World& w = app.world;

    explicit SkeletonApp(bool with_pose = false) {
        headless_plugins(app);
        app.add_systems(Stage::Update, SYSTEM(game::discover_bones));
        if (with_pose) app.add_systems(Stage::Update, SYSTEM(game::pose_enemies));
    }
    Entity enemy(bool heavy = false, float x = 3.0f, float z = 4.0f) {
        Entity e = w.spawn();
        w.insert(e, Transform::from_xyz(x, 0.0f, z));
        Enemy en;
        en.heavy = heavy;
        w.insert(e, en);
        return e;
    }
    Entity node(Entity parent, const std::string& name, Vec3 at = Vec3(0.0f), bool has_transform = true) {
        Entity e = w.spawn();
        w.insert(e, Name{name});
        if (has_transform) w.insert(e, Transform::from_translation(at).with_rotation(quat_x(0.125f)));
        w.add_child(parent, e);
        return e;
    }
    Enemy& of(Entity e) { return *w.get<Enemy>(e); }
    // Runs frames with stdout captured; returns what was printed.
    std::string frames(int n) {
        testing::internal::CaptureStdout();
        for (int i = 0; i < n; ++i) app.update();
        return testing::internal::GetCapturedStdout();
    }
    std::vector<Entity> bands() {
        std::vector<Entity> out;
        w.each_entity([&](Entity e) {
            if (w.has<game::Band>(e)) out.push_back(e);
        });
        return out;
    }
};

std::vector<std::string> keys_of(const Enemy& e) {
    std::vector<std::string> out;
    if (e.bones)
        for (const auto& [k, _] : *e.bones) out.push_back(k);
    return out;
}

}  // namespace

TEST(SkeletonKey, KeepsLettersAndDigitsOfEveryScriptThenLowerCasesFully) {
    struct Case {
        const char* name;
        const char* filtered;
        const char* key;
    };
    const Case cases[] = {
        {"Arm.R", "ArmR", "armr"},
        {"arm_r", "armr", "armr"},
        {"ARM R", "ARMR", "armr"},
        {"UpLeg.L", "UpLegL", "uplegl"},
        {"Spine:Head", "SpineHead", "spinehead"},
        {"ForeArm-L", "ForeArmL", "forearml"},
        {"mixamorig:Head", "mixamorigHead", "mixamorighead"},
        // Other scripts are letters too: kept, and lower-cased by their own rules.
        {"Рука.Л", "РукаЛ", "рукал"},
        {"ΚΕΦΑΛΗ_2", "ΚΕΦΑΛΗ2", "κεφαλη2"},
        {"ΟΔΟΣ", "ΟΔΟΣ", "οδος"},  // a capital sigma at the end becomes the final form
        // Full mapping: one capital may lower-case to two code points (i and a combining dot).
        {"İ", "İ", "i\xCC\x87"},
        // Digits of any script and the other numeric categories remain.
        {"leg\xD9\xA3", "leg\xD9\xA3", "leg\xD9\xA3"},  // Arabic-Indic three (Nd)
        {"Ⅻ²½", "Ⅻ²½", "ⅻ²½"},                      // letter number, other numbers
        // Spaces, separators, symbols and punctuation go.
        {"\xC2\xA0he\tad\xE2\x80\x94€★", "head", "head"},
        // Ill-formed UTF-8 is dropped, never passed on.
        {"he\xFF" "ad\xC0\xAF\xE2\x82", "head", "head"},
        {"", "", ""},
        {"._-: ", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(game::keep_alphanumeric(c.name), c.filtered) << c.name;
        EXPECT_EQ(game::bone_key(c.name), c.key) << c.name;
    }
    EXPECT_TRUE(game::is_bone_name("forearmr"));
    EXPECT_FALSE(game::is_bone_name("spinehead"));
    EXPECT_FALSE(game::is_bone_name("Head"));
}

TEST(SkeletonDescendants, PreOrderInChildOrderWithoutTheEntityItself) {
    World w;
    auto spawn_under = [&](Entity parent) {
        Entity e = w.spawn();
        if (!parent.is_null()) w.add_child(parent, e);
        return e;
    };
    Entity root = spawn_under(Entity::null());
    Entity a = spawn_under(root), b = spawn_under(a), c = spawn_under(b), d = spawn_under(a), e = spawn_under(root);
    auto lookup = [&](Entity x) { return w.get<Children>(x); };
    std::vector<Entity> out{root};  // appends after what is already there
    game::collect_descendants(root, lookup, out);
    EXPECT_EQ(out, (std::vector<Entity>{root, a, b, c, d, e}));
    std::vector<Entity> none;
    game::collect_descendants(e, lookup, none);
    EXPECT_TRUE(none.empty());
}

TEST(SkeletonDiscovery, StoresTheBonesOnceAtLeastSixNamesAreFound) {
    struct Case {
        const char* what;
        std::vector<std::string> names;
        std::vector<std::string> stored;
    };
    const std::vector<Case> cases = {
        {"five", {"Chest", "UpLeg.L", "UpLeg.R", "Leg.L", "Head", "Hips", "Spine:Head"}, {}},
        {"six", {"Chest", "UpLeg.L", "UpLeg.R", "Leg.L", "Head", "Arm.R"},
         {"armr", "chest", "head", "legl", "uplegl", "uplegr"}},
        {"the same name twice counts once", {"Chest", "chest", "CHEST", "Leg.L", "Leg_L", "Head", "head"}, {}},
        {"no letters in common", {"Грудь", "Голова", "Рука.Л", "Рука.П", "Нога.Л", "Нога.П"}, {}},
    };
    for (const Case& c : cases) {
        SkeletonApp t;
        Entity e = t.enemy();
        Entity hips = t.node(e, "Hips");
        for (const std::string& n : c.names) t.node(hips, n, Vec3(0, 1, 0));
        EXPECT_EQ(t.frames(1), "") << c.what;  // discovery alone says nothing
        EXPECT_EQ(keys_of(t.of(e)), c.stored) << c.what;
        EXPECT_EQ(t.of(e).measure_delay, c.stored.empty() ? 0 : 2) << c.what;
    }
}

TEST(SkeletonDiscovery, LaterNodeInPreOrderWinsAndNodesWithoutTransformsArePassedOver) {
    SkeletonApp t;
    Entity e = t.enemy();
    Entity hips = t.node(e, "Hips");
    Entity first_head = t.node(hips, "Head");
    Entity nested_head = t.node(first_head, "head.001");  // not a bone: "head001"
    Entity inner_head = t.node(first_head, "HEAD");       // a descendant of the first: later
    // A later sibling's subtree comes after all of the first one, however deep (pre-order, not
    // level by level): its head is the last one visited.
    Entity chest = t.node(e, "Chest");
    Entity chest_head = t.node(chest, "Head", Vec3(0, 0.43f, 0));
    t.node(hips, "Arm.R", Vec3(0), /*has_transform=*/false);        // matches, but cannot be posed
    for (const char* n : {"UpLeg.L", "UpLeg.R", "Leg.L", "Arm.L"}) t.node(hips, n);
    (void)nested_head;
    (void)inner_head;

    t.frames(1);
    const Enemy& en = t.of(e);
    ASSERT_TRUE(en.bones.has_value());
    EXPECT_EQ(keys_of(en), (std::vector<std::string>{"arml", "chest", "head", "legl", "uplegl", "uplegr"}));
    EXPECT_EQ(en.bones->at("head").entity, chest_head);
    EXPECT_EQ(en.bones->at("head").rest_translation, Vec3(0, 0.43f, 0));
    EXPECT_EQ(en.bones->at("head").rest_rotation, quat_x(0.125f));
    EXPECT_EQ(en.measure_delay, 2);
}

TEST(SkeletonDiscovery, WaitsSilentlyForTheSceneAndLeavesTheDeadAlone) {
    SkeletonApp t;
    Entity waiting = t.enemy();
    Entity dead = t.enemy();
    t.of(dead).dead = true;
    EXPECT_EQ(t.frames(2), "");  // no children yet: nothing to find, nothing said
    EXPECT_FALSE(t.of(waiting).bones.has_value());

    // The scene arrives: the living one finds its bones, the dead one never looks.
    for (Entity e : {waiting, dead}) {
        Entity hips = t.node(e, "Hips");
        for (const char* n : {"Chest", "UpLeg.L", "UpLeg.R", "Leg.L", "Leg.R", "Arm.L", "Arm.R"}) t.node(hips, n);
        t.node(hips, "Head", Vec3(0, 1.6f, 0));
    }
    t.frames(1);
    EXPECT_TRUE(t.of(waiting).bones.has_value());
    EXPECT_FALSE(t.of(dead).bones.has_value());

    // Dying between discovery and measuring freezes the count-down: never measured or scaled.
    t.of(waiting).dead = true;
    EXPECT_EQ(t.frames(5), "");
    EXPECT_EQ(t.of(waiting).measure_delay, 2);
    EXPECT_EQ(t.w.get<Transform>(waiting)->scale, Vec3(1.0f));
}

TEST(SkeletonMeasure, MeasuresOnTheSecondFrameAfterDiscoveryAndOnlyOnce) {
    SkeletonApp t;
    Entity e = t.enemy(/*heavy=*/true);
    for (const char* n : {"Chest", "UpLeg.L", "UpLeg.R", "Leg.L", "Leg.R", "Arm.L"}) t.node(e, n, Vec3(0, 0.05f, 0));
    t.node(e, "Head", Vec3(0, 1.6f, 0));

    EXPECT_EQ(t.frames(1), "");  // frame N: found
    EXPECT_EQ(t.of(e).measure_delay, 2);
    EXPECT_EQ(t.frames(1), "");  // N+1: counted down
    EXPECT_EQ(t.of(e).measure_delay, 1);
    EXPECT_TRUE(t.bands().empty());
    EXPECT_EQ(t.frames(1), "ENEMY measure: height=1.55 scale=1.000 head_y=1.60 foot_y=0.05\n");  // N+2
    EXPECT_EQ(t.of(e).measure_delay, 0);
    EXPECT_EQ(t.bands().size(), 1u);
    EXPECT_EQ(t.frames(10), "");
    EXPECT_EQ(t.bands().size(), 1u);
}

TEST(SkeletonMeasure, ScalesStandsAndBandsByTheWorkedExamples) {
    struct Case {
        float head_y, foot_y;
        bool legl;  // else only "legr" gives the foot
        bool heavy;
        const char* line;
        float scale, base_y;
    };
    const Case cases[] = {
        {1.60f, 0.05f, true, true, "ENEMY measure: height=1.55 scale=1.000 head_y=1.60 foot_y=0.05\n", 1.0f, -0.05f},
        {0.80f, 0.025f, false, true, "ENEMY measure: height=0.78 scale=2.000 head_y=0.80 foot_y=0.03\n", 2.0f, -0.05f},
        {0.80f, 0.025f, true, false, "ENEMY measure: height=0.78 scale=2.000 head_y=0.80 foot_y=0.03\n", 2.0f, -0.05f},
        // Head level with the foot: the span is clamped, the scale bounded.
        {0.5f, 0.5f, true, false, "ENEMY measure: height=0.05 scale=31.000 head_y=0.50 foot_y=0.50\n", 31.0f,
         -15.5f},
    };
    for (const Case& c : cases) {
        SkeletonApp t;
        Entity e = t.enemy(c.heavy, 7.5f, -2.0f);
        t.w.get<Transform>(e)->rotation = quat_y(0.7f);
        for (const char* n : {"Chest", "UpLeg.L", "UpLeg.R", "Arm.L", "Arm.R"}) t.node(e, n);
        t.node(e, c.legl ? "Leg.L" : "Leg.R", Vec3(0, c.foot_y, 0));
        if (c.legl) t.node(e, "Leg.R", Vec3(0, 99.0f, 0));  // "legl" wins when present
        t.node(e, "Head", Vec3(0, c.head_y, 0));

        EXPECT_EQ(t.frames(3), c.line);
        const Transform& root = *t.w.get<Transform>(e);
        EXPECT_NEAR(root.scale.x, c.scale, 1e-5f);
        EXPECT_EQ(root.scale.x, root.scale.y);
        EXPECT_EQ(root.scale.x, root.scale.z);
        EXPECT_NEAR(root.translation.y, c.base_y, 1e-5f);
        EXPECT_EQ(t.of(e).base_y, root.translation.y);
        EXPECT_EQ(root.translation.x, 7.5f);  // x, z and the heading are not touched
        EXPECT_EQ(root.translation.z, -2.0f);
        EXPECT_EQ(root.rotation, quat_y(0.7f));

        std::vector<Entity> bands = t.bands();
        ASSERT_EQ(bands.size(), c.heavy ? 1u : 0u);
        if (!c.heavy) continue;
        Entity band = bands[0];
        ASSERT_NE(t.w.get<Parent>(band), nullptr);
        EXPECT_EQ(t.w.get<Parent>(band)->entity, e);
        const Transform& local = *t.w.get<Transform>(band);
        EXPECT_NEAR(local.translation.y, 1.15f / c.scale, 1e-6f);
        EXPECT_EQ(local.translation.x, 0.0f);
        EXPECT_EQ(local.translation.z, 0.0f);
        EXPECT_NEAR(local.scale.x, 1.0f / c.scale, 1e-6f);
        EXPECT_EQ(local.rotation, quat_identity());
        if (c.scale == 2.0f) {
            EXPECT_NEAR(local.translation.y, 0.575f, 1e-6f);
            EXPECT_NEAR(local.scale.x, 0.5f, 1e-6f);
        }
        // Under the scaled root: 1.15 world units up from the root's origin, at world size.
        t.frames(1);
        const Mat4& g = t.w.get<GlobalTransform>(band)->matrix;
        EXPECT_NEAR(g[3].y, c.base_y + 1.15f, 1e-4f);
        EXPECT_NEAR(glm::length(Vec3(g[0])), 1.0f, 1e-5f);

        const StandardMaterial* mat =
            t.w.resource<Assets<StandardMaterial>>().get(t.w.get<MeshMaterial3d>(band)->material);
        ASSERT_NE(mat, nullptr);
        EXPECT_EQ(mat->base_color, Color::srgb(0.67f, 0.13f, 0.13f, 1.0f));
        EXPECT_EQ(mat->emissive, Vec3(0.0f));
        EXPECT_FALSE(mat->base_color_texture.has_value());
        const Mesh* mesh = t.w.resource<Assets<Mesh>>().get(t.w.get<Mesh3d>(band)->mesh);
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(mesh->bounds().max, Vec3(0.18f, 0.05f, 0.18f));
        EXPECT_EQ(mesh->bounds().min, Vec3(-0.18f, -0.05f, -0.18f));
    }
}

TEST(SkeletonMeasure, WithoutHeadOrLegsTheBonesStayButNothingIsMeasured) {
    const std::vector<std::vector<const char*>> rigs = {
        {"Chest", "UpLeg.L", "UpLeg.R", "Leg.L", "Leg.R", "Arm.L", "Arm.R"},  // no head
        {"Chest", "UpLeg.L", "UpLeg.R", "Head", "Arm.L", "Arm.R"},            // no lower legs
    };
    for (const auto& rig : rigs) {
        SkeletonApp t;
        Entity e = t.enemy(/*heavy=*/true);
        for (const char* n : rig) t.node(e, n, Vec3(0, 1, 0));
        EXPECT_EQ(t.frames(6), "");
        EXPECT_TRUE(t.of(e).bones.has_value());
        EXPECT_EQ(t.of(e).measure_delay, 0);
        EXPECT_EQ(t.w.get<Transform>(e)->scale, Vec3(1.0f));
        EXPECT_EQ(t.of(e).base_y, 0.0f);
        EXPECT_TRUE(t.bands().empty());
    }
}

TEST(SkeletonMeasure, MeasureSpanPureRule) {
    const game::Measurement nan = game::measure_model(std::nanf(""), 0.0f, 0.0f);
    EXPECT_EQ(nan.height, 0.05f);
    EXPECT_NEAR(nan.scale, 31.0f, 1e-5f);
    const game::Measurement upside = game::measure_model(0.05f, 1.60f, 0.02f);  // head below the foot
    EXPECT_NEAR(upside.height, 1.55f, 1e-6f);
    EXPECT_NEAR(upside.base_y, 0.02f - 1.60f, 1e-5f);  // the root's own height is kept under the foot
    EXPECT_EQ(game::measure_line(game::measure_model(-0.5f, -0.001f, 0.0f), -0.5f, -0.001f),
              "ENEMY measure: height=0.50 scale=3.106 head_y=-0.50 foot_y=-0.00");
}

// The generated soldier, loaded like the game loads it and posed like the game poses it, stands
// head joint at the top of the neck, ankle joints at the floor, 1.50 tall before scaling. One
// of the two is in mid-stride, legs bent and root bobbing, while it is measured: it measures
// the same, since it is measured at rest.
TEST(SkeletonMeasure, GeneratedSoldierMeasuresHeadToAnkle) {
    const std::string dir = KESTAL_ASSET_DIR;
    if (!std::filesystem::exists(dir + "/soldier.glb"))
        GTEST_SKIP() << dir << "/soldier.glb has not been generated (build the game_assets target)";
    App app;
    app.insert_resource(AssetServer(dir));
    headless_plugins(app);
    app.add_systems(Stage::Update, engine::group(SYSTEM(game::discover_bones), SYSTEM(game::pose_enemies)));
    World& w = app.world;
    Handle<Scene> scene = w.resource<AssetServer>().load<Scene>("soldier.glb");
    std::vector<Entity> enemies;
    for (bool heavy : {false, true}) {
        Entity e = w.spawn();
        w.insert(e, Transform::from_xyz(heavy ? 55.5f : 16.5f, 0.0f, 12.5f));
        Enemy en;
        en.heavy = heavy;
        en.walk_phase = 1.0f;
        en.moving = heavy;
        w.insert(e, en);
        w.insert(e, SceneRoot{scene});
        enemies.push_back(e);
    }
    w.resource<AssetServer>().wait_idle();
    testing::internal::CaptureStdout();
    for (int i = 0; i < 6; ++i) app.update();
    const std::string out = testing::internal::GetCapturedStdout();

    const std::string line = "ENEMY measure: height=1.50 scale=1.033 head_y=1.55 foot_y=0.05\n";
    EXPECT_EQ(out, line + line);
    w.get<Enemy>(enemies[1])->moving = false;  // it stops and stands
    app.update();
    for (Entity e : enemies) {
        const Enemy& en = *w.get<Enemy>(e);
        ASSERT_TRUE(en.bones.has_value());
        EXPECT_EQ(en.bones->size(), 10u);
        EXPECT_NEAR(w.get<Transform>(e)->scale.x, 1.55f / 1.5f, 1e-3f);
        EXPECT_NEAR(en.base_y, -0.05f * 1.55f / 1.5f, 1e-3f);
        // Standing on the floor, 1.55 from ankle to head joint.
        const float foot = w.get<GlobalTransform>(en.bones->at("legl").entity)->translation().y;
        const float head = w.get<GlobalTransform>(en.bones->at("head").entity)->translation().y;
        EXPECT_NEAR(foot, 0.0f, 1e-3f);
        EXPECT_NEAR(head, 1.55f, 1e-3f);
    }
    size_t bands = 0;
    w.each_entity([&](Entity e) { bands += w.has<game::Band>(e); });
    EXPECT_EQ(bands, 1u);
}
