#include <SDL.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/audio/audio.hpp"

namespace engine {

namespace {

// Frees what SDL hands out on every path out of decode_wav.
struct WavBuffer {
    Uint8* data = nullptr;
    ~WavBuffer() { SDL_FreeWAV(data); }
};

constexpr const char* NO_FRAMES = "WAV file holds no sample frames";

// SDL keeps its error message in a buffer per thread and frees it only when that thread asks.
// A thread that decoded a WAV (the asset worker, which SDL did not start) asks as it ends.
struct SdlThreadData {
    ~SdlThreadData() { SDL_TLSCleanup(); }
};
thread_local SdlThreadData sdl_thread_data;

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// SDL allocates a chunk by the size its header declares before reading it, so a few bytes
// could ask for gigabytes. No chunk up to and including "data" may declare more bytes than the
// whole file has (a data chunk cut short by a truncated copy still plays what is there). SDL
// also reads files whose RIFF header is missing (they start at "WAVE"); what is neither is
// left for SDL to refuse.
bool chunks_fit(const std::vector<uint8_t>& bytes, std::string& error) {
    size_t at = 0;
    if (bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 && std::memcmp(bytes.data() + 8, "WAVE", 4) == 0)
        at = 12;
    else if (bytes.size() >= 4 && std::memcmp(bytes.data(), "WAVE", 4) == 0)
        at = 4;
    else
        return true;
    while (bytes.size() - at >= 8) {
        const uint8_t* header = bytes.data() + at;
        const uint32_t size = le32(header + 4);
        if (size > bytes.size()) {
            std::string id(reinterpret_cast<const char*>(header), 4);
            for (char& c : id)
                if (c < 0x20 || c > 0x7e) c = '?';
            error = "the WAV file declares a '" + id + "' chunk of " +
                    std::to_string(size) + " bytes, more than the whole file's " + std::to_string(bytes.size());
            return false;
        }
        if (std::memcmp(header, "data", 4) == 0) break;
        at += 8 + size_t(size) + (size & 1);  // chunks are padded to an even length
        if (at > bytes.size()) break;
    }
    return true;
}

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
    if (!chunks_fit(bytes, error)) return std::nullopt;
    (void)&sdl_thread_data;  // constructed on this thread, so cleaned up when it ends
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
    if (samples.empty()) {  // before the copy: an empty vector has no storage to copy into
        error = NO_FRAMES;
        return std::nullopt;
    }
    std::memcpy(samples.data(), work.data(), samples.size() * sizeof(float));
    return AudioSource{std::make_shared<const std::vector<float>>(std::move(samples))};
}

}  // namespace engine
