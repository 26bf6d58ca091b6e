// Skinned meshes culled by the bounds of their joints (RenderSpeedups::skinned_culling). A
// skinned vertex is a weighted mean of its joints' matrices applied to it, so it lies in the
// box around the joints' moved rest boxes.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/render/detail/draw_list.hpp"

namespace engine::detail {

namespace {

// See GpuMesh::joint_boxes. Empty when the weights of some vertex do not add up to one: the
// deformed mesh then has no bounds the joints can give.
std::vector<Aabb> joint_boxes(const Mesh& m) {
    std::vector<Aabb> boxes;
    const Aabb empty{Vec3(std::numeric_limits<float>::max()), Vec3(std::numeric_limits<float>::lowest())};
    for (size_t v = 0; v < m.positions.size(); ++v) {
        const Vec4& w = m.weights[v];
        if (!(w.x >= 0.0f && w.y >= 0.0f && w.z >= 0.0f && w.w >= 0.0f) ||
            !(std::abs(w.x + w.y + w.z + w.w - 1.0f) <= 1e-3f))
            return {};
        for (int k = 0; k < 4; ++k) {
            if (w[k] == 0.0f) continue;
            const size_t j = m.joints[v][k];
            if (j >= boxes.size()) boxes.resize(j + 1, empty);
            boxes[j].min = glm::min(boxes[j].min, m.positions[v]);
            boxes[j].max = glm::max(boxes[j].max, m.positions[v]);
        }
    }
    return boxes;
}

class SkinnedCullingStage final : public Stage {
public:
    void uploaded(GpuMesh& g, const Mesh& mesh) override {
        if (g.skinned) g.joint_boxes = joint_boxes(mesh);
    }

    bool bound_skinned(const DrawItem& item, const std::vector<Mat4>& joint_matrices, const FrameContext& ctx,
                       Aabb& out) const override {
        const GpuMesh& mesh = *item.mesh;
        if (!ctx.on.skinned_culling || mesh.joint_boxes.empty() || item.joint_count == 0) return false;
        out = {Vec3(std::numeric_limits<float>::max()), Vec3(std::numeric_limits<float>::lowest())};
        for (size_t j = 0; j < mesh.joint_boxes.size(); ++j) {
            const Aabb& local = mesh.joint_boxes[j];
            if (local.min.x > local.max.x) continue;
            // The shader clamps joint indices to the last joint given.
            const Mat4& m = joint_matrices[item.joint_offset + std::min<size_t>(j, item.joint_count - 1)];
            const Aabb b = world_box(local, m);
            out.min = glm::min(out.min, b.min);
            out.max = glm::max(out.max, b.max);
        }
        return out.min.x <= out.max.x && std::isfinite(out.min.x) && std::isfinite(out.max.x);
    }
};

}  // namespace

std::unique_ptr<Stage> make_skinned_culling_stage() { return std::make_unique<SkinnedCullingStage>(); }

}  // namespace engine::detail
