// Hostile .glb files, each made here in a few lines: a file never reads another file, never
// nests deeper than the stated limit, and never decodes or spawns far more than it holds.
#include <gtest/gtest.h>

#include "tests/support/test_dir.hpp"
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "engine/render/render.hpp"
#include "engine/scene/scene.hpp"
#include "tests/engine/scene/glb_fixture.hpp"
#include "tests/engine/scene/scene_app.hpp"

using namespace engine;
using scene_test::TestApp;
using namespace glb_fixture;

namespace {

// One scene of `nodes` (a JSON array) over meshes, accessors, views and buffers given as JSON.
std::string gltf_json(const std::string& scene_roots, const std::string& nodes, const std::string& rest) {
    return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":)" + scene_roots + R"(}],"nodes":)" + nodes +
           (rest.empty() ? "" : "," + rest) + "}";
}
// A one-triangle mesh whose positions are accessor 0 over buffer 0, which `buffer` describes.
std::string triangle_parts(const std::string& buffer) {
    return R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],)"
           R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"}],)"
           R"("bufferViews":[{"buffer":0,"byteLength":36}],"buffers":[)" +
           buffer + "]";
}
std::string repeat(const std::string& item, size_t n) {
    std::string out = "[";
    for (size_t i = 0; i < n; ++i) out += (i ? "," : "") + item;
    return out + "]";
}
// [from, from + 1, ..., to - 1]
std::string numbers(size_t from, size_t to) {
    std::string out = "[";
    for (size_t i = from; i < to; ++i) out += (i > from ? "," : "") + std::to_string(i);
    return out + "]";
}
// Node i has node i + 1 as its only child: a chain `depth` levels deep.
std::string chain(size_t depth) {
    std::string nodes = "[";
    for (size_t i = 0; i + 1 < depth; ++i) nodes += R"({"children":[)" + std::to_string(i + 1) + "]},";
    nodes += "{}]";
    return gltf_json("[0]", nodes, "");
}

// Loads `path` and lets a frame apply it; the captured stderr goes to `err`.
const Scene* load_quietly(TestApp& t, const std::string& path, std::string& err) {
    testing::internal::CaptureStderr();
    Handle<Scene> h = t.load(path);
    err = testing::internal::GetCapturedStderr();
    return t.scene(h);
}

std::string write(const std::string& dir, const std::string& name, const std::string& bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
    return dir + "/" + name;
}

std::string fixture_dir() {
    static const std::string dir = [] {
        std::string d = test_support::test_dir("gltf_hostile");
        const std::string secret = write(d, "secret.bin", floats(TRIANGLE));
        std::string png;
        const uint8_t px[4] = {1, 2, 3, 255};
        stbi_write_png_to_func([](void* c, void* data, int n) { static_cast<std::string*>(c)->append(static_cast<char*>(data), size_t(n)); },
                               &png, 1, 1, 4, px, 4);
        const std::string picture = write(d, "picture.png", png);

        write(d, "chain1000.glb", glb(chain(1000)));
        write(d, "chain1001.glb", glb(chain(1001)));
        write(d, "data_uri.glb", glb(gltf_json("[0]", R"([{"mesh":0}])",
                                               triangle_parts(R"({"byteLength":36,"uri":"data:application/octet-stream;base64,)" +
                                                              base64(floats(TRIANGLE)) + "\"}"))));
        write(d, "outside_buffer.glb",
              glb(gltf_json("[0]", R"([{"mesh":0}])", triangle_parts(R"({"byteLength":36,"uri":")" + secret + "\"}"))));
        write(d, "relative_buffer.glb",
              glb(gltf_json("[0]", R"([{"mesh":0}])", triangle_parts(R"({"byteLength":36,"uri":"secret.bin"})"))));
        write(d, "outside_image.glb",
              glb(gltf_json("[0]", R"([{"mesh":0}])",
                            R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"material":0}]}],)"
                            R"("materials":[{"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}}],)"
                            R"("textures":[{"source":0}],"images":[{"uri":")" + picture + R"("}],)"
                            R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"}],)"
                            R"("bufferViews":[{"buffer":0,"byteLength":36}],"buffers":[{"byteLength":36}])"),
                  floats(TRIANGLE)));

        // Zeros from an accessor without a buffer view: a few are fine, 268 million are not.
        const std::string zeros = R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],)"
                                  R"("accessors":[{"componentType":5126,"count":COUNT,"type":"VEC3"}])";
        auto with_count = [&](const char* n) {
            std::string s = zeros;
            s.replace(s.find("COUNT"), 5, n);
            return glb(gltf_json("[0]", R"([{"mesh":0}])", s));
        };
        write(d, "few_zeros.glb", with_count("3"));
        write(d, "many_zeros.glb", with_count("268435455"));

        // One accessor of 30,000 vertices read by 200 primitives: 216 MB from a 366 kB file.
        std::vector<float> big(30000 * 3, 0.5f);
        write(d, "shared_accessor.glb",
              glb(gltf_json("[0]", R"([{"mesh":0}])",
                            R"("meshes":[{"primitives":)" + repeat(R"({"attributes":{"POSITION":0}})", 200) + "}]," +
                                R"("accessors":[{"bufferView":0,"componentType":5126,"count":30000,"type":"VEC3"}],)"
                                R"("bufferViews":[{"buffer":0,"byteLength":360000}],"buffers":[{"byteLength":360000}])"),
                  floats(big)));
        // 1,000 nodes sharing a mesh of 200 parts: an instance of 201,000 entities.
        write(d, "wide_instance.glb",
              glb(gltf_json(numbers(0, 1000), repeat(R"({"mesh":0})", 1000),
                            R"("meshes":[{"primitives":)" + repeat(R"({"attributes":{"POSITION":0}})", 200) + "}]," +
                                R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"}],)"
                                R"("bufferViews":[{"buffer":0,"byteLength":36}],"buffers":[{"byteLength":36}])"),
                  floats(TRIANGLE)));
        // A skin of 20,000 joints on a mesh of 60 parts: 1.2 million joint copies per instance.
        std::string skin_nodes = repeat("{}", 20000);
        skin_nodes.insert(1, R"({"mesh":0,"skin":0},)");
        write(d, "many_joints.glb",
              glb(gltf_json("[0]", skin_nodes,
                            R"("skins":[{"joints":)" + numbers(1, 20001) + "}]," +
                                R"("meshes":[{"primitives":)" + repeat(R"({"attributes":{"POSITION":0}})", 60) + "}]," +
                                R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"}],)"
                                R"("bufferViews":[{"buffer":0,"byteLength":36}],"buffers":[{"byteLength":36}])"),
                  floats(TRIANGLE)));
        return d;
    }();
    return dir;
}

}  // namespace

