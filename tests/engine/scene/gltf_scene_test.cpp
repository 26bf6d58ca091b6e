/*
 * Checks that a binary glTF file becomes a Scene with the right nodes, materials, meshes and skin,
 * and that a SceneRoot turns that Scene into entities. Fixture builds a small model in memory and
 * serialises it; fixture_dir writes it to disk next to damaged variants, and every test but the
 * last loads from there. Expected values in the tests repeat numbers and node indices set in the
 * Fixture constructor, so the two must change together. A load takes effect in two steps: the
 * server reads the file, then an app update applies the result. The last test uses the generated
 * game assets instead and skips when they have not been built.
 */
#include <gtest/gtest.h>

#include "tests/support/test_dir.hpp"
#include <stb/stb_image_write.h>
#include <tiny_gltf.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/engine.hpp"
#include "engine/render/render.hpp"
#include "engine/scene/scene.hpp"
#include "tests/engine/scene/scene_app.hpp"

using namespace engine;
using scene_test::TestApp;

namespace {

// Four RGBA pixels, two per row: red and green, then blue and a dark one with alpha 128. They all
// differ, so a swapped row, column or channel shows up when the decoded image is compared.
constexpr std::array<uint8_t, 16> PNG_PIXELS = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 10, 20, 30, 128};

// A small file with everything the loader reads: a two-root tree with TRS and matrix
// transforms, a one-primitive mesh, a two-primitive skinned mesh, a textured material.
struct Fixture {
    // Open to the tests, so that a damaged variant can change one field of a valid model before
    // glb() serialises it.
    tinygltf::Model model;
    std::vector<unsigned char>& bin() { return model.buffers[0].data; }

    // Appends bytes to buffer 0 and returns the index of a new view over them. The padding comes
    // before the offset is taken, so each view starts on a multiple of 4: after the 6 bytes of
    // three uint16 indices, two zero bytes follow before the next view. byteLength leaves the
    // padding out.
    int view(const void* data, size_t size) {
        while (bin().size() % 4) bin().push_back(0);
        tinygltf::BufferView v;
        v.buffer = 0;
        v.byteOffset = bin().size();
        v.byteLength = size;
        const auto* p = static_cast<const unsigned char*>(data);
        bin().insert(bin().end(), p, p + size);
        model.bufferViews.push_back(v);
        return int(model.bufferViews.size() - 1);
    }
    // Stores the values as one tightly packed view and returns the accessor's index. The component
    // and type constants must describe the memory layout of T, since nothing here compares them;
    // count is in elements, so three Vec3 give 3 and not 36.
    template <class T>
    int accessor(const std::vector<T>& values, int component, int type) {
        tinygltf::Accessor a;
        a.bufferView = view(values.data(), values.size() * sizeof(T));
        a.componentType = component;
        a.type = type;
        a.count = values.size();
        model.accessors.push_back(a);
        return int(model.accessors.size() - 1);
    }
    // Every call appends its own copy of the vertex data, so no two primitives share accessors.
    // POSITION is written first, which makes accessor 0 the positions of the first triangle built;
    // the overrun file depends on that.
    tinygltf::Primitive triangle(int material, bool skinned) {
        tinygltf::Primitive p;
        p.mode = TINYGLTF_MODE_TRIANGLES;
        p.material = material;
        p.attributes["POSITION"] =
            accessor(std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3);
        p.attributes["NORMAL"] =
            accessor(std::vector<Vec3>(3, Vec3(0, 0, 1)), TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3);
        p.attributes["TEXCOORD_0"] =
            accessor(std::vector<Vec2>{{0, 0}, {1, 0}, {0, 1}}, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2);
        if (skinned) {
            // Joint numbers index the skin's joint list, not the node list. They are stored as
            // bytes here, while the loaded mesh is expected to hold them as 16-bit values. The
            // weights of each vertex add up to 1.
            p.attributes["JOINTS_0"] = accessor(std::vector<glm::u8vec4>{{0, 1, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}},
                                                TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_TYPE_VEC4);
            p.attributes["WEIGHTS_0"] = accessor(std::vector<Vec4>(3, Vec4(0.75f, 0.25f, 0, 0)),
                                                 TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC4);
        }
        p.indices = accessor(std::vector<uint16_t>{0, 1, 2}, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_SCALAR);
        return p;
    }

