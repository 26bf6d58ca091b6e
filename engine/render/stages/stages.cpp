// The renderer's speed-ups, each a stage of the draw list in its own file here (see
// detail/draw_list.hpp). They are asked in this order, which is also the precedence of the
// forms they offer. Removing one is deleting its file and its line below; RenderSpeedups
// keeps its switch, which then changes nothing.
#include "engine/render/detail/draw_list.hpp"

#define KESTAL_RENDER_STAGES(X) \
    X(mesh_lod)                 \
    X(merged_faces)             \
    X(mesh_chunks)              \
    X(skinned_culling)          \
    X(occlusion_culling)        \
    X(floor_scissor)            \
    X(light_culling)

namespace engine::detail {

#define KESTAL_DECLARE_STAGE(name) std::unique_ptr<Stage> make_##name##_stage();
KESTAL_RENDER_STAGES(KESTAL_DECLARE_STAGE)
#undef KESTAL_DECLARE_STAGE

Stages make_stages() {
    Stages stages;
#define KESTAL_ADD_STAGE(name) stages.push_back(make_##name##_stage());
    KESTAL_RENDER_STAGES(KESTAL_ADD_STAGE)
#undef KESTAL_ADD_STAGE
    return stages;
}

}  // namespace engine::detail
