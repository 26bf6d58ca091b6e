#include "engine/render/detail/screenshot_writer.hpp"

#include <stb/stb_image_write.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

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

std::string write_image_file(const std::string& path, ImageFormat format, uint32_t width,
                             uint32_t height, const std::vector<uint8_t>& rgba) {
    if (width == 0 || height == 0 || rgba.size() < size_t(width) * height * 4) return "no pixels to write";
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

    // Write beside the target and rename over it only once the whole file is on disk: a failed
    // write leaves whatever stood at the path (a file, a link) untouched.
    std::string tmp = path + ".XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) return std::strerror(errno);
    ::fchmod(fd, 0644);
    size_t done = 0;
    int error = 0;
    while (done < encoded.size()) {
        ssize_t n = ::write(fd, encoded.data() + done, encoded.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        done += size_t(n);
    }
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(tmp.c_str());
        return std::strerror(error);
    }
    return {};
}

void report_screenshot_failure(const std::string& path, const std::string& reason) {
    std::fprintf(stderr, "screenshot: %s: %s\n", path.c_str(), reason.c_str());
}

ScreenshotWriter::~ScreenshotWriter() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ScreenshotWriter::submit(std::string path, ImageFormat format, uint32_t width, uint32_t height,
                              std::vector<uint8_t> rgba) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(Job{std::move(path), format, width, height, std::move(rgba)});
        ++in_flight_;
        if (!thread_.joinable()) thread_ = std::thread([this] { work(); });
    }
    wake_.notify_one();
}

void ScreenshotWriter::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return in_flight_ == 0; });
}

size_t ScreenshotWriter::failures() {
    std::lock_guard lock(mutex_);
    return failures_;
}

void ScreenshotWriter::note_failure() {
    std::lock_guard lock(mutex_);
    ++failures_;
}

void ScreenshotWriter::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Pending files are still written when the writer is being destroyed.
        wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        std::string error = write_image_file(job.path, job.format, job.width, job.height, job.rgba);
        if (!error.empty()) report_screenshot_failure(job.path, error);
        lock.lock();
        if (!error.empty()) ++failures_;
        --in_flight_;
        if (in_flight_ == 0) idle_.notify_all();
    }
}

}  // namespace engine::detail
