// The audio output on a real SDL driver, in its own process. A Despawn-mode sound must end once
// the device has played its length: timed by the frames the mixer has mixed for the device, the
// clock sound plays by, which on a busy machine runs behind the wall clock but never ahead of it.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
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
// The frames the device asks the mixer for at a time (the buffer the output opens with).
constexpr uint64_t DEVICE_FRAMES = 1024;
// Only a machine that has stopped altogether takes this long; the bounds below are on the
// mixer's clock.
constexpr auto GIVE_UP = std::chrono::seconds(60);

struct Despawn {
    uint64_t length = 0;     // the sound's frames at the mixer's rate, as decoded
    bool playing = false;    // the device took over from the null output
    bool despawned = false;  // the entity went before anything below went wrong
    bool late = false;       // still there in a frame after the mixer had played it to its end
    uint64_t mixed = 0;      // frames mixed from just before the sound started to its despawn
    double wall_secs = 0.0;  // the same on the wall clock
};

// Runs frames at about 60 per second on the wall clock until a Despawn-mode sound entity of
// SOUND_SECS goes.
Despawn despawn(const char* driver_env) {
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
    Despawn r;
    const AudioSource* source = app.world.resource<Assets<AudioSource>>().get(h);
    EXPECT_NE(source, nullptr);
    if (!source) return r;
    r.length = source->frames();
    // The device opens in the background; the sound is timed once it plays there, not on the
    // null output.
    using Clock = std::chrono::steady_clock;
    const auto opening = Clock::now();
    while (!audio_device_playing(app.world) && Clock::now() - opening < GIVE_UP) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        app.update();
    }
    r.playing = audio_device_playing(app.world);
    if (!r.playing) return r;
    EXPECT_NE(SDL_GetCurrentAudioDriver(), nullptr);

    Entity e = app.world.spawn();
    app.world.insert(e, AudioPlayer{h});
    app.world.insert(e, PlaybackSettings::DESPAWN);
    const uint64_t before_start = audio_frames_mixed(app.world);
    const auto start = Clock::now();
    app.update();  // sends the sound to the mixer
    // The mixer takes it up in its next call, which begins within one call of now, and ends
    // it in the call that mixes its last frame; so by this count it has certainly ended.
    const uint64_t surely_ended = audio_frames_mixed(app.world) + DEVICE_FRAMES + r.length + DEVICE_FRAMES;
    auto next = Clock::now();
    while (Clock::now() - start < GIVE_UP) {
        next += std::chrono::microseconds(int64_t(FRAME_SECS * 1e6));
        std::this_thread::sleep_until(next);
        const uint64_t mixed_before_frame = audio_frames_mixed(app.world);
        app.update();
        if (!app.world.alive(e)) {
            r.despawned = true;
            r.mixed = audio_frames_mixed(app.world) - before_start;
            r.wall_secs = std::chrono::duration<double>(Clock::now() - start).count();
            return r;
        }
        if (mixed_before_frame >= surely_ended) {
            r.late = true;
            return r;
        }
    }
    return r;
}

// Never early by the mixer's clock, never a frame late once the mixer has played it out.
void expect_on_time(const Despawn& d) {
    ASSERT_GT(d.length, 0u);
    ASSERT_TRUE(d.playing) << "no device took the sound within " << GIVE_UP.count() << " s";
    EXPECT_FALSE(d.late) << "still there in a frame after the mixer had played all of it";
    ASSERT_TRUE(d.despawned);
    std::printf("a sound of %llu frames despawned after %llu frames mixed (%.3f s), %.3f s on the wall clock\n",
                static_cast<unsigned long long>(d.length), static_cast<unsigned long long>(d.mixed),
                double(d.mixed) / AUDIO_SAMPLE_RATE, d.wall_secs);
    EXPECT_GE(d.mixed, d.length) << "despawned before the device had played it";
}

}  // namespace

// SDL's dummy driver sleeps a buffer's length (in whole milliseconds) after each call, so the
// mixer's clock cannot run ahead of the wall clock; load only makes it slower.
TEST(AudioDevice, DummyDriverEndsADespawnSoundAfterItsLength) {
    const Despawn d = despawn("dummy");
    expect_on_time(d);
    const double calls = double(d.length) / double(DEVICE_FRAMES);
    const double sleep_secs = std::floor(1000.0 * double(DEVICE_FRAMES) / AUDIO_SAMPLE_RATE) / 1000.0;
    EXPECT_GE(d.wall_secs, (calls - 1.0) * sleep_secs) << "the device played faster than real time";
}

// Without a sound card the default driver fails to open and the dummy driver takes over with one
// line of ours on stderr (ALSA's own library may add more); with one, the real device plays.
// Either way the sound ends on time.
TEST(AudioDevice, DefaultDeviceOrItsFallbackEndsADespawnSoundAfterItsLength) {
    testing::internal::CaptureStderr();
    const Despawn d = despawn(nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    expect_on_time(d);
    size_t ours = 0;
    for (size_t at = err.find("audio: "); at != std::string::npos; at = err.find("audio: ", at + 1)) {
        EXPECT_EQ(err.compare(at, 24, "audio: no sound device ("), 0) << err;
        ++ours;
    }
    EXPECT_LE(ours, 1u) << err;
}
