// assetgen: builds the game's data files (the soldier, the four first-person guns and the
// thirteen sounds) in memory, byte-for-byte the same on every run, and writes them into a data
// folder. Build-time tool code, single-threaded.
#pragma once

#include "geometry.h"
#include "game/guns/viewmodel_tables.hpp"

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
// game's own tables.
struct GunPlacement {
    const char* file = "";
    float scale = 1.0f;
    float yaw = 0.0f;
    float pitch = 0.0f;
    Vec3 offset{};
};

using game::HOLDER_SCALE;

constexpr GunPlacement gun_placement(std::size_t gun) {
    const game::Float3& o = game::VIEWMODEL_OFFSETS[gun];
    return {game::VIEWMODEL_MODELS[gun], game::VIEWMODEL_SCALES[gun], game::VIEWMODEL_YAWS[gun],
            game::VIEWMODEL_PITCHES[gun], {o.x, o.y, o.z}};
}
constexpr std::array<GunPlacement, 4> GUN_PLACEMENTS{
    gun_placement(0), gun_placement(1), gun_placement(2), gun_placement(3)};
static_assert(GUN_PLACEMENTS.size() == game::VIEWMODEL_MODELS.size());

std::vector<std::uint8_t> soldier_glb();
std::vector<std::uint8_t> gun_glb(std::size_t gun);  // index into GUN_PLACEMENTS
std::vector<DataFile> sound_files();

// Every data file, in a fixed order.
std::vector<DataFile> all_data_files();

// Writes every data file under `outdir`, creating folders as needed. On failure prints one
// line to `err` and returns false.
bool write_data_files(const std::filesystem::path& outdir, std::ostream& err);

}  // namespace assetgen
