/*
 * Checks the wall mesh builder on its own, on the real map and on a hand-made one, and then the
 * world that the setup system leaves behind. The mesh tests read the raw vertex and index arrays.
 * The setup test goes through SceneApp, which runs one headless frame and leaves a filled world to
 * query.
 */
#include <gtest/gtest.h>

#include "engine/engine.hpp"
#include "engine/render/render.hpp"
#include "game/level/scene.hpp"

using namespace engine;
using game::MapGrid;

TEST(LevelScene, WallMeshesHoldEveryTopAndOnlySidesFacingFloor) {
    game::MapCells cells = game::build_map_cells();
    struct Case {
        uint8_t kind;
        size_t quads;
    };
    // A quad takes four vertices and six indices, so 5356 quads mean 21424 positions and 32136
    // indices.
    for (Case c : {Case{game::CELL_WALL, 5356}, Case{game::CELL_WALL_STYLE3, 706}}) {
        Mesh m = game::build_wall_mesh(cells, c.kind);
        EXPECT_EQ(m.positions.size(), c.quads * 4);
        EXPECT_EQ(m.normals.size(), c.quads * 4);
        EXPECT_EQ(m.uvs.size(), c.quads * 4);
        EXPECT_EQ(m.indices.size(), c.quads * 6);
    }
    Mesh m = game::build_wall_mesh(cells, game::CELL_WALL);
    // The first quad is the top of cell (0, 0).
    EXPECT_EQ(m.positions[0], Vec3(0, 3, 0));
    EXPECT_EQ(m.positions[1], Vec3(0, 3, 1));
    EXPECT_EQ(m.positions[2], Vec3(1, 3, 1));
    EXPECT_EQ(m.positions[3], Vec3(1, 3, 0));
    EXPECT_EQ(m.normals[0], Vec3(0, 1, 0));
    EXPECT_EQ(m.uvs[2], Vec2(1, 1));
    EXPECT_EQ((std::vector<uint32_t>(m.indices.begin(), m.indices.begin() + 6)),
              (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
    // Every triangle winds counter-clockwise seen from its normal's side.
    for (size_t i = 0; i < m.indices.size(); i += 3) {
        Vec3 a = m.positions[m.indices[i]], b = m.positions[m.indices[i + 1]], c = m.positions[m.indices[i + 2]];
        // The cross product points to the side from which the triangle looks counter-clockwise.
        // For the first triangle (0, 0, 1) x (1, 0, 1) = (0, 1, 0), and the dot product with the
        // top's normal is 1. A zero-area triangle gives 0 and fails too.
        ASSERT_GT(glm::dot(glm::cross(b - a, c - a), m.normals[m.indices[i]]), 0.0f) << "triangle " << i / 3;
    }
}

TEST(LevelScene, SideFacesOnlyTowardFloorInFixedOrder) {
    // A wall cell at (5, 5) with floor to its -z and +x and a style-3 wall to its -x.
    game::MapCells cells;
    cells.fill(game::CELL_WALL);
    // Cells are indexed as z * 100 + x, so this is (5, 4), and the next two are (6, 5) and (4, 5).
    cells[4 * 100 + 5] = game::CELL_FLOOR;
    cells[5 * 100 + 6] = game::CELL_FLOOR;
    cells[5 * 100 + 4] = game::CELL_WALL_STYLE3;
    Mesh m = game::build_wall_mesh(cells, game::CELL_WALL);
    // The -z face of cell (5, 5) starts at its (6, 0, 5) corner. The assert after the loop keeps a
    // failed search from indexing far outside the arrays.
    size_t first = SIZE_MAX;
    for (size_t q = 0; q < m.positions.size() / 4; ++q)
        if (m.positions[q * 4] == Vec3(6, 0, 5) && m.normals[q * 4] == Vec3(0, 0, -1)) {
            first = q;
            break;
        }
    ASSERT_NE(first, SIZE_MAX);
    // -z, then +x (no face toward the other style), then the top; the next quad is another cell's.
    EXPECT_EQ(m.normals[(first + 1) * 4], Vec3(1, 0, 0));
    EXPECT_EQ(m.positions[(first + 1) * 4], Vec3(6, 0, 6));
    EXPECT_EQ(m.normals[(first + 2) * 4], Vec3(0, 1, 0));
    EXPECT_EQ(m.positions[(first + 2) * 4], Vec3(5, 3, 5));
    EXPECT_NE(m.positions[(first + 3) * 4].x, 5.0f);
}

namespace {
struct SceneApp {
    App app;
    // The startup system runs within this single update, so the resource goes in first.
    SceneApp() {
        headless_plugins(app);
        app.insert_resource(game::ShotCfg{});
        app.add_systems(Stage::Startup, chain(SYSTEM(game::setup)));
        app.update();
    }
};
}  // namespace

TEST(LevelScene, SetupBuildsTheWholeLevel) {
    SceneApp s;
    World& w = s.app.world;
    EXPECT_EQ((Query<Read<Mesh3d>, Read<MeshMaterial3d>>(w).count()), 41u);
    EXPECT_EQ(w.resource<Assets<StandardMaterial>>().size(), 7u);
    EXPECT_EQ(w.resource<Assets<Image>>().size(), 4u);

    const MapGrid& grid = w.resource<MapGrid>();
    EXPECT_EQ(grid.cylinders.size(), 37u);
    // Colliders are checked by index, so the order in which setup adds them counts; 36 is the
    // last.
    EXPECT_EQ(grid.cylinders[0].x, 22.5f);
    EXPECT_EQ(grid.cylinders[0].radius, 0.62f);
    EXPECT_EQ(grid.cylinders[17].radius, 0.4f);
    EXPECT_EQ(grid.cylinders[36].radius, 0.65f);

    auto [light, ltf] = Query<Read<DirectionalLight>, Read<Transform>>(w).single();
    EXPECT_EQ(light.illuminance, 6000.0f);
    EXPECT_FALSE(light.shadows_enabled);
    EXPECT_NEAR(ltf.rotation.w, 0.8602f, 1e-4f);
    EXPECT_NEAR(ltf.rotation.x, -0.4155f, 1e-4f);
    EXPECT_NEAR(ltf.rotation.y, 0.2661f, 1e-4f);
    EXPECT_NEAR(ltf.rotation.z, -0.1285f, 1e-4f);
    // The light shines along its local -z axis, so this turns the quaternion into a direction that
    // can be read: down, toward -x and -z.
    Vec3 dir = ltf.rotation * Vec3(0, 0, -1);
    EXPECT_NEAR(dir.x, -0.565f, 1e-3f);
    EXPECT_NEAR(dir.y, -0.647f, 1e-3f);
    EXPECT_NEAR(dir.z, -0.513f, 1e-3f);

    auto [cam, ctf] = Query<Read<Camera3d>, Read<Transform>>(w).single();
    EXPECT_FLOAT_EQ(cam.fov_y, 1.3089969f);
    EXPECT_FALSE(cam.tonemapping);
    EXPECT_EQ(ctf.translation, Vec3(40.5f, 1.7f, 91.5f));
    EXPECT_EQ(w.resource<ClearColor>().color, Color::srgb(0.86f, 0.84f, 0.72f));
    EXPECT_EQ(w.resource<AmbientLight>().brightness, 150.0f);

    // Mounds are squashed spheres; every prop kind shares one mesh.
    int mounds = 0;
    for (auto [tf, mesh] : Query<Read<Transform>, Read<Mesh3d>>(w))
        if (tf.scale == Vec3(1.0f, 0.55f, 1.0f)) {
            ++mounds;
            EXPECT_EQ(w.resource<Assets<Mesh>>().get(mesh.mesh)->positions.size(), 10242u);
        }
    // Without this count the loop would pass even if no entity had that scale.
    EXPECT_EQ(mounds, 8);
}
