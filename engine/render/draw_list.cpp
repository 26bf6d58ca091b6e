// The draw list (see detail/draw_list.hpp).
#include "engine/render/detail/draw_list.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/app/app.hpp"
#include "engine/render/detail/gpu_meshes.hpp"
#include "engine/transform/transform.hpp"

namespace engine::detail {

// The inherited state wins where it exists; without it the entity's own Visibility counts, and an
// entity with neither is visible.
bool is_visible(World& w, Entity e) {
    if (const InheritedVisibility* iv = w.get<InheritedVisibility>(e)) return iv->visible;
    const Visibility* v = w.get<Visibility>(e);
    return !v || *v != Visibility::Hidden;
}

Mat4 global_of(World& w, Entity e) {
    const GlobalTransform* g = w.get<GlobalTransform>(e);
    return g ? g->matrix : Mat4(1.0f);
}

Aabb world_box(const Aabb& box, const Mat4& model) {
    Vec3 c = Vec3(model * Vec4((box.min + box.max) * 0.5f, 1.0f));
    Vec3 e_local = (box.max - box.min) * 0.5f;
    Mat3 a(model);
    // Each half extent adds its absolute share along every world axis, which bounds all eight
    // corners without transforming them. A box with half extents of 1 turned 45° about z gets
    // 0.707 + 0.707 = 1.414 along x and y.
    Vec3 e = glm::abs(a[0]) * e_local.x + glm::abs(a[1]) * e_local.y + glm::abs(a[2]) * e_local.z;
    return {c - e, c + e};
}

// A clip-space point is inside when -w <= x <= w, and likewise for y and z, so the sums and
// differences of the matrix's rows are the six planes, with their inner side positive. glm indexes
// columns first, hence m[column][row]. The planes are not normalised; sees compares two values
// scaled alike, so it needs no unit normals.
Frustum::Frustum(const Mat4& m) {
    for (int i = 0; i < 3; ++i) {
        Vec4 row_i(m[0][i], m[1][i], m[2][i], m[3][i]);
        Vec4 row_w(m[0][3], m[1][3], m[2][3], m[3][3]);
        planes[size_t(2 * i)] = row_w + row_i;
        planes[size_t(2 * i + 1)] = row_w - row_i;
    }
}

bool Frustum::sees(const Aabb& box) const {
    // An infinite box, such as UNBOUNDED, would get a NaN centre from the sum of its ends, so it
    // is answered before any arithmetic.
    if (!std::isfinite(box.min.x) || !std::isfinite(box.max.x)) return true;
    Vec3 c = (box.min + box.max) * 0.5f;
    Vec3 e = (box.max - box.min) * 0.5f;
    for (const Vec4& p : planes) {
        Vec3 n(p);
        // The box is out only if its centre lies farther behind one plane than the box reaches
        // along that plane's normal. A box outside near a frustum corner can still pass, which
        // costs a draw but loses nothing visible.
        if (glm::dot(n, c) + p.w < -glm::dot(glm::abs(n), e)) return false;
    }
    return true;
}

const MeshForm& choose_form(const Stages& stages, const DrawItem& item, const FrameContext& ctx) {
    // The first stage to offer a form wins, so the order of the stages is their priority.
    for (const auto& stage : stages)
        if (const MeshForm* form = stage->choose(item, ctx)) return *form;
    return item.mesh->own;
}

namespace {

// A box that nothing culls.
constexpr Aabb UNBOUNDED{Vec3(-std::numeric_limits<float>::infinity()), Vec3(std::numeric_limits<float>::infinity())};

// The candidates no stage hid, into the opaque and blended lists in drawing order.
void order(DrawList& list, const FrameView& fv, RenderStats& stats) {
    for (size_t i = 0; i < list.candidates.size(); ++i) {
        if (list.hidden[i]) {
            ++stats.meshes_occluded;
            continue;
        }
        DrawItem& item = list.candidates[i].item;
        if (item.reduced) ++stats.meshes_reduced;
        stats.triangles += uint64_t(item.range.count / 3);
        // The view looks down -z, so the negated z grows with distance from the camera.
        item.depth = -(fv.view * Vec4(list.candidates[i].centre, 1.0f)).z;
        std::vector<DrawItem>& out = item.material->alpha_mode == AlphaMode::Blend ? list.blended : list.opaque;
        // Parts of one mesh that follow each other in its index buffer are drawn together.
        if (i > 0 && !out.empty() && list.candidates[i - 1].entity == list.candidates[i].entity && !list.hidden[i - 1]) {
            DrawItem& last = out.back();
            // The ranges join when the last one ends at the byte where this one starts: offset 0
            // with 300 indices of 4 bytes ends at 1200. Lights and clip must agree too, since one
            // draw call has one set of them. The joined item keeps the first part's depth.
            if (last.range.offset + GLintptr(last.range.count) * GLintptr(sizeof(uint32_t)) == item.range.offset &&
                last.lights == item.lights && last.clip == item.clip) {
                last.range.count += item.range.count;
                continue;
            }
        }
        ++stats.meshes_drawn;
        out.push_back(item);
    }
    // Opaque meshes front to back: early depth testing can then reject hidden fragments (a
    // multisampling llvmpipe shades them all the same; there only what is not drawn is saved).
    std::sort(list.opaque.begin(), list.opaque.end(), [](const DrawItem& a, const DrawItem& b) {
        // Equal depths fall back to material and then mesh, which puts draws that share state next
        // to each other.
        if (a.depth != b.depth) return a.depth < b.depth;
        if (a.material_id != b.material_id) return a.material_id < b.material_id;
        return a.mesh_id < b.mesh_id;
    });
    // Blended meshes go back to front, because each one mixes with what is already drawn behind
    // it.
    std::sort(list.blended.begin(), list.blended.end(), [](const DrawItem& a, const DrawItem& b) { return a.depth > b.depth; });
}

}  // namespace

void collect(const Stages& stages, GpuMeshes& gpu, const FrameContext& ctx, DrawList& list, RenderStats& stats) {
    // The lists are emptied before the early return below, so a world without mesh or material
    // assets draws nothing instead of the previous frame's items.
    list.opaque.clear();
    list.blended.clear();
    list.joint_matrices.clear();
    list.candidates.clear();
    list.boxes.clear();
    World& world = ctx.world;
    const FrameView& fv = ctx.view;
    const auto* meshes = world.resource_ptr<Assets<Mesh>>();
    const auto* materials = world.resource_ptr<Assets<StandardMaterial>>();
    if (!meshes || !materials) return;

    Query<Read<Mesh3d>, Read<MeshMaterial3d>, Opt<SkinnedMesh>, EntityId> drawn(world);
    uint32_t drawn_count = 0;
    for (auto [mesh3d, mat3d, skin, e] : drawn) {
        // Counted before anything is skipped, so an entity's number is its place in the query
        // whatever is hidden or not yet available.
        ++drawn_count;
        if (!is_visible(world, e)) continue;
        const StandardMaterial* material = materials->get(mat3d.material);
        if (!material) continue;
        const GpuMesh* mesh = gpu.get(mesh3d.mesh.id, *meshes);
        if (!mesh) continue;

        DrawItem item{mesh, material, mat3d.material.id, mesh3d.mesh.id, global_of(world, e), Mat3(1.0f), 0, 0,
                      false, 0.0f, mesh->own.range, all_lights(ctx.lights.point_count), false, nullptr};
        const Mat3 linear(item.model);
        Aabb box = UNBOUNDED;
        bool bounded = false;
        if (skin && mesh->skinned && !skin->joints.empty()) {
            item.joint_offset = uint32_t(list.joint_matrices.size());
            // Limited to the size of the shader's joint array: a skin with 80 joints uploads its
            // first 64, and the vertex shader clamps higher indices to the last one.
            item.joint_count = uint32_t(std::min<size_t>(skin->joints.size(), MAX_JOINTS));
            for (uint32_t j = 0; j < item.joint_count; ++j) {
                Mat4 inverse_bind = j < skin->inverse_bind.size() ? skin->inverse_bind[j] : Mat4(1.0f);
                // The inverse bind matrix takes a rest-pose vertex into the joint's space and the
                // joint's global transform takes it to the world, so the entity's own matrix plays
                // no part in the skinned position.
                list.joint_matrices.push_back(global_of(world, skin->joints[j]) * inverse_bind);
            }
            // The deformed mesh may reach beyond its rest bounds: without a box from a stage
            // it is never culled.
            for (const auto& stage : stages) {
                Aabb b;
                if (stage->bound_skinned(item, list.joint_matrices, ctx, b)) {
                    bounded = true;
                    box = b;
                    break;
                }
            }
        } else {
            if (linear == Mat3(0.0f)) continue;  // scaled to nothing
            bounded = true;
            box = world_box(mesh->bounds, item.model);
            // The cofactor matrix turns normals correctly even for a flattening scale, where
            // the inverse transpose does not exist.
            float det = glm::determinant(linear);
            Mat3 cofactor;
            for (int c = 0; c < 3; ++c) cofactor[c] = glm::cross(linear[(c + 1) % 3], linear[(c + 2) % 3]);
            // The cofactor matrix is the determinant times the inverse transpose, so a negative
            // determinant would turn normals inward unless negated. A scale of (2, 1, 1) gives the
            // diagonal (1, 2, 2), the direction of (0.5, 1, 1); the fragment shader normalises the
            // length away.
            item.normal_matrix = det < 0.0f ? -cofactor : cofactor;
            item.mirrored = det < 0.0f;
        }
        // A nonzero joint count marks a skinned item from here on, and such an item keeps the
        // mesh's own form.
        const MeshForm& form = item.joint_count == 0 ? choose_form(stages, item, ctx) : mesh->own;
        item.range = form.range;
        item.reduced = form.reduced;
        const Vec3 centre = Vec3(item.model * Vec4((mesh->bounds.min + mesh->bounds.max) * 0.5f, 1.0f));
        if (item.joint_count == 0 && !form.parts.empty()) {
            bool in_parts = false;
            for (const auto& stage : stages)
                if ((in_parts = stage->draw_in_parts(item, form, centre, drawn_count, ctx, list, stats.meshes_culled)))
                    break;
            // A stage that took the item in parts was handed the list and the culled count, so
            // adding the whole mesh as well would draw it twice.
            if (in_parts) continue;
        }
        if (bounded && !fv.frustum.sees(box)) {
            ++stats.meshes_culled;
            continue;
        }
        list.add(item, bounded, centre, drawn_count, box);
    }

    // Sized only now, when the candidates are complete, so that hidden[i] belongs to
    // candidates[i].
    list.hidden.assign(list.candidates.size(), 0);
    for (const auto& stage : stages) stage->cull(list, ctx);
    // Marking waits until every stage has culled, so no stage marks from a half-finished set of
    // hidden flags.
    for (const auto& stage : stages) stage->mark(list, ctx);
    order(list, fv, stats);
}

}  // namespace engine::detail
