/*
 * Builds the static level in one start-up pass. `setup` makes the grid, turns its cells into wall
 * meshes, places the props from the shared tables, then adds lights, background and camera. Wall,
 * floor and ground geometry goes from push_quad into a MeshBuffers, which mesh_from_buffers hands
 * on to an engine::Mesh. The grid stays a local until the end, because the wall meshes and the
 * occlusion data read its cells before it is moved into its resource.
 */
#include "game/level/scene.hpp"

#include "engine/transform/transform.hpp"
#include "game/level/props.hpp"
#include "game/level/textures.hpp"

namespace game {

using engine::Vec3;

// Each quad gets four vertices of its own, even where it touches another, so adjoining faces keep
// their own flat normals and texture coordinates. The index base n must be read before the insert:
// for the second quad in a buffer it is 4, giving 4, 5, 6 and 4, 6, 7.
void push_quad(MeshBuffers& b, Vec3 a, Vec3 bb, Vec3 c, Vec3 d, Vec3 normal, float s) {
    const uint32_t n = uint32_t(b.positions.size());
    b.positions.insert(b.positions.end(), {a, bb, c, d});
    b.normals.insert(b.normals.end(), {normal, normal, normal, normal});
    b.uvs.insert(b.uvs.end(), {{0.0f, 0.0f}, {s, 0.0f}, {s, s}, {0.0f, s}});
    b.indices.insert(b.indices.end(), {n, n + 1, n + 2, n, n + 2, n + 3});
}

engine::Mesh mesh_from_buffers(MeshBuffers&& b) {
    engine::Mesh m;
    m.positions = std::move(b.positions);
    m.normals = std::move(b.normals);
    m.uvs = std::move(b.uvs);
    m.indices = std::move(b.indices);
    // A moved-from vector has unspecified contents, so the source is reset and can be filled again
    // from empty.
    b = MeshBuffers{};
    return m;
}

// Sides depend on the neighbour being floor, not on `kind`, so two touching walls get no face
// between them even when their styles differ. A lone cell with floor on all four sides gives five
// quads (20 vertices, 30 indices); one buried in wall gives just its top.
engine::Mesh build_wall_mesh(const MapCells& cells, uint8_t kind) {
    MeshBuffers b;
    const float H = WALL_HEIGHT;
    auto at = [&](int x, int z) { return cells[size_t(z) * MAP_SIZE + size_t(x)]; };
    for (int z = 0; z < MAP_SIZE; ++z) {
        for (int x = 0; x < MAP_SIZE; ++x) {
            if (at(x, z) != kind) continue;
            const float X = float(x), Z = float(z);
            // The range test must come before `at`, which checks no bounds: at z = 0, row z - 1
            // would become a huge unsigned index. Cells on the map's rim therefore get no outward
            // side.
            if (z > 0 && at(x, z - 1) == CELL_FLOOR)
                push_quad(b, {X + 1, 0, Z}, {X, 0, Z}, {X, H, Z}, {X + 1, H, Z}, {0, 0, -1}, 1.0f);
            if (z < MAP_SIZE - 1 && at(x, z + 1) == CELL_FLOOR)
                push_quad(b, {X, 0, Z + 1}, {X + 1, 0, Z + 1}, {X + 1, H, Z + 1}, {X, H, Z + 1}, {0, 0, 1}, 1.0f);
            if (x > 0 && at(x - 1, z) == CELL_FLOOR)
                push_quad(b, {X, 0, Z}, {X, 0, Z + 1}, {X, H, Z + 1}, {X, H, Z}, {-1, 0, 0}, 1.0f);
            if (x < MAP_SIZE - 1 && at(x + 1, z) == CELL_FLOOR)
                push_quad(b, {X + 1, 0, Z + 1}, {X + 1, 0, Z}, {X + 1, H, Z}, {X + 1, H, Z + 1}, {1, 0, 0}, 1.0f);
            push_quad(b, {X, H, Z}, {X, H, Z + 1}, {X + 1, H, Z + 1}, {X + 1, H, Z}, {0, 1, 0}, 1.0f);
        }
    }
    return mesh_from_buffers(std::move(b));
}

namespace {

engine::Mesh quad_mesh(Vec3 a, Vec3 b, Vec3 c, Vec3 d, float s) {
    MeshBuffers buf;
    push_quad(buf, a, b, c, d, Vec3(0, 1, 0), s);
    return mesh_from_buffers(std::move(buf));
}

engine::StandardMaterial textured(engine::Color base, engine::Handle<engine::Image> image) {
    engine::StandardMaterial m;
    m.base_color = base;
    m.base_color_texture = image;
    return m;
}

engine::StandardMaterial plain(engine::Color base) {
    engine::StandardMaterial m;
    m.base_color = base;
    return m;
}

void spawn_mesh(engine::Commands& commands, engine::Handle<engine::Mesh> mesh,
                engine::Handle<engine::StandardMaterial> material, engine::Transform transform = {}) {
    commands.spawn(engine::Mesh3d{mesh}, engine::MeshMaterial3d{material}, transform, engine::GlobalTransform{},
                   engine::Visibility::Inherited, engine::InheritedVisibility{});
}

// N is deduced from each table. The caller creates the mesh once, so all spots of a kind refer to
// the same one.
template <size_t N>
void spawn_props(engine::Commands& commands, const std::array<PropSpot, N>& spots,
                 engine::Handle<engine::Mesh> mesh, engine::Handle<engine::StandardMaterial> material, float y,
                 Vec3 scale) {
    for (const PropSpot& p : spots) {
        spawn_mesh(commands, mesh, material, engine::Transform::from_xyz(p.x, y, p.z).with_scale(scale));
    }
}

}  // namespace

void setup(engine::Commands commands, engine::ResMut<engine::Assets<engine::Mesh>> meshes,
           engine::ResMut<engine::Assets<engine::StandardMaterial>> materials,
           engine::ResMut<engine::Assets<engine::Image>> images, engine::Res<ShotCfg>) {
    using engine::Color;
    // 1. The grid: its cells and the props' collision cylinders, in table order.
    MapGrid grid = build_map_grid();

    // 2. Textures and the seven materials.
    auto tile = images->add(make_tile_texture());
    auto wall1_mat = materials->add(textured(Color::white(), tile));
    auto brick = images->add(make_brick_texture());
    auto wall3_mat = materials->add(textured(Color::white(), brick));
    auto sand = images->add(make_sand_texture());
    auto floor_mat = materials->add(textured(Color::srgb(0.88f, 0.86f, 0.82f), sand));
    auto ground_mat = materials->add(textured(Color::white(), sand));
    auto plank = images->add(make_plank_texture());
    auto crate_mat = materials->add(textured(Color::white(), plank));
    auto barrel_mat = materials->add(plain(Color::srgb(0.45f, 0.18f, 0.10f)));
    auto mound_mat = materials->add(plain(Color::srgb(0.62f, 0.50f, 0.36f)));

    // 3. Walls, in world coordinates.
    spawn_mesh(commands, meshes->add(build_wall_mesh(grid.cells, CELL_WALL)), wall1_mat);
    // build_wall_mesh matches one exact cell value, so a further wall style would need its own
    // call here; without it those cells would block bodies yet have no faces.
    spawn_mesh(commands, meshes->add(build_wall_mesh(grid.cells, CELL_WALL_STYLE3)), wall3_mat);

    // 4-5. Floor over the grid, ground around it a little lower; one texture period per unit.
    spawn_mesh(commands, meshes->add(quad_mesh({0, 0, 0}, {0, 0, 100}, {100, 0, 100}, {100, 0, 0}, 100.0f)),
               floor_mat);
    // Runs from -250 to 350 on both axes, centred on the grid's centre at 50. The 0.05 drop keeps
    // it from being coplanar with the floor, which would make the two flicker.
    spawn_mesh(commands,
               meshes->add(quad_mesh({-250, -0.05f, -250}, {-250, -0.05f, 350}, {350, -0.05f, 350},
                                     {350, -0.05f, -250}, 600.0f)),
               ground_mat);

    // 6-8. Props, one shared mesh and material per kind (their cylinders are in the grid).
    spawn_props(commands, CRATES, meshes->add(engine::make_box(Vec3(0.425f))), crate_mat, 0.425f, Vec3(1.0f));
    spawn_props(commands, BARRELS, meshes->add(engine::make_cylinder(0.32f, 0.45f, 32, 1)), barrel_mat, 0.45f,
                Vec3(1.0f));
    // Squashing gives the 0.7 sphere a half-height of 0.7 * 0.55 = 0.385. Centred at 0.2, it rises
    // to 0.585 and sinks 0.185 below the floor, leaving a dome.
    spawn_props(commands, MOUNDS, meshes->add(engine::make_icosphere(0.7f, 5)), mound_mat, 0.2f,
                Vec3(1.0f, 0.55f, 1.0f));

    // 9-10. Sunlight: warm ambient and a low sun from the south-east.
    commands.insert_resource(engine::AmbientLight{Color::srgb(0.85f, 0.80f, 0.68f), 150.0f});
    // A directional light needs no position, so only the rotation is set. The product applies the
    // turn about y first, then the tilt about x; swapping them would change the direction.
    commands.spawn(engine::DirectionalLight{Color::srgb(1.0f, 0.92f, 0.78f), 6000.0f, false},
                   engine::Transform{}.with_rotation(engine::quat_x(-0.9f) * engine::quat_y(0.6f)),
                   engine::GlobalTransform{});

    // 11. Background where nothing is drawn.
    commands.insert_resource(engine::ClearColor{CLEAR_COLOR});

    // 12. The camera at the player's start eye position, looking along -z.
    engine::Camera3d camera;
    camera.fov_y = CAMERA_FOV_Y;
    camera.near = 0.1f;
    camera.far = 1000.0f;
    camera.tonemapping = false;
    // player_move fetches this entity with camera.single(), so any further Camera3d must carry
    // Viewmodel or that call finds more than one.
    commands.spawn(camera, engine::Transform::from_translation(PLAYER_START),
                   engine::GlobalTransform{}, engine::Visibility::Inherited, engine::InheritedVisibility{});

    // The renderer skips what the walls hide: every non-floor cell is a full-height wall
    // column, and the floor quad covers the whole grid.
    engine::OcclusionGrid occlusion;
    // The bounds below must match the wall meshes: with top_y above the drawn walls, things
    // visible over them could be skipped.
    occlusion.columns = occlusion.rows = MAP_SIZE;
    occlusion.floor_y = 0.0f;
    occlusion.top_y = WALL_HEIGHT;
    occlusion.solid.assign(grid.cells.begin(), grid.cells.end());
    commands.insert_resource(std::move(occlusion));

    // 13. The grid, last.
    commands.insert_resource(std::move(grid));
}

}  // namespace game
