// .glb -> Scene on the asset worker thread. tinygltf parses the container and the JSON; every
// accessor, buffer view and image this file reads is bounds-checked here, because tinygltf
// leaves that to its caller, and a bad file must give an error, never a stray read.
//
// A .glb is self-contained: its buffers and images live in its own binary chunk or in data
// URIs. A buffer or image whose URI names any other file is refused (tinygltf's file callbacks
// are replaced by ones that read nothing), so no file can make the game read another file.
//
// What a file may cost is bounded by the file itself:
// - a node deeper than MAX_NODE_DEPTH levels below its scene root is refused;
// - an accessor without a buffer view reads zeros, at most as many bytes as the file holds;
// - everything decoded (vertex attributes, indices, skin matrices, image pixels) together stays
//   within DECODE_BASE_BYTES plus DECODE_BYTES_PER_FILE_BYTE for each byte of the file;
// - one instance of the scene spawns at most MAX_INSTANCE_ENTITIES entities and copies at
//   most MAX_INSTANCE_JOINT_REFS skin joints into its drawn parts.
#include <stb/stb_image.h>
#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <type_traits>

#include "engine/scene/scene.hpp"

namespace engine {

namespace {

constexpr size_t MAX_NODE_DEPTH = 1000;
constexpr size_t DECODE_BASE_BYTES = size_t(64) << 20;
constexpr size_t DECODE_BYTES_PER_FILE_BYTE = 64;
constexpr size_t MAX_INSTANCE_ENTITIES = 100000;
constexpr size_t MAX_INSTANCE_JOINT_REFS = 1000000;

// The bytes one file may still decode into; shared by the parse (data-URI images) and the
// conversion.
struct DecodeBudget {
    size_t left = 0;
    bool spend(size_t bytes) {
        if (bytes > left) return false;
        left -= bytes;
        return true;
    }
};

// An image's RGBA8 pixels are counted against the budget from its header, before anything is
// decoded: a small PNG may declare a vast picture.
const char* refuse_image(const unsigned char* bytes, int size, DecodeBudget& budget) {
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_memory(bytes, size, &w, &h, &comp) || w <= 0 || h <= 0)
        return "could not be decoded (not a PNG or JPEG?)";
    if (!budget.spend(size_t(w) * size_t(h) * 4)) return "decodes to more pixels than the file may hold";
    return nullptr;
}

// Every file callback refuses: a .glb holds all its data, and a URI naming anything else (a
// path, a device, a FIFO) is never opened. The refusal is noted so that the load fails with
// its own reason rather than tinygltf's, which would repeat the name the file gave.
struct OutsideFiles {
    bool asked = false;
};
bool refuse_exists(const std::string&, void* user) {
    static_cast<OutsideFiles*>(user)->asked = true;
    return false;
}
std::string keep_path(const std::string& path, void*) { return path; }
bool refuse_read(std::vector<unsigned char>*, std::string* err, const std::string&, void* user) {
    static_cast<OutsideFiles*>(user)->asked = true;
    if (err) *err = "refused";
    return false;
}
bool refuse_write(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
    if (err) *err = "refused";
    return false;
}

// Embedded images are decoded by `decode_image` below, after their buffer views are checked.
// Only images that arrive as data URIs (tinygltf owns those bytes) are decoded here.
bool decode_during_parse(tinygltf::Image* image, const int, std::string* err, std::string*, int, int,
                         const unsigned char* bytes, int size, void* user) {
    if (image->bufferView >= 0) return true;
    if (const char* why = refuse_image(bytes, size, *static_cast<DecodeBudget*>(user))) {
        if (err) *err += std::string("an image ") + why;
        return false;
    }
    int w = 0, h = 0, comp = 0;
    unsigned char* pixels = stbi_load_from_memory(bytes, size, &w, &h, &comp, 4);
    if (!pixels) {
        if (err) *err += "an image could not be decoded";
        return false;
    }
    image->width = w;
    image->height = h;
    image->component = 4;
    image->bits = 8;
    image->image.assign(pixels, pixels + size_t(w) * size_t(h) * 4);
    stbi_image_free(pixels);
    return true;
}

std::string one_line(std::string s) {
    for (char& c : s)
        if (c == '\n' || c == '\r') c = ' ';
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

class Converter {
public:
    Converter(const tinygltf::Model& model, LoadContext& ctx, size_t file_size, DecodeBudget& budget)
        : m_(model), ctx_(ctx), file_size_(file_size), budget_(budget) {}

    bool convert(Scene& scene);
    std::string error;

private:
    struct View {
        const uint8_t* data = nullptr;  // null: an accessor without a buffer view reads zeros
        size_t count = 0;
        size_t stride = 0;
        size_t comps = 0;
        int component_type = 0;
    };

    bool fail(std::string message) {
        error = std::move(message);
        return false;
    }
    // Counts `count` decoded values of `size` bytes each against the file's budget.
    bool spend(size_t count, size_t size, const std::string& what) {
        if (count > std::numeric_limits<size_t>::max() / size || !budget_.spend(count * size))
            return fail(what + " decodes to more data than the file may hold");
        return true;
    }

    bool view_accessor(int index, int want_type, View& out);
    template <class T>
    bool read(int index, int want_type, bool normalize, std::vector<T>& out);
    bool convert_mesh(size_t mesh_index, std::vector<ScenePrimitive>& parts, uint32_t& max_joint);
    bool convert_primitive(const tinygltf::Primitive& p, Mesh& mesh);
    bool material(int index, Handle<StandardMaterial>& out);
    bool texture(int index, Handle<Image>& out);
    bool bytes_of_view(int view_index, const uint8_t*& data, size_t& size);

    const tinygltf::Model& m_;
    LoadContext& ctx_;
    size_t file_size_;
    DecodeBudget& budget_;
    std::map<int, Handle<StandardMaterial>> materials_;  // -1: the glTF default material
    std::map<int, Handle<Image>> textures_;
};

size_t component_size(int type) {
    switch (type) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return 2;
    case TINYGLTF_COMPONENT_TYPE_INT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    case TINYGLTF_COMPONENT_TYPE_FLOAT: return 4;
    default: return 0;
    }
}

double read_component(const uint8_t* p, int type, bool normalize) {
    switch (type) {
    case TINYGLTF_COMPONENT_TYPE_BYTE: {
        int8_t v;
        std::memcpy(&v, p, 1);
        return normalize ? std::max(v / 127.0, -1.0) : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return normalize ? p[0] / 255.0 : p[0];
    case TINYGLTF_COMPONENT_TYPE_SHORT: {
        int16_t v;
        std::memcpy(&v, p, 2);
        return normalize ? std::max(v / 32767.0, -1.0) : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return normalize ? v / 65535.0 : v;
    }
    case TINYGLTF_COMPONENT_TYPE_INT: {
        int32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    default: {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    }
}

bool Converter::bytes_of_view(int view_index, const uint8_t*& data, size_t& size) {
    if (view_index < 0 || size_t(view_index) >= m_.bufferViews.size())
        return fail("buffer view " + std::to_string(view_index) + " does not exist");
    const tinygltf::BufferView& v = m_.bufferViews[size_t(view_index)];
    if (v.buffer < 0 || size_t(v.buffer) >= m_.buffers.size())
        return fail("buffer view " + std::to_string(view_index) + " names a missing buffer");
    const std::vector<unsigned char>& buf = m_.buffers[size_t(v.buffer)].data;
    if (v.byteOffset > buf.size() || v.byteLength > buf.size() - v.byteOffset)
        return fail("buffer view " + std::to_string(view_index) + " lies outside its buffer");
    data = buf.data() + v.byteOffset;
    size = v.byteLength;
    return true;
}

bool Converter::view_accessor(int index, int want_type, View& out) {
    if (index < 0 || size_t(index) >= m_.accessors.size())
        return fail("accessor " + std::to_string(index) + " does not exist");
    const tinygltf::Accessor& a = m_.accessors[size_t(index)];
    const std::string name = "accessor " + std::to_string(index);
    if (a.type != want_type) return fail(name + " has the wrong element type");
    if (a.sparse.isSparse) return fail(name + " is sparse, which is not supported");
    size_t csize = component_size(a.componentType);
    if (csize == 0) return fail(name + " has an unknown component type");
    out.comps = size_t(tinygltf::GetNumComponentsInType(uint32_t(a.type)));
    out.component_type = a.componentType;
    out.count = a.count;
    size_t elem = csize * out.comps;
    if (a.bufferView < 0) {
        // Zeros: no more of them than the file has bytes.
        out.stride = elem;
        out.data = nullptr;
        if (out.count > file_size_ / elem) return fail(name + " has no buffer view and more zeros than the file has bytes");
        return true;
    }
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (!bytes_of_view(a.bufferView, data, size)) return false;
    int stride = m_.bufferViews[size_t(a.bufferView)].byteStride;
    out.stride = stride > 0 ? size_t(stride) : elem;
    if (out.stride < elem) return fail(name + " has a stride shorter than its element");
    if (a.byteOffset > size) return fail(name + " starts outside its buffer view");
    size_t avail = size - a.byteOffset;
    if (out.count > 0 && (out.count > avail || out.stride > avail ||
                          (out.count - 1) * out.stride + elem > avail))
        return fail(name + " reads past the end of its buffer view");
    out.data = data + a.byteOffset;
    return true;
}

template <class T>
bool Converter::read(int index, int want_type, bool normalize, std::vector<T>& out) {
    View v;
    if (!view_accessor(index, want_type, v)) return false;
    bool norm = normalize && m_.accessors[size_t(index)].normalized;
    size_t csize = component_size(v.component_type);
    if constexpr (std::is_integral_v<T> || std::is_same_v<T, glm::u16vec4>) {
        // Indices and joints: unsigned integers that fit, so every value converts exactly.
        bool is_unsigned = v.component_type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE ||
                           v.component_type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT ||
                           v.component_type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
        size_t limit = std::is_integral_v<T> ? sizeof(T) : 2;
        if (!is_unsigned || csize > limit)
            return fail("accessor " + std::to_string(index) + " has the wrong component type");
    }
    if (!spend(v.count, sizeof(T), "accessor " + std::to_string(index))) return false;
    out.assign(v.count, T{});
    if (!v.data) return true;
    for (size_t i = 0; i < v.count; ++i) {
        const uint8_t* p = v.data + i * v.stride;
        if constexpr (std::is_arithmetic_v<T>) {
            out[i] = T(read_component(p, v.component_type, norm));
        } else if constexpr (std::is_same_v<T, Mat4>) {
            for (size_t k = 0; k < 16; ++k)
                out[i][int(k / 4)][int(k % 4)] = float(read_component(p + k * csize, v.component_type, norm));
        } else {
            for (size_t k = 0; k < v.comps; ++k)
                out[i][int(k)] = typename T::value_type(read_component(p + k * csize, v.component_type, norm));
        }
    }
    return true;
}

int attribute(const tinygltf::Primitive& p, const char* name) {
    auto it = p.attributes.find(name);
    return it == p.attributes.end() ? -1 : it->second;
}

bool Converter::convert_primitive(const tinygltf::Primitive& p, Mesh& mesh) {
    int pos = attribute(p, "POSITION");
    if (pos < 0) return fail("a primitive has no POSITION");
    if (!read(pos, TINYGLTF_TYPE_VEC3, false, mesh.positions)) return false;
    const size_t n = mesh.positions.size();
    auto same_count = [&](size_t count, const char* what) {
        return count == n || fail(std::string("a primitive's ") + what + " count differs from POSITION");
    };

    if (int normal = attribute(p, "NORMAL"); normal >= 0) {
        if (!read(normal, TINYGLTF_TYPE_VEC3, false, mesh.normals) || !same_count(mesh.normals.size(), "NORMAL"))
            return false;
    }
    if (int uv = attribute(p, "TEXCOORD_0"); uv >= 0) {
        if (!read(uv, TINYGLTF_TYPE_VEC2, true, mesh.uvs) || !same_count(mesh.uvs.size(), "TEXCOORD_0"))
            return false;
    } else {
        if (!spend(n, sizeof(Vec2), "a primitive's TEXCOORD_0")) return false;
        mesh.uvs.assign(n, Vec2(0.0f));
    }
    int joints = attribute(p, "JOINTS_0"), weights = attribute(p, "WEIGHTS_0");
    if (joints >= 0 && weights >= 0) {
        if (!read(joints, TINYGLTF_TYPE_VEC4, false, mesh.joints) || !same_count(mesh.joints.size(), "JOINTS_0") ||
            !read(weights, TINYGLTF_TYPE_VEC4, true, mesh.weights) || !same_count(mesh.weights.size(), "WEIGHTS_0"))
            return false;
    }

    if (p.indices >= 0) {
        if (!read(p.indices, TINYGLTF_TYPE_SCALAR, false, mesh.indices)) return false;
        for (uint32_t i : mesh.indices)
            if (i >= n) return fail("a primitive's index " + std::to_string(i) + " is past its vertices");
    } else {
        if (!spend(n, sizeof(uint32_t), "a primitive's indices")) return false;
        mesh.indices.resize(n);
        for (size_t i = 0; i < n; ++i) mesh.indices[i] = uint32_t(i);
    }
    if (mesh.indices.size() % 3 != 0) return fail("a triangle primitive's index count is not a multiple of 3");

    if (mesh.normals.empty()) {
        // Smooth normals weighted by triangle area, so that an unlit-looking black mesh never
        // comes from a file that simply left them out.
        if (!spend(n, sizeof(Vec3), "a primitive's NORMAL")) return false;
        mesh.normals.assign(n, Vec3(0.0f));
        for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
            uint32_t a = mesh.indices[t], b = mesh.indices[t + 1], c = mesh.indices[t + 2];
            Vec3 face = glm::cross(mesh.positions[b] - mesh.positions[a], mesh.positions[c] - mesh.positions[a]);
            mesh.normals[a] += face;
            mesh.normals[b] += face;
            mesh.normals[c] += face;
        }
        for (Vec3& v : mesh.normals) v = glm::dot(v, v) > 0.0f ? glm::normalize(v) : Vec3(0, 1, 0);
    }
    return true;
}

bool Converter::convert_mesh(size_t mesh_index, std::vector<ScenePrimitive>& parts, uint32_t& max_joint) {
    const tinygltf::Mesh& gm = m_.meshes[mesh_index];
    for (size_t i = 0; i < gm.primitives.size(); ++i) {
        const tinygltf::Primitive& p = gm.primitives[i];
        // Points, lines and strips are not drawn by this engine.
        if (p.mode != -1 && p.mode != TINYGLTF_MODE_TRIANGLES) continue;
        Mesh mesh;
        if (!convert_primitive(p, mesh)) {
            error = "mesh " + std::to_string(mesh_index) + " primitive " + std::to_string(i) + ": " + error;
            return false;
        }
        for (const glm::u16vec4& j : mesh.joints)
            for (int k = 0; k < 4; ++k) max_joint = std::max<uint32_t>(max_joint, uint32_t(j[k]) + 1);
        ScenePrimitive part;
        if (!material(p.material, part.material)) return false;
        part.mesh = ctx_.add(std::move(mesh));
        parts.push_back(part);
    }
    return true;
}

Sampler convert_sampler(const tinygltf::Model& m, int index) {
    Sampler s;
    s.address_u = s.address_v = s.address_w = AddressMode::Repeat;  // glTF's default wrapping
    if (index < 0 || size_t(index) >= m.samplers.size()) return s;
    const tinygltf::Sampler& g = m.samplers[size_t(index)];
    auto wrap = [](int w) {
        switch (w) {
        case TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE: return AddressMode::ClampToEdge;
        case TINYGLTF_TEXTURE_WRAP_MIRRORED_REPEAT: return AddressMode::MirrorRepeat;
        default: return AddressMode::Repeat;
        }
    };
    s.address_u = wrap(g.wrapS);
    s.address_v = wrap(g.wrapT);
    if (g.magFilter == TINYGLTF_TEXTURE_FILTER_NEAREST) s.mag_filter = FilterMode::Nearest;
    switch (g.minFilter) {
    case TINYGLTF_TEXTURE_FILTER_NEAREST:
    case TINYGLTF_TEXTURE_FILTER_LINEAR:
        s.min_filter = g.minFilter == TINYGLTF_TEXTURE_FILTER_NEAREST ? FilterMode::Nearest : FilterMode::Linear;
        s.mipmap_filter = FilterMode::Nearest;
        s.lod_max_clamp = 0.0f;  // a filter without mipmaps samples the base level only
        break;
    case TINYGLTF_TEXTURE_FILTER_NEAREST_MIPMAP_NEAREST:
        s.min_filter = s.mipmap_filter = FilterMode::Nearest;
        break;
    case TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST: s.mipmap_filter = FilterMode::Nearest; break;
    case TINYGLTF_TEXTURE_FILTER_NEAREST_MIPMAP_LINEAR: s.min_filter = FilterMode::Nearest; break;
    default: break;
    }
    return s;
}

bool Converter::texture(int index, Handle<Image>& out) {
    if (auto it = textures_.find(index); it != textures_.end()) {
        out = it->second;
        return true;
    }
    if (index < 0 || size_t(index) >= m_.textures.size())
        return fail("texture " + std::to_string(index) + " does not exist");
    const tinygltf::Texture& t = m_.textures[size_t(index)];
    if (t.source < 0 || size_t(t.source) >= m_.images.size())
        return fail("texture " + std::to_string(index) + " has no image");
    const tinygltf::Image& gi = m_.images[size_t(t.source)];
    const std::string name = "image " + std::to_string(t.source);

    Image image;
    image.srgb = true;  // base colour textures are sRGB-encoded
    image.sampler = convert_sampler(m_, t.sampler);
    if (gi.bufferView >= 0) {
        const uint8_t* data = nullptr;
        size_t size = 0;
        if (!bytes_of_view(gi.bufferView, data, size)) return false;
        if (size > size_t(std::numeric_limits<int>::max())) return fail(name + " is too large");
        if (const char* why = refuse_image(data, int(size), budget_)) return fail(name + " " + why);
        int w = 0, h = 0, comp = 0;
        unsigned char* pixels = stbi_load_from_memory(data, int(size), &w, &h, &comp, 4);
        if (!pixels) return fail(name + " could not be decoded (not a PNG or JPEG?)");
        image.width = uint32_t(w);
        image.height = uint32_t(h);
        image.pixels.assign(pixels, pixels + size_t(w) * size_t(h) * 4);
        stbi_image_free(pixels);
    } else if (!gi.image.empty() && gi.component == 4 && gi.bits == 8) {
        image.width = uint32_t(gi.width);
        image.height = uint32_t(gi.height);
        image.pixels = gi.image;
    } else {
        return fail(name + " is not embedded in the file");
    }
    out = textures_[index] = ctx_.add(std::move(image));
    return true;
}

bool Converter::material(int index, Handle<StandardMaterial>& out) {
    if (auto it = materials_.find(index); it != materials_.end()) {
        out = it->second;
        return true;
    }
    StandardMaterial mat;
    // A primitive without a material gets glTF's default: white, fully metallic and rough.
    mat.metallic = 1.0f;
    mat.perceptual_roughness = 1.0f;
    if (index >= 0) {
        if (size_t(index) >= m_.materials.size())
            return fail("material " + std::to_string(index) + " does not exist");
        const tinygltf::Material& g = m_.materials[size_t(index)];
        const tinygltf::PbrMetallicRoughness& pbr = g.pbrMetallicRoughness;
        if (pbr.baseColorFactor.size() == 4) {
            // glTF factors are linear; the material keeps its base colour in sRGB.
            mat.base_color = Color::srgb(linear_to_srgb(float(pbr.baseColorFactor[0])),
                                         linear_to_srgb(float(pbr.baseColorFactor[1])),
                                         linear_to_srgb(float(pbr.baseColorFactor[2])),
                                         float(pbr.baseColorFactor[3]));
        }
        if (pbr.baseColorTexture.index >= 0) {
            Handle<Image> tex;
            if (!texture(pbr.baseColorTexture.index, tex)) return false;
            mat.base_color_texture = tex;
        }
        mat.metallic = float(pbr.metallicFactor);
        mat.perceptual_roughness = float(pbr.roughnessFactor);
        if (g.emissiveFactor.size() == 3)
            mat.emissive = Vec3(float(g.emissiveFactor[0]), float(g.emissiveFactor[1]), float(g.emissiveFactor[2]));
        mat.alpha_mode = g.alphaMode == "BLEND" ? AlphaMode::Blend : AlphaMode::Opaque;
        mat.cull_back_faces = !g.doubleSided;
    }
    out = materials_[index] = ctx_.add(std::move(mat));
    return true;
}

Transform node_transform(const tinygltf::Node& n) {
    if (n.matrix.size() == 16) {
        Mat4 m;
        for (int k = 0; k < 16; ++k) m[k / 4][k % 4] = float(n.matrix[size_t(k)]);
        return GlobalTransform{m}.to_transform();
    }
    Transform t;
    if (n.translation.size() == 3)
        t.translation = Vec3(float(n.translation[0]), float(n.translation[1]), float(n.translation[2]));
    if (n.rotation.size() == 4) {
        Quat q(float(n.rotation[3]), float(n.rotation[0]), float(n.rotation[1]), float(n.rotation[2]));
        float len = glm::length(q);
        t.rotation = len > 0.0f && std::isfinite(len) ? q / len : quat_identity();
    }
    if (n.scale.size() == 3) t.scale = Vec3(float(n.scale[0]), float(n.scale[1]), float(n.scale[2]));
    return t;
}

bool Converter::convert(Scene& scene) {
    if (m_.scenes.empty()) return fail("the file has no scene");
    const size_t node_count = m_.nodes.size();

    // The first scene must be a forest: every node reached once, so instancing always ends,
    // and none deeper than MAX_NODE_DEPTH, so that no walk over the tree is ever long-legged.
    std::vector<uint8_t> seen(node_count, 0);
    std::vector<std::pair<int, size_t>> stack;  // node, depth (a root is at depth 1)
    for (auto it = m_.scenes[0].nodes.rbegin(); it != m_.scenes[0].nodes.rend(); ++it) stack.emplace_back(*it, 1);
    while (!stack.empty()) {
        auto [i, depth] = stack.back();
        stack.pop_back();
        if (i < 0 || size_t(i) >= node_count) return fail("node " + std::to_string(i) + " does not exist");
        if (seen[size_t(i)]) return fail("node " + std::to_string(i) + " is reached twice in the scene");
        if (depth > MAX_NODE_DEPTH)
            return fail("node " + std::to_string(i) + " lies deeper than " + std::to_string(MAX_NODE_DEPTH) +
                        " levels in the scene");
        seen[size_t(i)] = 1;
        const std::vector<int>& children = m_.nodes[size_t(i)].children;
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.emplace_back(*it, depth + 1);
    }
    for (int r : m_.scenes[0].nodes) scene.roots.push_back(uint32_t(r));

    for (const tinygltf::Skin& gs : m_.skins) {
        SceneSkin skin;
        for (int j : gs.joints) {
            if (j < 0 || size_t(j) >= node_count) return fail("a skin names joint node " + std::to_string(j) + ", which does not exist");
            skin.joints.push_back(uint32_t(j));
        }
        if (gs.inverseBindMatrices >= 0) {
            if (!read(gs.inverseBindMatrices, TINYGLTF_TYPE_MAT4, false, skin.inverse_bind)) return false;
            if (skin.inverse_bind.size() < skin.joints.size()) return fail("a skin has fewer inverse bind matrices than joints");
            skin.inverse_bind.resize(skin.joints.size());
        } else {
            skin.inverse_bind.assign(skin.joints.size(), Mat4(1.0f));
        }
        scene.skins.push_back(std::move(skin));
    }

    // Meshes used by the scene, converted once each however many nodes share them.
    std::vector<std::optional<std::vector<ScenePrimitive>>> meshes(m_.meshes.size());
    std::vector<uint32_t> mesh_joints(m_.meshes.size(), 0);
    scene.nodes.resize(node_count);
    for (size_t i = 0; i < node_count; ++i) {
        const tinygltf::Node& g = m_.nodes[i];
        SceneNode& node = scene.nodes[i];
        node.name = g.name;
        node.transform = node_transform(g);
        for (int c : g.children) node.children.push_back(uint32_t(c));
        if (!seen[i] || g.mesh < 0) continue;
        if (size_t(g.mesh) >= m_.meshes.size()) return fail("node " + std::to_string(i) + " names a missing mesh");
        auto& parts = meshes[size_t(g.mesh)];
        if (!parts) {
            parts.emplace();
            if (!convert_mesh(size_t(g.mesh), *parts, mesh_joints[size_t(g.mesh)])) return false;
        }
        node.primitives = *parts;
        if (g.skin >= 0) {
            if (size_t(g.skin) >= scene.skins.size()) return fail("node " + std::to_string(i) + " names a missing skin");
            if (mesh_joints[size_t(g.mesh)] > scene.skins[size_t(g.skin)].joints.size())
                return fail("node " + std::to_string(i) + "'s mesh uses more joints than its skin has");
            node.skin = uint32_t(g.skin);
        }
    }

    // What one instance will spawn: an entity per node, one more per part of a node drawn in
    // several parts, and each skinned part's copy of its skin's joints. Meshes and skins are
    // shared, so this is not bounded by the file's size alone.
    size_t entities = 0, joint_refs = 0;
    for (size_t i = 0; i < node_count; ++i) {
        if (!seen[i]) continue;
        const SceneNode& node = scene.nodes[i];
        const size_t parts = node.primitives.size();
        entities += 1 + (parts > 1 ? parts : 0);
        if (node.skin && parts > 0) joint_refs += parts * scene.skins[*node.skin].joints.size();
        if (entities > MAX_INSTANCE_ENTITIES)
            return fail("an instance of the scene would spawn more than " + std::to_string(MAX_INSTANCE_ENTITIES) +
                        " entities");
        if (joint_refs > MAX_INSTANCE_JOINT_REFS)
            return fail("an instance of the scene would copy more than " + std::to_string(MAX_INSTANCE_JOINT_REFS) +
                        " skin joints");
    }
    return true;
}

}  // namespace

std::optional<Scene> load_glb(const std::vector<uint8_t>& bytes, LoadContext& ctx, std::string& error) {
    if (bytes.size() > std::numeric_limits<unsigned int>::max()) {
        error = "file too large for glTF binary";
        return std::nullopt;
    }
    try {
        DecodeBudget budget{DECODE_BASE_BYTES + bytes.size() * DECODE_BYTES_PER_FILE_BYTE};
        OutsideFiles outside;
        tinygltf::TinyGLTF gltf;
        gltf.SetImageLoader(decode_during_parse, &budget);
        gltf.SetFsCallbacks(tinygltf::FsCallbacks{refuse_exists, keep_path, refuse_read, refuse_write, &outside});
        tinygltf::Model model;
        std::string err, warn;
        const bool parsed = gltf.LoadBinaryFromMemory(&model, &err, &warn, bytes.data(), unsigned(bytes.size()), "");
        if (outside.asked) {
            error = "a buffer or image names another file by its URI; a .glb must hold all its data";
            return std::nullopt;
        }
        if (!parsed) {
            error = "not a valid glTF binary: " + one_line(err.empty() ? "unknown error" : err);
            return std::nullopt;
        }
        Scene scene;
        Converter converter(model, ctx, bytes.size(), budget);
        if (!converter.convert(scene)) {
            error = one_line(converter.error);
            return std::nullopt;
        }
        return scene;
    } catch (const std::exception& e) {
        error = std::string("not a valid glTF binary: ") + one_line(e.what());
        return std::nullopt;
    }
}

}  // namespace engine
