#include "engine/render/detail/screenshot_writer.hpp"

#include <stb/stb_image_write.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace engine::detail {

std::optional<ImageFormat> image_format_for(const std::string& path, std::string& reason) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        reason = "no file extension to choose an image format by";
        return std::nullopt;
    }
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (ext == "png") return ImageFormat::Png;
    if (ext == "jpg" || ext == "jpeg") return ImageFormat::Jpeg;
    if (ext == "bmp") return ImageFormat::Bmp;
    if (ext == "tga") return ImageFormat::Tga;
    reason = "unsupported image format \"." + path.substr(dot + 1) + "\" (use .png, .jpg, .bmp or .tga)";
    return std::nullopt;
}

namespace {

void append_bytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

namespace {

constexpr const char* STOPPED = "not written: the program was stopped first";

}  // namespace

struct ScreenshotQueue {
    struct Job {
        std::string path;
        ImageFormat format;
        uint32_t width, height;
        std::vector<uint8_t> rgba;
    };

    std::mutex mutex;
    std::condition_variable wake, idle;
    std::deque<Job> jobs;
    size_t in_flight = 0;  // queued plus being written
    size_t failures = 0;
    bool stop = false;      // the writer is going: finish what is queued, then end
    bool given_up = false;  // the program is ending now: drop everything
    std::string current;    // the path being written
    std::string temp;       // its temporary file, once made
    std::thread thread;

