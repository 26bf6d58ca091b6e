// The four first-person guns. Each is modelled in a "hand frame": metres, barrel toward -Z,
// up +Y, right +X, origin at the top of the grip, i.e. how the gun should look inside its
// holder. The file stores the hand-frame geometry pulled back through the game's placement
// (model scale, Ry(yaw) * Rx(pitch), offset, holder scale), so that the game's chain lands
// it back upright in the hand, at real size, whatever odd scale or turn its table gives.
#include "assetgen.h"
#include "glb.h"

#include <numbers>

namespace assetgen {
namespace {

constexpr float PI = std::numbers::pi_v<float>;

// Where the top of the grip sits inside the holder, in camera-scaled metres. The rifles sit
// a little further back than the pistols so the stock reaches toward the shoulder.
constexpr Vec3 PISTOL_GRIP_IN_HOLDER{0.0f, 0.045f, 0.03f};
constexpr Vec3 RIFLE_GRIP_IN_HOLDER{0.0f, 0.04f, 0.08f};
// Seen end-on from the eye under a 75 degree view, real-size guns read as toys; a first-person
// gun is drawn somewhat larger than life.
constexpr float HANDGUN_VIEW_SIZE = 1.3f;
constexpr float RIFLE_VIEW_SIZE = 1.1f;

enum GunMaterial : int { METAL = 0, GRIP = 1 };

// Hand frame -> model space: the inverse of offset + Ry(yaw) Rx(pitch) * scale, after taking
// the holder's scale out; the hand frame is enlarged by `view_size` about the grip.
Affine model_from_hand(const GunPlacement& p, Vec3 grip_in_holder, float view_size) {
    const Mat3 turn_back = transpose(rot_y(p.yaw) * rot_x(p.pitch));
    const float k = 1.0f / p.scale;
    const Vec3 in_holder_units = grip_in_holder * (1.0f / HOLDER_SCALE) - p.offset;
    return Affine{turn_back * scale_mat(k * view_size / HOLDER_SCALE), turn_back * in_holder_units * k};
}

struct GunShape {
    Affine to_model;
    MeshBuilder mesh;

