#include "engine/render/detail/screenshot_writer.hpp"

#include <stb/stb_image_write.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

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
    std::thread thread;

    void work();
};

namespace {

// The temporary files this process has made and not yet renamed or removed, each with the queue
// that made it (null for a direct call). A name is recorded before its file can exist and kept
// until the rename is done, so every way out can remove it: a writer given up, and the end of
// the process while a worker is still at it (main returning after give_up, or a library ending
// the program with exit(), as the X library does when the X server goes away).
struct TempFiles {
    std::timed_mutex mutex;
    std::vector<std::pair<std::string, const ScreenshotQueue*>> names;
    bool exiting = false;  // the process is ending: no new file may be made
};

// How long a way out waits for a worker that is inside mkstemp (a hung file system): after it,
// whatever that worker makes is left.
constexpr std::chrono::milliseconds TEMP_LOCK_WAIT{250};

TempFiles& temp_files();

void remove_temp_files_at_exit() {
    TempFiles& files = temp_files();
    std::unique_lock lock(files.mutex, TEMP_LOCK_WAIT);
    if (!lock.owns_lock()) return;
    files.exiting = true;
    for (const auto& entry : files.names) ::unlink(entry.first.c_str());
    files.names.clear();
}

TempFiles& temp_files() {
    // Never destroyed: a worker may still use it while the process runs its exit handlers.
    static TempFiles* files = [] {
        auto* made = new TempFiles;
        std::atexit(remove_temp_files_at_exit);
        return made;
    }();
    return *files;
}

// Removes the temporary files `owner` made, for a writer given up.
void remove_temp_files_of(const ScreenshotQueue* owner) {
    TempFiles& files = temp_files();
    std::unique_lock lock(files.mutex, TEMP_LOCK_WAIT);
    if (!lock.owns_lock()) return;
    std::erase_if(files.names, [owner](const auto& entry) {
        if (entry.second != owner) return false;
        ::unlink(entry.first.c_str());
        return true;
    });
}

// Forgets a temporary file that is renamed or about to be removed by its writer. False when a
// way out has removed it already.
bool forget_temp_file(const std::string& name) {
    TempFiles& files = temp_files();
    std::lock_guard lock(files.mutex);
    return std::erase_if(files.names, [&name](const auto& entry) { return entry.first == name; }) > 0;
}

// The folder part of `path` with its slash ("" for a bare name).
std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

constexpr mode_t NEW_FILE_MODE = 0644;

// Whether the file at `path` may be replaced, and the permission bits its replacement gets.
// Only a file (or a link, which is replaced) may stand there: a FIFO, a device or a socket is no
// place for a picture, and a folder cannot be replaced. Renaming over a file needs only the
// folder's write permission, so in a shared folder it would replace another user's file, or a
// read-only one: the target must be one the user may write, as an ordinary write to the path
// would need (access() asks with the real user's rights; through a link, of the file it names;
// a dangling link is replaced). A file replaced keeps its permission bits; the new file is the
// user's own.
std::string check_target(const std::string& path, mode_t& mode) {
    mode = NEW_FILE_MODE;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};  // nothing there yet, or a folder mkstemp reports
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return S_ISDIR(st.st_mode) ? "is a folder" : "is not a regular file";
    if (::access(path.c_str(), W_OK) != 0 && errno != ENOENT) return std::strerror(errno);
    if (S_ISREG(st.st_mode)) mode = st.st_mode & 0777;
    return {};
}

bool given_up(ScreenshotQueue* queue) {
    if (!queue) return false;
    std::lock_guard lock(queue->mutex);
    return queue->given_up;
}

// Encode, then write beside the target and rename over it only once the whole file is on disk.
// `queue` (null for a direct call) may be given up meanwhile, in which case nothing is renamed
// and nothing is left.
std::string write_image(const std::string& path, ImageFormat format, uint32_t width, uint32_t height,
                        const std::vector<uint8_t>& rgba, ScreenshotQueue* queue) {
    if (width == 0 || height == 0 || rgba.size() < size_t(width) * height * 4) return "no pixels to write";
    mode_t mode = NEW_FILE_MODE;
    if (std::string refused = check_target(path, mode); !refused.empty()) return refused;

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

    // A short name of its own in the target's folder, so that it fits wherever the target's
    // name does (a name of 255 bytes has no room for a suffix). mkstemp makes a new regular file
    // (O_CREAT | O_EXCL), so the open never meets a FIFO or a device and cannot block. A failed
    // write leaves whatever stood at the path untouched.
    std::string tmp = folder_of(path) + ".kestal-XXXXXX";
    int fd = -1;
    {
        TempFiles& files = temp_files();
        std::lock_guard lock(files.mutex);  // held over mkstemp: no file exists unrecorded
        if (files.exiting || given_up(queue)) return STOPPED;
        fd = ::mkostemp(tmp.data(), O_CLOEXEC);
        if (fd < 0) return std::strerror(errno);
        files.names.emplace_back(tmp, queue);
    }
    int error = ::fchmod(fd, mode) == 0 ? 0 : errno;
    for (size_t done = 0; error == 0 && done < encoded.size() && !given_up(queue);) {
        ssize_t n = ::write(fd, encoded.data() + done, encoded.size() - done);
        if (n < 0) {
            if (errno != EINTR) error = errno;
            continue;
        }
        done += size_t(n);
    }
    if (::close(fd) != 0 && error == 0) error = errno;
    std::string reason = error != 0 ? std::strerror(error) : std::string();
    if (reason.empty()) reason = check_target(path, mode);  // it may have changed while encoding
    if (reason.empty() && given_up(queue)) reason = STOPPED;
    if (reason.empty() && ::rename(tmp.c_str(), path.c_str()) != 0) reason = std::strerror(errno);
    // A way out that removed the file meanwhile has also made the rename fail, or come too late.
    if (forget_temp_file(tmp) && !reason.empty()) ::unlink(tmp.c_str());
    return reason;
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
    }
    queue_->wake.notify_all();
    queue_->idle.notify_all();
    remove_temp_files_of(queue_.get());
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
