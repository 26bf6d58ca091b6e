// Levels of detail (RenderSpeedups::mesh_lod): dense meshes drawn reduced where the difference
// from the full mesh projects to under half a pixel. The levels are built on the mesh worker
// (mesh_lod.hpp) for meshes not split into parts, and added as reduced forms after the mesh's
// other index lists.
#include <algorithm>
#include <cmath>

#include "engine/render/detail/draw_list.hpp"
#include "engine/render/detail/mesh_lod.hpp"

namespace engine::detail {

namespace {

// The largest on-screen distance, in pixels, at which a reduced mesh is drawn instead of the full.
constexpr float LOD_PIXEL_ERROR = 0.5f;

class MeshLodStage final : public Stage {
public:
    void wants(const GpuMesh& g, MeshWork& work) const override {
        work.levels = g.own.parts.empty() && size_t(g.own.range.count) / 3 >= LOD_MIN_TRIANGLES;
    }

    void built(GpuMesh& g, const Mesh*, const MeshWorker::Result& r, const SplitForm&) override {
        if (r.levels.empty() || has_levels(g)) return;
        std::vector<uint32_t> all;
        for (const LodLevel& level : r.levels) all.insert(all.end(), level.indices.begin(), level.indices.end());
        GLintptr offset = grow_index_buffer(g, all);
        for (const LodLevel& level : r.levels) {
            MeshForm form;
            form.stage = this;
            form.range = {offset, GLsizei(level.indices.size())};
            form.reduced = true;
            form.error = level.error;
            g.forms.push_back(std::move(form));
            offset += GLintptr(level.indices.size() * sizeof(uint32_t));
        }
    }

    // The coarsest level whose distance from the full mesh covers at most LOD_PIXEL_ERROR
    // pixels anywhere on the mesh, or none. An offset d at view depth z moves by at most
    // focal × d × sqrt(1 + (x/z)² + (y/z)²) / z pixels at view position (x, y, z).
    const MeshForm* choose(const DrawItem& item, const FrameContext& ctx) const override {
        if (!ctx.on.mesh_lod) return nullptr;
        const GpuMesh& m = *item.mesh;
        if (!has_levels(m)) return nullptr;
        const FrameView& v = ctx.view;
        const Mat3 a(item.model);
        const float scale = std::max({glm::length(a[0]), glm::length(a[1]), glm::length(a[2])});
        const Vec3 c = Vec3(v.view * item.model * Vec4((m.bounds.min + m.bounds.max) * 0.5f, 1.0f));
        const float r = glm::length(m.bounds.max - m.bounds.min) * 0.5f * scale;
        const float z = -c.z - r;
        if (!(z > v.near)) return nullptr;
        const float sx = (std::abs(c.x) + r) / z, sy = (std::abs(c.y) + r) / z;
        const float spread = std::min(std::sqrt(1.0f + sx * sx + sy * sy), v.corner);
        const float px_per_unit = v.focal_px * spread * scale / z;
        // A flattening scale makes the surface curve more sharply: see LOD_MAX_RELATIVE_ERROR.
        const Vec3 extent = m.bounds.max - m.bounds.min;
        const float smallest = std::min({extent.x * glm::length(a[0]), extent.y * glm::length(a[1]),
                                         extent.z * glm::length(a[2])});
        const MeshForm* best = nullptr;
        for (const MeshForm& level : m.forms) {  // finest first
            if (level.stage != this) continue;
            if (!(level.error * px_per_unit <= LOD_PIXEL_ERROR) ||
                !(level.error * scale <= LOD_MAX_RELATIVE_ERROR * smallest))
                break;
            best = &level;
        }
        return best;
    }

private:
    bool has_levels(const GpuMesh& g) const {
        return std::any_of(g.forms.begin(), g.forms.end(), [this](const MeshForm& f) { return f.stage == this; });
    }
};

}  // namespace

std::unique_ptr<Stage> make_mesh_lod_stage() { return std::make_unique<MeshLodStage>(); }

}  // namespace engine::detail
