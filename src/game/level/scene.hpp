// The static level: wall meshes built from the grid, the floor and ground quads, the props,
// the lights, the background colour and the game's one 3D camera, all made once by the
// start-up system `setup`. Main thread (start-up schedule); the mesh builders are pure.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/app/app.hpp"
#include "engine/render/render.hpp"
#include "game/level/grid.hpp"
#include "game/state.hpp"

namespace game {

inline constexpr float CAMERA_FOV_Y = 1.3089969f;  // 75 degrees
inline constexpr engine::Color CLEAR_COLOR = engine::Color::srgb(0.86f, 0.84f, 0.72f);

// Vertex and index lists filled together, consumed by mesh_from_buffers.
struct MeshBuffers {
    std::vector<engine::Vec3> positions;
    std::vector<engine::Vec3> normals;
    std::vector<engine::Vec2> uvs;
    std::vector<uint32_t> indices;
};

// One quad a, b, c, d (counter-clockwise seen from the normal's side) with texture
// coordinates (0,0) (s,0) (s,s) (0,s): triangles (a, b, c) and (a, c, d).
void push_quad(MeshBuffers& buffers, engine::Vec3 a, engine::Vec3 b, engine::Vec3 c, engine::Vec3 d,
               engine::Vec3 normal, float s);
engine::Mesh mesh_from_buffers(MeshBuffers&& buffers);
// The wall faces of every cell whose value is `kind`: a top for each, and a side toward each
// neighbouring floor cell, in world coordinates.
engine::Mesh build_wall_mesh(const MapCells& cells, uint8_t kind);

void setup(engine::Commands commands, engine::ResMut<engine::Assets<engine::Mesh>> meshes,
           engine::ResMut<engine::Assets<engine::StandardMaterial>> materials,
           engine::ResMut<engine::Assets<engine::Image>> images, engine::Res<ShotCfg> cfg);

}  // namespace game
