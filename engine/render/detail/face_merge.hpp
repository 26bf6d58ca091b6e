// Flat regions of a mesh drawn as fewer, larger rectangles. A mesh built cell by cell (a level's
// wall tops and sides, two triangles a cell) covers its flat parts with many small rectangles;
// a software rasteriser pays for each triangle and for every partly covered block of pixels
// along its edges. Here neighbouring rectangles that lie in one axis-aligned plane, share a
// normal and carry one texture mapping (up to whole repeats of the texture) are joined.
//
// The join keeps the mesh watertight: a rectangle is joined only where no vertex of the result
// would lie inside one of its edges (such a T-junction can open a crack of single samples
// between faces once the rasteriser snaps vertices to its grid). The joined surface, its
// normals and its texture coordinates are those of the faces it replaces, up to rounding.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/render/render.hpp"

namespace engine::detail {

// Meshes with fewer triangles are drawn as they are.
inline constexpr size_t MERGE_MIN_TRIANGLES = 64;

struct MergedFaces {
    // Corners of the joined rectangles, numbered from the mesh's own vertex count on.
    std::vector<Vec3> positions, normals;
    std::vector<Vec2> uvs;
    // The whole mesh: the triangles that were not joined as they were, then the rectangles.
    std::vector<uint32_t> indices;
    // Texture coordinates continue across the joined faces, so where neighbouring faces each
    // began the texture afresh, the joined one reaches into further repeats along u or v: then
    // it looks the same only with a repeating texture (or none) on that axis.
    bool needs_repeat_u = false, needs_repeat_v = false;
};

// Empty indices when the mesh is too small, skinned, not indexed, not well formed (an index past
// its vertices, attribute counts that differ), or joining would save less than a quarter of its
// triangles. Pure; any thread.
MergedFaces merge_flat_faces(const Mesh& mesh);

}  // namespace engine::detail
