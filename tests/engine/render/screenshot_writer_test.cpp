// Screenshot files: format by extension, encoding, and what a failure leaves behind.
#include <gtest/gtest.h>

#include "tests/support/test_dir.hpp"
#include <stb/stb_image.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "engine/render/detail/screenshot_writer.hpp"

using namespace engine::detail;

namespace {

std::string out_path(const std::string& name) {
    return (std::filesystem::path(test_support::test_dir("screenshot_writer")) / name).string();
}

std::vector<uint8_t> gradient(uint32_t w, uint32_t h) {
    std::vector<uint8_t> px;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            px.push_back(uint8_t(x * 40));
            px.push_back(uint8_t(y * 60));
            px.push_back(uint8_t(x + y));
            px.push_back(255);
        }
    return px;
}

TEST(ScreenshotFormat, ChosenByExtension) {
    struct Case {
        const char* path;
        std::optional<ImageFormat> format;
    };
    const Case cases[] = {{"a.png", ImageFormat::Png},   {"shots/B.PNG", ImageFormat::Png},
                          {"c.jpeg", ImageFormat::Jpeg}, {"d.bmp", ImageFormat::Bmp},
                          {"e.xyz", std::nullopt},       {"noext", std::nullopt},
                          {"dir.v2/file", std::nullopt}, {"trailing.", std::nullopt}};
    for (const Case& c : cases) {
        std::string reason;
        EXPECT_EQ(image_format_for(c.path, reason), c.format) << c.path;
        EXPECT_EQ(reason.empty(), c.format.has_value()) << c.path;
    }
}

TEST(ScreenshotWriter, WritesPngThatDecodesToTheFrame) {
    const std::string path = out_path("writer_ok.png");
    std::filesystem::remove(path);
    ScreenshotWriter writer;
    writer.submit(path, ImageFormat::Png, 5, 3, gradient(5, 3));
    writer.wait_idle();
    int w = 0, h = 0, n = 0;
    uint8_t* px = stbi_load(path.c_str(), &w, &h, &n, 4);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 3);
    std::vector<uint8_t> want = gradient(5, 3);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), px));
    stbi_image_free(px);
}

TEST(ScreenshotWriter, UnwritablePathReportsOneLineAndLeavesNothing) {
    const std::string path = out_path("missing-folder/shot.png");
    testing::internal::CaptureStderr();
    {
        ScreenshotWriter writer;
        writer.submit(path, ImageFormat::Png, 2, 2, gradient(2, 2));
        writer.wait_idle();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "screenshot: " + path + ": No such file or directory\n");
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(write_image_file(out_path("short.png"), ImageFormat::Png, 4, 4, gradient(2, 2)), "no pixels to write");
    EXPECT_FALSE(std::filesystem::exists(out_path("short.png")));
}

// The file is written beside the target and renamed over it when complete: a failed write
// leaves what stood at the path, and no write leaves its temporary file behind.
TEST(ScreenshotWriter, FailedWriteLeavesTheTargetAndNoTemporaryFile) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(out_path("replace"));
    fs::remove_all(dir);
    fs::create_directories(dir / "taken.png");  // a folder where the file should go: rename fails
    std::ofstream(dir / "taken.png" / "keep") << "x";
    std::ofstream(dir / "old.png") << "old";
    testing::internal::CaptureStderr();
    EXPECT_NE(write_image_file((dir / "taken.png").string(), ImageFormat::Png, 2, 2, gradient(2, 2)), "");
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fs::exists(dir / "taken.png" / "keep"));
    EXPECT_EQ(write_image_file((dir / "old.png").string(), ImageFormat::Png, 2, 2, gradient(2, 2)), "");
    EXPECT_GT(fs::file_size(dir / "old.png"), 3u);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"old.png", "taken.png"}));
}

