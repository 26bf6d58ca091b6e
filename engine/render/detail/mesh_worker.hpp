// The renderer's background thread for the cheaper forms of meshes it draws: levels of detail
// (mesh_lod.hpp) and joined flat faces (face_merge.hpp). Both take milliseconds for a big mesh,
// so no frame waits for them: the renderer submits a copy of the mesh and draws the full one
// until the result comes back.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/render/detail/face_merge.hpp"
#include "engine/render/detail/mesh_lod.hpp"
#include "engine/render/render.hpp"

namespace engine::detail {

// One worker thread; submit and take_finished are called from the main thread.
class MeshWorker {
public:
    struct Result {
        uint64_t mesh = 0, version = 0;
        std::vector<LodLevel> levels;  // empty unless asked for and the mesh simplifies
        MergedFaces merged;            // empty indices unless asked for and faces join
    };

    MeshWorker() = default;
    MeshWorker(const MeshWorker&) = delete;
    MeshWorker& operator=(const MeshWorker&) = delete;
    ~MeshWorker();

    void submit(uint64_t mesh, uint64_t version, Mesh copy, bool levels, bool merge);
    // The results finished since the last call, oldest first.
    std::vector<Result> take_finished();
    // Returns once every submitted mesh is done (for tests and tools).
    void wait_idle();

private:
    struct Job {
        uint64_t mesh, version;
        Mesh copy;
        bool levels, merge;
    };
    void work();

    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<Job> jobs_;
    std::vector<Result> done_;
    size_t in_flight_ = 0;
    bool stop_ = false;
    std::atomic<bool> cancel_{false};
    std::thread thread_;
};

}  // namespace engine::detail
