/*
 * Turns queued voice commands into one clamped stereo block per render call. MixerLink::render
 * takes the pending commands under the lock, applies them to the Mixer in sending order without
 * it, mixes, then posts the ids of ended voices together with the new frame count. Locks cover
 * only vector swaps and appends, so senders never wait for mixing.
 */
#include <algorithm>
#include <cmath>

#include "engine/audio/detail/mixer.hpp"

namespace engine::audio_detail {

// Position is left alone, so a Set changes a playing voice without restarting it. A negative or
// non-finite volume mutes; a zero, negative or non-finite speed becomes 1, so the position always
// advances.
void Mixer::set_params(Voice& v, const VoiceParams& p) {
    v.gain = std::isfinite(p.volume) && p.volume > 0.0f ? p.volume : 0.0f;
    v.step = std::isfinite(p.speed) && p.speed > 0.0f ? double(p.speed) : 1.0;
    v.paused = p.paused;
    v.loop = p.loop;
}

void Mixer::apply(MixerCommand command) {
    auto it = std::find_if(voices_.begin(), voices_.end(), [&](const Voice& v) { return v.id == command.id; });
    switch (command.kind) {
        case MixerCommand::Kind::Play: {
            // Playing an id that is still active reuses its slot and restarts it from frame 0,
            // without reporting the old sound as finished.
            if (it == voices_.end()) it = voices_.insert(voices_.end(), Voice{});
            *it = Voice{};
            it->id = command.id;
            it->samples = std::move(command.samples);
            set_params(*it, command.params);
            break;
        }
        case MixerCommand::Kind::Set:
            if (it != voices_.end()) set_params(*it, command.params);
            break;
        case MixerCommand::Kind::Stop:
            if (it != voices_.end()) voices_.erase(it);
            break;
    }
}

bool Mixer::mix_voice(Voice& v, float* out, size_t frames) {
    const size_t n = v.samples ? v.samples->size() / CHANNELS : 0;
    if (n == 0) return true;  // nothing to play can only have ended
    if (v.paused) return false;
    const float* s = v.samples->data();
    const double end = double(n);
    for (size_t i = 0; i < frames; ++i) {
        if (v.position >= end) {
            if (!v.loop) return true;
            // Keeps the overshoot, so a loop stays in time: with 100 frames, position 100.5 wraps
            // to 0.5.
            v.position = std::fmod(v.position, end);
        }
        size_t i0 = size_t(v.position);
        // The last frame blends toward frame 0 when looping and otherwise holds its own value.
        // With n = 4 and position 3.25, i0 is 3, i1 is 0 or 3, and t is 0.25.
        size_t i1 = i0 + 1 < n ? i0 + 1 : (v.loop ? 0 : i0);
        // At whole-frame positions (speed 1) the weight is 0 and the sample passes exactly.
        float t = float(v.position - double(i0));
        for (int c = 0; c < CHANNELS; ++c) {
            float a = s[i0 * CHANNELS + c], b = s[i1 * CHANNELS + c];
            out[i * CHANNELS + c] += v.gain * (a + (b - a) * t);
        }
        v.position += v.step;
    }
    // Catches a voice whose last frame was also the block's last, so it is reported now and not
    // one call later.
    return !v.loop && v.position >= end;
}

void Mixer::mix(float* out, size_t frames) {
    std::fill(out, out + frames * CHANNELS, 0.0f);
    for (size_t i = 0; i < voices_.size();) {
        if (mix_voice(voices_[i], out, frames)) {
            finished_.push_back(voices_[i].id);
            voices_.erase(voices_.begin() + std::ptrdiff_t(i));
        } else {
            ++i;
        }
    }
    // Clamped only after the full sum, so voices of opposite sign can cancel first: 0.8 + 0.8 -
    // 0.9 gives 0.7.
    for (size_t i = 0; i < frames * CHANNELS; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
}

void Mixer::take_finished(std::vector<VoiceId>& into) {
    into.insert(into.end(), finished_.begin(), finished_.end());
    finished_.clear();
}

void MixerLink::send(MixerCommand command) {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(command));
}

void MixerLink::take_finished(std::vector<VoiceId>& into) {
    std::lock_guard lock(mutex_);
    into.insert(into.end(), finished_.begin(), finished_.end());
    finished_.clear();
}

void MixerLink::render(Mixer& mixer, float* out, size_t frames) {
    {
        std::lock_guard lock(mutex_);
        applying_.swap(pending_);
    }
    for (MixerCommand& c : applying_) mixer.apply(std::move(c));
    applying_.clear();
    mixer.mix(out, frames);
    mixer.take_finished(ended_);
    if (ended_.empty()) {
        frames_mixed_.fetch_add(frames, std::memory_order_release);
        return;
    }
    std::lock_guard lock(mutex_);
    finished_.insert(finished_.end(), ended_.begin(), ended_.end());
    ended_.clear();
    // Counted after the ids are stored and before the lock is released, so neither the count nor
    // the ids can be seen without the other being available.
    frames_mixed_.fetch_add(frames, std::memory_order_release);
}

}  // namespace engine::audio_detail
