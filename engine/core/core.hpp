// Frame time, input state and the random source: the resources every frame starts from.
// Written by the engine in PreUpdate (window pump, clock) or by tests driving a headless app;
// read by systems. Main thread only.
#pragma once

#include <cstdint>
#include <random>
#include <unordered_set>

#include "engine/core/keys.hpp"
#include "engine/core/math.hpp"

namespace engine {

class App;

struct Time {
    float delta = 0.0f;     // seconds since the previous frame; 0 on the first frame
    double elapsed = 0.0;   // seconds since the first frame
    uint64_t frame = 0;     // frames begun so far (1 on the first frame)

    float delta_secs() const { return delta; }
    float elapsed_secs() const { return float(elapsed); }
};

// Where frame time comes from. The window runner uses the real clock; a headless app advances
// by a fixed step that tests may change between frames.
struct TimeSource {
    bool real_clock = false;
    float manual_delta = 1.0f / 60.0f;
    // Used by the real clock.
    uint64_t last_ticks_ns = 0;
};

// Button state: pressed while held; just pressed / just released for exactly the frame in
// which the change arrived.
template <class T>
class ButtonInput {
public:
    void press(T b) {
        if (!pressed(b)) just_pressed_ |= bit(b);
        pressed_ |= bit(b);
    }
    void release(T b) {
        if (pressed(b)) just_released_ |= bit(b);
        pressed_ &= ~bit(b);
    }
    void release_all() {
        just_released_ |= pressed_;
        pressed_ = 0;
    }
    bool pressed(T b) const { return pressed_ & bit(b); }
    bool just_pressed(T b) const { return just_pressed_ & bit(b); }
    bool just_released(T b) const { return just_released_ & bit(b); }
    // End of frame: the "just" flags last one frame.
    void clear_just() { just_pressed_ = just_released_ = 0; }

private:
    static uint64_t bit(T b) { return uint64_t(1) << uint64_t(b); }
    uint64_t pressed_ = 0, just_pressed_ = 0, just_released_ = 0;
};

using Keyboard = ButtonInput<KeyCode>;
using MouseButtons = ButtonInput<MouseButton>;

// Relative mouse motion summed over one frame (pixels; +x right, +y down).
struct MouseMotion {
    Vec2 delta{0.0f, 0.0f};
};

// The one random source. Seeded from the clock in the program and fixed in tests.
class Random {
public:
    explicit Random(uint64_t seed = 0x6b657374616cULL) : rng_(seed) {}
    void seed(uint64_t s) { rng_.seed(s); }
    // Uniform in [a, b); a plain draw lies in [0, 1).
    float uniform(float a = 0.0f, float b = 1.0f) {
        float u = float(rng_() >> 40) * (1.0f / 16777216.0f);  // 24 bits: exactly [0, 1)
        float v = a + (b - a) * u;
        return v < b ? v : a;  // rounding may not land on b
    }
    // Uniform in the inclusive range [a, b].
    int64_t range(int64_t a, int64_t b) {
        if (b <= a) return a;
        std::uniform_int_distribution<int64_t> d(a, b);
        return d(rng_);
    }
    // True with probability p.
    bool chance(float p) { return uniform() < p; }

private:
    std::mt19937_64 rng_;
};

// Time, input and random resources, the frame clock and the end-of-frame input reset.
void core_plugin(App& app);

}  // namespace engine
