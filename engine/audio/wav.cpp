#include <SDL.h>

#include <climits>
#include <cstring>

#include "engine/audio/audio.hpp"

namespace engine {

namespace {

// Frees what SDL hands out on every path out of decode_wav.
struct WavBuffer {
    Uint8* data = nullptr;
    ~WavBuffer() { SDL_FreeWAV(data); }
};

constexpr const char* NO_FRAMES = "WAV file holds no sample frames";

}  // namespace

std::optional<AudioSource> decode_wav(const std::vector<uint8_t>& bytes, std::string& error) {
    if (bytes.empty()) {
        error = "empty file";
        return std::nullopt;
    }
    if (bytes.size() > size_t(INT_MAX)) {
        error = "file too large to be a sound";
        return std::nullopt;
    }
    SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), int(bytes.size()));
    if (!rw) {
        error = SDL_GetError();
        return std::nullopt;
    }
    SDL_AudioSpec spec{};
    WavBuffer wav;
    Uint32 length = 0;
    if (!SDL_LoadWAV_RW(rw, 1, &spec, &wav.data, &length)) {
        error = std::string("not a readable WAV file: ") + SDL_GetError();
        return std::nullopt;
    }
    const Uint32 frame_bytes = Uint32(SDL_AUDIO_BITSIZE(spec.format) / 8) * spec.channels;
    const Uint32 whole = frame_bytes ? length - length % frame_bytes : 0;
    if (whole == 0) {
        error = NO_FRAMES;
        return std::nullopt;
    }

    // One pass over the whole buffer: SDL's audio stream drops the resampler's tail on flush.
    SDL_AudioCVT cvt;
    if (SDL_BuildAudioCVT(&cvt, spec.format, spec.channels, spec.freq, AUDIO_F32SYS, Uint8(AUDIO_CHANNELS),
                          AUDIO_SAMPLE_RATE) < 0) {
        error = std::string("cannot convert the WAV data: ") + SDL_GetError();
        return std::nullopt;
    }
    if (double(whole) * cvt.len_mult > double(INT_MAX)) {
        error = "WAV file too long to convert";
        return std::nullopt;
    }
    std::vector<uint8_t> work(size_t(whole) * size_t(cvt.len_mult));
    std::memcpy(work.data(), wav.data, whole);
    cvt.buf = work.data();
    cvt.len = int(whole);
    if (cvt.needed && SDL_ConvertAudio(&cvt) != 0) {
        error = std::string("cannot convert the WAV data: ") + SDL_GetError();
        return std::nullopt;
    }
    const size_t converted = cvt.needed ? size_t(cvt.len_cvt) : size_t(whole);
    std::vector<float> samples(converted / (sizeof(float) * AUDIO_CHANNELS) * AUDIO_CHANNELS);
    std::memcpy(samples.data(), work.data(), samples.size() * sizeof(float));
    if (samples.empty()) {
        error = NO_FRAMES;
        return std::nullopt;
    }
    return AudioSource{std::make_shared<const std::vector<float>>(std::move(samples))};
}

}  // namespace engine
