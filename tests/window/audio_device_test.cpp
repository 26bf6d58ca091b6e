// The audio output on a real SDL driver, in its own process: SDL's "dummy" driver consumes sound
// in real time, so a Despawn-mode sound must end after its length on the wall clock.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "engine/audio/audio.hpp"
#include "engine/engine.hpp"
#include "tests/engine/audio/wav_fixture.hpp"

using namespace engine;
using namespace wav_fixture;

namespace {

constexpr double SOUND_SECS = 0.5;
constexpr double FRAME_SECS = 1.0 / 60.0;
// One frame, plus the device's buffer of about 21 ms that the mixer runs ahead of playback.
constexpr double TOLERANCE = FRAME_SECS + 1024.0 / AUDIO_SAMPLE_RATE + 0.01;

// Seconds on the wall clock from the frame that first sees a Despawn-mode sound entity to the
// frame that despawns it, at about 60 frames per second; -1 if it is still there after 3 s.
double despawn_after(const char* driver_env) {
    if (driver_env) setenv("SDL_AUDIODRIVER", driver_env, 1);
    else unsetenv("SDL_AUDIODRIVER");
    const std::string dir = make_dir(std::string(KESTAL_TEST_OUT_DIR) + "/audio_device");
    write_file(dir + "/half.wav", make_wav({1, 1, 44100, 16}, uint32_t(44100 * SOUND_SECS)));

    App app;
    app.insert_resource(AssetServer(dir));
    app.add_plugin(core_plugin);
    app.add_plugin(asset_plugin);
    app.add_plugin(audio_plugin);
    app.world.resource<TimeSource>().real_clock = true;
    Handle<AudioSource> h = app.world.resource<AssetServer>().load<AudioSource>("half.wav");
    app.world.resource<AssetServer>().wait_idle();
    app.update();
    EXPECT_NE(app.world.resource<Assets<AudioSource>>().get(h), nullptr);
    // The device opens in the background; the sound is timed once it plays there, not on the
    // null output.
    const auto opening = std::chrono::steady_clock::now();
    while (!audio_device_playing(app.world) && std::chrono::steady_clock::now() - opening < std::chrono::seconds(5)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        app.update();
    }
    EXPECT_TRUE(audio_device_playing(app.world));
    EXPECT_NE(SDL_GetCurrentAudioDriver(), nullptr);

    Entity e = app.world.spawn();
    app.world.insert(e, AudioPlayer{h});
    app.world.insert(e, PlaybackSettings::DESPAWN);
    using Clock = std::chrono::steady_clock;
    auto next = Clock::now();
    app.update();
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(3)) {
        next += std::chrono::microseconds(int64_t(FRAME_SECS * 1e6));
        std::this_thread::sleep_until(next);
        app.update();
        if (!app.world.alive(e)) return std::chrono::duration<double>(Clock::now() - start).count();
    }
    return -1.0;
}

}  // namespace

TEST(AudioDevice, DummyDriverEndsADespawnSoundAfterItsLength) {
    EXPECT_NEAR(despawn_after("dummy"), SOUND_SECS, TOLERANCE);
}

// Without a sound card the default driver fails to open and the dummy driver takes over with one
// line of ours on stderr (ALSA's own library may add more); with one, the real device plays.
// Either way the sound ends on time.
TEST(AudioDevice, DefaultDeviceOrItsFallbackEndsADespawnSoundAfterItsLength) {
    testing::internal::CaptureStderr();
    double secs = despawn_after(nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NEAR(secs, SOUND_SECS, TOLERANCE);
    size_t ours = 0;
    for (size_t at = err.find("audio: "); at != std::string::npos; at = err.find("audio: ", at + 1)) {
        EXPECT_EQ(err.compare(at, 24, "audio: no sound device ("), 0) << err;
        ++ours;
    }
    EXPECT_LE(ours, 1u) << err;
}
