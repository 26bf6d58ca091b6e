// assetgen: builds the game's data files (the soldier, the four first-person guns and the
// thirteen sounds) in memory, byte-for-byte the same on every run, and writes them into a data
// folder. Build-time tool code, single-threaded.
#pragma once

#include "geometry.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <numbers>
#include <string>
#include <vector>

namespace assetgen {

struct DataFile {
    std::string path;  // relative to the data folder, '/'-separated
    std::vector<std::uint8_t> bytes;
};

// How the game hangs a gun model under its camera: a holder at the class pose (turned about +y,
// uniform scale HOLDER_SCALE) holding the model at `offset`, turned by Ry(yaw) * Rx(pitch) and
// scaled by `scale`. The gun models are authored against exactly this chain.
struct GunPlacement {
    const char* file = "";
    float scale = 1.0f;
    float yaw = 0.0f;
    float pitch = 0.0f;
    Vec3 offset{};
    Vec3 holder{};
    float holder_yaw = 0.0f;
};

constexpr float HOLDER_SCALE = 0.55f;
constexpr float HALF_PI = std::numbers::pi_v<float> / 2.0f;
constexpr Vec3 PISTOL_CLASS_HOLDER{0.24f, -0.26f, -0.5f};
constexpr Vec3 RIFLE_CLASS_HOLDER{0.26f, -0.3f, -0.66f};
constexpr std::array<GunPlacement, 4> GUN_PLACEMENTS{{
    {"weapons/pistol.glb", 0.16f, HALF_PI, 0.0f, {0.0f, 0.06f, 0.05f}, PISTOL_CLASS_HOLDER, -0.06f},
    {"weapons/revolver.glb", 0.64f, -HALF_PI, 0.0f, {0.0f, 0.06f, 0.05f}, PISTOL_CLASS_HOLDER, -0.06f},
    {"weapons/ak47.glb", 1.17f, -HALF_PI, 0.0f, {0.0f, 0.06f, 0.05f}, RIFLE_CLASS_HOLDER, -0.1f},
    {"weapons/m4.glb", 0.22f, -HALF_PI, 0.35f, {0.0f, 0.05f, -0.18f}, RIFLE_CLASS_HOLDER, -0.1f},
}};

std::vector<std::uint8_t> soldier_glb();
std::vector<std::uint8_t> gun_glb(std::size_t gun);  // index into GUN_PLACEMENTS
std::vector<DataFile> sound_files();

// Every data file, in a fixed order.
std::vector<DataFile> all_data_files();

// Writes every data file under `outdir`, creating folders as needed. On failure prints one
// line to `err` and returns false.
bool write_data_files(const std::filesystem::path& outdir, std::ostream& err);

}  // namespace assetgen
