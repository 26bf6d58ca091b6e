// Joined faces (RenderSpeedups::merged_faces): flat regions built of many rectangles drawn as
// fewer, larger ones (face_merge.hpp, built on the mesh worker). The joined rectangles' corners
// go after the mesh's own vertices, their index list and its parts after the other index lists.
#include <algorithm>

#include "engine/render/detail/draw_list.hpp"
#include "engine/render/detail/face_merge.hpp"

namespace engine::detail {

namespace {

class MergedFacesStage final : public Stage {
public:
    void wants(const GpuMesh& g, MeshWork& work) const override {
        work.merge = size_t(g.own.range.count) / 3 >= MERGE_MIN_TRIANGLES;
    }

    void built(GpuMesh& g, const Mesh* mesh, const MeshWorker::Result& r, const SplitForm& split) override {
        const MergedFaces& merged = r.merged;
        if (merged.indices.empty() || !mesh || own_form(g)) return;
        if (!append_vertices(g, *mesh, merged.positions, merged.normals, merged.uvs)) return;
        std::vector<Vec3> positions = mesh->positions;
        positions.insert(positions.end(), merged.positions.begin(), merged.positions.end());
        MeshForm form;
        form.stage = this;
        std::vector<uint32_t> all = merged.indices;
        const std::vector<uint32_t> parts = split ? split(g, positions, merged.indices, form.parts) : std::vector<uint32_t>{};
        all.insert(all.end(), parts.begin(), parts.end());
        const GLintptr offset = grow_index_buffer(g, all);
        for (FormPart& p : form.parts) p.range.offset += offset + GLintptr(merged.indices.size() * sizeof(uint32_t));
        form.range = {offset, GLsizei(merged.indices.size())};
        form.needs_repeat_u = merged.needs_repeat_u;
        form.needs_repeat_v = merged.needs_repeat_v;
        g.forms.push_back(std::move(form));
    }

    // The joined faces, where they look as the mesh's own do with the material: their texture
    // coordinates run on into further repeats where the faces each began afresh.
    const MeshForm* choose(const DrawItem& item, const FrameContext& ctx) const override {
        if (!ctx.on.merged_faces || item.joint_count != 0) return nullptr;
        const MeshForm* form = own_form(*item.mesh);
        if (!form) return nullptr;
        const StandardMaterial& material = *item.material;
        if (!material.base_color_texture || !ctx.images) return form;
        const Image* image = ctx.images->get(*material.base_color_texture);
        if (!image) return form;  // white until it is loaded
        const bool same = (!form->needs_repeat_u || image->sampler.address_u == AddressMode::Repeat) &&
                          (!form->needs_repeat_v || image->sampler.address_v == AddressMode::Repeat);
        return same ? form : nullptr;
    }

private:
    const MeshForm* own_form(const GpuMesh& g) const {
        auto it = std::find_if(g.forms.begin(), g.forms.end(), [this](const MeshForm& f) { return f.stage == this; });
        return it == g.forms.end() ? nullptr : &*it;
    }
};

}  // namespace

std::unique_ptr<Stage> make_merged_faces_stage() { return std::make_unique<MergedFacesStage>(); }

}  // namespace engine::detail
