// How a gun hangs in the player's hands, apart from the gun itself: the holder's pose under the
// camera by gun class, its scale and the recoil kick. Each gun's own model file and placement
// inside its holder are columns of its WEAPONS row. Plain constants with no engine or GLM types,
// so the asset generator and its checks include this header too and every value has one home.
// Any thread.
#pragma once

#include <array>
#include <cstddef>

namespace game {

// A plain three-component vector; the game turns it into an engine vector where it needs one.
struct Float3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

inline constexpr float VIEWMODEL_HALF_PI = 1.5707964f;  // pi / 2 in single precision

// The holder's rest pose relative to the camera (x right, y up, z backward), turned by `yaw`
// about +y; a negative yaw turns the gun's forward axis toward the right.
struct HolderPose {
    Float3 translation;
    float yaw = 0.0f;
};
inline constexpr HolderPose PISTOL_CLASS_HOLDER{{0.24f, -0.26f, -0.5f}, -0.06f};
inline constexpr HolderPose RIFLE_CLASS_HOLDER{{0.26f, -0.3f, -0.66f}, -0.1f};
// By class: 0 the pistol class ('p'), 1 the rifle class ('r').
inline constexpr std::array<HolderPose, 2> VIEWMODEL_POSE{PISTOL_CLASS_HOLDER, RIFLE_CLASS_HOLDER};

// The class pose for a gun's class tag.
constexpr const HolderPose& class_pose(char class_tag) { return VIEWMODEL_POSE[class_tag == 'p' ? 0 : 1]; }

// The gun in hand is drawn at this uniform scale; the others are shrunk to nothing.
inline constexpr float HOLDER_SCALE = 0.55f;

// At full kick (ViewKick.kick = 1) the holder rises, comes back toward the eye (+z) and tilts
// its muzzle up about its x axis by these amounts; each scales with the kick.
inline constexpr float KICK_RISE = 0.03f;
inline constexpr float KICK_BACK = 0.08f;
inline constexpr float KICK_TILT = 0.12f;  // radians

}  // namespace game