    // The order matters: buffer 0 has to exist before the first view() call, because bin() indexes
    // it directly. Images, materials, meshes and nodes refer to each other by position, so
    // inserting one in the middle shifts the numbers used further down.
    Fixture() {
        model.asset.version = "2.0";
        model.buffers.emplace_back();

        std::vector<unsigned char> png;
        // The PNG encoder hands its output to the callback, which appends it to the vector passed
        // as context. The last argument is the row stride: 2 pixels of 4 bytes make 8.
        stbi_write_png_to_func(
            [](void* ctx, void* data, int size) {
                auto* out = static_cast<std::vector<unsigned char>*>(ctx);
                out->insert(out->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
            },
            &png, 2, 2, 4, PNG_PIXELS.data(), 8);
        tinygltf::Image image;
        // An image held in a buffer view has no file name to tell its format, so glTF requires the
        // MIME type beside it.
        image.mimeType = "image/png";
        image.bufferView = view(png.data(), png.size());
        model.images.push_back(image);
        tinygltf::Sampler sampler;
        // Only wrapS is set. wrapT stays at the glTF default, repeat, so the round-trip test can
        // tell whether the two axes are read separately.
        sampler.magFilter = TINYGLTF_TEXTURE_FILTER_NEAREST;
        sampler.wrapS = TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE;
        model.samplers.push_back(sampler);
        tinygltf::Texture texture;
        texture.source = 0;
        texture.sampler = 0;
        model.textures.push_back(texture);

        tinygltf::Material painted;
        painted.name = "Painted";
        painted.pbrMetallicRoughness.baseColorFactor = {0.5, 0.25, 1.0, 0.8};
        painted.pbrMetallicRoughness.baseColorTexture.index = 0;
        // Neither 0.3 and 0.7 here nor the 0 in the plain material is the glTF default, which is 1
        // for both factors, so a loader that ignored them would be noticed.
        painted.pbrMetallicRoughness.metallicFactor = 0.3;
        painted.pbrMetallicRoughness.roughnessFactor = 0.7;
        painted.emissiveFactor = {2.0, 0.0, 0.5};
        tinygltf::Material plain;
        plain.pbrMetallicRoughness.metallicFactor = 0.0;
        plain.doubleSided = true;
        model.materials = {painted, plain};

        tinygltf::Mesh single, multi;
        single.primitives.push_back(triangle(0, false));
        // Material 0 is used by both meshes, which lets the round-trip test check that one
        // material in the file gives one shared handle.
        multi.primitives.push_back(triangle(1, true));
        multi.primitives.push_back(triangle(0, true));
        model.meshes = {single, multi};

        tinygltf::Skin skin;
        // The joints are nodes 0 and 1, Root and Child.A: ordinary tree nodes that also act as
        // bones. The two inverse bind matrices differ clearly, so swapping them would fail the
        // comparison.
        skin.joints = {0, 1};
        std::vector<Mat4> ibm = {glm::inverse(Transform::from_xyz(1, 2, 3).matrix()), Mat4(2.0f)};
        skin.inverseBindMatrices = accessor(ibm, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_MAT4);
        model.skins.push_back(skin);

        tinygltf::Node root, child, leaf, skinned, second;
        root.name = "Root";
        root.translation = {1, 2, 3};
        Quat r = quat_y(0.3f);
        // glTF stores a quaternion as x, y, z, w, so the components are written by name and not in
        // whatever order Quat keeps them.
        root.rotation = {r.x, r.y, r.z, r.w};
        root.scale = {2, 2, 2};
        root.children = {1, 3};
        child.name = "Child.A";
        Mat4 m = Transform::from_xyz(0, 1, 0).with_rotation(quat_x(0.5f)).matrix();
        // glTF matrices are flat and column by column: k / 4 picks the column and k % 4 the row.
        // The translation's y of 1 is m[3][1] and lands at k = 13.
        for (int k = 0; k < 16; ++k) child.matrix.push_back(m[k / 4][k % 4]);
        child.children = {2};
        leaf.name = "Leaf";
        leaf.translation = {0, 0, -1};
        leaf.mesh = 0;
        skinned.name = "Body";
        skinned.mesh = 1;
        skinned.skin = 0;
        second.name = "Second";
        // Positions in this list are the node numbers used by children, skin joints and the
        // scene's roots: Root 0, Child.A 1, Leaf 2, Body 3, Second 4.
        model.nodes = {root, child, leaf, skinned, second};
        tinygltf::Scene scene;
        scene.nodes = {0, 4};
        model.scenes.push_back(scene);
    }

    // The two flags turn pretty printing off and the binary container on. A failed write is
    // recorded as a test failure, but whatever was written is still returned.
    std::string glb() const {
        tinygltf::TinyGLTF gltf;
        std::ostringstream out;
        EXPECT_TRUE(gltf.WriteGltfSceneToStream(&model, out, false, true));
        return out.str();
    }
};

// The files are written on the first call only; later calls in the same process get the same
// folder back. Tests must therefore leave its files unchanged.
std::string fixture_dir() {
    static const std::string dir = [] {
        std::string d = test_support::test_dir("scene");
        auto write = [&](const std::string& name, const std::string& bytes) {
            std::ofstream(d + "/" + name, std::ios::binary) << bytes;
        };
        std::string good = Fixture().glb();
        write("good.glb", good);
        // The header survives the cut and still states the full length, which the remaining bytes
        // no longer reach.
        write("truncated.glb", good.substr(0, good.size() / 2));
        write("empty.glb", "");
        Fixture f;
        // The same model as plain JSON text: valid glTF, but without the binary container.
        write("text.glb", [&] {
            std::ostringstream s;
            tinygltf::TinyGLTF().WriteGltfSceneToStream(&f.model, s, true, false);
            return s.str();
        }());
        Fixture overrun;
        // Accessor 0 now claims 1000 positions of 12 bytes, 12000 in all, over a view of 36 bytes.
        overrun.model.accessors[0].count = 1000;
        write("overrun.glb", overrun.glb());
        Fixture cycle;
        // Node 1 already has node 2 as its child, so this closes a loop: 1, 2, 1 and so on.
        cycle.model.nodes[2].children = {1};
        write("cycle.glb", cycle.glb());
        return d;
    }();
    return dir;
}

bool near(const Mat4& a, const Mat4& b, float eps = 1e-5f) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (std::abs(a[c][r] - b[c][r]) > eps) return false;
    return true;
}
// Comparing matrices makes q and -q count as the same rotation. The scale is compared as well
// because a matrix can hide its signs: scaling by (-1, -1, 1) equals a half turn about z.
bool near(const Transform& a, const Transform& b) {
    return near(a.matrix(), b.matrix()) && glm::all(glm::epsilonEqual(a.scale, b.scale, 1e-5f));
}

