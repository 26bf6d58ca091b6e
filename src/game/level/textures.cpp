/*
 * Paints the level's surface images from arithmetic alone. Each make_*_texture function hands a
 * size and a pixel rule to make_texture, which calls the rule for every pixel and stores the four
 * bytes. The rules add hashed grain to a base colour, with darker joints or ripples on top, and
 * `pixel` turns the float sums into bytes.
 */
#include "game/level/textures.hpp"

#include <cmath>

namespace game {
namespace {

// Clamp to 0..255, then truncate toward zero (199.9 -> 199). NaN lands on 0.
uint8_t channel(float v) {
    // Negated so that NaN, which fails every comparison, returns here and never reaches the cast,
    // where it would be undefined behaviour.
    if (!(v > 0.0f)) return 0;
    if (v > 255.0f) return 255;
    return static_cast<uint8_t>(v);
}

Rgba8 pixel(float r, float g, float b) { return {channel(r), channel(g), channel(b), 255}; }

}  // namespace

engine::Image make_texture(uint32_t size, TextureRule rule) {
    engine::Image image;
    image.width = size;
    image.height = size;
    image.srgb = true;
    image.pixels.assign(static_cast<size_t>(size) * size * 4, 0);
    for (uint32_t y = 0; y < size; ++y) {
        for (uint32_t x = 0; x < size; ++x) {
            const Rgba8 px = rule(x, y);
            // Row-major, four bytes a pixel: at size 64, pixel (3, 2) starts at (2 * 64 + 3) * 4 =
            // 524.
            const size_t at = (static_cast<size_t>(y) * size + x) * 4;
            for (size_t i = 0; i < 4; ++i) image.pixels[at + i] = px[i];
        }
    }
    image.sampler = engine::Sampler::nearest_repeat();
    return image;
}

float hash01(uint32_t x, uint32_t y, uint32_t seed) {
    uint32_t h = x * 374761393u + y * 668265263u + seed;
    h ^= h >> 13;
    h *= 1274126177u;
    // Folding the high half onto the low gives 0..65535, so the division can reach both 0 and 1
    // exactly.
    const uint32_t n = (h & 0xFFFFu) ^ (h >> 16);
    return static_cast<float>(n) / 65535.0f;
}

float signed_noise(uint32_t x, uint32_t y, uint32_t seed, float amplitude) {
    return hash01(x, y, seed) * (2.0f * amplitude) + (-amplitude);
}

// Dividing x and y by 16 makes k constant over a 16 x 16 tile, while p varies per pixel. Red stays
// within 201 - 11 - 9 - 14 = 167 and 201 + 11 + 9 = 221, so it is never clamped.
Rgba8 tile_pixel(uint32_t x, uint32_t y) {
    const float p = signed_noise(x, y, 7, 11.0f);
    const float k = signed_noise(x / 16, y / 16, 13, 9.0f);
    const float l = (x % 16 == 0 || y % 16 == 0) ? -14.0f : 0.0f;
    return pixel(((p + 201.0f) + k) + l,
                 (0.9f * k + (p + 168.0f)) + l,
                 (0.8f * k + (0.8f * p + 107.0f)) + l);
}

Rgba8 brick_pixel(uint32_t x, uint32_t y) {
    const uint32_t course = y / 10;
    const float p = signed_noise(x, y, 21, 13.0f);
    const float k = signed_noise(x / 16, course, 31, 7.0f);
    // Each course shifts the upright joints by 8 pixels: x = 0, 16, 32, 48 in course 0, and 8, 24,
    // 40, 56 in course 1.
    const float l = ((x + 8 * course) % 16 == 0 || y % 10 == 0) ? -20.0f : 0.0f;
    return pixel(((p + 93.0f) + k) + l,
                 ((0.9f * p + 74.0f) + k) + l,
                 (0.9f * k + (0.8f * p + 56.0f)) + l);
}

Rgba8 sand_pixel(uint32_t x, uint32_t y) {
    const float p = signed_noise(x, y, 5, 9.0f);
    // The phase advances along both axes, so the ripples run aslant. At (4, 0) it is 1.4, and 6 *
    // sin(1.4) = 5.91 truncates to a step of 5.
    const float phase = 0.35f * static_cast<float>(x) + 0.13f * static_cast<float>(y);
    // Whole-number ripple steps give the bands their hard edges.
    const float w = static_cast<float>(static_cast<int32_t>(6.0f * std::sin(phase)));
    return pixel((p + 216.0f) + w, (p + 194.0f) + 0.8f * w, 0.8f * p + 143.0f);
}

Rgba8 plank_pixel(uint32_t x, uint32_t y) {
    const float p = signed_noise(x, y, 9, 10.0f);
    // At 32 pixels high this darkens rows 0, 8, 16 and 24, making four boards that still line up
    // when the image repeats.
    const float l = (y % 8 == 0) ? -18.0f : 0.0f;
    return pixel((p + 138.0f) + l, (0.9f * p + 111.0f) + l, (0.7f * p + 63.0f) + l);
}

engine::Image make_tile_texture() { return make_texture(TILE_TEXTURE_SIZE, tile_pixel); }
engine::Image make_brick_texture() { return make_texture(BRICK_TEXTURE_SIZE, brick_pixel); }
engine::Image make_sand_texture() { return make_texture(SAND_TEXTURE_SIZE, sand_pixel); }
engine::Image make_plank_texture() { return make_texture(PLANK_TEXTURE_SIZE, plank_pixel); }

}  // namespace game
