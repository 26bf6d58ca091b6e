/*
 * Builds reduced levels and merged faces of meshes on one background thread. Submitted copies
 * queue up in order, the thread works through them, and finished results wait until they are
 * collected. One mutex guards the queue, the results and the in-flight count.
 */
#include "engine/render/detail/mesh_worker.hpp"

namespace engine::detail {

MeshWorker::~MeshWorker() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        jobs_.clear();
    }
    cancel_ = true;  // a mesh being simplified now is given up rather than waited for
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void MeshWorker::submit(uint64_t mesh, uint64_t version, Mesh copy, bool levels, bool merge) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back({mesh, version, std::move(copy), levels, merge});
        ++in_flight_;
        // The thread starts with the first job, so a worker that is never used costs none.
        if (!thread_.joinable()) thread_ = std::thread([this] { work(); });
    }
    wake_.notify_one();
}

std::vector<MeshWorker::Result> MeshWorker::take_finished() {
    std::lock_guard lock(mutex_);
    std::vector<Result> out;
    out.swap(done_);
    return out;
}

void MeshWorker::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return in_flight_ == 0; });
}

void MeshWorker::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
        if (stop_) return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        // Building runs unlocked, so submitting and collecting need not wait for it.
        lock.unlock();
        Result result{job.mesh, job.version, {}, {}};
        if (job.levels) result.levels = build_lod_levels(job.copy.positions, job.copy.indices, &cancel_);
        if (job.merge && !cancel_) result.merged = merge_flat_faces(job.copy);
        lock.lock();
        done_.push_back(std::move(result));
        // Counted down only after the result is stored, so wait_idle returns with every result
        // ready to take.
        if (--in_flight_ == 0) idle_.notify_all();
    }
}

}  // namespace engine::detail