// Repeats the root node's translation, rotation and scale from the Fixture constructor.
Transform expected_root() {
    return Transform::from_xyz(1, 2, 3).with_rotation(quat_y(0.3f)).with_scale(Vec3(2.0f));
}
Transform expected_child() { return Transform::from_xyz(0, 1, 0).with_rotation(quat_x(0.5f)); }

}  // namespace

TEST(GltfScene, RoundTripKeepsTreeTransformsMaterialsMeshesAndSkin) {
    TestApp t(fixture_dir());
    Handle<Scene> h = t.load("good.glb");
    const Scene* s = t.scene(h);
    ASSERT_NE(s, nullptr);

    ASSERT_EQ(s->nodes.size(), 5u);
    EXPECT_EQ(s->roots, (std::vector<uint32_t>{0, 4}));
    std::vector<std::string> names;
    for (const SceneNode& n : s->nodes) names.push_back(n.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Root", "Child.A", "Leaf", "Body", "Second"}));
    EXPECT_EQ(s->nodes[0].children, (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(s->nodes[1].children, (std::vector<uint32_t>{2}));
    EXPECT_TRUE(near(s->nodes[0].transform, expected_root()));
    EXPECT_TRUE(near(s->nodes[1].transform, expected_child()));  // from a matrix
    EXPECT_TRUE(near(s->nodes[2].transform, Transform::from_xyz(0, 0, -1)));

    ASSERT_EQ(s->nodes[2].primitives.size(), 1u);
    ASSERT_EQ(s->nodes[3].primitives.size(), 2u);
    auto& materials = t.app.world.resource<Assets<StandardMaterial>>();
    const StandardMaterial* painted = materials.get(s->nodes[2].primitives[0].material);
    ASSERT_NE(painted, nullptr);
    EXPECT_EQ(s->nodes[3].primitives[1].material, s->nodes[2].primitives[0].material);  // shared, not copied
    // The file's colour factor is linear, so the stored colour is converted back before comparing,
    // with some tolerance for the conversion. Alpha is compared as it stands.
    Vec3 base = painted->base_color.to_linear();
    EXPECT_NEAR(base.x, 0.5f, 1e-4f);
    EXPECT_NEAR(base.y, 0.25f, 1e-4f);
    EXPECT_NEAR(base.z, 1.0f, 1e-4f);
    EXPECT_FLOAT_EQ(painted->base_color.a, 0.8f);
    EXPECT_FLOAT_EQ(painted->metallic, 0.3f);
    EXPECT_FLOAT_EQ(painted->perceptual_roughness, 0.7f);
    EXPECT_EQ(painted->emissive, Vec3(2.0f, 0.0f, 0.5f));
    EXPECT_TRUE(painted->cull_back_faces);
    const StandardMaterial* plain = materials.get(s->nodes[3].primitives[0].material);
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(plain->base_color_texture.has_value());
    EXPECT_FALSE(plain->cull_back_faces);
    EXPECT_FLOAT_EQ(plain->metallic, 0.0f);

    ASSERT_TRUE(painted->base_color_texture.has_value());
    const Image* img = t.app.world.resource<Assets<Image>>().get(*painted->base_color_texture);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->width, 2u);
    EXPECT_EQ(img->height, 2u);
    EXPECT_TRUE(img->srgb);
    // PNG is lossless, so the decoded bytes must match exactly, including the colour of the
    // half-transparent pixel.
    EXPECT_EQ(img->pixels, std::vector<uint8_t>(PNG_PIXELS.begin(), PNG_PIXELS.end()));
    EXPECT_EQ(img->sampler.mag_filter, FilterMode::Nearest);
    EXPECT_EQ(img->sampler.address_u, AddressMode::ClampToEdge);
    EXPECT_EQ(img->sampler.address_v, AddressMode::Repeat);

    auto& meshes = t.app.world.resource<Assets<Mesh>>();
    const Mesh* leaf = meshes.get(s->nodes[2].primitives[0].mesh);
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->positions, (std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    EXPECT_EQ(leaf->uvs[1], Vec2(1, 0));
    // The file holds 16-bit indices; the mesh holds them widened to 32 bits.
    EXPECT_EQ(leaf->indices, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_TRUE(leaf->joints.empty());
    const Mesh* body = meshes.get(s->nodes[3].primitives[1].mesh);
    ASSERT_NE(body, nullptr);
    ASSERT_EQ(body->joints.size(), 3u);
    EXPECT_EQ(body->joints[0], glm::u16vec4(0, 1, 0, 0));
    EXPECT_EQ(body->weights[2], Vec4(0.75f, 0.25f, 0, 0));

    ASSERT_EQ(s->skins.size(), 1u);
    EXPECT_EQ(s->nodes[3].skin, std::optional<uint32_t>(0));
    EXPECT_EQ(s->skins[0].joints, (std::vector<uint32_t>{0, 1}));
    ASSERT_EQ(s->skins[0].inverse_bind.size(), 2u);
    EXPECT_TRUE(near(s->skins[0].inverse_bind[0], glm::inverse(Transform::from_xyz(1, 2, 3).matrix())));
    EXPECT_TRUE(near(s->skins[0].inverse_bind[1], Mat4(2.0f)));
}

// The scene is requested without waiting, so both holders carry a SceneRoot before there is
// anything to spawn. The test then steps through reading and applying one at a time. The second
// holder gets no Transform from the test and must still receive its nodes.
TEST(SceneInstancing, SpawnsTheTreeOnceAfterTheSceneArrives) {
    TestApp t(fixture_dir());
    World& w = t.app.world;
    Handle<Scene> h = t.server().load<Scene>("good.glb");
    Entity holder = w.spawn();
    w.insert(holder, Transform::from_xyz(0, 0, 5));
    w.insert(holder, GlobalTransform{});
    w.insert(holder, SceneRoot{h});
    Entity other = w.spawn();
    w.insert(other, SceneRoot{h});
    EXPECT_TRUE(t.children(holder).empty());  // nothing before the file has been read
    t.server().wait_idle();
    EXPECT_TRUE(t.children(holder).empty());  // nor before a frame has applied it
    t.app.update();

    std::vector<Entity> top = t.children(holder);
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(t.name(top[0]), "Root");
    EXPECT_EQ(t.name(top[1]), "Second");
    EXPECT_TRUE(w.has<SceneInstance>(holder));
    std::vector<Entity> under_root = t.children(top[0]);
    ASSERT_EQ(under_root.size(), 2u);
    Entity child = under_root[0], body = under_root[1];
    EXPECT_EQ(t.name(child), "Child.A");
    EXPECT_EQ(t.name(body), "Body");
    ASSERT_EQ(t.children(child).size(), 1u);
    Entity leaf = t.children(child)[0];
    EXPECT_EQ(t.name(leaf), "Leaf");

    for (Entity e : {top[0], top[1], child, body, leaf}) {
        EXPECT_TRUE(w.has<GlobalTransform>(e));
        EXPECT_TRUE(w.has<InheritedVisibility>(e));
        ASSERT_NE(t.get<Visibility>(e), nullptr);
        EXPECT_EQ(*t.get<Visibility>(e), Visibility::Inherited);
    }
    EXPECT_TRUE(near(*t.get<Transform>(top[0]), expected_root()));
    // Global transforms are already right on the frame the nodes appear.
    Mat4 leaf_global = Transform::from_xyz(0, 0, 5).matrix() * expected_root().matrix() *
                       expected_child().matrix() * Transform::from_xyz(0, 0, -1).matrix();
    // The expected matrix multiplies holder, Root, Child.A and Leaf from the outside in. The
    // tolerance is wider than the default because rounding adds up over the product and the values
    // are larger.
    EXPECT_TRUE(near(t.get<GlobalTransform>(leaf)->matrix, leaf_global, 1e-4f));

    // One primitive: drawn on the node itself. Two: one unnamed child each, skinned with this
    // instance's joints.
    ASSERT_NE(t.get<Mesh3d>(leaf), nullptr);
    EXPECT_NE(t.get<MeshMaterial3d>(leaf), nullptr);
    EXPECT_EQ(t.get<Mesh3d>(body), nullptr);
    std::vector<Entity> parts = t.children(body);
    ASSERT_EQ(parts.size(), 2u);
    for (Entity p : parts) {
        EXPECT_EQ(t.get<Name>(p), nullptr);
        EXPECT_NE(t.get<Mesh3d>(p), nullptr);
        EXPECT_NE(t.get<MeshMaterial3d>(p), nullptr);
        const SkinnedMesh* skin = t.get<SkinnedMesh>(p);
        ASSERT_NE(skin, nullptr);
        // The order must follow the skin's joint list, since vertices refer to joints by position:
        // joint 0 is this instance's Root entity and joint 1 its Child.A.
        EXPECT_EQ(skin->joints, (std::vector<Entity>{top[0], child}));
        EXPECT_EQ(skin->inverse_bind.size(), 2u);
    }
    EXPECT_EQ(t.get<SkinnedMesh>(leaf), nullptr);

    // The second holder has its own entities.
    ASSERT_EQ(t.children(other).size(), 2u);
    EXPECT_NE(t.children(other)[0], top[0]);

    // Further frames must neither spawn the tree again nor replace it, so both the entity count
    // and the holder's children are compared.
    size_t count = w.entity_count();
    for (int i = 0; i < 3; ++i) t.app.update();
    EXPECT_EQ(w.entity_count(), count);
    EXPECT_EQ(t.children(holder), top);
}

TEST(GltfScene, BadFilesGiveAnEmptyHandleAndOneLine) {
    struct Case {
        const char* path;
        const char* reason;
    };
    for (Case c : {Case{"truncated.glb", "glTF binary"}, Case{"empty.glb", "glTF binary"},
                   Case{"text.glb", "glTF binary"}, Case{"overrun.glb", "past the end"},
                   Case{"cycle.glb", "reached twice"}}) {
        // A fresh app for each file keeps the asset counts and load states of one case out of the
        // next.
        TestApp t(fixture_dir());
        // Capturing covers the load, the wait and three frames, so the count below also catches a
        // message that is repeated on later frames.
        testing::internal::CaptureStderr();
        Handle<Scene> h = t.server().load<Scene>(c.path);
        Entity holder = t.app.world.spawn();
        t.app.world.insert(holder, SceneRoot{h});
        t.server().wait_idle();
        for (int i = 0; i < 3; ++i) t.app.update();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(t.scene(h), nullptr) << c.path;
        EXPECT_EQ(t.server().load_state(h), LoadState::Failed) << c.path;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        // Searching backwards from position 0 can match only at the start, so this checks the
        // prefix of the line.
        EXPECT_EQ(err.rfind(std::string("assets: ") + c.path + ": ", 0), 0u) << err;
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        EXPECT_TRUE(t.children(holder).empty()) << c.path;
        EXPECT_FALSE(t.app.world.has<SceneInstance>(holder));
        EXPECT_EQ(t.app.world.resource<Assets<Mesh>>().size(), 0u) << c.path;  // no half-loaded parts
    }
}

TEST(GltfScene, GeneratedSoldierAndGunsLoad) {
    const std::string dir = KESTAL_ASSET_DIR;
    if (!std::filesystem::exists(dir + "/soldier.glb"))
        GTEST_SKIP() << dir << "/soldier.glb has not been generated (build the game_assets target)";
    TestApp t(dir);
    Handle<Scene> h = t.load("soldier.glb");
    const Scene* s = t.scene(h);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(std::any_of(s->nodes.begin(), s->nodes.end(), [](const SceneNode& n) { return n.skin.has_value(); }));

    // The instance carries every bone by name, each at its identity rest rotation.
    Entity enemy = t.app.world.spawn();
    t.app.world.insert(enemy, SceneRoot{h});
    t.app.update();
    std::map<std::string, Entity> by_name;
    std::vector<Entity> open = t.children(enemy);
    // Walks the whole instance with an explicit stack. Unnamed entities are passed through but not
    // recorded, and of two entities with the same name the one visited later is kept.
    while (!open.empty()) {
        Entity e = open.back();
        open.pop_back();
        if (const Name* n = t.get<Name>(e)) by_name[n->value] = e;
        for (Entity c : t.children(e)) open.push_back(c);
    }
    for (const char* bone : {"Hips", "Chest", "Head", "UpLeg.L", "UpLeg.R", "Leg.L", "Leg.R", "Arm.L", "Arm.R",
                             "ForeArm.L", "ForeArm.R"}) {
        // Has to come before by_name[bone], which would otherwise insert a default entity for a
        // missing name.
        ASSERT_TRUE(by_name.count(bone)) << bone;
        const Transform* tf = t.get<Transform>(by_name[bone]);
        ASSERT_NE(tf, nullptr) << bone;
        // The dot product of two unit quaternions is the cosine of half the angle between them,
        // and its absolute value treats q and -q alike. A tolerance of 1e-6 allows a turn of about
        // 0.003 radians.
        EXPECT_NEAR(std::abs(glm::dot(tf->rotation, quat_identity())), 1.0f, 1e-6f) << bone;
    }
    // A coarse check that the skeleton stands upright along y once the parents' transforms are
    // combined.
    EXPECT_GT(t.get<GlobalTransform>(by_name["Head"])->translation().y,
              t.get<GlobalTransform>(by_name["Leg.L"])->translation().y);

    for (const char* gun : {"weapons/pistol.glb", "weapons/revolver.glb", "weapons/ak47.glb", "weapons/m4.glb"}) {
        const Scene* g = t.scene(t.load(gun));
        ASSERT_NE(g, nullptr) << gun;
        EXPECT_TRUE(std::any_of(g->nodes.begin(), g->nodes.end(),
                                [](const SceneNode& n) { return !n.primitives.empty(); }))
            << gun;
    }
}
