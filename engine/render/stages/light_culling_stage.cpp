// A mesh is shaded only with the point lights that reach it (RenderSpeedups::light_culling);
// unbounded draws keep them all.
#include "engine/render/detail/draw_list.hpp"

namespace engine::detail {

namespace {

uint32_t lights_reaching(const FrameLights& lights, const Aabb& box) {
    uint32_t mask = 0;
    for (int i = 0; i < lights.point_count; ++i) {
        const Vec3 p = lights.point_pos[size_t(i)];
        const Vec3 d = glm::max(glm::max(box.min - p, p - box.max), Vec3(0.0f));
        // The light's window is exactly 0 from its range on; the margin covers rounding.
        if (glm::dot(d, d) <= lights.point_range_sq[size_t(i)] * 1.01f + 1e-4f) mask |= 1u << i;
    }
    return mask;
}

class LightCullingStage final : public Stage {
public:
    void mark(DrawList& list, const FrameContext& ctx) override {
        if (!ctx.on.light_culling) return;
        for (size_t i = 0; i < list.candidates.size(); ++i)
            if (!list.hidden[i] && list.candidates[i].bounded)
                list.candidates[i].item.lights = lights_reaching(ctx.lights, list.boxes[i]);
    }
};

}  // namespace

std::unique_ptr<Stage> make_light_culling_stage() { return std::make_unique<LightCullingStage>(); }

}  // namespace engine::detail