    void work();
};

namespace {

// Encode, then write beside the target and rename over it only once the whole file is on disk.
// `queue` (null for a direct call) learns of the temporary file and may be given up meanwhile,
// in which case nothing is renamed and nothing is left.
std::string write_image(const std::string& path, ImageFormat format, uint32_t width, uint32_t height,
                        const std::vector<uint8_t>& rgba, ScreenshotQueue* queue) {
    if (width == 0 || height == 0 || rgba.size() < size_t(width) * height * 4) return "no pixels to write";
    // Only a file (or a link, which is replaced) may stand at the path: a FIFO, a device or a
    // socket is no place for a picture, and a folder cannot be replaced.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return S_ISDIR(st.st_mode) ? "is a folder" : "is not a regular file";

    // Encode into memory first so that a failed encoding never leaves a partial file.
    std::vector<uint8_t> encoded;
    const int w = int(width), h = int(height);
    int ok = 0;
    switch (format) {
        case ImageFormat::Png: ok = stbi_write_png_to_func(append_bytes, &encoded, w, h, 4, rgba.data(), w * 4); break;
        case ImageFormat::Jpeg: ok = stbi_write_jpg_to_func(append_bytes, &encoded, w, h, 4, rgba.data(), 95); break;
        case ImageFormat::Bmp: ok = stbi_write_bmp_to_func(append_bytes, &encoded, w, h, 4, rgba.data()); break;
        case ImageFormat::Tga: ok = stbi_write_tga_to_func(append_bytes, &encoded, w, h, 4, rgba.data()); break;
    }
    if (!ok || encoded.empty()) return "image encoding failed";

    // mkstemp makes a new regular file (O_CREAT | O_EXCL), so the open never meets a FIFO or a
    // device and cannot block. A failed write leaves whatever stood at the path untouched.
    std::string tmp = path + ".XXXXXX";
    if (queue) {
        std::lock_guard lock(queue->mutex);
        if (queue->given_up) return STOPPED;
    }
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    bool given_up = false;
    if (queue) {
        std::lock_guard lock(queue->mutex);
        given_up = queue->given_up;
        if (!given_up) queue->temp = tmp;
    }
    ::fchmod(fd, 0644);
    size_t done = 0;
    int error = 0;
    while (!given_up && done < encoded.size()) {
        ssize_t n = ::write(fd, encoded.data() + done, encoded.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        done += size_t(n);
    }
    if (::close(fd) != 0 && error == 0) error = errno;
    if (queue) {
        std::lock_guard lock(queue->mutex);
        given_up = queue->given_up;
        queue->temp.clear();
    }
    if (given_up) {
        ::unlink(tmp.c_str());
        return STOPPED;
    }
    if (error == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(tmp.c_str());
        return std::strerror(error);
    }
    return {};
}

}  // namespace

std::string write_image_file(const std::string& path, ImageFormat format, uint32_t width,
                             uint32_t height, const std::vector<uint8_t>& rgba) {
    return write_image(path, format, width, height, rgba, nullptr);
}

void report_screenshot_failure(const std::string& path, const std::string& reason) {
    std::fprintf(stderr, "screenshot: %s: %s\n", path.c_str(), reason.c_str());
}

void ScreenshotQueue::work() {
    std::unique_lock lock(mutex);
    for (;;) {
        // Pending files are still written when the writer is being destroyed.
        wake.wait(lock, [this] { return stop || given_up || !jobs.empty(); });
        if (given_up || jobs.empty()) return;
        Job job = std::move(jobs.front());
        jobs.pop_front();
        current = job.path;
        lock.unlock();
        std::string error = write_image(job.path, job.format, job.width, job.height, job.rgba, this);
        lock.lock();
        current.clear();
        if (given_up) return;  // give_up reported this file already
        if (!error.empty()) {
            report_screenshot_failure(job.path, error);
            ++failures;
        }
        --in_flight;
        if (in_flight == 0) idle.notify_all();
    }
}

ScreenshotWriter::ScreenshotWriter() : queue_(std::make_shared<ScreenshotQueue>()) {}

ScreenshotWriter::~ScreenshotWriter() {
    bool given_up;
    {
        std::lock_guard lock(queue_->mutex);
        queue_->stop = true;
        given_up = queue_->given_up;
    }
    queue_->wake.notify_all();
    if (!queue_->thread.joinable()) return;
    // A writer given up does not wait: its worker holds the queue and ends on its own.
    if (given_up) queue_->thread.detach();
    else queue_->thread.join();
}

void ScreenshotWriter::submit(std::string path, ImageFormat format, uint32_t width, uint32_t height,
                              std::vector<uint8_t> rgba) {
    {
        std::lock_guard lock(queue_->mutex);
        if (queue_->given_up) {
            report_screenshot_failure(path, STOPPED);
            ++queue_->failures;
            return;
        }
        queue_->jobs.push_back(ScreenshotQueue::Job{std::move(path), format, width, height, std::move(rgba)});
        ++queue_->in_flight;
        if (!queue_->thread.joinable()) queue_->thread = std::thread([q = queue_] { q->work(); });
    }
    queue_->wake.notify_one();
}

void ScreenshotWriter::wait_idle() {
    std::unique_lock lock(queue_->mutex);
    queue_->idle.wait(lock, [this] { return queue_->in_flight == 0; });
}

bool ScreenshotWriter::wait_idle_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(queue_->mutex);
    return queue_->idle.wait_for(lock, limit, [this] { return queue_->in_flight == 0; });
}

void ScreenshotWriter::give_up() {
    std::string temp;
    {
        std::lock_guard lock(queue_->mutex);
        if (queue_->given_up) return;
        queue_->given_up = true;
        if (!queue_->current.empty()) {
            report_screenshot_failure(queue_->current, STOPPED);
            ++queue_->failures;
        }
        for (const ScreenshotQueue::Job& job : queue_->jobs) {
            report_screenshot_failure(job.path, STOPPED);
            ++queue_->failures;
        }
        queue_->jobs.clear();
        queue_->in_flight = 0;
        temp.swap(queue_->temp);
    }
    queue_->wake.notify_all();
    queue_->idle.notify_all();
    if (!temp.empty()) ::unlink(temp.c_str());
}

void ScreenshotWriter::finish(const std::function<bool()>& stop_requested, std::chrono::milliseconds grace) {
    bool stopping = false;
    auto give_up_at = std::chrono::steady_clock::now();
    while (!wait_idle_for(std::chrono::milliseconds(10))) {
        if (!stopping && stop_requested && stop_requested()) {
            stopping = true;
            give_up_at = std::chrono::steady_clock::now() + grace;
        }
        if (stopping && std::chrono::steady_clock::now() >= give_up_at) {
            give_up();
            return;
        }
    }
}

size_t ScreenshotWriter::failures() {
    std::lock_guard lock(queue_->mutex);
    return queue_->failures;
}

void ScreenshotWriter::note_failure() {
    std::lock_guard lock(queue_->mutex);
    ++queue_->failures;
}

}  // namespace engine::detail
