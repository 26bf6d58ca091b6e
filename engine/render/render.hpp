// What the renderer draws, as plain data: meshes and their primitive builders, physically based
// materials, lights in physical units, the 3D camera, skinning, clear colour and screenshots.
// These types are built on any thread (the asset worker builds meshes for scenes) and placed in
// the world on the main thread; the OpenGL renderer (render_plugin) reads them in the Last stage
// and owns every GL object. Game code sees only this header.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <glm/gtc/type_precision.hpp>

#include "engine/asset/asset.hpp"
#include "engine/core/math.hpp"
#include "engine/ecs/ecs.hpp"
#include "engine/render/image.hpp"

namespace engine {

class App;

// An sRGB colour with straight alpha, each channel 0..1.
struct Color {
    float r = 1.0f, g = 1.0f, b = 1.0f, a = 1.0f;

    static constexpr Color srgb(float r, float g, float b, float a = 1.0f) { return {r, g, b, a}; }
    static constexpr Color white() { return {1, 1, 1, 1}; }
    static constexpr Color black() { return {0, 0, 0, 1}; }
    Vec3 to_linear() const;  // the colour channels decoded from sRGB
    friend bool operator==(const Color&, const Color&) = default;
};
float srgb_to_linear(float c);
float linear_to_srgb(float c);

struct Aabb {
    Vec3 min{0.0f};
    Vec3 max{0.0f};
};

// Triangle list with 32-bit indices. Joints/weights are present only for skinned meshes.
struct Mesh {
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;
    std::vector<Vec2> uvs;
    std::vector<glm::u16vec4> joints;
    std::vector<Vec4> weights;
    std::vector<uint32_t> indices;

