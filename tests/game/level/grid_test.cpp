#include "game/level/grid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "game/level/props.hpp"

namespace game {
namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

const MapGrid& level() {
    static const MapGrid map = build_map_grid();
    return map;
}

uint8_t cell(const MapCells& cells, int x, int z) { return cells[z * MAP_SIZE + x]; }

bool has_floor_neighbour(const MapCells& cells, int x, int z) {
    for (int dz = -1; dz <= 1; ++dz)
        for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx, nz = z + dz;
            if ((dx || dz) && nx >= 0 && nx < MAP_SIZE && nz >= 0 && nz < MAP_SIZE &&
                cell(cells, nx, nz) == 0)
                return true;
        }
    return false;
}

// A small open room (columns and rows 3..10) with whatever cylinders a test needs.
MapGrid room(std::vector<Cylinder> cylinders) {
    static constexpr std::array<FloorRect, 1> ROOM{{{3, 3, 10, 10}}};
    MapGrid map;
    map.cells = build_map_cells(ROOM);
    map.cylinders = std::move(cylinders);
    return map;
}

TEST(LevelGrid, CellCountsAndWallStyles) {
    const MapCells& cells = level().cells;
    int floor = 0, wall1 = 0, wall1_touching = 0, wall3 = 0;
    for (int z = 0; z < MAP_SIZE; ++z) {
        for (int x = 0; x < MAP_SIZE; ++x) {
            const uint8_t v = cell(cells, x, z);
            ASSERT_TRUE(v == 0 || v == 1 || v == 3) << x << "," << z;
            if (v == 0) ++floor;
            if (v == 1) {
                ++wall1;
                wall1_touching += has_floor_neighbour(cells, x, z);
            }
            if (v == 3) {
                ++wall3;
                EXPECT_TRUE(has_floor_neighbour(cells, x, z)) << x << "," << z;
            }
            if (x < 3 || x > 96 || z < 3 || z > 96) {
                EXPECT_NE(v, 0) << x << "," << z;
            }
        }
    }
    EXPECT_EQ(floor, 4780);
    EXPECT_EQ(wall1, 4869);
    EXPECT_EQ(wall1_touching, 483);
    EXPECT_EQ(wall3, 351);
    // Deep inside a style-3 region but away from floor: plain wall.
    EXPECT_EQ(cell(cells, 0, 0), 1);
    EXPECT_EQ(cell(cells, 2, 10), 3);   // next to floor column 3, in the south-west region
    EXPECT_EQ(cell(cells, 50, 7), 1);   // next to floor row 8, outside every style-3 region
}

TEST(LevelGrid, CylindersFollowPropTablesInOrder) {
    const auto& cyl = level().cylinders;
    ASSERT_EQ(cyl.size(), 37u);
    for (size_t i = 0; i < cyl.size(); ++i) {
        const PropSpot p = i < 17 ? CRATES[i] : i < 29 ? BARRELS[i - 17] : MOUNDS[i - 29];
        const float r = i < 17 ? 0.62f : i < 29 ? 0.4f : 0.65f;
        EXPECT_EQ(cyl[i].x, p.x) << i;
        EXPECT_EQ(cyl[i].z, p.z) << i;
        EXPECT_EQ(cyl[i].radius, r) << i;
    }
    EXPECT_EQ(cyl[0].x, 22.5f);
    EXPECT_EQ(cyl[17].z, 8.5f);
    EXPECT_EQ(cyl[36].x, 88.5f);
}

TEST(LevelGrid, CarvingNeverOpensTheBorderAndSkipsInvertedRects) {
    constexpr uint32_t BIG = std::numeric_limits<uint32_t>::max();
    const std::array<FloorRect, 2> rects{{{0, 0, BIG, BIG}, {50, 50, 40, 60}}};
    const MapCells cells = build_map_cells(rects);
    int floor = 0;
    for (uint8_t v : cells) floor += v == 0;
    EXPECT_EQ(floor, 94 * 94);
    EXPECT_EQ(cell(cells, 2, 50), 3);  // west ring, in a style-3 region
    EXPECT_EQ(cell(cells, 50, 97), 1);
    EXPECT_EQ(cell(cells, 1, 50), 1);  // second ring touches no floor

    const std::array<FloorRect, 1> inverted{{{10, 20, 30, 10}}};
    for (uint8_t v : build_map_cells(inverted)) ASSERT_EQ(v, 1);
}

