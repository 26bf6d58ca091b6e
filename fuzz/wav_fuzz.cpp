// A WAV file from the fuzzer through the decoder and the conversion to the mixer's format.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/audio/audio.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    std::optional<engine::AudioSource> sound = engine::decode_wav(std::vector<uint8_t>(data, data + size), error);
    if (!sound) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (sound->frames() == 0 || sound->samples->size() % engine::AUDIO_CHANNELS != 0) std::abort();
    return 0;
}
