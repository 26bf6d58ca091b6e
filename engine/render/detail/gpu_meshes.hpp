// The GPU copies of the world's meshes, kept in step with Assets<Mesh>: uploaded when first
// drawn or changed, released when the store removes them. The stages add their forms: parts at
// upload, and what the mesh worker builds once a frame is on screen. Main thread.
#pragma once

#include <unordered_map>
#include <vector>

#include "engine/render/detail/draw_list.hpp"
#include "engine/render/detail/mesh_worker.hpp"

namespace engine::detail {

class GpuMeshes {
public:
    explicit GpuMeshes(const Stages& stages) : stages_(stages) {}
    ~GpuMeshes();
    GpuMeshes(const GpuMeshes&) = delete;
    GpuMeshes& operator=(const GpuMeshes&) = delete;

    // The mesh's copy, uploaded if the store's version changed; nothing where it cannot be drawn.
    const GpuMesh* get(AssetId id, const Assets<Mesh>& store);
    // Hands the worker what the stages asked for since the last call when `submit` is set (not
    // before a frame is on screen, so that the first one does not share the processor with
    // it), and gives the stages what it finished.
    void apply_work(const Assets<Mesh>* store, bool submit);
    // Releases the copies of the meshes the store removed; `bound` is cleared if it was one.
    void evict_removed(const Assets<Mesh>& store, const GpuMesh*& bound);
    size_t size() const { return meshes_.size(); }

    MeshWorker worker;

private:
    SplitForm splitter() const;

    const Stages& stages_;
    std::unordered_map<AssetId, GpuMesh> meshes_;
    struct Job {
        AssetId mesh;
        uint64_t version;
        MeshWork work;
    };
    std::vector<Job> jobs_;  // not yet submitted
};

// Fills `list` with what the frame's camera sees (see draw_list.hpp), counting in `stats`.
void collect(const Stages& stages, GpuMeshes& meshes, const FrameContext& ctx, DrawList& list, RenderStats& stats);

}  // namespace engine::detail
