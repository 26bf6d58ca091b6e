// Levels of detail for dense meshes: reduced index lists over the mesh's own vertices, each
// with how far its surface may lie from the full mesh, and the background thread that builds
// them so that no frame waits for the simplifier. The renderer draws a level only where that
// distance projects to less than half a pixel, so a silhouette moves by a pixel at most.
#pragma once

#include <atomic>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/render/render.hpp"

namespace engine::detail {

// Meshes with fewer triangles are always drawn whole.
inline constexpr size_t LOD_MIN_TRIANGLES = 2048;
// Shading follows the normals, and a reduced level's normals stray from the full mesh's by
// about its error over the surface's radius of curvature, at any distance. So a level is
// kept only while its error is at most this fraction of the mesh's smallest extent (for the
// level's mounds the 1,280-triangle level is then the coarsest, and their shading stays within
// 1/255 of the full mesh's).
inline constexpr float LOD_MAX_RELATIVE_ERROR = 0.015f;

struct LodLevel {
    std::vector<uint32_t> indices;
    float error = 0.0f;  // the largest distance of its surface from the full mesh, in mesh units
};

// Each level keeps about a quarter of the previous one's triangles, coarsest last; a level
// that saves less than a third of its predecessor, or whose error passes
// LOD_MAX_RELATIVE_ERROR, ends the list. Empty for meshes that are too small or that do not
// simplify. Pure; any thread.
// `cancel`, when set, gives the work up early (with fewer or no levels).
std::vector<LodLevel> build_lod_levels(const std::vector<Vec3>& positions, const std::vector<uint32_t>& indices,
                                       const std::atomic<bool>* cancel = nullptr);

// One worker thread; submit and take_finished are called from the main thread.
class LodBuilder {
public:
    struct Result {
        uint64_t mesh = 0, version = 0;
        std::vector<LodLevel> levels;
    };

    LodBuilder() = default;
    LodBuilder(const LodBuilder&) = delete;
    LodBuilder& operator=(const LodBuilder&) = delete;
    ~LodBuilder();

    void submit(uint64_t mesh, uint64_t version, std::vector<Vec3> positions, std::vector<uint32_t> indices);
    // The results finished since the last call, oldest first.
    std::vector<Result> take_finished();
    // Returns once every submitted mesh is done (for tests and tools).
    void wait_idle();

private:
    struct Job {
        uint64_t mesh, version;
        std::vector<Vec3> positions;
        std::vector<uint32_t> indices;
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