    Aabb bounds() const;
};

// Primitive builders.
// Box by half-extents: 24 vertices (4 per face), outward normals, one 0..1 square per face.
Mesh make_box(Vec3 half_extents);
// Cylinder along Y: `resolution` segments around, `segments` along, with caps.
Mesh make_cylinder(float radius, float half_height, uint32_t resolution = 32, uint32_t segments = 1);
// Icosphere: 20 faces subdivided; 5 subdivisions give 10,242 vertices.
Mesh make_icosphere(float radius, uint32_t subdivisions);

enum class AlphaMode : uint8_t { Opaque, Blend };

struct StandardMaterial {
    Color base_color = Color::white();                // sRGB
    std::optional<Handle<Image>> base_color_texture;  // multiplied with base_color
    Vec3 emissive{0.0f};                              // linear, may exceed 1
    float perceptual_roughness = 0.5f;
    float metallic = 0.0f;
    float reflectance = 0.5f;
    bool unlit = false;
    AlphaMode alpha_mode = AlphaMode::Opaque;
    bool cull_back_faces = true;
};

// Components of a drawn entity (with GlobalTransform and, optionally, visibility).
struct Mesh3d {
    Handle<Mesh> mesh;
};
struct MeshMaterial3d {
    Handle<StandardMaterial> material;
};

// A mesh deformed by joints: joint matrix i = global(joints[i]) * inverse_bind[i].
struct SkinnedMesh {
    std::vector<Entity> joints;
    std::vector<Mat4> inverse_bind;
};

// Lights. Shadows are never drawn while a light's shadow flag is off.
struct AmbientLight {  // resource
    Color color = Color::white();
    float brightness = 80.0f;  // cd/m², applied to the diffuse colour
};
struct DirectionalLight {  // shines along its entity's local -Z
    Color color = Color::white();
    float illuminance = 10000.0f;  // lux
    bool shadows_enabled = false;
};
struct PointLight {
    Color color = Color::white();
    float intensity = 1000000.0f;  // lumens; candela = lumens / 4π
    float range = 20.0f;           // the falloff is windowed smoothly to 0 here
    float radius = 0.0f;
    bool shadows_enabled = false;
    float shadow_depth_bias = 0.08f;
    float shadow_normal_bias = 0.6f;
};

// The one 3D camera: a perspective projection, aspect from the window.
struct Camera3d {
    float fov_y = 0.7853982f;  // radians
    float near = 0.1f;
    float far = 1000.0f;
    bool tonemapping = false;  // off: exposed linear colour is clamped and written as sRGB
    float exposure_ev100 = 9.7f;
};

struct ClearColor {  // resource
    Color color = Color::srgb(0.17f, 0.17f, 0.17f);
};
struct Msaa {  // resource: samples per pixel of the 3D target (1 or 4)
    uint32_t samples = 4;
};

// Spawn an entity with this to capture the primary window after the frame is drawn; the file
// is encoded by the path's extension (PNG) off the main thread. A failure is one line on stderr.
struct Screenshot {
    std::string path;
};

// Something drawn over the 3D frame into the same target (the UI uses it), in registration
// order, with the target's size in pixels. Called on the main thread with the GL context current.
// The target's framebuffer is bound with the viewport set to the whole target, depth test and
// face culling off. It is plain RGBA8 holding sRGB-encoded colour (GL_FRAMEBUFFER_SRGB is off):
// write sRGB values as they are; blending happens on the encoded values.
struct RenderOverlays {  // resource
    std::vector<std::function<void(World&, uint32_t width, uint32_t height)>> draws;
};

// A level made of square cells, each open or a solid, opaque column from floor_y up to top_y,
// over an opaque floor that covers the whole grid (resource, optional). From a camera standing
// on the grid between floor_y and top_y the renderer then skips the meshes that the columns
// hide: those whose bounds lie no higher than top_y and wholly behind solid cells.
struct OcclusionGrid {
    Vec2 origin{0.0f};  // world (x, z) of the corner of cell (0, 0)
    float cell_size = 1.0f;
    uint32_t columns = 0, rows = 0;  // cells along x and along z
    float floor_y = 0.0f, top_y = 0.0f;
    std::vector<uint8_t> solid;  // non-zero: solid; cell (c, r) at index r * columns + c
};

// The renderer's speed-ups, all on by default (resource). None changes the picture by more
// than 2/255 per channel, except that a reduced mesh's silhouette may move by a pixel, and a
// joined face's edge may cover a sample more or less (it is the straighter edge) and take the
// other texel where the nearest one is a tie; each can be switched off, for comparisons and
// measurements.
struct RenderSpeedups {
    bool mesh_lod = true;           // dense meshes drawn reduced where the difference is under half a pixel
    bool occlusion_culling = true;  // meshes the OcclusionGrid's columns hide are not drawn
    bool skinned_culling = true;    // skinned meshes culled by the bounds of their joints
    bool light_culling = true;      // a mesh is shaded only with the point lights that reach it
    bool direct_resolve = true;     // the multisampled frame resolved straight into the window
    bool fast_shading = true;       // the standard material's cheaper fragment program and sampling
    bool mesh_chunks = true;        // big meshes culled in parts
    bool floor_scissor = true;      // what lies below the OcclusionGrid's floor drawn only around its image
    bool merged_faces = true;       // flat regions built of many rectangles drawn as fewer, larger ones

    // Every switch by name, in a fixed order.
    static std::vector<std::pair<const char*, bool RenderSpeedups::*>> switches();
};

// What the last frame drew (resource, written by render_plugin each frame): for diagnostics and
// benchmarks.
struct RenderStats {
    uint32_t meshes_drawn = 0;     // draws: a big mesh drawn in parts counts each part
    uint32_t meshes_culled = 0;    // outside the camera's view
    uint32_t meshes_occluded = 0;  // inside it but hidden by the OcclusionGrid
    uint32_t meshes_reduced = 0;   // drawn with a level of detail
    uint64_t triangles = 0;
    // The GPU copies held at the end of the frame, after unused assets were released.
    uint32_t gpu_meshes = 0;
    uint32_t gpu_images = 0;
};

// The last frame drawn (3D pass and overlays) as RGBA8 with the top row first; empty before the
// first frame or without render_plugin. Main thread; for tests and tools (it stalls the GPU).
struct FrameCapture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
};
FrameCapture capture_frame(World& world);

// Asset stores and default resources only, for headless apps (no GL).
void render_assets_plugin(App& app);
// The OpenGL renderer; needs window_plugin first.
void render_plugin(App& app);

}  // namespace engine
