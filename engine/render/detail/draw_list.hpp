// The draw list: what the frame's camera sees, and in which form each mesh is drawn. `collect`
// walks the drawn entities once and hands the list to the renderer's speed-ups, each a named
// stage in its own file (stages/*.cpp, listed in stages/stages.cpp). A stage hooks into the
// points below that it needs and does nothing at the others; without any stage the list is the
// plain one: every visible mesh in its own form, culled by the camera's view only (skinned ones
// not at all).
//
// The order of one frame's list:
//   1. every visible drawn entity, with its world box (`bound_skinned` for skinned ones);
//   2. its form, by the one rule below;
//   3. the form's parts, where a stage draws it in parts (`draw_in_parts`), else the whole;
//      culled against the camera's view;
//   4. `cull`: what else is hidden;
//   5. `mark`: how the rest is drawn (its lights, where on screen);
//   6. into the opaque list front to back and the blended one back to front.
//
// The rule for a mesh's forms: an unskinned draw asks the stages in the order they are
// listed, and the first that offers one of its own forms wins; with none, the mesh's own form
// is drawn. The chosen form is drawn in its parts where it has some and a stage draws parts,
// else whole. With the stages as listed: a level of detail wins over the joined faces, and the
// joined faces over the mesh's own triangles; levels of detail are built only for meshes not
// split into parts, so a mesh drawn in parts is never reduced, while its joined faces are split
// as its own triangles are.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/render/detail/gl.hpp"
#include "engine/render/detail/mesh_worker.hpp"
#include "engine/render/detail/standard_shader.hpp"
#include "engine/render/render.hpp"

namespace engine::detail {

bool is_visible(World& w, Entity e);
Mat4 global_of(World& w, Entity e);  // identity without a GlobalTransform

// The world box around a local box under an affine matrix.
Aabb world_box(const Aabb& box, const Mat4& model);

struct Frustum {
    std::array<Vec4, 6> planes;

    explicit Frustum(const Mat4& view_proj);
    // A world-space box against every plane.
    bool sees(const Aabb& box) const;
};

// What the frame's camera sees, for culling and choosing forms.
struct FrameView {
    Frustum frustum;
    Mat4 view, proj;
    uint32_t width, height;
    Vec3 camera_pos;
    float near;
    float focal_px;  // pixels per unit of lateral size at unit depth on the screen's axis
    float corner;    // how much more a small offset can move on screen at the frame's corners
};

// The frame's point lights, in the order they are handed to the shader.
struct FrameLights {
    int point_count = 0;
    std::array<Vec3, MAX_POINT_LIGHTS> point_pos{};
    std::array<float, MAX_POINT_LIGHTS> point_range_sq{};
};
inline uint32_t all_lights(int count) { return count >= 32 ? ~0u : (1u << count) - 1u; }

struct DrawItem {
    const GpuMesh* mesh;
    const StandardMaterial* material;
    AssetId material_id;
    AssetId mesh_id;
    Mat4 model;
    Mat3 normal_matrix;
    uint32_t joint_offset, joint_count;  // into the frame's joint matrices; count 0: not skinned
    bool mirrored;                        // negative determinant: the winding flips
    float depth;                          // distance along the view direction, for blending
    IndexRange range;                     // the indices (or vertices) drawn
    uint32_t lights;                      // the point lights that reach it, one bit each
    bool reduced;                         // its form is a reduced one
    const std::vector<glm::ivec4>* clip;  // drawn only inside these rectangles; nullptr: everywhere
};

// A draw that passed the camera's view, and what the later steps need of it.
struct Candidate {
    DrawItem item;
    bool bounded;     // false: drawn whatever the bounds say
    Vec3 centre;      // world centre of its mesh's bounds, for the drawing order
    uint32_t entity;  // the same for all parts of one entity's mesh
};

struct DrawList {
    std::vector<Candidate> candidates;
    std::vector<Aabb> boxes;       // per candidate: its world box
    std::vector<uint8_t> hidden;   // per candidate: non-zero where a stage's `cull` hid it
    std::vector<Mat4> joint_matrices;
    std::vector<DrawItem> opaque, blended;  // what is drawn, in order

    void add(const DrawItem& item, bool bounded, Vec3 centre, uint32_t entity, const Aabb& box) {
        candidates.push_back({item, bounded, centre, entity});
        boxes.push_back(box);
    }
};

struct FrameContext {
    World& world;
    const FrameView& view;
    const RenderSpeedups& on;
    const FrameLights& lights;
    const Assets<Image>* images;
};

// What the mesh worker is asked to build for a mesh.
struct MeshWork {
    bool levels = false, merge = false;
};

// A renderer speed-up. Every hook does nothing unless the stage overrides it.
class Stage {
public:
    virtual ~Stage() = default;

    // GPU copies. When a mesh is uploaded, after its data was found sound.
    virtual void uploaded(GpuMesh&, const Mesh&) {}
    // A form's triangles in parts: see SplitForm. The first stage that splits a form does.
    virtual std::vector<uint32_t> split(const GpuMesh&, const std::vector<Vec3>& /*positions*/,
                                        const std::vector<uint32_t>& /*indices*/, std::vector<FormPart>& /*parts*/) const {
        return {};
    }
    // What to build on the mesh worker for an unskinned, indexed mesh just uploaded.
    virtual void wants(const GpuMesh&, MeshWork&) const {}
    // The worker's result for the mesh's current data (`mesh`, null when the store no longer has
    // that version): the stage adds its forms.
    virtual void built(GpuMesh&, const Mesh*, const MeshWorker::Result&, const SplitForm&) {}

    // The draw list. A skinned draw's world box: false when the stage cannot give one.
    virtual bool bound_skinned(const DrawItem&, const std::vector<Mat4>& /*joint_matrices*/, const FrameContext&,
                               Aabb& /*out*/) const {
        return false;
    }
    // One of this stage's forms for the unskinned draw, or nothing.
    virtual const MeshForm* choose(const DrawItem&, const FrameContext&) const { return nullptr; }
    // Adds the form's parts that the camera sees to the list (counting the others in
    // `culled`) and returns true, or returns false for the whole form to be drawn.
    virtual bool draw_in_parts(const DrawItem&, const MeshForm&, Vec3 /*centre*/, uint32_t /*entity*/,
                               const FrameContext&, DrawList&, uint32_t& /*culled*/) const {
        return false;
    }
    virtual void cull(DrawList&, const FrameContext&) {}
    // Called for the candidates no stage hid.
    virtual void mark(DrawList&, const FrameContext&) {}
};

using Stages = std::vector<std::unique_ptr<Stage>>;
// The renderer's speed-ups, in the order they are asked (stages/stages.cpp).
Stages make_stages();

// The form the rule picks for the draw (see above).
const MeshForm& choose_form(const Stages& stages, const DrawItem& item, const FrameContext& ctx);

}  // namespace engine::detail
