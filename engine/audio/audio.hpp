// Sound: AudioSource assets decoded from WAV files, the AudioPlayer + PlaybackSettings components
// that play them, and the two outputs (an SDL device, or a null output for headless apps).
// Components, plugins and decode_wav are for the main thread (decode_wav also runs on the asset
// worker); voices are mixed on SDL's audio thread, which the main thread never waits for.
//
// Choices made here: every source is converted at load time to the mixer's format (interleaved
// stereo float at AUDIO_SAMPLE_RATE), so playback never resamples except for `speed`. `spatial`
// is carried but not used: every sound plays at the same loudness wherever the listener is.
// A Despawn-mode entity whose sound failed to load is despawned too, since it can never end.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/asset/asset.hpp"

namespace engine {

class App;

inline constexpr int AUDIO_SAMPLE_RATE = 48000;
inline constexpr int AUDIO_CHANNELS = 2;

// Decoded sound, shared with the audio thread without copying.
struct AudioSource {
    std::shared_ptr<const std::vector<float>> samples;  // interleaved stereo at AUDIO_SAMPLE_RATE

    size_t frames() const { return samples ? samples->size() / AUDIO_CHANNELS : 0; }
    double duration_secs() const { return double(frames()) / AUDIO_SAMPLE_RATE; }
};

enum class PlaybackMode : uint8_t {
    Once,     // play to the end, then leave the entity as it is
    Loop,     // start over at the end until the entity goes
    Despawn,  // play to the end, then despawn the entity
};

struct PlaybackSettings {
    PlaybackMode mode = PlaybackMode::Once;
    float volume = 1.0f;  // linear gain; below 0, or not finite, plays at 0
    float speed = 1.0f;   // playback rate; anything but a positive finite number plays at 1
    bool paused = false;
    bool spatial = false;

    static const PlaybackSettings DESPAWN;
};
inline constexpr PlaybackSettings PlaybackSettings::DESPAWN{PlaybackMode::Despawn};

// Plays `source` once the entity exists and the data has loaded. An entity without
// PlaybackSettings plays with the defaults. Volume, speed, paused and mode may be changed while
// the sound plays; removing the AudioPlayer or despawning the entity stops it.
struct AudioPlayer {
    Handle<AudioSource> source;
};

// Decodes a WAV file (PCM 8/16/24/32-bit, float; mono or stereo; any common rate) and converts it
// to the mixer's format. A malformed file, one with no sample frames, or one whose chunk header
// declares more bytes than the whole file has, gives nullopt and the reason in `error`.
std::optional<AudioSource> decode_wav(const std::vector<uint8_t>& bytes, std::string& error);

// Both plugins insert Assets<AudioSource>, register the "wav" loader on the AssetServer (adding
// asset_plugin if it is missing) and add the PostUpdate system that starts voices and despawns
// finished Despawn-mode entities. Only the first of them added to an app takes effect.
//
// SDL's default audio device; when it cannot be opened, SDL's "dummy" driver (real time, silent);
// when neither opens, the null output.
void audio_plugin(App& app);
// No device: voices advance by the frame time (Time::delta), so sounds end on time headless.
void audio_null_plugin(App& app);

// True once sound goes to a device (SDL's default one or its dummy driver). The device is
// opened in the background while the first frames run; until then, and for good when none
// opens, the null output plays.
bool audio_device_playing(const World& world);

// Sample frames mixed so far, by whichever output plays (0 without audio_plugin): the clock
// sound is played by, which on a busy machine may run behind the wall clock.
uint64_t audio_frames_mixed(const World& world);

}  // namespace engine