TEST(LevelGrid, IsFloorCellBoundaries) {
    struct Case { float x, z; bool floor; };
    const Case cases[] = {
        {3.0f, 4.0f, true},    {2.999f, 4.0f, false}, {3.0f, 3.999f, false},
        {29.999f, 29.999f, true}, {-0.5f, 50.0f, false}, {100.0f, 50.0f, false},
        {40.5f, 100.5f, false}, {NaN, 50.0f, false},    {40.5f, NaN, false},
        {3e9f, 50.0f, false},   {-3e9f, 50.0f, false},
        {std::numeric_limits<float>::infinity(), 50.0f, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_floor_cell(level(), c.x, c.z), c.floor) << c.x << "," << c.z;
    }
}

TEST(LevelGrid, BoxFitsChecksAllFourCorners) {
    EXPECT_TRUE(box_fits(level(), 40.5f, 91.5f, 0.3f));   // the player's start
    EXPECT_TRUE(box_fits(level(), 10.0f, 10.0f, 0.4f));   // straddles four floor cells
    EXPECT_FALSE(box_fits(level(), 3.2f, 10.5f, 0.3f));   // west corners in column 2
    EXPECT_FALSE(box_fits(level(), 20.5f, 29.8f, 0.3f));  // +z corners in row 30
    EXPECT_TRUE(box_fits(level(), 20.5f, 29.8f, 0.1f));
    EXPECT_FALSE(box_fits(level(), 29.8f, 11.8f, 0.3f));  // only the (+x, -z) corner is off floor
}

