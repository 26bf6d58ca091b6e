// A scratch folder for one test process. ctest runs every test case in a process of its own and
// many at once, so fixture files live in a folder per process (name + pid), made empty on first
// use and removed when the process ends.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

namespace test_support {

inline std::string test_dir(const std::string& name) {
    struct Dirs {
        std::map<std::string, std::string> made;
        ~Dirs() {
            std::error_code ec;
            for (auto& [_, path] : made) std::filesystem::remove_all(path, ec);
        }
    };
    static Dirs dirs;
    auto it = dirs.made.find(name);
    if (it != dirs.made.end()) return it->second;
    std::string path = std::string(KESTAL_TEST_DATA_DIR) + "/" + name + "-" + std::to_string(getpid());
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    dirs.made[name] = path;
    return path;
}

}  // namespace test_support
