// Capture mode of the real program under Xvfb: the screenshot file, its pixels and the exit.
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "engine/core/math.hpp"
#include "game/level/grid.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/kestal_run.hpp"

namespace fs = std::filesystem;

using test_support::load_png;
using test_support::out_path;
using test_support::Picture;
using test_support::run_kestal;
using test_support::RunResult;
using test_support::slurp;

TEST(Capture, DefaultShotIsAFullFrameAndTheRunEndsByItself) {
    std::string png = out_path("capture_default.png");
    RunResult r = run_kestal("--shot " + png, "capture_default");
    EXPECT_EQ(r.status, 0) << r.err;
    Picture pic;
    ASSERT_TRUE(load_png(png, pic)) << r.err;
    EXPECT_EQ(pic.w, 1280);
    EXPECT_EQ(pic.h, 720);
    // The sky is the clear colour (0.86, 0.84, 0.72) above the far wall...
    for (int x : {10, 640, 1270}) {
        auto c = pic.at(x, 5);
        EXPECT_NEAR(c[0], 219, 2);
        EXPECT_NEAR(c[1], 214, 2);
        EXPECT_NEAR(c[2], 184, 2);
    }
    // ...and below the horizon lies sunlit sand: warm, not the sky, not black.
    auto s = pic.at(640, 700);
    EXPECT_GT(s[0], 60);
    EXPECT_GT(s[0], s[2]);
    EXPECT_GE(s[1], s[2]);
    EXPECT_GT(std::abs(s[0] - 219) + std::abs(s[1] - 214) + std::abs(s[2] - 184), 12);
}

TEST(Capture, FramesZeroWritesNothingAndStillExits) {
    std::string png = out_path("capture_none.png");
    RunResult r = run_kestal("--shot " + png + " --frames 0", "capture_none");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(png));
}

// A run whose one output could not be written says so once and fails; whatever stood at the
// path before is left as it was.
TEST(Capture, UnwritableShotSaysSoOnceAndFails) {
    const std::string dir = KESTAL_TEST_OUT_DIR;
    const std::string kept = dir + "/capture_kept.xyz";
    {
        std::ofstream(kept) << "left alone";
    }
    struct Case {
        const char* tag;
        std::string path;
    } cases[] = {
        {"capture_no_folder", dir + "/no-such-folder/shot.png"},
        {"capture_bad_extension", kept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        RunResult r = run_kestal("--shot " + c.path + " --frames 2", c.tag);
        EXPECT_EQ(r.status, 1) << r.err;
        std::istringstream in(r.err);
        int mentioning = 0;
        for (std::string line; std::getline(in, line);)
            if (line.find(c.path) != std::string::npos) ++mentioning;
        EXPECT_EQ(mentioning, 1) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir + "/no-such-folder/shot.png"));
    EXPECT_EQ(slurp(kept), "left alone");
}

// A FIFO as the shot held the writer in `open` for ever, and the run with it: anything but a
// file there is refused at once, and left as it was.
TEST(Capture, AFifoAsTheShotIsRefusedOnceAndTheRunEnds) {
    const std::string fifo = out_path("capture_fifo.png");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    RunResult r = run_kestal("--shot " + fifo + " --frames 2", "capture_fifo");
    EXPECT_EQ(r.status, 1) << r.err;  // 124 is the 120 s timeout
    EXPECT_NE(r.err.find("screenshot: " + fifo + ": is not a regular file\n"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_fifo(fifo));
    fs::remove(fifo);
}

// The temporary file was the target's name plus a suffix, so a target name near the longest a
// folder allows (255 bytes) could not be written: the temporary name is short whatever the
// target's, and nothing but the picture is left in the folder.
TEST(Capture, ATargetNameOfTheLongestKindIsWrittenAndNothingElseIsLeft) {
    const fs::path dir = fs::path(KESTAL_TEST_OUT_DIR) / "capture_long_name";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string name = std::string(250, 'n') + ".png";  // 254 bytes
    const std::string png = (dir / name).string();
    RunResult r = run_kestal("--shot " + png + " --frames 2", "capture_long_name");
    EXPECT_EQ(r.status, 0) << r.err;
    Picture pic;
    EXPECT_TRUE(load_png(png, pic)) << r.err;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{name});
}

