// The level's props: where the crates, barrels and mounds stand and how wide a body finds them.
// Fixed tables only, shared by the level scene (which draws the props) and the level grid (which
// turns them into collision cylinders). Constant data: any thread may read it.
#pragma once

#include <array>

namespace game {

// A prop's place on the floor plane; every prop stands on the centre of a floor cell.
struct PropSpot {
    float x = 0.0f;
    float z = 0.0f;
};

inline constexpr std::array<PropSpot, 17> CRATES{{
    {22.5f, 10.5f}, {14.5f, 21.5f}, {6.5f, 24.5f},  {90.5f, 8.5f},  {94.5f, 19.5f}, {36.5f, 39.5f},
    {90.5f, 46.5f}, {80.5f, 74.5f}, {54.5f, 36.5f}, {63.5f, 10.5f}, {25.5f, 25.5f}, {44.5f, 30.5f},
    {80.5f, 12.5f}, {12.5f, 36.5f}, {66.5f, 19.5f}, {51.5f, 81.5f}, {84.5f, 69.5f},
}};

inline constexpr std::array<PropSpot, 12> BARRELS{{
    {8.5f, 8.5f},   {82.5f, 18.5f}, {37.5f, 44.5f}, {93.5f, 60.5f}, {16.5f, 66.5f}, {56.5f, 72.5f},
    {32.5f, 20.5f}, {26.5f, 6.5f},  {76.5f, 20.5f}, {14.5f, 58.5f}, {49.5f, 88.5f}, {36.5f, 70.5f},
}};

inline constexpr std::array<PropSpot, 8> MOUNDS{{
    {20.5f, 84.5f}, {8.5f, 76.5f},  {60.5f, 78.5f}, {86.5f, 66.5f},
    {92.5f, 36.5f}, {44.5f, 90.5f}, {57.5f, 76.5f}, {88.5f, 78.5f},
}};

// Collision radii per prop kind. They are what bodies bump into, not the size of the drawn
// shape (a crate is drawn 0.85 wide, a barrel 0.32 in radius, a mound 0.7).
inline constexpr float CRATE_RADIUS = 0.62f;
inline constexpr float BARREL_RADIUS = 0.4f;
inline constexpr float MOUND_RADIUS = 0.65f;

}  // namespace game
