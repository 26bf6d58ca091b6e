/*
 * Pins the procedural textures down to exact bytes, from the hash that feeds their noise up to
 * finished images. Single pixels are read through pixel_at, while other tests check the sampler,
 * the opacity and the pixel layout. The last test recomputes the brick colour from the same noise
 * and compares it with the image to find the mortar.
 */
#include "game/level/textures.hpp"

#include <gtest/gtest.h>

namespace game {
namespace {

Rgba8 pixel_at(const engine::Image& image, uint32_t x, uint32_t y) {
    // Rows are stored one after another, four bytes to a pixel: (5, 3) in an image 64 wide starts
    // at byte (3 * 64 + 5) * 4 = 788.
    const size_t at = (static_cast<size_t>(y) * image.width + x) * 4;
    return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2], image.pixels[at + 3]};
}

TEST(Textures, Hash01IsExact) {
    EXPECT_EQ(hash01(0, 0, 0), 0.0f);
    EXPECT_EQ(hash01(1, 0, 0), 0.44467843f);
    EXPECT_EQ(hash01(0, 1, 0), 0.64119935f);
    EXPECT_EQ(hash01(0, 0, 1), 0.83033496f);
    // A hash of 0 maps to the bottom of the noise range, minus the amplitude.
    EXPECT_EQ(signed_noise(0, 0, 0, 11.0f), -11.0f);
}

TEST(Textures, KnownPixels) {
    struct Case { const char* name; engine::Image image; uint32_t x, y; Rgba8 want; };
    const Case cases[] = {
        {"tile line", make_tile_texture(), 0, 0, {187, 154, 93, 255}},
        {"tile block", make_tile_texture(), 5, 3, {202, 169, 108, 255}},
        {"brick mortar", make_brick_texture(), 0, 0, {64, 45, 28, 255}},
        {"brick", make_brick_texture(), 5, 3, {105, 85, 66, 255}},
        {"sand", make_sand_texture(), 0, 0, {214, 192, 141, 255}},
        {"sand ripple 5", make_sand_texture(), 5, 3, {223, 200, 144, 255}},
        {"plank line", make_plank_texture(), 0, 0, {113, 87, 40, 255}},
        {"plank", make_plank_texture(), 1, 1, {140, 113, 65, 255}},
    };
    for (const Case& c : cases) EXPECT_EQ(pixel_at(c.image, c.x, c.y), c.want) << c.name;
}

TEST(Textures, ImagesAreOpaqueSrgbNearestRepeat) {
    struct Case { engine::Image image; uint32_t size; };
    const Case cases[] = {{make_tile_texture(), 64}, {make_brick_texture(), 64},
                          {make_sand_texture(), 64}, {make_plank_texture(), 32}};
    // Only the LOD clamps are compared with this preset. The filters and address modes are spelled
    // out below, so changing them in the preset still fails the test.
    const engine::Sampler want = engine::Sampler::nearest_repeat();
    for (const Case& c : cases) {
        EXPECT_EQ(c.image.width, c.size);
        EXPECT_EQ(c.image.height, c.size);
        EXPECT_TRUE(c.image.srgb);
        ASSERT_EQ(c.image.pixels.size(), size_t{c.size} * c.size * 4);
        // Alpha is the fourth byte of each pixel, hence the start at 3 and the step of 4.
        for (size_t i = 3; i < c.image.pixels.size(); i += 4) {
            ASSERT_EQ(c.image.pixels[i], 255) << i;
        }
        EXPECT_EQ(c.image.sampler.mag_filter, engine::FilterMode::Nearest);
        EXPECT_EQ(c.image.sampler.min_filter, engine::FilterMode::Nearest);
        EXPECT_EQ(c.image.sampler.mipmap_filter, engine::FilterMode::Nearest);
        EXPECT_EQ(c.image.sampler.address_u, engine::AddressMode::Repeat);
        EXPECT_EQ(c.image.sampler.address_v, engine::AddressMode::Repeat);
        EXPECT_EQ(c.image.sampler.address_w, engine::AddressMode::Repeat);
        EXPECT_EQ(c.image.sampler.lod_min_clamp, want.lod_min_clamp);
        EXPECT_EQ(c.image.sampler.lod_max_clamp, want.lod_max_clamp);
        EXPECT_EQ(c.image.sampler.anisotropy_clamp, 1);
    }
}

TEST(Textures, MakeTextureStoresEachRuleResultAtItsPixel) {
    // Encodes the coordinates in the colour, so a swapped or misplaced write shows.
    const engine::Image image = make_texture(
        3, [](uint32_t x, uint32_t y) -> Rgba8 { return {uint8_t(x), uint8_t(y), 7, 9}; });
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 3; ++x)
            EXPECT_EQ(pixel_at(image, x, y), (Rgba8{uint8_t(x), uint8_t(y), 7, 9}))
                << x << "," << y;
}

TEST(Textures, BrickCourseSixIsLaidLikeCourseZero) {
    // How much the red channel lies below the undarkened brick: about 20 on mortar, 0 elsewhere.
    const engine::Image brick = make_brick_texture();
    // Rebuilds the red value before darkening: 93, plus grain per pixel, plus a tint per 16 by 10
    // block. The tolerance of 1 used below absorbs the conversion to a whole byte.
    auto darkening = [&](uint32_t x, uint32_t y) {
        const float grain = signed_noise(x, y, 21, 13.0f);
        const float base = (grain + 93.0f) + signed_noise(x / 16, y / 10, 31, 7.0f);
        return base - static_cast<float>(pixel_at(brick, x, y)[0]);
    };
    for (uint32_t x = 0; x < 64; ++x) EXPECT_NEAR(darkening(x, 60), 20.0f, 1.0f) << x;
    // Courses are 10 rows high, so 64 rows leave course six only rows 60 to 63. Row 60 is its
    // mortar line; in the rest, mortar may appear at multiples of 16 but not halfway between,
    // where a shifted course would have it.
    for (uint32_t y = 61; y < 64; ++y) {
        for (uint32_t x : {0u, 16u, 32u, 48u}) {
            EXPECT_NEAR(darkening(x, y), 20.0f, 1.0f) << x << "," << y;
        }
        for (uint32_t x : {8u, 24u, 40u, 56u}) {
            EXPECT_NEAR(darkening(x, y), 0.0f, 1.0f) << x << "," << y;
        }
    }
    // An odd course, for contrast, is shifted by 8.
    EXPECT_NEAR(darkening(8, 13), 20.0f, 1.0f);
    EXPECT_NEAR(darkening(16, 13), 0.0f, 1.0f);
}

}  // namespace
}  // namespace game
