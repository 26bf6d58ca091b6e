// Which boxes the solid cells of an occlusion grid hide from an eye.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/render/detail/occlusion.hpp"

using namespace engine;

namespace {

// A grid drawn as text, first row z = 0: '#' solid, anything else open.
OcclusionGrid grid_of(const std::vector<std::string>& rows) {
    // Rows must be non-empty and equally wide: the width comes from the first, and cells are
    // appended row by row, so cell (c, r) sits at r * columns + c. Origin and cell size keep their
    // defaults, on which the coordinates used with this grid rely.
    OcclusionGrid g;
    g.columns = uint32_t(rows[0].size());
    g.rows = uint32_t(rows.size());
    g.floor_y = 0.0f;
    g.top_y = 3.0f;
    for (const std::string& r : rows)
        for (char c : r) g.solid.push_back(c == '#');
    return g;
}

// A ground below the floor, reaching far beyond the grid on every side.
constexpr Aabb GROUND{{-20.0f, -0.5f, -20.0f}, {30.0f, -0.1f, 30.0f}};

// A box standing on the floor over cell (c, r), `h` high.
Aabb on_cell(float c, float r, float h = 1.0f) { return {{c + 0.2f, 0.0f, r + 0.2f}, {c + 0.8f, h, r + 0.8f}}; }

// Builds a new GridOcclusion for each query, so no state from an earlier eye or grid can affect
// the answer. at(0) throws if no result was written.
bool hidden(const OcclusionGrid& g, Vec3 eye, const Aabb& box) {
    detail::GridOcclusion occlusion;
    std::vector<uint8_t> out;
    occlusion.hidden(g, eye, {box}, out);
    return out.at(0) != 0;
}

// A room to the west (x 1..3) and one to the east (x 5..7) with a wall between at x = 4,
// broken by a door at row 5 only.
const OcclusionGrid ROOMS = grid_of({
    "#########",
    "#...#...#",
    "#...#...#",
    "#...#...#",
    "#...#...#",
    "#.......#",
    "#...#...#",
    "#########",
});

TEST(GridOcclusion, WallsHideWhatLiesWhollyBehindThem) {
    struct Case {
        const char* what;
        Vec3 eye;
        Aabb box;
        bool hidden;
    };
    // Stands in cell (2, 2) of the west room, below the wall tops at y = 3.
    const Vec3 west{2.5f, 1.7f, 2.5f};
    // The slanted case works out like this: from (1.5, 4.5) towards the box corner (7.2, 6.2) the
    // line passes x = 4 at z = 5.25 and x = 5 at z = 5.54, inside the door row, so the box is in
    // view. In height, a box ending exactly at 3.0 still counts as behind the wall, one at 3.5
    // does not. The floor hides what lies below it even in the eye's own room, but GROUND reaches
    // past the grid and needs the outer walls too, which an eye at 3.5 looks over.
    const Case cases[] = {
        {"behind the wall", west, on_cell(6, 2), true},
        {"in the same room", west, on_cell(2, 4), false},
        {"seen through the door", {2.5f, 1.7f, 5.5f}, on_cell(6, 5), false},
        {"the door seen at a slant", {1.5f, 1.7f, 4.5f}, on_cell(7, 6), false},
        {"taller than the walls", west, on_cell(6, 2, 3.5f), false},
        {"reaching the walls' top", west, on_cell(6, 2, 3.0f), true},
        {"below the floor, on the grid", west, {{6.2f, -1.0f, 2.2f}, {6.8f, 1.0f, 2.8f}}, true},
        {"reaching below the floor and off the grid", west, {{6.2f, -1.0f, 2.2f}, {9.8f, 1.0f, 2.8f}}, true},
        {"wholly below the floor, on the grid", west, {{2.2f, -1.0f, 4.2f}, {2.8f, -0.5f, 4.8f}}, true},
        {"wholly below the floor, seen from above the walls", {2.5f, 3.5f, 2.5f}, {{2.2f, -1.0f, 4.2f}, {2.8f, -0.5f, 4.8f}},
         true},
        {"wholly below the floor, under and around the grid", west, GROUND, true},
        {"wholly below the floor and around the grid, seen from above the walls", {2.5f, 3.5f, 2.5f}, GROUND, false},
        {"the eye above the walls", {2.5f, 3.5f, 2.5f}, on_cell(6, 2), false},
        {"the eye inside a wall", {4.5f, 1.7f, 2.5f}, on_cell(6, 2), false},
        {"the eye off the grid", {-1.0f, 1.7f, 2.5f}, on_cell(6, 2), false},
        {"the box around the eye", west, {{0.0f, 0.0f, 0.0f}, {9.0f, 3.0f, 8.0f}}, false},
        // Seen from the east room, the west room lies in directions on both sides of -pi.
        {"behind the wall, across the -pi direction", {6.5f, 1.7f, 3.0f}, on_cell(2, 2.5f), true},
        {"in view, across the -pi direction", {6.5f, 1.7f, 5.5f}, on_cell(2, 5), false},
    };
    for (const Case& c : cases) EXPECT_EQ(hidden(ROOMS, c.eye, c.box), c.hidden) << c.what;
}

TEST(GridOcclusion, TheGroundShowsThroughAGapInTheOuterWall) {
    const OcclusionGrid open_east = grid_of({
        "#########",
        "#...#...#",
        "#...#...#",
        "#...#...#",
        "#...#...#",
        "#........",
        "#...#...#",
        "#########",
    });
    // At z = 5.5 the eye looks straight along row 5, through the door at x = 4 and out of the gap
    // at x = 8.
    EXPECT_FALSE(hidden(open_east, {2.5f, 1.7f, 5.5f}, GROUND));
    // From z = 2.5 a line must reach z = 5 by x = 4 to enter the door, and is then at z = 6.67 or
    // more by x = 5, so it hits the wall of row 6 and never gets to the gap.
    EXPECT_TRUE(hidden(open_east, {2.5f, 1.7f, 2.5f}, GROUND));
}

TEST(GridOcclusion, GridPlacementAndCellSizeAreHonoured) {
    OcclusionGrid g = ROOMS;
    g.origin = Vec2(100.0f, -50.0f);
    g.cell_size = 2.0f;
    // Scales x and z by the cell size, keeps heights, then shifts by the origin, whose second
    // component is world z. The eye at (105, -45) maps back to (2.5, 2.5), the same spot as in the
    // unscaled tests.
    auto moved = [&](Aabb b) {
        return Aabb{Vec3(100.0f, 0.0f, -50.0f) + b.min * Vec3(2, 1, 2), Vec3(100.0f, 0.0f, -50.0f) + b.max * Vec3(2, 1, 2)};
    };
    const Vec3 eye(105.0f, 1.7f, -45.0f);  // cell (2, 2)
    EXPECT_TRUE(hidden(g, eye, moved(on_cell(6, 2))));
    EXPECT_FALSE(hidden(g, eye, moved(on_cell(2, 4))));
}

TEST(GridOcclusion, ManyBoxesAtOnceMatchOneByOne) {
    std::vector<Aabb> boxes;
    // Skips the border and takes the open cells only, including the one the eye stands in.
    for (int r = 1; r < 7; ++r)
        for (int c = 1; c < 8; ++c)
            if (!ROOMS.solid[size_t(r) * ROOMS.columns + size_t(c)]) boxes.push_back(on_cell(float(c), float(r)));
    const Vec3 eye{2.5f, 1.7f, 2.5f};
    detail::GridOcclusion occlusion;
    std::vector<uint8_t> out;
    occlusion.hidden(ROOMS, eye, boxes, out);
    ASSERT_EQ(out.size(), boxes.size());
    size_t hidden_count = 0;
    for (size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_EQ(out[i] != 0, hidden(ROOMS, eye, boxes[i])) << i;
        hidden_count += out[i];
    }
    // Without this, a batch and a single query that both hid nothing would agree and pass.
    EXPECT_GT(hidden_count, 0u);
}

TEST(GridOcclusion, AnUnusableGridHidesNothing) {
    OcclusionGrid short_data = ROOMS;
    short_data.solid.resize(10);
    OcclusionGrid no_size = ROOMS;
    no_size.cell_size = 0.0f;
    // With intact ROOMS this eye and box give hidden, so a false here comes from the grid alone:
    // one default-built, one with 10 cells where 9 * 8 = 72 are needed, one with cells of no size.
    for (const OcclusionGrid& g : {OcclusionGrid{}, short_data, no_size})
        EXPECT_FALSE(hidden(g, {2.5f, 1.7f, 2.5f}, on_cell(6, 2)));
}

}  // namespace
