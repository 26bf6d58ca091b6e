// The float mixer: any number of voices over shared, already decoded sample buffers (interleaved
// stereo), summed with their gains and hard-clamped to [-1, 1]. Knows nothing of SDL or the ECS.
// Not thread-safe: one thread owns a Mixer (the output's callback, or the main thread for the
// null output); commands reach it through MixerLink.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace engine::audio_detail {

using VoiceId = uint64_t;
using Samples = std::shared_ptr<const std::vector<float>>;

struct VoiceParams {
    float volume = 1.0f;
    float speed = 1.0f;
    bool paused = false;
    bool loop = false;
};

struct MixerCommand {
    enum class Kind : uint8_t { Play, Set, Stop } kind = Kind::Play;
    VoiceId id = 0;
    Samples samples;  // Play only
    VoiceParams params;
};

class Mixer {
public:
    static constexpr int CHANNELS = 2;

    void apply(MixerCommand command);
    // Overwrites `frames` interleaved frames of `out`. A voice that plays past its end in this
    // call (not looping) is removed and reported by take_finished.
    void mix(float* out, size_t frames);
    // Ids of voices that ended since the last call, oldest first.
    void take_finished(std::vector<VoiceId>& into);
    size_t voice_count() const { return voices_.size(); }

private:
    struct Voice {
        VoiceId id = 0;
        Samples samples;
        double position = 0.0;  // in frames
        float gain = 1.0f;
        double step = 1.0;
        bool paused = false;
        bool loop = false;
    };
    static void set_params(Voice& v, const VoiceParams& p);
    // Adds one voice into out; true when it has ended.
    static bool mix_voice(Voice& v, float* out, size_t frames);

    std::vector<Voice> voices_;
    std::vector<VoiceId> finished_;
};

// The meeting point of the main thread and the thread that owns the Mixer. Each side holds the
// lock only to swap or append a short vector, never while mixing.
class MixerLink {
public:
    // Main thread.
    void send(MixerCommand command);
    void take_finished(std::vector<VoiceId>& into);
    // Mixer side: applies what was sent, mixes `frames` frames into out and posts what ended.
    void render(Mixer& mixer, float* out, size_t frames);
    // Frames rendered so far: the sound's own clock. Counted together with what ended in them:
    // a voice that ended within the frames read here is already in take_finished, and one that
    // take_finished reports has all its frames counted.
    uint64_t frames_mixed() const { return frames_mixed_.load(std::memory_order_acquire); }

private:
    std::mutex mutex_;
    std::vector<MixerCommand> pending_;
    std::vector<MixerCommand> applying_;  // mixer side only; kept to reuse its storage
    std::vector<VoiceId> finished_;
    std::vector<VoiceId> ended_;  // mixer side only
    std::atomic<uint64_t> frames_mixed_{0};
};

}  // namespace engine::audio_detail
