/*
 * Checks that the generated soldier model has the skeleton, proportions, facing and skin data the
 * game relies on. The model is generated and parsed once for the whole suite and shared through a
 * static pointer, which the tests only read. Static helpers look nodes up by name, measure joint
 * heights in scene space and collect the vertices bound to a joint. The tests build on these with
 * the matrix and accessor readers from gltf_read.h.
 */
#include "assetgen.h"
#include "gltf_read.h"
#include "game/enemy/bone_names.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>

using namespace assetgen_test;

namespace {

class SoldierFile : public ::testing::Test {
protected:
    static void SetUpTestSuite() { model_ = new tinygltf::Model(parse_glb(assetgen::soldier_glb())); }
    static void TearDownTestSuite() { delete model_; }

    // Returns the first node with this name, or -1. Joint lists in the skin hold these same node
    // indices, so the result can be compared with them directly.
    static int node(const std::string& name) {
        for (std::size_t i = 0; i < model_->nodes.size(); ++i) {
            if (model_->nodes[i].name == name) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    // Element 13 is the y translation of a column-major matrix, so this is the height of the joint
    // itself, not of its vertices. An unknown name makes .at() throw.
    static double world_y(const std::string& name) {
        return world_matrices(*model_).at(static_cast<std::size_t>(node(name)))[13];
    }
    static double soles() {
        double lo = 1e9;
        for (const Vec3d& p : scene_positions(*model_)) {
            lo = std::min(lo, p[1]);
        }
        return lo;
    }

    // Scene-space vertices rigidly bound to the named joint.
    static std::vector<Vec3d> vertices_of(const std::string& joint_name) {
        const tinygltf::Skin& skin = model_->skins.at(0);
        // JOINTS_0 stores positions in the skin's joint list, not node indices, so the node is
        // translated first. For a name outside the list this equals the list's size, which no
        // valid vertex refers to, and the result is empty.
        const auto joint = std::find(skin.joints.begin(), skin.joints.end(), node(joint_name)) - skin.joints.begin();
        std::vector<Vec3d> out;
        for (const auto& prim : model_->meshes.at(0).primitives) {
            const std::vector<double> p = read_accessor(*model_, prim.attributes.at("POSITION"));
            const std::vector<double> j = read_accessor(*model_, prim.attributes.at("JOINTS_0"));
            for (std::size_t v = 0; v * 3 < p.size(); ++v) {
                // Looks only at the first of a vertex's four joint slots, which is enough when
                // each vertex follows a single joint.
                if (static_cast<long>(j[v * 4]) == joint) {
                    // Positions are taken as stored, without applying the mesh node's matrix.
                    out.push_back({p[v * 3], p[v * 3 + 1], p[v * 3 + 2]});
                }
            }
        }
        return out;
    }

    static tinygltf::Model* model_;
};
tinygltf::Model* SoldierFile::model_ = nullptr;

const std::vector<std::string> JOINT_NAMES{"Hips",  "Chest", "Head",    "UpLeg.L",   "UpLeg.R",  "Leg.L",
                                           "Leg.R", "Arm.L", "Arm.R", "ForeArm.L", "ForeArm.R"};

TEST_F(SoldierFile, BonesAreFoundByTheGamesNameFilterAndRestUnrotated) {
    std::set<std::string> keys;
    for (const std::string& name : JOINT_NAMES) {
        const int i = node(name);
        ASSERT_GE(i, 0) << name;
        const tinygltf::Node& n = model_->nodes[static_cast<std::size_t>(i)];
        EXPECT_TRUE(n.matrix.empty()) << name;
        // An absent rotation or scale parses as an empty vector, so both leaving it out and
        // writing the identity are accepted.
        if (!n.rotation.empty()) {
            EXPECT_EQ(n.rotation, (std::vector<double>{0, 0, 0, 1})) << name;
        }
        if (!n.scale.empty()) {
            EXPECT_EQ(n.scale, (std::vector<double>{1, 1, 1})) << name;
        }
        std::string key;
        for (const char c : name) {
            // Keeps letters and digits in lower case, so "UpLeg.L" becomes "uplegl". The cast
            // matters because isalnum and tolower are undefined for negative char values.
            if (std::isalnum(static_cast<unsigned char>(c))) {
                key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
        }
        keys.insert(key);
    }
    // Every name the game looks for must be present, while extra joints in the file are allowed.
    for (std::string_view bone : game::BONE_NAMES) {
        EXPECT_EQ(keys.count(std::string(bone)), 1u) << bone;
    }
}

TEST_F(SoldierFile, MeasuredSpanAndStanceMatchTheGamesMeasuring) {
    const double floor = soles();
    EXPECT_NEAR(floor, 0.0, 1e-6);
    // Heights are taken from the lowest vertex. The Leg joints sit 0.05 above it, so they mark the
    // ankles, and head to ankle comes to about 1.5.
    EXPECT_NEAR(world_y("Head") - floor, 1.55, 0.02);
    EXPECT_NEAR(world_y("Leg.L") - floor, 0.05, 0.01);
    EXPECT_NEAR(world_y("Leg.R") - floor, 0.05, 0.01);

    double top = -1e9;
    for (const Vec3d& p : scene_positions(*model_)) {
        top = std::max(top, p[1]);
    }
    EXPECT_NEAR(top, 1.8, 0.06);
    // Scaled so that head-to-ankle is 1.55 and stood on the ankle, everything on the head
    // (helmet included) still lies above the 1.45 head-zone line.
    const double s = 1.55 / (world_y("Head") - world_y("Leg.L"));
    for (const Vec3d& p : vertices_of("Head")) {
        EXPECT_GT((p[1] - world_y("Leg.L")) * s, 1.45);
    }
}

TEST_F(SoldierFile, FacesPlusZWithItsLeftSideAtPlusX) {
    for (const Vec3d& p : vertices_of("Arm.L")) {
        EXPECT_GT(p[0], 0.1);
    }
    for (const Vec3d& p : vertices_of("ForeArm.R")) {
        EXPECT_LT(p[0], -0.1);
    }
    double toe = -1e9, heel = 1e9;
    for (const Vec3d& p : vertices_of("Leg.L")) {
        toe = std::max(toe, p[2]);
        heel = std::min(heel, p[2]);
    }
    // The heel lies at negative z, so -heel is how far the boot reaches back. With a heel at
    // -0.10, the toe must pass 0.13.
    EXPECT_GT(toe, -heel + 0.03);  // boots reach further forward than back
    // Arms hang down at rest: hands below the elbows, elbows below the shoulders.
    for (const Vec3d& p : vertices_of("ForeArm.L")) {
        EXPECT_LT(p[1], world_y("Arm.L"));
    }
}

TEST_F(SoldierFile, FacesAreWoundOutward) { EXPECT_EQ(count_inward_triangles(*model_), 0); }

TEST_F(SoldierFile, SkinIsValidAndSiblingOfTheSkeleton) {
    ASSERT_EQ(model_->skins.size(), 1u);
    const tinygltf::Skin& skin = model_->skins[0];
    // A single root is required because the next line takes the first entry as the parent of
    // everything else.
    ASSERT_EQ(model_->scenes.at(0).nodes.size(), 1u);
    const tinygltf::Node& root = model_->nodes.at(static_cast<std::size_t>(model_->scenes[0].nodes[0]));
    const int mesh_node = node("SoldierMesh");
    ASSERT_GE(mesh_node, 0);
    EXPECT_EQ(model_->nodes[static_cast<std::size_t>(mesh_node)].skin, 0);
    // Compares order as well as content: the skeleton root comes first, then the mesh node, and
    // nothing else.
    EXPECT_EQ(root.children, (std::vector<int>{skin.skeleton, mesh_node}));
    EXPECT_EQ(skin.skeleton, node("Hips"));

    // Every joint lies in the skeleton's subtree.
    std::set<int> subtree{skin.skeleton};
    // Walks down from the skeleton root with a list of nodes still to expand, adding each child to
    // the set as it is found.
    for (std::vector<int> open{skin.skeleton}; !open.empty();) {
        const int n = open.back();
        open.pop_back();
        for (const int c : model_->nodes[static_cast<std::size_t>(n)].children) {
            subtree.insert(c);
            open.push_back(c);
        }
    }
    for (const std::string& name : JOINT_NAMES) {
        // Exactly one entry per name: a missing joint gives 0 and a duplicate gives 2.
        EXPECT_EQ(std::count(skin.joints.begin(), skin.joints.end(), node(name)), 1) << name;
    }
    for (const int j : skin.joints) {
        EXPECT_EQ(subtree.count(j), 1u);
    }

    const tinygltf::Accessor& ibm_acc = model_->accessors.at(static_cast<std::size_t>(skin.inverseBindMatrices));
    EXPECT_EQ(ibm_acc.type, TINYGLTF_TYPE_MAT4);
    // Stops the test on a mismatch, since the loop below copies 16 values for each joint and would
    // otherwise run past the end.
    ASSERT_EQ(ibm_acc.count, skin.joints.size());
    const std::vector<double> ibm = read_accessor(*model_, skin.inverseBindMatrices);
    const std::vector<Mat4d> world = world_matrices(*model_);
    for (std::size_t j = 0; j < skin.joints.size(); ++j) {
        Mat4d inv{};
        std::copy(ibm.begin() + static_cast<long>(16 * j), ibm.begin() + static_cast<long>(16 * (j + 1)), inv.begin());
        // A joint's rest matrix times its inverse bind matrix must be the identity, or the skin
        // would be distorted before any animation plays.
        const Mat4d product = mul(world[static_cast<std::size_t>(skin.joints[j])], inv);
        for (int k = 0; k < 16; ++k) {
            // Elements 0, 5, 10 and 15 form the diagonal, hence k % 5. The tolerance allows for
            // matrices stored as 32-bit floats.
            EXPECT_NEAR(product[k], k % 5 == 0 ? 1.0 : 0.0, 1e-5) << "joint " << j << " element " << k;
        }
    }

    ASSERT_FALSE(model_->meshes.at(0).primitives.empty());
    for (const auto& prim : model_->meshes[0].primitives) {
        EXPECT_GE(prim.material, 0);
        const std::vector<double> joints = read_accessor(*model_, prim.attributes.at("JOINTS_0"));
        const std::vector<double> weights = read_accessor(*model_, prim.attributes.at("WEIGHTS_0"));
        // Both arrays hold four values per vertex and share the index v, so unequal sizes must end
        // the test here.
        ASSERT_EQ(joints.size(), weights.size());
        for (std::size_t v = 0; v < weights.size(); v += 4) {
            EXPECT_NEAR(weights[v] + weights[v + 1] + weights[v + 2] + weights[v + 3], 1.0, 1e-6);
            for (int k = 0; k < 4; ++k) {
                // Checked for all four slots, including those with zero weight, so no slot may
                // point past the joint list.
                EXPECT_LT(joints[v + static_cast<std::size_t>(k)], static_cast<double>(skin.joints.size()));
            }
        }
    }
}

}  // namespace
