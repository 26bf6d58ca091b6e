// The GPU copies of meshes and the forms the stages add to them (see detail/gpu_meshes.hpp).
#include "engine/render/detail/gpu_meshes.hpp"

namespace engine::detail {

GpuMeshes::~GpuMeshes() {
    for (auto& [id, m] : meshes_) release(m);
}

// Stages are asked in order and the first non-empty index list wins; an empty result means no
// stage split the mesh. The returned function holds this object's pointer, so it must not outlive
// it.
SplitForm GpuMeshes::splitter() const {
    return [this](const GpuMesh& g, const std::vector<Vec3>& positions, const std::vector<uint32_t>& indices,
                  std::vector<FormPart>& parts) {
        for (const auto& stage : stages_) {
            std::vector<uint32_t> out = stage->split(g, positions, indices, parts);
            if (!out.empty()) return out;
        }
        return std::vector<uint32_t>{};
    };
}

const GpuMesh* GpuMeshes::get(AssetId id, const Assets<Mesh>& store) {
    const Mesh* mesh = store.get(Handle<Mesh>{id});
    if (!mesh) return nullptr;
    GpuMesh& g = meshes_[id];
    uint64_t version = store.version(Handle<Mesh>{id});
    if (g.version != version) {
        upload(g, *mesh, id, splitter());
        // Recorded even when the upload left the mesh invalid, so a mesh that fails is not
        // uploaded again until its version changes.
        g.version = version;
        if (g.valid)
            for (const auto& stage : stages_) stage->uploaded(g, *mesh);
        if (g.valid && g.indexed && !g.skinned) {
            MeshWork work;
            for (const auto& stage : stages_) stage->wants(g, work);
            if (work.levels || work.merge) jobs_.push_back({id, version, work});
        }
    }
    return g.valid ? &g : nullptr;
}

void GpuMeshes::apply_work(const Assets<Mesh>* store, bool submit) {
    if (submit && store) {
        // A job whose mesh is gone or has changed since it was queued is dropped here, since the
        // worker would only build from outdated data.
        for (const Job& job : jobs_)
            if (const Mesh* mesh = store->get(Handle<Mesh>{job.mesh}); mesh && store->version(Handle<Mesh>{job.mesh}) == job.version)
                worker.submit(job.mesh, job.version, *mesh, job.work.levels, job.work.merge);
        jobs_.clear();
    }
    for (MeshWorker::Result& r : worker.take_finished()) {
        auto it = meshes_.find(r.mesh);
        if (it == meshes_.end()) continue;
        GpuMesh& g = it->second;
        // Results come back some frames later perhaps, so one built from another version than the
        // uploaded one is discarded.
        if (g.version != r.version || !g.valid || !g.indexed) continue;
        const Mesh* mesh = store ? store->get(Handle<Mesh>{r.mesh}) : nullptr;
        // The store may already hold newer data than the GPU copy. The stages then get null
        // instead of a mesh that does not match the result.
        if (mesh && store->version(Handle<Mesh>{r.mesh}) != r.version) mesh = nullptr;
        for (const auto& stage : stages_) stage->built(g, mesh, r, splitter());
    }
}

void GpuMeshes::evict_removed(const Assets<Mesh>& store, const GpuMesh*& bound) {
    for (AssetId id : store.removed())
        if (auto it = meshes_.find(id); it != meshes_.end()) {
            // Erasing the entry would leave this pointer dangling, so the caller's binding is
            // cleared first.
            if (bound == &it->second) bound = nullptr;
            release(it->second);
            meshes_.erase(it);
        }
}

}  // namespace engine::detail