// Renaming over a file needs only the folder's write permission, so an unprivileged user could
// replace another user's read-only file in a shared folder, and a replaced file lost its
// permission bits. Run as nobody: root's 0444 file in a folder anyone may write (sticky or not)
// is refused with one line and left as it was; the user's own 0600 file is replaced and stays
// 0600 and theirs.
TEST(Capture, ATargetTheUserMayNotWriteIsRefusedAndAReplacedFileKeepsItsMode) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the program as another user";
    if (std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "util-linux's setpriv is missing";
    constexpr uid_t NOBODY = 65534;
    test_support::PrivateDisplay display;  // open to the other user, who cannot read our authority file
    ASSERT_FALSE(display.name.empty()) << "Xvfb did not start";

    // The other user may not be able to reach the build folder (a clone in a private folder),
    // so the program, its data and the folders of the test are staged in a folder under /tmp
    // that anyone may enter. Otherwise a refusal could come from the unreachable folder rather
    // than from the target.
    std::string stage_name = (fs::temp_directory_path() / "kestal-perm-XXXXXX").string();
    ASSERT_NE(mkdtemp(stage_name.data()), nullptr);
    const fs::path stage = stage_name;
    struct Cleanup {
        fs::path dir;
        ~Cleanup() { fs::remove_all(dir); }
    } cleanup{stage};
    ASSERT_EQ(chmod(stage.c_str(), 0755), 0);
    fs::copy_file(KESTAL_BINARY, stage / "kestal");
    fs::copy(KESTAL_ASSET_DIR, stage / "assets", fs::copy_options::recursive);
    std::vector<std::string> env{"DISPLAY=" + display.name};
    // A sanitizer build reads its suppressions file, which must be readable by the other user too.
    if (const char* lsan = getenv("LSAN_OPTIONS")) {
        std::string options = lsan;
        const std::string key = "suppressions=";
        if (size_t at = options.find(key); at != std::string::npos) {
            const size_t end = std::min(options.find(':', at), options.size());
            const std::string file = options.substr(at + key.size(), end - at - key.size());
            fs::copy_file(file, stage / "lsan.supp");
            options.replace(at + key.size(), file.size(), (stage / "lsan.supp").string());
        }
        env.push_back("LSAN_OPTIONS=" + options);
    }
    auto as_nobody = [&](const std::string& png, const std::string& tag) {
        const std::string log = std::string(KESTAL_TEST_OUT_DIR) + "/" + tag;
        test_support::Child run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                 (stage / "kestal").string(), "--shot", png, "--frames", "2"},
                                env, log + ".stdout", log + ".stderr");
        EXPECT_TRUE(run.wait_for(std::chrono::seconds(240))) << tag << " did not end";
        const std::string err = test_support::read_file(log + ".stderr");
        EXPECT_EQ(err.find("assets:"), std::string::npos) << "the other user could not read the data: " << err;
        return std::make_pair(run.exit_status(), err);
    };
    auto listing = [](const fs::path& dir) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };

    for (mode_t folder_mode : {mode_t(0777), mode_t(01777)}) {
        SCOPED_TRACE(folder_mode == 0777 ? "open folder" : "sticky folder");
        const fs::path dir = stage / (folder_mode == 0777 ? "shared" : "sticky");
        fs::remove_all(dir);
        fs::create_directories(dir);
        ASSERT_EQ(chmod(dir.c_str(), folder_mode), 0);
        const std::string keep = (dir / "keep.png").string();
        { std::ofstream(keep) << "root's own"; }
        ASSERT_EQ(chmod(keep.c_str(), 0444), 0);

        auto [status, err] = as_nobody(keep, "capture_refused");
        EXPECT_EQ(status, 1) << err;
        std::vector<std::string> lines = test_support::lines_with(err, keep);
        EXPECT_EQ(lines, std::vector<std::string>{"screenshot: " + keep + ": Permission denied"}) << err;
        struct stat st {};
        ASSERT_EQ(stat(keep.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0444u);
        EXPECT_EQ(slurp(keep), "root's own");
        EXPECT_EQ(listing(dir), std::vector<std::string>{"keep.png"});
    }

    const fs::path dir = stage / "own";
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    const std::string own = (dir / "own.png").string();
    { std::ofstream(own) << "nobody's own"; }
    ASSERT_EQ(chown(own.c_str(), NOBODY, NOBODY), 0);
    ASSERT_EQ(chmod(own.c_str(), 0600), 0);
    auto [status, err] = as_nobody(own, "capture_own");
    EXPECT_EQ(status, 0) << err;
    struct stat st {};
    ASSERT_EQ(stat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, NOBODY);
    Picture pic;
    EXPECT_TRUE(load_png(own, pic)) << err;
    EXPECT_EQ(listing(dir), std::vector<std::string>{"own.png"});
}

