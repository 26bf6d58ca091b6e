// assetgen: builds the game's data files (the soldier, the four first-person guns and the
// thirteen sounds) in memory, byte-for-byte the same on every run, and writes them into a data
// folder. Build-time tool code, single-threaded.
#pragma once

#include "geometry.h"
#include "game/guns/weapons.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace assetgen {

struct DataFile {
    std::string path;  // relative to the data folder, '/'-separated
    std::vector<std::uint8_t> bytes;
};

// How the game hangs a gun model under its camera: a holder at the class pose (turned about +y,
// uniform scale game::HOLDER_SCALE) holding the model at `offset`, turned by Ry(yaw) * Rx(pitch)
// and scaled by `scale`. The gun models are authored against exactly this chain, read from the
// guns' own rows of game::WEAPONS.
struct GunPlacement {
    const char* file = "";
    float scale = 1.0f;
    float yaw = 0.0f;
    float pitch = 0.0f;
    Vec3 offset{};
};

using game::HOLDER_SCALE;

// The placement of WEAPONS row `gun`; `gun` must be one of its indices.
constexpr GunPlacement gun_placement(std::size_t gun) {
    const game::GunModel& m = game::WEAPONS[gun].model;
    return {m.file, m.scale, m.yaw, m.pitch, {m.offset.x, m.offset.y, m.offset.z}};
}

std::vector<std::uint8_t> soldier_glb();
std::vector<std::uint8_t> gun_glb(std::size_t gun);  // index into game::WEAPONS
std::vector<DataFile> sound_files();

// Every data file, in a fixed order.
std::vector<DataFile> all_data_files();

// Writes every data file under `outdir`, creating folders as needed. On failure prints one
// line to `err` and returns false.
bool write_data_files(const std::filesystem::path& outdir, std::ostream& err);

}  // namespace assetgen
