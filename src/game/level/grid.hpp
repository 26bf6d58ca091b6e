// The level grid: 100 x 100 one-unit cells carved out of solid wall, plus the props' collision
// cylinders. It is the game's whole collision, shot and sight model; the queries below are pure,
// allocation-free reads of a finished grid, so any thread may call them once it is built.
// Floats throughout are 32-bit and evaluated in the order written (built without FMA contraction)
// so results match to the last bit on every machine.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include <glm/glm.hpp>

namespace game {

inline constexpr int MAP_SIZE = 100;
inline constexpr float WALL_HEIGHT = 3.0f;

// Cell values. Queries treat anything non-zero as wall; only the wall meshes tell the styles apart.
inline constexpr uint8_t CELL_FLOOR = 0;
inline constexpr uint8_t CELL_WALL = 1;
inline constexpr uint8_t CELL_WALL_STYLE3 = 3;

// Columns x0..x1 and rows z0..z1, both ends inclusive.
struct FloorRect {
    uint32_t x0 = 0;
    uint32_t z0 = 0;
    uint32_t x1 = 0;
    uint32_t z1 = 0;
};

// The level's open space is exactly the union of these rectangles.
inline constexpr std::array<FloorRect, 23> FLOOR_RECTS{{
    {3, 4, 29, 29},   {30, 12, 41, 27}, {36, 18, 49, 25}, {4, 30, 15, 45},  {12, 44, 23, 51},
    {4, 46, 17, 63},  {4, 64, 23, 79},  {6, 80, 29, 89},  {30, 86, 49, 95}, {34, 56, 40, 85},
    {33, 42, 43, 55}, {35, 26, 45, 41}, {50, 20, 59, 37}, {60, 16, 75, 23}, {48, 8, 67, 19},
    {68, 10, 75, 19}, {74, 4, 96, 21},  {78, 22, 85, 33}, {86, 26, 96, 31}, {90, 22, 96, 79},
    {80, 64, 89, 75}, {52, 70, 89, 81}, {48, 78, 55, 85},
}};

// A vertical collision cylinder of unbounded height around a prop.
struct Cylinder {
    float x = 0.0f;
    float z = 0.0f;
    float radius = 0.0f;
};

using MapCells = std::array<uint8_t, MAP_SIZE * MAP_SIZE>;

// Resource, built once at start-up and read-only afterwards. Cell (column c, row r) covers world
// x in [c, c + 1) and z in [r, r + 1) and sits at index r * 100 + c. The cylinders are the crates,
// then the barrels, then the mounds, in table order; push_out_of_cylinders depends on that order.
struct MapGrid {
    std::vector<Cylinder> cylinders;
    MapCells cells{};
};

// Carves the rectangles out of solid wall (never touching the three-cell border; inverted
// rectangles carve nothing), then gives every wall cell next to floor its style.
MapCells build_map_cells(std::span<const FloorRect> rects = FLOOR_RECTS);

// The finished grid of the level: cells from FLOOR_RECTS and the 37 prop cylinders.
MapGrid build_map_grid();

// Positions on the floor plane are glm::vec2(x, z): the vector's .y holds world z.

bool is_floor_cell(const MapGrid& map, float x, float z);
// A square body of half-width `half` (< 0.5) stands on floor cells only.
bool box_fits(const MapGrid& map, float x, float z, float half);
bool clear_of_cylinders(const MapGrid& map, float x, float z, float margin);
// Moves (x, z) out of the first cylinder it overlaps (widened by `half`) when the body fits there.
glm::vec2 push_out_of_cylinders(const MapGrid& map, float x, float z, float half);
// The wish point, or the first nearby ring point where a 0.4 body fits clear of the props;
// the wish point itself when nothing fits.
glm::vec2 find_free_spot(const MapGrid& map, float x, float z);
// How far along `dir` (a unit vector) the ray first samples the floor or a wall; at most 80.
float wall_distance(const MapGrid& map, glm::vec3 origin, glm::vec3 dir);
// No wall cell between the two points (end points not tested; props never block). A NaN
// coordinate counts as a wall.
bool line_of_sight(const MapGrid& map, glm::vec2 from, glm::vec2 to);

}  // namespace game
