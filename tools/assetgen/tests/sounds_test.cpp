/*
 * Parses the bytes of each generated WAV clip, checking the header, then the length, then the
 * samples. The order matters, since the sample loop takes its bounds from the data size confirmed
 * before it. Paths are collected on the way and compared at the end.
 */
#include "assetgen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

// Reads a little-endian value from the highest byte down, so 44 AC 00 00 (hex) gives 0xAC44, or
// 44100. More than 4 bytes would overflow the result.
std::uint32_t le(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = (v << 8) | b.at(at + static_cast<std::size_t>(i));
    }
    return v;
}

TEST(SoundFiles, ThirteenMonoPcmClipsUnderOneAndAHalfSecondsAudibleAndUnclipped) {
    const std::set<std::string> expected{
        "audio/shot_pistol.wav", "audio/shot_rifle.wav", "audio/shot_revolver.wav", "audio/shot_enemy.wav",
        "audio/hit.wav",         "audio/headshot.wav",   "audio/hurt.wav",          "audio/enemy_death.wav",
        "audio/pickup.wav",      "audio/empty.wav",      "audio/step.wav",          "audio/win.wav",
        "audio/lose.wav"};
    std::set<std::string> seen;
    for (const assetgen::DataFile& f : assetgen::sound_files()) {
        SCOPED_TRACE(f.path);
        seen.insert(f.path);
        const std::vector<std::uint8_t>& b = f.bytes;
        // Must abort on failure, because memcmp below reads the header without bounds checks.
        ASSERT_GE(b.size(), 44u);
        EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
        EXPECT_EQ(le(b, 4, 4), b.size() - 8);
        EXPECT_EQ(std::memcmp(b.data() + 8, "WAVEfmt ", 8), 0);
        EXPECT_EQ(le(b, 16, 4), 16u);
        EXPECT_EQ(le(b, 20, 2), 1u);  // PCM
        EXPECT_EQ(le(b, 22, 2), 1u);  // mono
        EXPECT_EQ(le(b, 24, 4), 44100u);
        EXPECT_EQ(le(b, 28, 4), 88200u);
        EXPECT_EQ(le(b, 32, 2), 2u);
        EXPECT_EQ(le(b, 34, 2), 16u);
        EXPECT_EQ(std::memcmp(b.data() + 36, "data", 4), 0);
        const std::uint32_t data = le(b, 40, 4);
        ASSERT_EQ(data + 44u, b.size());
        const std::size_t samples = data / 2;
        // More than 882 samples (20 ms) and fewer than 66150 (1.5 s).
        EXPECT_GT(samples, 44100u / 50u);
        EXPECT_LT(samples, 44100u * 3u / 2u);
        int peak = 0;
        for (std::size_t i = 0; i < samples; ++i) {
            // The cast restores the sign: 0xFFFF becomes -1, not 65535.
            const auto s = static_cast<std::int16_t>(le(b, 44 + 2 * i, 2));
            peak = std::max(peak, std::abs(static_cast<int>(s)));
        }
        EXPECT_GT(peak, 8000);
        EXPECT_LT(peak, 32767);
        // Ends faded out, so it never stops on a click.
        EXPECT_LT(std::abs(static_cast<std::int16_t>(le(b, b.size() - 2, 2))), 200);
    }
    // Fails on a missing path or an extra one, whatever the order.
    EXPECT_EQ(seen, expected);
}

}  // namespace
