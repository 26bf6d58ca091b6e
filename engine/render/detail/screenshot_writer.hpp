// Screenshot files: picking the encoding from a path's extension, encoding RGBA8 frames and
// writing them on one background thread so the main loop never waits for PNG compression.
// submit/wait_idle/give_up are called from the main thread; the worker owns nothing else.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace engine::detail {

enum class ImageFormat : uint8_t { Png, Jpeg, Bmp, Tga };

// The format the path's extension names (case-insensitive), or nothing with the reason.
std::optional<ImageFormat> image_format_for(const std::string& path, std::string& reason);

// Encodes `rgba` (width × height, top row first) and writes the file; on failure nothing is
// left at `path` and the reason is returned. An empty result means success. Only a regular file
// (or a link, which is replaced) is ever replaced, and only one the user may write (a file keeps
// its permission bits): a folder, FIFO, device or socket at `path`, or a file the user may not
// write, is refused before anything is encoded. The data goes to a new file with a short name of
// its own in the target's folder, so no write can block on what stands at the path and any name
// that fits the folder works. No temporary file outlives the write, a writer given up, or the
// end of the process by exit().
std::string write_image_file(const std::string& path, ImageFormat format, uint32_t width,
                             uint32_t height, const std::vector<uint8_t>& rgba);

// Prints the one line a failed screenshot leaves: "screenshot: <path>: <reason>".
void report_screenshot_failure(const std::string& path, const std::string& reason);

struct ScreenshotQueue;  // shared with the worker thread, which may outlive a writer given up

class ScreenshotWriter {
public:
    ScreenshotWriter();
    ScreenshotWriter(const ScreenshotWriter&) = delete;
    ScreenshotWriter& operator=(const ScreenshotWriter&) = delete;
    // Finishes every pending file first, unless the writer was given up.
    ~ScreenshotWriter();

    void submit(std::string path, ImageFormat format, uint32_t width, uint32_t height,
                std::vector<uint8_t> rgba);
    // Returns once every submitted file is written (or has failed).
    void wait_idle();
    // The same, waiting at most `limit`; true when nothing is pending.
    bool wait_idle_for(std::chrono::milliseconds limit);
    // Stops at once, for a program that must end now: every file not yet written fails with one
    // line, a half-written one is removed, and whatever the worker is still doing (a slow
    // encoding, a write that hangs) finishes without this writer and leaves nothing behind.
    void give_up();
    // The end of a run: waits for every pending file, unless the program is being stopped
    // (`stop_requested`, asked every few milliseconds while files are pending, says so): from
    // then on they get `grace`, and are given up after it.
    void finish(const std::function<bool()>& stop_requested, std::chrono::milliseconds grace);
    // Screenshots that could not be written so far (by the worker, or refused at submission and
    // counted with note_failure).
    size_t failures();
    void note_failure();

private:
    std::shared_ptr<ScreenshotQueue> queue_;
};

}  // namespace engine::detail
