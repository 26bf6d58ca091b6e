// Levels of detail for dense meshes: reduced index lists over the mesh's own vertices, each
// with how far its surface may lie from the full mesh (built on the renderer's mesh worker
// thread, so that no frame waits for the simplifier). The renderer draws a level only where that
// distance projects to less than half a pixel, so a silhouette moves by a pixel at most.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/render/render.hpp"

namespace engine::detail {

// Meshes with fewer triangles are always drawn whole.
inline constexpr size_t LOD_MIN_TRIANGLES = 2048;
// Shading follows the normals, and a reduced level's normals stray from the full mesh's by
// about its error over the surface's radius of curvature, at any distance. So a level is
// kept only while its error is at most this fraction of the mesh's smallest extent (for the
// level's mounds the 1,280-triangle level is then the coarsest, and their shading stays within
// 1/255 of the full mesh's).
inline constexpr float LOD_MAX_RELATIVE_ERROR = 0.015f;

struct LodLevel {
    std::vector<uint32_t> indices;
    float error = 0.0f;  // the largest distance of its surface from the full mesh, in mesh units
};

// Each level keeps about a quarter of the previous one's triangles, coarsest last; a level
// that saves less than a third of its predecessor, or whose error passes
// LOD_MAX_RELATIVE_ERROR, ends the list. Empty for meshes that are too small or that do not
// simplify. Pure; any thread.
// `cancel`, when set, gives the work up early (with fewer or no levels).
std::vector<LodLevel> build_lod_levels(const std::vector<Vec3>& positions, const std::vector<uint32_t>& indices,
                                       const std::atomic<bool>* cancel = nullptr);

}  // namespace engine::detail
