// Builds WAV files in memory for the audio tests and writes them into a test folder.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace wav_fixture {

struct Format {
    uint16_t tag = 1;  // 1 integer PCM, 3 IEEE float
    uint16_t channels = 1;
    uint32_t rate = 48000;
    uint16_t bits = 16;
};

inline void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
inline void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

// One sample value in the file's own encoding, from a level in [-1, 1).
inline void put_sample(std::vector<uint8_t>& out, const Format& f, double level) {
    if (f.tag == 3) {
        float v = float(level);
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        put32(out, bits);
        return;
    }
    if (f.bits == 8) {
        out.push_back(uint8_t(int(128 + level * 128)));  // 8-bit WAV is unsigned
        return;
    }
    int64_t v = int64_t(level * double(int64_t(1) << (f.bits - 1)));
    for (int b = 0; b < f.bits; b += 8) out.push_back(uint8_t(uint64_t(v) >> b));
}

// A file of `frames` frames, every channel at the same constant level.
inline std::vector<uint8_t> make_wav(const Format& f, uint32_t frames, double level = 0.5) {
    std::vector<uint8_t> data;
    for (uint32_t i = 0; i < frames * f.channels; ++i) put_sample(data, f, level);
    const uint32_t block = f.channels * f.bits / 8u;
    std::vector<uint8_t> out;
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    put32(out, uint32_t(4 + 8 + 16 + 8 + data.size()));
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(out, 16);
    put16(out, f.tag);
    put16(out, f.channels);
    put32(out, f.rate);
    put32(out, f.rate * block);
    put16(out, block);
    put16(out, f.bits);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put32(out, uint32_t(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

inline std::string make_dir(const std::string& path) {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    return path;
}

inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                std::streamsize(bytes.size()));
}

}  // namespace wav_fixture
