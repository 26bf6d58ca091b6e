// Writes the fuzzers' hand-made seeds: small files that each reach a part of a reader the
// generated data files do not (data URIs, skins, sparse and view-less accessors, odd WAV
// chunks, every command-line option). Usage: fuzz_seeds <folder>; one subfolder per target.
#include <stb/stb_image_write.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/engine/audio/wav_fixture.hpp"
#include "tests/engine/scene/glb_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using glb_fixture::floats;
using glb_fixture::glb;

// Creates the target's folder first, because an ofstream does not make missing directories. Binary
// mode keeps every byte as given, including 0x0A, which a text stream may expand on some
// platforms. An existing file is replaced, so the program can be run again over the same folder.
void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}
std::string text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Wraps `body` as the remaining members of the top-level object. It follows "scene":0 and its
// comma, so it must be non-empty and have no comma at either end.
std::string gltf(const std::string& body) { return R"({"asset":{"version":"2.0"},"scene":0,)" + body + "}"; }

void glb_seeds(const fs::path& dir) {
    // Three VEC3 positions of four-byte floats: 3 * 3 * 4 = 36 bytes, the length that the views
    // and buffers below write out as a literal. Changing the vertex count means changing those
    // too.
    const std::string tri = floats({0, 0, 0, 1, 0, 0, 0, 1, 0});
    const std::string one_view = R"("bufferViews":[{"buffer":0,"byteLength":36}],"buffers":[{"byteLength":36}])";
    const std::string position = R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"}],)";
    // `position` ends in a comma and `one_view` does not, so `position` needs another member after
    // it and `one_view` has to come last.
    write(dir / "triangle.glb",
          glb(gltf(R"("scenes":[{"nodes":[0]}],"nodes":[{"mesh":0,"translation":[1,2,3]}],)"
                   R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],)" +
                   position + one_view),
              tri));
    // The same triangle with its bytes in a base64 URI inside the JSON, so glb() is given no
    // binary data. The closing quote of the URI is added after the encoded text.
    write(dir / "data_uri.glb",
          glb(gltf(R"("scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
                   R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],)" +
                   position + R"("bufferViews":[{"buffer":0,"byteLength":36}],"buffers":[{"byteLength":36,)" +
                   R"("uri":"data:application/octet-stream;base64,)" + glb_fixture::base64(tri) + "\"}]")));
    // The buffer names a separate file and no bytes are supplied for it, which leads the loader to
    // the case of a URI that is not inline data.
    write(dir / "outside_uri.glb",
          glb(gltf(R"("scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
                   R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],)" +
                   position + R"("bufferViews":[{"buffer":0,"byteLength":36}],"buffers":[{"byteLength":36,"uri":"x.bin"}])")));
    // Accessor 0 has no view, so by the glTF rules its six elements are zeros. Accessor 1 has a
    // sparse part only, with indices and values both in view 0: the first byte of the float 0.0
    // gives index 0, and the first twelve bytes give the value (0, 0, 0).
    write(dir / "zeros_and_sparse.glb",
          glb(gltf(R"("scenes":[{"nodes":[0,1]}],"nodes":[{"mesh":0},{"mesh":1}],)"
                   R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]},{"primitives":[{"attributes":{"POSITION":1}}]}],)"
                   R"("accessors":[{"componentType":5126,"count":6,"type":"VEC3"},)"
                   R"({"componentType":5126,"count":3,"type":"VEC3","sparse":{"count":1,"indices":{"bufferView":0,"componentType":5121},"values":{"bufferView":0}}}],)" +
                   one_view),
              tri));

    // Two joints, each vertex weighted between them; indices as bytes; a matrix node.
    std::string bin = tri;
    // Four joint slots per vertex. With the weights below, vertex 0 is split evenly between joints
    // 0 and 1, vertex 1 follows joint 1 alone, and vertex 2 names joint 1 twice, with 0.25 and
    // 0.75, so its weights still add up to 1.
    const uint8_t joints[12] = {0, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0};
    bin.append(reinterpret_cast<const char*>(joints), 12);
    bin += floats({0.5f, 0.5f, 0, 0, 1, 0, 0, 0, 0.25f, 0.75f, 0, 0});
    // The fourth byte is padding: the index view covers three bytes, and the extra one brings the
    // buffer to a multiple of four.
    const uint8_t idx[4] = {0, 1, 2, 0};
    bin.append(reinterpret_cast<const char*>(idx), 4);
    // The views follow the order of appending: positions at 0, joints at 36, weights at 48,
    // indices at 96, 100 bytes in all. The mesh node is itself a child of joint A, whose matrix is
    // a translation by (0, 1, 0). The second primitive draws lines from three vertices without
    // indices, so one vertex is left without a partner.
    write(dir / "skinned.glb",
          glb(gltf(R"("scenes":[{"nodes":[0]}],"nodes":[{"children":[1,2]},)"
                   R"({"name":"A","matrix":[1,0,0,0,0,1,0,0,0,0,1,0,0,1,0,1],"children":[3]},{"name":"B","rotation":[0,0.7071,0,0.7071]},)"
                   R"({"mesh":0,"skin":0}],"skins":[{"joints":[1,2]}],)"
                   R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"JOINTS_0":1,"WEIGHTS_0":2},"indices":3},)"
                   R"({"attributes":{"POSITION":0},"mode":1}]}],)"
                   R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"},)"
                   R"({"bufferView":1,"componentType":5121,"count":3,"type":"VEC4"},)"
                   R"({"bufferView":2,"componentType":5126,"count":3,"type":"VEC4"},)"
                   R"({"bufferView":3,"componentType":5121,"count":3,"type":"SCALAR"}],)"
                   R"("bufferViews":[{"buffer":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":12},)"
                   R"({"buffer":0,"byteOffset":48,"byteLength":48},{"buffer":0,"byteOffset":96,"byteLength":3}],)"
                   R"("buffers":[{"byteLength":100}])"),
              bin));

    // A textured material: a 2x2 PNG in its own buffer view, a sampler, texture coordinates.
    std::string png;
    const uint8_t px[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 128};
    // The callback appends to the string passed as its context, so it works whether the encoder
    // delivers the image in one piece or several. The final 8 is the row stride: two pixels of
    // four bytes.
    stbi_write_png_to_func([](void* c, void* d, int n) { static_cast<std::string*>(c)->append(static_cast<char*>(d), size_t(n)); },
                           &png, 2, 2, 4, px, 8);
    std::string textured = tri + floats({0, 0, 1, 0, 0, 1});
    // Taken before the image is appended, so it is the image's offset: 36 bytes of positions plus
    // 24 of texture coordinates, 60.
    const size_t png_at = textured.size();
    textured += png;
    // The image's length depends on the encoder, so its view and the buffer's total are filled in
    // from the real sizes, while the two earlier views have fixed ones.
    write(dir / "textured.glb",
          glb(gltf(R"("scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
                   R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"TEXCOORD_0":1},"material":0}]}],)"
                   R"("materials":[{"pbrMetallicRoughness":{"baseColorFactor":[1,0.5,0.25,1],"baseColorTexture":{"index":0}},"alphaMode":"BLEND","doubleSided":true}],)"
                   R"("textures":[{"source":0,"sampler":0}],"samplers":[{"magFilter":9728,"minFilter":9987,"wrapS":33071}],)"
                   R"("images":[{"bufferView":2,"mimeType":"image/png"}],)"
                   R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"},)"
                   R"({"bufferView":1,"componentType":5126,"count":3,"type":"VEC2"}],)"
                   R"("bufferViews":[{"buffer":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":24},)"
                   R"({"buffer":0,"byteOffset":)" + std::to_string(png_at) + R"(,"byteLength":)" + std::to_string(png.size()) + "}]," +
                   R"("buffers":[{"byteLength":)" + std::to_string(textured.size()) + "}]"),
              textured));
}

