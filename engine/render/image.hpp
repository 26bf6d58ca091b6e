// Image and Sampler: CPU-side RGBA8 pixel data with the sampler that goes with it.
// Plain data, safe to build on any thread; the renderer uploads an image once and again only
// when its version in Assets<Image> changes.
#pragma once

#include <cstdint>
#include <vector>

namespace engine {

enum class FilterMode : uint8_t { Nearest, Linear };
enum class AddressMode : uint8_t { ClampToEdge, Repeat, MirrorRepeat };

struct Sampler {
    FilterMode mag_filter = FilterMode::Linear;
    FilterMode min_filter = FilterMode::Linear;
    FilterMode mipmap_filter = FilterMode::Linear;
    AddressMode address_u = AddressMode::ClampToEdge;
    AddressMode address_v = AddressMode::ClampToEdge;
    AddressMode address_w = AddressMode::ClampToEdge;
    float lod_min_clamp = 0.0f;
    float lod_max_clamp = 32.0f;
    uint16_t anisotropy_clamp = 1;

    static Sampler nearest_repeat() {
        Sampler s;
        s.mag_filter = s.min_filter = s.mipmap_filter = FilterMode::Nearest;
        s.address_u = s.address_v = s.address_w = AddressMode::Repeat;
        return s;
    }
};

// RGBA8, row y = 0 first, pixel (x, y) at byte 4 * (y * width + x). One mip level.
struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    bool srgb = true;
    std::vector<uint8_t> pixels;
    Sampler sampler;
};

}  // namespace engine