// The temporary file has a short name of its own, so a target name of the longest kind a folder
// allows is written; a file replaced keeps its permission bits, a new one gets 0644.
TEST(ScreenshotWriter, FitsTheLongestNameAndKeepsAReplacedFilesMode) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(out_path("modes"));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string longest = (dir / (std::string(251, 'n') + ".png")).string();  // 255 bytes
    const std::string kept = (dir / "kept.png").string();
    std::ofstream(kept) << "old";
    ASSERT_EQ(chmod(kept.c_str(), 0600), 0);
    for (const std::string& path : {longest, kept})
        EXPECT_EQ(write_image_file(path, ImageFormat::Png, 2, 2, gradient(2, 2)), "") << path;
    struct stat st {};
    ASSERT_EQ(stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_GT(st.st_size, 3);
    ASSERT_EQ(stat(longest.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

TEST(ScreenshotWriter, PendingFilesAreWrittenBeforeItIsDestroyed) {
    std::vector<std::string> paths;
    {
        ScreenshotWriter writer;
        for (int i = 0; i < 3; ++i) {
            paths.push_back(out_path("pending_" + std::to_string(i) + ".png"));
            std::filesystem::remove(paths.back());
            writer.submit(paths.back(), ImageFormat::Png, 64, 64, gradient(64, 64));
        }
    }
    for (const auto& p : paths) EXPECT_TRUE(std::filesystem::exists(p)) << p;
}

// A picture that takes the encoder a while: noise does not compress.
std::vector<uint8_t> noise(uint32_t w, uint32_t h) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    uint32_t x = 12345;
    for (uint8_t& p : px) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        p = uint8_t(x);
    }
    return px;
}

// A FIFO at the path would have held the writer in `open` for ever, and replacing one (or a
// device) is no way to save a picture: anything but a file or a link there is refused at once.
TEST(ScreenshotWriter, RefusesATargetThatIsNotARegularFile) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(out_path("odd_targets"));
    fs::remove_all(dir);
    fs::create_directories(dir / "folder.png");
    ASSERT_EQ(mkfifo((dir / "fifo.png").c_str(), 0600), 0);
    EXPECT_EQ(write_image_file((dir / "fifo.png").string(), ImageFormat::Png, 2, 2, gradient(2, 2)),
              "is not a regular file");
    EXPECT_TRUE(fs::is_fifo(dir / "fifo.png"));
    EXPECT_EQ(write_image_file((dir / "folder.png").string(), ImageFormat::Png, 2, 2, gradient(2, 2)), "is a folder");
    EXPECT_TRUE(fs::is_directory(dir / "folder.png"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

// The end of a run that is being stopped (SIGTERM) ends within the grace whatever the writer
// is doing, also when the request comes while it waits; an ordinary end waits for every file.
TEST(ScreenshotWriter, FinishingWhileStoppedGivesUpAfterTheGrace) {
    namespace fs = std::filesystem;
    using clock = std::chrono::steady_clock;
    const fs::path dir = fs::path(out_path("finish"));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const auto never = [] { return false; };
    const std::vector<uint8_t> slow = noise(4096, 4096);

    struct Case {
        const char* name;
        int stop_after_ms;
    };
    for (Case c : {Case{"stopped", 0}, Case{"stop requested while waiting", 100}}) {
        const std::string path = (dir / (std::string(c.name) + ".png")).string();
        // The picture is copied before the clock starts: the time measured is the writer's
        // waiting, not a 64 MB copy that a busy machine's memory traffic makes slow.
        std::vector<uint8_t> pixels = slow;
        testing::internal::CaptureStderr();
        const auto start = clock::now();
        {
            ScreenshotWriter writer;
            writer.submit(path, ImageFormat::Png, 4096, 4096, std::move(pixels));
            writer.submit(path + ".second.png", ImageFormat::Png, 2, 2, gradient(2, 2));
            auto requested = [&] { return clock::now() - start >= std::chrono::milliseconds(c.stop_after_ms); };
            writer.finish(requested, std::chrono::milliseconds(200));
            EXPECT_EQ(writer.failures(), 2u) << c.name;
        }  // destroyed at once: the worker still encoding is not waited for
        const auto took = clock::now() - start;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_LT(took, std::chrono::milliseconds(900)) << c.name;
        EXPECT_EQ(err, "screenshot: " + path + ": not written: the program was stopped first\n" + "screenshot: " + path +
                           ".second.png: not written: the program was stopped first\n")
            << c.name;
    }

    const std::string path = (dir / "ordinary.png").string();
    {
        ScreenshotWriter writer;
        writer.submit(path, ImageFormat::Png, 64, 64, gradient(64, 64));
        writer.finish(never, std::chrono::milliseconds(0));
        EXPECT_EQ(writer.failures(), 0u);
    }
    EXPECT_TRUE(fs::exists(path));
}

}  // namespace
