// The enemy soldier: one rigidly skinned low-poly mesh over an 11-joint skeleton, 1.83 tall,
// soles on y = 0, facing +Z with its left side at +X. Every joint rests unrotated, so a turn
// about a joint's X axis swings that limb forward or back and one about Z raises an arm
// sideways. The legs' lower joints sit at the ankles and the head joint at the top of the
// neck: the game measures head-to-ankle and rests the ankle on the floor.
#include "assetgen.h"
#include "glb.h"

#include <numbers>

namespace assetgen {
namespace {

enum Bone : std::uint16_t {
    HIPS, CHEST, HEAD, ARM_L, FOREARM_L, ARM_R, FOREARM_R, UPLEG_L, LEG_L, UPLEG_R, LEG_R,
};

// Offsets from the parent joint; world heights: hips 0.98, chest 1.12, head 1.55,
// shoulders 1.42, elbows 1.13, hips' leg sockets 0.94, ankles 0.05.
const std::vector<Joint> SKELETON{
    {"Hips", -1, {0.0f, 0.98f, 0.0f}},
    {"Chest", HIPS, {0.0f, 0.14f, 0.0f}},
    {"Head", CHEST, {0.0f, 0.43f, 0.0f}},
    {"Arm.L", CHEST, {0.255f, 0.30f, 0.0f}},
    {"ForeArm.L", ARM_L, {0.0f, -0.29f, 0.0f}},
    {"Arm.R", CHEST, {-0.255f, 0.30f, 0.0f}},
    {"ForeArm.R", ARM_R, {0.0f, -0.29f, 0.0f}},
    {"UpLeg.L", HIPS, {0.1f, -0.04f, 0.0f}},
    {"Leg.L", UPLEG_L, {0.0f, -0.89f, 0.0f}},
    {"UpLeg.R", HIPS, {-0.1f, -0.04f, 0.0f}},
    {"Leg.R", UPLEG_R, {0.0f, -0.89f, 0.0f}},
};

enum SoldierMaterial : int { UNIFORM, VEST, POUCH, HELMET, SKIN, BOOTS, GEAR };

const std::vector<Material> SOLDIER_MATERIALS{
    {"Uniform", {0.71f, 0.62f, 0.45f}, 0.0f, 0.9f},
    {"Vest", {0.47f, 0.39f, 0.26f}, 0.0f, 0.85f},
    {"Pouch", {0.38f, 0.31f, 0.2f}, 0.0f, 0.85f},
    {"Helmet", {0.6f, 0.53f, 0.37f}, 0.0f, 0.7f},
    {"Skin", {0.8f, 0.62f, 0.48f}, 0.0f, 0.75f},
    {"Boots", {0.3f, 0.22f, 0.15f}, 0.0f, 0.8f},
    {"Gear", {0.14f, 0.13f, 0.12f}, 0.0f, 0.6f},
};

void build_side(MeshBuilder& m, float side) {
    const auto at = [](float x, float y, float z) { return translate({x, y, z}); };
    const bool left = side > 0.0f;
    const std::uint16_t upleg = left ? UPLEG_L : UPLEG_R, leg = left ? LEG_L : LEG_R;
    const std::uint16_t arm = left ? ARM_L : ARM_R, forearm = left ? FOREARM_L : FOREARM_R;
    const float lx = 0.1f * side, ax = 0.255f * side;

    m.box(at(lx, 0.07f, 0.03f), {0.06f, 0.07f, 0.12f}, BOOTS, leg);
    m.box(at(lx, 0.36f, 0.0f), {0.065f, 0.22f, 0.075f}, UNIFORM, upleg);   // shin
    m.box(at(lx, 0.52f, 0.075f), {0.05f, 0.045f, 0.022f}, GEAR, upleg);    // knee pad
    m.box(at(lx, 0.78f, 0.0f), {0.08f, 0.22f, 0.09f}, UNIFORM, upleg);     // thigh
    m.box(at(lx + 0.075f * side, 0.8f, 0.0f), {0.015f, 0.06f, 0.05f}, POUCH, upleg);  // leg pocket

    m.box(at(ax, 1.385f, 0.0f), {0.07f, 0.05f, 0.075f}, VEST, arm);        // shoulder pad
    m.box(at(ax, 1.285f, 0.0f), {0.055f, 0.155f, 0.06f}, UNIFORM, arm);    // upper arm
    m.box(at(ax, 1.005f, 0.0f), {0.05f, 0.125f, 0.055f}, UNIFORM, forearm);
    m.box(at(ax, 0.825f, 0.0f), {0.04f, 0.055f, 0.05f}, SKIN, forearm);    // hand
}

}  // namespace

std::vector<std::uint8_t> soldier_glb() {
    MeshBuilder m;
    const auto at = [](float x, float y, float z) { return translate({x, y, z}); };
    build_side(m, 1.0f);
    build_side(m, -1.0f);

    m.box(at(0.0f, 0.98f, 0.0f), {0.18f, 0.08f, 0.11f}, UNIFORM, HIPS);    // pelvis
    m.box(at(0.0f, 1.05f, 0.0f), {0.185f, 0.025f, 0.115f}, GEAR, HIPS);    // belt
    m.box(at(0.0f, 1.25f, 0.0f), {0.15f, 0.2f, 0.1f}, UNIFORM, CHEST);     // torso
    m.box(at(0.0f, 1.24f, 0.0f), {0.165f, 0.17f, 0.125f}, VEST, CHEST);
    for (const float x : {-0.09f, 0.0f, 0.09f}) {
        m.box(at(x, 1.15f, 0.14f), {0.038f, 0.045f, 0.02f}, POUCH, CHEST);
    }
    m.box(at(0.0f, 1.26f, -0.145f), {0.12f, 0.12f, 0.03f}, POUCH, CHEST);  // back pack
    m.cylinder(at(0.0f, 1.43f, 0.0f), 0.055f, 0.13f, 8, SKIN, CHEST);      // neck
    m.box(at(0.0f, 1.46f, -0.005f), {0.085f, 0.03f, 0.075f}, UNIFORM, CHEST);  // collar

    m.box(at(0.0f, 1.645f, 0.0f), {0.08f, 0.095f, 0.088f}, SKIN, HEAD);
    m.box(at(0.0f, 1.63f, 0.098f), {0.014f, 0.02f, 0.012f}, SKIN, HEAD);   // nose
    m.box(at(0.0f, 1.67f, 0.09f), {0.07f, 0.015f, 0.004f}, GEAR, HEAD);    // goggles
    m.lathe(at(0.0f, 0.0f, 0.0f),
            {{0.0f, 1.69f}, {0.14f, 1.69f}, {0.135f, 1.72f}, {0.125f, 1.77f}, {0.095f, 1.81f},
             {0.05f, 1.83f}, {0.0f, 1.835f}},
            10, HELMET, HEAD);
    m.box(at(0.0f, 1.6f, 0.0f), {0.083f, 0.008f, 0.02f}, GEAR, HEAD);      // chin strap

    GlbScene scene;
    scene.root_name = "Soldier";
    scene.mesh_name = "SoldierMesh";
    scene.materials = SOLDIER_MATERIALS;
    scene.primitives = m.primitives();
    scene.skeleton = SKELETON;
    return encode_glb(scene);
}

}  // namespace assetgen