    void box(Vec3 centre, Vec3 half, int material, float tilt_x = 0.0f) {
        mesh.box(to_model * translate(centre) * rotate(rot_x(tilt_x)), half, material);
    }
    // A round part along the barrel axis, from z_back toward -Z for `length`.
    void tube(float y, float z_back, float length, float radius, int material, int segments = 10) {
        mesh.cylinder(to_model * translate({0.0f, y, z_back}) * rotate(rot_x(-PI / 2.0f)), radius,
                      length, segments, material);
    }
    void trigger_group(float y_guard, float z_centre, float guard_half_length) {
        box({0.0f, y_guard, z_centre}, {0.0045f, 0.0025f, guard_half_length}, METAL);
        box({0.0f, y_guard + 0.0105f, z_centre - guard_half_length}, {0.0045f, 0.011f, 0.0025f}, METAL);
        box({0.0f, y_guard + 0.011f, z_centre + 0.2f * guard_half_length}, {0.0025f, 0.0085f, 0.003f},
            METAL);
    }
};

// Pistol: polymer frame and grip under a dark steel slide.
void build_pistol(GunShape& g) {
    g.box({0.0f, 0.046f, -0.03f}, {0.0135f, 0.016f, 0.094f}, METAL);   // slide
    g.tube(0.048f, -0.12f, 0.008f, 0.0065f, METAL);                    // muzzle
    g.box({0.0f, 0.0655f, -0.112f}, {0.0025f, 0.0035f, 0.004f}, METAL); // front sight
    g.box({0.0f, 0.0655f, 0.056f}, {0.009f, 0.0035f, 0.004f}, METAL);   // rear sight
    g.box({0.0f, 0.018f, -0.04f}, {0.0115f, 0.012f, 0.078f}, GRIP);     // frame
    g.box({0.0f, -0.04f, 0.038f}, {0.0125f, 0.056f, 0.024f}, GRIP, -0.3f);
    g.box({0.0f, -0.097f, 0.058f}, {0.013f, 0.004f, 0.026f}, METAL, -0.3f);  // magazine base
    g.trigger_group(-0.012f, -0.035f, 0.026f);
}

// Revolver: steel barrel, frame and drum, wooden grip.
void build_revolver(GunShape& g) {
    g.tube(0.046f, -0.035f, 0.165f, 0.0105f, METAL);                    // barrel
    g.box({0.0f, 0.03f, -0.115f}, {0.0065f, 0.009f, 0.08f}, METAL);     // underlug
    g.box({0.0f, 0.06f, -0.19f}, {0.002f, 0.006f, 0.007f}, METAL);      // front sight
    g.box({0.0f, 0.03f, 0.005f}, {0.012f, 0.03f, 0.045f}, METAL);       // frame
    g.tube(0.033f, 0.018f, 0.05f, 0.021f, METAL, 12);                   // drum
    g.box({0.0f, 0.062f, 0.005f}, {0.006f, 0.003f, 0.045f}, METAL);     // top strap
    g.box({0.0f, 0.062f, 0.052f}, {0.004f, 0.011f, 0.007f}, METAL, 0.4f);  // hammer
    g.box({0.0f, -0.035f, 0.058f}, {0.0135f, 0.05f, 0.021f}, GRIP, -0.35f);
    g.trigger_group(-0.013f, -0.012f, 0.022f);
}

// AK-47: steel receiver, barrel and curved magazine, wooden stock, grip and handguards.
void build_ak47(GunShape& g) {
    g.box({0.0f, 0.028f, -0.02f}, {0.02f, 0.03f, 0.14f}, METAL);        // receiver
    g.box({0.0f, 0.06f, -0.02f}, {0.017f, 0.006f, 0.135f}, METAL);      // dust cover
    g.box({0.0f, 0.074f, -0.14f}, {0.012f, 0.008f, 0.022f}, METAL);     // rear sight block
    g.box({0.025f, 0.04f, 0.02f}, {0.006f, 0.005f, 0.008f}, METAL);     // charging handle
    g.box({0.0f, 0.005f, 0.21f}, {0.017f, 0.03f, 0.1f}, GRIP, 0.1f);    // stock
    g.box({0.0f, -0.01f, 0.33f}, {0.02f, 0.052f, 0.03f}, GRIP, 0.1f);   // butt
    g.box({0.0f, -0.045f, 0.075f}, {0.014f, 0.045f, 0.018f}, GRIP, -0.3f);
    g.trigger_group(-0.012f, 0.03f, 0.03f);
    // The magazine curves forward as it goes down: three segments, each turned further.
    g.box({0.0f, -0.04f, -0.045f}, {0.012f, 0.045f, 0.03f}, METAL, 0.12f);
    g.box({0.0f, -0.12f, -0.065f}, {0.012f, 0.04f, 0.03f}, METAL, 0.35f);
    g.box({0.0f, -0.19f, -0.1f}, {0.012f, 0.038f, 0.03f}, METAL, 0.6f);
    g.box({0.0f, 0.026f, -0.26f}, {0.022f, 0.024f, 0.1f}, GRIP);        // lower handguard
    g.box({0.0f, 0.066f, -0.24f}, {0.015f, 0.011f, 0.08f}, GRIP);       // upper handguard
    g.tube(0.066f, -0.32f, 0.1f, 0.0085f, METAL);                       // gas tube
    g.box({0.0f, 0.052f, -0.425f}, {0.01f, 0.018f, 0.01f}, METAL);      // gas block
    g.tube(0.035f, -0.36f, 0.2f, 0.009f, METAL);                        // barrel
    g.box({0.0f, 0.06f, -0.53f}, {0.008f, 0.022f, 0.01f}, METAL);       // front sight
    g.tube(0.035f, -0.56f, 0.04f, 0.012f, METAL);                       // muzzle brake
}

// M4: black steel receivers, barrel and magazine, dark polymer handguard, grip and stock.
void build_m4(GunShape& g) {
    g.box({0.0f, 0.036f, -0.03f}, {0.017f, 0.02f, 0.12f}, METAL);       // upper receiver
    g.box({0.0f, 0.003f, -0.01f}, {0.016f, 0.016f, 0.095f}, METAL);     // lower receiver
    g.box({0.0f, 0.061f, -0.03f}, {0.009f, 0.005f, 0.115f}, METAL);     // top rail
    g.box({0.0f, 0.076f, 0.06f}, {0.01f, 0.012f, 0.014f}, METAL);       // rear sight
    g.box({0.0f, 0.053f, 0.095f}, {0.012f, 0.005f, 0.008f}, METAL);     // charging handle
    g.tube(0.036f, -0.15f, 0.25f, 0.024f, GRIP, 10);                    // handguard
    g.box({0.0f, 0.065f, -0.41f}, {0.008f, 0.018f, 0.012f}, METAL);     // front sight base
    g.box({0.0f, 0.088f, -0.41f}, {0.003f, 0.008f, 0.003f}, METAL);     // front sight post
    g.tube(0.036f, -0.4f, 0.14f, 0.0075f, METAL);                       // barrel
    g.tube(0.036f, -0.54f, 0.04f, 0.0105f, METAL);                      // flash hider
    g.tube(0.036f, 0.27f, 0.18f, 0.015f, METAL);                        // buffer tube
    g.box({0.0f, 0.02f, 0.26f}, {0.02f, 0.045f, 0.07f}, GRIP);          // stock
    g.box({0.0f, 0.015f, 0.335f}, {0.021f, 0.055f, 0.006f}, GRIP);      // butt pad
    g.box({0.0f, -0.05f, 0.06f}, {0.014f, 0.045f, 0.018f}, GRIP, -0.35f);
    g.box({0.0f, -0.02f, -0.065f}, {0.016f, 0.02f, 0.035f}, METAL);     // magazine well
    g.box({0.0f, -0.07f, -0.07f}, {0.012f, 0.065f, 0.032f}, METAL, 0.12f);
    g.trigger_group(-0.018f, 0.015f, 0.03f);
}

// The shape of one gun; where its grip sits and how large it is drawn follow from its class.
struct GunRecipe {
    const char* name;
    void (*build)(GunShape&);
    Material grip_material;
};

// Model-space barrel axis of each gun, forced by its table turn (the barrel must end up along
// the camera's -Z):
// - pistol: yaw +pi/2 takes model +X to -Z, so its barrel runs along +X (right side at +Z).
// - revolver, AK-47: yaw -pi/2 takes model -X to -Z, so their barrels run along -X (right
//   side at -Z).
// - M4: the same yaw, so the barrel runs along -X; its pitch of 0.35 turns about that barrel
//   axis, i.e. it would roll the gun, so the model is stored rolled the other way: its up axis
//   is (0, cos 0.35, -sin 0.35). Its table offset also sits 0.23 further forward, which the
//   model takes back by placing its grip behind the origin, so it is held where the AK is.
// In game::WEAPONS order.
const std::array GUN_RECIPES{
    GunRecipe{"Pistol", build_pistol, {"Polymer", {0.13f, 0.13f, 0.12f}, 0.0f, 0.7f}},
    GunRecipe{"Revolver", build_revolver, {"Wood", {0.42f, 0.24f, 0.12f}, 0.0f, 0.55f}},
    GunRecipe{"AK47", build_ak47, {"Wood", {0.48f, 0.27f, 0.13f}, 0.0f, 0.6f}},
    GunRecipe{"M4", build_m4, {"Polymer", {0.09f, 0.09f, 0.09f}, 0.0f, 0.75f}},
};
static_assert(GUN_RECIPES.size() == game::WEAPONS.size(), "one recipe per gun of game::WEAPONS");

const Material GUN_METAL{"DarkMetal", {0.17f, 0.17f, 0.18f}, 0.6f, 0.4f};

}  // namespace

std::vector<std::uint8_t> gun_glb(std::size_t gun) {
    const GunRecipe& recipe = GUN_RECIPES.at(gun);
    const bool pistol_class = game::WEAPONS[gun].class_tag == 'p';
    GunShape shape{model_from_hand(gun_placement(gun), pistol_class ? PISTOL_GRIP_IN_HOLDER : RIFLE_GRIP_IN_HOLDER,
                                   pistol_class ? HANDGUN_VIEW_SIZE : RIFLE_VIEW_SIZE),
                   {}};
    recipe.build(shape);
    GlbScene scene;
    scene.root_name = recipe.name;
    scene.mesh_name = std::string(recipe.name) + "Mesh";
    scene.materials = {GUN_METAL, recipe.grip_material};
    scene.primitives = shape.mesh.primitives();
    return encode_glb(scene);
}

}  // namespace assetgen