void wav_seeds(const fs::path& dir) {
    using wav_fixture::make_wav;
    // The braces hold the format code, channels, sample rate and bits per sample. Together these
    // seeds cover each integer width from 8 to 32 bits.
    write(dir / "u8_mono_8k.wav", text(make_wav({1, 1, 8000, 8}, 40)));
    write(dir / "s16_stereo_44k.wav", text(make_wav({1, 2, 44100, 16}, 30)));
    write(dir / "s24_mono_96k.wav", text(make_wav({1, 1, 96000, 24}, 20)));
    write(dir / "s32_stereo_48k.wav", text(make_wav({1, 2, 48000, 32}, 10)));
    // Format code 3 marks floating-point samples, where the others use 1 for integer PCM.
    write(dir / "f32_mono_22k.wav", text(make_wav({3, 1, 22050, 32}, 25)));
    // A LIST chunk of odd length (padded) before the data, and a data chunk cut short.
    std::vector<uint8_t> listed = make_wav({1, 1, 48000, 16}, 16);
    // The size field, little-endian, says 3 and leaves out the padding byte after 'c'. A reader
    // that does not skip that byte would look for the next chunk one byte early.
    const std::vector<uint8_t> list = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    // Offset 36 is where the data chunk starts in a plain PCM file: 12 bytes of RIFF header and 24
    // of format chunk come before it.
    listed.insert(listed.begin() + 36, list.begin(), list.end());
    write(dir / "list_chunk.wav", text(listed));
    std::vector<uint8_t> cut = make_wav({1, 1, 48000, 16}, 16);
    // Seven is odd and a sample here takes two bytes, so the file ends in the middle of a sample,
    // with its header still announcing the full length.
    cut.resize(cut.size() - 7);
    write(dir / "cut_short.wav", text(cut));
}

void cli_seeds(const fs::path& dir) {
    // The numbers sit on the parsers' limits: 18446744073709551615 is the largest 64-bit value and
    // is accepted, 4294967296 is one past the 32-bit limit and makes --frames fall back to 90, and
    // 1e39 exceeds a float and becomes infinity. Two lines end in an option that lacks its value.
    const std::vector<std::vector<std::string>> lines = {
        {"--shot", "out.png", "--frames", "90"},
        {"--shot", "a.jpg", "--pos", "-12.5", "3e2", "--yaw", "inf", "--pitch", "-.5e-3"},
        {"--gun", "18446744073709551615", "--frames", "4294967296"},
        {"--topdown", "--win", "--autofire", "--gun", "+2"},
        {"--pos", "nan", "-Infinity", "--frames"},
        {"--yaw", "1e39", "--pitch", "1.", "--unknown", "--shot"},
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string joined;
        // NUL goes between words and not after the last, because the fuzz target adds the final
        // word itself and a trailing NUL would give an extra empty one. The separator is built
        // with a length, since a "\0" literal would append nothing. The program name is left out,
        // as the target supplies it.
        for (size_t k = 0; k < lines[i].size(); ++k) joined += (k ? std::string(1, '\0') : "") + lines[i][k];
        write(dir / ("line" + std::to_string(i)), joined);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <folder>\n");
        return 2;
    }
    const fs::path out = argv[1];
    glb_seeds(out / "glb");
    wav_seeds(out / "wav");
    cli_seeds(out / "cli");
    return 0;
}
