// Big meshes culled in parts (RenderSpeedups::mesh_chunks): a big unskinned mesh's forms are
// also kept as spatial parts, each culled against the camera's view on its own.
#include <algorithm>
#include <cmath>

#include "engine/render/detail/draw_list.hpp"

namespace engine::detail {

namespace {

// Big meshes, at least this many triangles and this large (in their own units, metres in
// practice) along their longest side, are also kept as parts.
constexpr size_t CHUNK_MIN_TRIANGLES = 1024;
constexpr float CHUNK_MIN_EXTENT = 20.0f;

class MeshChunksStage final : public Stage {
public:
    // The form's triangles sorted by their centres into a grid of at most 4 cells along each
    // side of the mesh's bounds, as one index list after another. The triangles are the form's
    // own; only the order they are drawn in changes, which for one opaque mesh changes nothing
    // on screen.
    std::vector<uint32_t> split(const GpuMesh& g, const std::vector<Vec3>& positions,
                                const std::vector<uint32_t>& indices, std::vector<FormPart>& parts) const override {
        if (g.skinned) return {};
        const Aabb& bounds = g.bounds;
        const Vec3 extent = bounds.max - bounds.min;
        const float longest = std::max({extent.x, extent.y, extent.z});
        if (indices.size() / 3 < CHUNK_MIN_TRIANGLES || !(longest >= CHUNK_MIN_EXTENT)) return {};
        const float cell = longest / 4.0f;
        glm::ivec3 dims;
        for (int k = 0; k < 3; ++k) dims[k] = std::clamp(int(std::ceil(extent[k] / cell)), 1, 4);
        std::vector<std::vector<uint32_t>> cells(size_t(dims.x) * dims.y * dims.z);
        for (size_t t = 0; t + 2 < indices.size(); t += 3) {
            const Vec3 c = (positions[indices[t]] + positions[indices[t + 1]] + positions[indices[t + 2]]) / 3.0f;
            glm::ivec3 at;
            for (int k = 0; k < 3; ++k) at[k] = std::clamp(int((c[k] - bounds.min[k]) / cell), 0, dims[k] - 1);
            cells[(size_t(at.z) * dims.y + size_t(at.y)) * dims.x + size_t(at.x)].push_back(uint32_t(t));
        }
        std::vector<uint32_t> out;
        out.reserve(indices.size());
        for (const std::vector<uint32_t>& triangles : cells) {
            if (triangles.empty()) continue;
            FormPart part;
            part.range.offset = GLintptr(out.size() * sizeof(uint32_t));
            part.range.count = GLsizei(triangles.size() * 3);
            part.bounds = {positions[indices[triangles[0]]], positions[indices[triangles[0]]]};
            for (uint32_t t : triangles)
                for (uint32_t k = 0; k < 3; ++k) {
                    const uint32_t v = indices[t + k];
                    out.push_back(v);
                    part.bounds.min = glm::min(part.bounds.min, positions[v]);
                    part.bounds.max = glm::max(part.bounds.max, positions[v]);
                }
            parts.push_back(part);
        }
        return out;
    }

    bool draw_in_parts(const DrawItem& item, const MeshForm& form, Vec3 centre, uint32_t entity,
                       const FrameContext& ctx, DrawList& list, uint32_t& culled) const override {
        if (!ctx.on.mesh_chunks) return false;
        for (const FormPart& part : form.parts) {
            const Aabb box = world_box(part.bounds, item.model);
            if (!ctx.view.frustum.sees(box)) {
                ++culled;
                continue;
            }
            DrawItem drawn = item;
            drawn.range = part.range;
            // Drawn where the whole mesh would be in the order: where two meshes meet at
            // exactly the same depth, the one drawn first keeps the pixel.
            list.add(drawn, true, centre, entity, box);
        }
        return true;
    }
};

}  // namespace

std::unique_ptr<Stage> make_mesh_chunks_stage() { return std::make_unique<MeshChunksStage>(); }

}  // namespace engine::detail
