// Running the real `kestal` binary in a test under Xvfb, and reading the pictures it writes.
#pragma once

#include <stb/stb_image.h>
#include <sys/wait.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

struct RunResult {
    int status = -1;
    std::string out, err;
};

inline std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs kestal with `args` (a shell word list), its output kept in <out>/<tag>.stdout/.stderr.
// A run still going after ten minutes has hung (a sanitizer build's capture run on a busy
// machine takes under a minute) and is stopped.
inline RunResult run_kestal(const std::string& args, const std::string& tag) {
    std::string dir = std::string(KESTAL_TEST_OUT_DIR);
    std::string out = dir + "/" + tag + ".stdout", err = dir + "/" + tag + ".stderr";
    std::string cmd = std::string("timeout 600 ") + KESTAL_BINARY + " " + args + " >" + out + " 2>" + err;
    RunResult r;
    int rc = std::system(cmd.c_str());
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    std::array<int, 3> at(int x, int y) const {
        const uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
        return {p[0], p[1], p[2]};
    }
    // The share of all pixels for which `test` holds.
    double share(const std::function<bool(std::array<int, 3>)>& test) const {
        return double(count(0, 0, w, h, test)) / double(size_t(w) * h);
    }
    // Pixels in the box [x0, x1) × [y0, y1) for which `test` holds.
    size_t count(int x0, int y0, int x1, int y1, const std::function<bool(std::array<int, 3>)>& test) const {
        size_t n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += test(at(x, y));
        return n;
    }
};

inline bool load_png(const std::string& path, Picture& pic) {
    int n = 0;
    uint8_t* data = stbi_load(path.c_str(), &pic.w, &pic.h, &n, 3);
    if (!data) return false;
    pic.rgb.assign(data, data + size_t(pic.w) * pic.h * 3);
    stbi_image_free(data);
    return true;
}

// A path in the window tests' output folder, with nothing left at it from an earlier run.
inline std::string out_path(const std::string& name) {
    std::string p = std::string(KESTAL_TEST_OUT_DIR) + "/" + name;
    std::filesystem::remove(p);
    return p;
}

}  // namespace test_support
