// Screenshot files: picking the encoding from a path's extension, encoding RGBA8 frames and
// writing them on one background thread so the main loop never waits for PNG compression.
// submit/wait_idle are called from the main thread; the worker owns nothing else.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace engine::detail {

enum class ImageFormat : uint8_t { Png, Jpeg, Bmp, Tga };

// The format the path's extension names (case-insensitive), or nothing with the reason.
std::optional<ImageFormat> image_format_for(const std::string& path, std::string& reason);

// Encodes `rgba` (width × height, top row first) and writes the file; on failure nothing is
// left at `path` and the reason is returned. An empty result means success.
std::string write_image_file(const std::string& path, ImageFormat format, uint32_t width,
                             uint32_t height, const std::vector<uint8_t>& rgba);

// Prints the one line a failed screenshot leaves: "screenshot: <path>: <reason>".
void report_screenshot_failure(const std::string& path, const std::string& reason);

class ScreenshotWriter {
public:
    ScreenshotWriter() = default;
    ScreenshotWriter(const ScreenshotWriter&) = delete;
    ScreenshotWriter& operator=(const ScreenshotWriter&) = delete;
    ~ScreenshotWriter();

    void submit(std::string path, ImageFormat format, uint32_t width, uint32_t height,
                std::vector<uint8_t> rgba);
    // Returns once every submitted file is written (or has failed).
    void wait_idle();
    // Screenshots that could not be written so far (by the worker, or refused at submission and
    // counted with note_failure).
    size_t failures();
    void note_failure();

private:
    struct Job {
        std::string path;
        ImageFormat format;
        uint32_t width, height;
        std::vector<uint8_t> rgba;
    };
    void work();

    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<Job> jobs_;
    size_t in_flight_ = 0;  // queued plus being written
    size_t failures_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace engine::detail