TEST(GltfHostile, FilesAtTheLimitsStillLoad) {
    TestApp t(fixture_dir());
    std::string err;
    const Scene* deep = load_quietly(t, "chain1000.glb", err);
    ASSERT_NE(deep, nullptr) << err;
    EXPECT_EQ(deep->nodes.size(), 1000u);
    EXPECT_EQ(err, "");

    // A data URI is the file's own data, and a few zeros are fine.
    for (const char* path : {"data_uri.glb", "few_zeros.glb"}) {
        const Scene* s = load_quietly(t, path, err);
        ASSERT_NE(s, nullptr) << path << ": " << err;
        const Mesh* m = t.app.world.resource<Assets<Mesh>>().get(s->nodes[0].primitives.at(0).mesh);
        ASSERT_NE(m, nullptr) << path;
        ASSERT_EQ(m->positions.size(), 3u) << path;
        EXPECT_EQ(m->positions[1], std::string(path) == "data_uri.glb" ? Vec3(1, 0, 0) : Vec3(0)) << path;
    }
}

TEST(GltfHostile, RefusedWithOneLineAndNothingLoaded) {
    struct Case {
        const char* path;
        const char* reason;
    };
    for (Case c : {Case{"chain1001.glb", "node 1000 lies deeper than 1000 levels"},
                   Case{"outside_buffer.glb", "names another file"}, Case{"relative_buffer.glb", "names another file"},
                   Case{"outside_image.glb", "names another file"},
                   Case{"many_zeros.glb", "accessor 0 has no buffer view and more zeros than the file has bytes"},
                   Case{"shared_accessor.glb", "more data than the file may hold"},
                   Case{"wide_instance.glb", "more than 100000 entities"},
                   Case{"many_joints.glb", "more than 1000000 skin joints"}}) {
        TestApp t(fixture_dir());
        std::string err;
        EXPECT_EQ(load_quietly(t, c.path, err), nullptr) << c.path;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(err.rfind(std::string("assets: ") + c.path + ": ", 0), 0u) << err;
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        // The line never repeats the name of the file a URI gave.
        EXPECT_EQ(err.find("secret"), std::string::npos) << err;
        EXPECT_EQ(err.find("picture"), std::string::npos) << err;
        EXPECT_EQ(t.app.world.resource<Assets<Mesh>>().size(), 0u) << c.path;
        EXPECT_EQ(t.app.world.resource<Assets<Image>>().size(), 0u) << c.path;
    }
}
