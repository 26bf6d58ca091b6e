// The level's procedural surface textures: one generic builder filling a square sRGB RGBA8 image
// from a per-pixel rule, the integer hash that gives every rule its grain, and the four rules
// (tile, brick, sand, plank). Pure functions of their arguments: any thread may call them.
// The float arithmetic is single precision, grouped as written and built without FMA
// contraction, so every pixel comes out identical on every machine.
#pragma once

#include <array>
#include <cstdint>

#include "engine/render/image.hpp"

namespace game {

using Rgba8 = std::array<uint8_t, 4>;
using TextureRule = Rgba8 (*)(uint32_t x, uint32_t y);

inline constexpr uint32_t TILE_TEXTURE_SIZE = 64;
inline constexpr uint32_t BRICK_TEXTURE_SIZE = 64;
inline constexpr uint32_t SAND_TEXTURE_SIZE = 64;
inline constexpr uint32_t PLANK_TEXTURE_SIZE = 32;

// size x size pixels, rule called row by row; sRGB, one mip, nearest filtering, repeat addressing.
engine::Image make_texture(uint32_t size, TextureRule rule);

// Integer hash of (x, y, seed) onto [0, 1]; 65535 steps.
float hash01(uint32_t x, uint32_t y, uint32_t seed);
// hash01 mapped onto [-amplitude, +amplitude].
float signed_noise(uint32_t x, uint32_t y, uint32_t seed, float amplitude);

// Per-pixel rules; the repeating ones (tile, brick, plank) assume the sizes above.
Rgba8 tile_pixel(uint32_t x, uint32_t y);
Rgba8 brick_pixel(uint32_t x, uint32_t y);
Rgba8 sand_pixel(uint32_t x, uint32_t y);
Rgba8 plank_pixel(uint32_t x, uint32_t y);

// The four level textures at their fixed sizes.
engine::Image make_tile_texture();
engine::Image make_brick_texture();
engine::Image make_sand_texture();
engine::Image make_plank_texture();

}  // namespace game
