// Meshes the OcclusionGrid's columns hide are not drawn (RenderSpeedups::occlusion_culling;
// the test itself is occlusion.hpp's).
#include "engine/render/detail/draw_list.hpp"
#include "engine/render/detail/occlusion.hpp"

namespace engine::detail {

namespace {

class OcclusionCullingStage final : public Stage {
public:
    void cull(DrawList& list, const FrameContext& ctx) override {
        const OcclusionGrid* grid = ctx.world.resource_ptr<OcclusionGrid>();
        if (!ctx.on.occlusion_culling || !grid) return;
        occlusion_.hidden(*grid, ctx.view.camera_pos, list.boxes, hidden_);
        for (size_t i = 0; i < hidden_.size(); ++i) list.hidden[i] |= hidden_[i];
    }

private:
    GridOcclusion occlusion_;
    std::vector<uint8_t> hidden_;  // reused every frame
};

}  // namespace

std::unique_ptr<Stage> make_occlusion_culling_stage() { return std::make_unique<OcclusionCullingStage>(); }

}  // namespace engine::detail