TEST(Capture, TopDownPictureMatchesTheGrid) {
    std::string png = out_path("capture_topdown.png");
    RunResult r = run_kestal("--shot " + png + " --topdown --frames 30", "capture_topdown");
    ASSERT_EQ(r.status, 0) << r.err;
    Picture pic;
    ASSERT_TRUE(load_png(png, pic));

    // Project every cell's centre (floor at y = 0, wall tops at y = 3) through the capture camera.
    const engine::Vec3 eye(50, 72, 50.01f), target(50, 0, 50);
    engine::Mat4 view = glm::lookAtRH(eye, target, engine::Vec3(0, 0, 1));
    engine::Mat4 proj = glm::perspectiveRH_NO(1.3089969f, float(pic.w) / float(pic.h), 0.1f, 1000.0f);
    game::MapCells cells = game::build_map_cells();

    // A floor point is hidden when the line from it to the eye passes through a wall block: walls
    // far from the middle of the picture show their sides and cover the floor behind them.
    auto open_to_eye = [&](glm::vec3 p) {
        glm::vec3 step = glm::normalize(eye - p) * 0.05f;
        for (p += step; p.y < game::WALL_HEIGHT; p += step) {
            int cx = int(std::floor(p.x)), cz = int(std::floor(p.z));
            if (cx >= 0 && cz >= 0 && cx < 100 && cz < 100 && cells[size_t(cz) * 100 + size_t(cx)] != 0) return false;
        }
        return true;
    };

    // Each visible cell's colour: the mean of a 5 x 5 patch at its projected centre.
    struct Sample {
        bool visible = false;
        bool wall = false;
        glm::vec3 colour{0.0f};
    };
    std::vector<Sample> grid(size_t(game::MAP_SIZE) * game::MAP_SIZE);
    size_t visible = 0;
    for (int z = 0; z < game::MAP_SIZE; ++z)
        for (int x = 0; x < game::MAP_SIZE; ++x) {
            Sample& s = grid[size_t(z) * 100 + size_t(x)];
            s.wall = cells[size_t(z) * 100 + size_t(x)] != game::CELL_FLOOR;
            glm::vec4 clip = proj * view * glm::vec4(x + 0.5f, s.wall ? 3.0f : 0.0f, z + 0.5f, 1.0f);
            glm::vec3 ndc = glm::vec3(clip) / clip.w;
            int px = int((ndc.x * 0.5f + 0.5f) * pic.w), py = int((0.5f - ndc.y * 0.5f) * pic.h);
            if (px < 2 || py < 2 || px >= pic.w - 2 || py >= pic.h - 2) continue;
            if (!s.wall) {
                bool open = true;
                for (glm::vec2 d : {glm::vec2(0, 0), glm::vec2(-0.35f, -0.35f), glm::vec2(0.35f, -0.35f),
                                    glm::vec2(-0.35f, 0.35f), glm::vec2(0.35f, 0.35f)})
                    open = open && open_to_eye(glm::vec3(x + 0.5f + d.x, 0.0f, z + 0.5f + d.y));
                if (!open) continue;
            }
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    auto c = pic.at(px + dx, py + dy);
                    s.colour += glm::vec3(c[0], c[1], c[2]) / 25.0f;
                }
            ++visible;
            // The gun in hand is drawn in capture mode too, within the lower right quarter of the
            // picture (guns_test holds it there); the cells it may cover are left unjudged.
            s.visible = px < pic.w / 2 || py < pic.h / 2;
        }
    ASSERT_GT(visible, 8000u) << "the whole level must be in view";

    // The sun's highlight shifts colours across the picture far more than floor and wall tops
    // differ, so each cell is judged against its own neighbourhood: is it nearer the mean of the
    // nearby cells the grid calls wall, or of those it calls floor? Only cells with both kinds
    // around them can tell a misplaced picture from a right one, so those are the ones counted.
    const int R = 4;
    size_t judged = 0, agree = 0;
    for (int z = 0; z < game::MAP_SIZE; ++z)
        for (int x = 0; x < game::MAP_SIZE; ++x) {
            const Sample& s = grid[size_t(z) * 100 + size_t(x)];
            if (!s.visible) continue;
            glm::vec3 sum[2]{};
            int n[2]{};
            for (int dz = -R; dz <= R; ++dz)
                for (int dx = -R; dx <= R; ++dx) {
                    int nx = x + dx, nz = z + dz;
                    if ((dx == 0 && dz == 0) || nx < 0 || nz < 0 || nx >= 100 || nz >= 100) continue;
                    const Sample& o = grid[size_t(nz) * 100 + size_t(nx)];
                    if (!o.visible) continue;
                    sum[o.wall] += o.colour;
                    ++n[o.wall];
                }
            if (n[0] < 5 || n[1] < 5) continue;
            // Compared by chromaticity: the highlight brightens both kinds alike.
            auto chroma = [](glm::vec3 c) { return c / (c.x + c.y + c.z); };
            glm::vec3 c = chroma(s.colour);
            bool looks_wall = glm::distance(c, chroma(sum[1] / float(n[1]))) < glm::distance(c, chroma(sum[0] / float(n[0])));
            ++judged;
            agree += looks_wall == s.wall;
        }
    ASSERT_GT(judged, 1500u);
    double ratio = double(agree) / double(judged);
    std::printf("top-down: %zu of %zu cells near a wall/floor boundary agree with the grid (%.1f %%)\n", agree,
                judged, 100.0 * ratio);
    EXPECT_GE(ratio, 0.95) << agree << " of " << judged << " cells agree";
}
