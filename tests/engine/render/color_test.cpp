// sRGB encoding of colours.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/render/render.hpp"

using namespace engine;

namespace {

TEST(Color, SrgbTransferFunction) {
    struct Case {
        float encoded, linear;
    };
    // 0.04045 is where the curve changes from the straight part (encoded / 12.92) to the power
    // part, and 0.02 lies on the straight part. On the power part, 0.5 gives ((0.5 + 0.055) /
    // 1.055)^2.4, about 0.214.
    for (Case c : {Case{0.0f, 0.0f}, Case{1.0f, 1.0f}, Case{0.5f, 0.2140411f}, Case{0.04045f, 0.0031308f},
                   Case{0.02f, 0.02f / 12.92f}, Case{0.88f, 0.7484142f}}) {
        EXPECT_NEAR(srgb_to_linear(c.encoded), c.linear, 1e-6f) << c.encoded;
        EXPECT_NEAR(linear_to_srgb(c.linear), c.encoded, 1e-5f) << c.linear;
    }
    EXPECT_EQ(Color::srgb(0.5f, 1.0f, 0.0f).to_linear(), Vec3(srgb_to_linear(0.5f), 1.0f, 0.0f));
}

TEST(Color, EveryByteSurvivesTheRoundTrip) {
    for (int b = 0; b < 256; ++b) {
        float back = linear_to_srgb(srgb_to_linear(float(b) / 255.0f)) * 255.0f;
        // Rounds before comparing, because the float round trip need only land within half a step
        // of the byte.
        EXPECT_EQ(std::lround(back), b);
    }
}

}  // namespace
