// Builds binary glTF files in memory from a JSON text and a binary chunk, for the scene tests
// and the fuzzers' hand-made seeds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace glb_fixture {

inline void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char(v >> (8 * i)));
}

// The binary glTF container around a JSON text and an optional binary chunk.
inline std::string glb(std::string json, std::string bin = "") {
    while (json.size() % 4) json.push_back(' ');
    while (bin.size() % 4) bin.push_back('\0');
    std::string out = "glTF";
    put32(out, 2);
    put32(out, uint32_t(12 + 8 + json.size() + (bin.empty() ? 0 : 8 + bin.size())));
    put32(out, uint32_t(json.size()));
    out += "JSON" + json;
    if (!bin.empty()) {
        put32(out, uint32_t(bin.size()));
        out += std::string("BIN\0", 4) + bin;
    }
    return out;
}

inline std::string floats(const std::vector<float>& v) {
    return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(float));
}
inline const std::vector<float> TRIANGLE = {0, 0, 0, 1, 0, 0, 0, 1, 0};

inline std::string base64(const std::string& in) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        const size_t left = in.size() - i;
        uint32_t n = uint32_t(uint8_t(in[i])) << 16;
        if (left > 1) n |= uint32_t(uint8_t(in[i + 1])) << 8;
        if (left > 2) n |= uint8_t(in[i + 2]);
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        out += left > 1 ? digits[(n >> 6) & 63] : '=';
        out += left > 2 ? digits[n & 63] : '=';
    }
    return out;
}

}  // namespace glb_fixture