TEST(LevelGrid, CylinderOverlapIsStrictAndIgnoresTheCentre) {
    // The first barrel stands at (8.5, 8.5) with radius 0.4; with margin 0.1 its reach is 0.5.
    struct Case { float x, z, margin; bool clear; };
    const Case cases[] = {
        {9.0f, 8.5f, 0.1f, true},      // exactly at the reach
        {8.99f, 8.5f, 0.1f, false},
        {8.5f, 8.5f, 0.4f, true},      // on the centre
        {8.5005f, 8.5f, 0.4f, true},   // within 0.001 of the centre
        {8.502f, 8.5f, 0.4f, false},
        {22.5f, 11.5f, 0.4f, false},   // 1.0 from the first crate, inside 0.62 + 0.4
        {22.5f, 11.5f, 0.3f, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(clear_of_cylinders(level(), c.x, c.z, c.margin), c.clear) << c.x << "," << c.z;
}

TEST(LevelGrid, PushOutMovesToTheWidenedRadiusAlongTheSameLine) {
    // 0.5 from the barrel at (8.5, 8.5), half 0.3: moved to 0.7 from its centre.
    glm::vec2 p = push_out_of_cylinders(level(), 9.0f, 8.5f, 0.3f);
    EXPECT_NEAR(p.x, 9.2f, 1e-5f);
    EXPECT_EQ(p.y, 8.5f);
    p = push_out_of_cylinders(level(), 8.8f, 8.9f, 0.3f);
    EXPECT_NEAR(p.x, 8.5f + 0.42f, 1e-5f);
    EXPECT_NEAR(p.y, 8.5f + 0.56f, 1e-5f);
    p = push_out_of_cylinders(level(), 12.5f, 12.5f, 0.3f);  // touches nothing
    EXPECT_EQ(p, glm::vec2(12.5f, 12.5f));
}

TEST(LevelGrid, PushOutResolvesOnlyTheFirstOverlapAndNeverIntoWall) {
    // From (3.5, 6.5): cylinder A would push the body to x = 3.1, into the wall at column 2;
    // cylinder B would push it cleanly to z = 6.3.
    const Cylinder a{3.8f, 6.5f, 0.4f};
    const Cylinder b{3.5f, 7.0f, 0.4f};
    EXPECT_EQ(push_out_of_cylinders(room({a, b}), 3.5f, 6.5f, 0.3f), glm::vec2(3.5f, 6.5f));
    const glm::vec2 p = push_out_of_cylinders(room({b, a}), 3.5f, 6.5f, 0.3f);
    EXPECT_EQ(p.x, 3.5f);
    EXPECT_NEAR(p.y, 6.3f, 1e-5f);
}

TEST(LevelGrid, FindFreeSpot) {
    struct Case { float x, z, want_x, want_z; };
    const Case cases[] = {
        {40.5f, 91.5f, 40.5f, 91.5f},       // fits as it is
        {22.5f, 11.5f, 23.5f, 11.5f},       // too near a crate: first ring, k = 0
        {22.5f, 10.5f, 22.5f, 10.5f},       // on the crate's centre, which does not count
        {1.5f, 1.5f, 3.5f, 4.9641018f},     // in the border wall: ring 4 at 60 degrees
    };
    for (const Case& c : cases) {
        const glm::vec2 p = find_free_spot(level(), c.x, c.z);
        EXPECT_NEAR(p.x, c.want_x, 1e-5f) << c.x << "," << c.z;
        EXPECT_NEAR(p.y, c.want_z, 1e-5f) << c.x << "," << c.z;
    }
    // Nowhere fits: the wish point comes back.
    MapGrid solid;
    solid.cells.fill(1);
    EXPECT_EQ(find_free_spot(solid, 40.5f, 91.5f), glm::vec2(40.5f, 91.5f));
}

TEST(LevelGrid, WallDistanceFromTheStart) {
    const glm::vec3 start{40.5f, 1.7f, 91.5f};
    EXPECT_NEAR(wall_distance(level(), start, {0, 0, -1}), 79.50f, 0.01f);  // row 11
    EXPECT_LT(wall_distance(level(), start, {0, 0, -1}), 80.0f);
    EXPECT_EQ(wall_distance(level(), start, {0, 1, 0}), 80.0f);    // passes over everything
    EXPECT_NEAR(wall_distance(level(), start, {0, -1, 0}), 1.75f, 1e-4f);  // 1.70 is a hair above
    // Column 50 is reached on the 190th sample; the accumulated step has drifted past 9.5.
    const float east = wall_distance(level(), start, {1, 0, 0});
    EXPECT_NEAR(east, 9.500018f, 1e-6f);
    EXPECT_GT(east, 9.50001f);
    EXPECT_EQ(wall_distance(level(), {40.5f, NaN, 91.5f}, {0, -1, 0}), 80.0f);
    EXPECT_EQ(wall_distance(level(), {1.5f, 1.7f, 1.5f}, {1, 0, 0}), 0.05f);  // inside the wall
}

TEST(LevelGrid, LineOfSight) {
    struct Case { glm::vec2 from, to; bool clear; };
    const Case cases[] = {
        {{40.5f, 91.5f}, {40.5f, 60.5f}, true},    // column 40 is floor all the way
        {{40.5f, 91.5f}, {45.5f, 60.5f}, false},
        {{1.0f, 1.0f}, {1.1f, 1.0f}, true},        // n = 1: nothing sampled, even inside wall
        {{2.95f, 4.5f}, {3.15f, 4.5f}, true},      // n = 2: only the midpoint 3.05 is tested
        {{3.05f, 4.5f}, {2.85f, 4.5f}, false},     // n = 2: midpoint 2.95 is wall
        {{40.5f, 91.5f}, {40.5f, 91.5f}, true},
        {{NaN, 91.5f}, {40.5f, 60.5f}, false},     // a NaN coordinate is a wall
        {{40.5f, 91.5f}, {40.5f, NaN}, false},
        {{NaN, NaN}, {NaN, NaN}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(line_of_sight(level(), c.from, c.to), c.clear)
            << c.from.x << "," << c.from.y << " -> " << c.to.x << "," << c.to.y;
}

}  // namespace
}  // namespace game
