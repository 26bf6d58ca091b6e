/*
 * Gathers the generated soldier, guns and sounds into one in-memory list, then writes it out below
 * a folder. The whole list is built before the first write; writing stops at the first error,
 * leaving files already written in place.
 */
#include "assetgen.h"

#include <fstream>
#include <ostream>
#include <system_error>

namespace assetgen {

std::vector<DataFile> all_data_files() {
    std::vector<DataFile> files;
    files.push_back({"soldier.glb", soldier_glb()});
    for (std::size_t gun = 0; gun < game::WEAPONS.size(); ++gun) {
        files.push_back({game::WEAPONS[gun].model.file, gun_glb(gun)});
    }
    for (DataFile& sound : sound_files()) {
        files.push_back(std::move(sound));
    }
    return files;
}

bool write_data_files(const std::filesystem::path& outdir, std::ostream& err) {
    for (const DataFile& file : all_data_files()) {
        const std::filesystem::path path = outdir / file.path;
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) {
            err << "assetgen: cannot create " << path.parent_path().string() << ": " << ec.message()
                << "\n";
            return false;
        }
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.bytes.data()),
                  static_cast<std::streamsize>(file.bytes.size()));
        // Closing flushes the buffer, so the check after it also sees errors that surface late,
        // such as a full disk, besides a failed open.
        out.close();
        if (!out) {
            err << "assetgen: cannot write " << path.string() << "\n";
            return false;
        }
    }
    return true;
}

}  // namespace assetgen
