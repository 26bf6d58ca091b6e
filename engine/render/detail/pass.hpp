// The 3D pass: the standard material's programs, the frame's lights and textures, and the draw
// list drawn with them into the bound target. Main thread, with the GL context current.
#pragma once

#include <array>
#include <unordered_map>

#include "engine/render/detail/draw_list.hpp"
#include "engine/render/detail/gl.hpp"
#include "engine/render/detail/standard_shader.hpp"

namespace engine::detail {

// The standard material's program and its uniforms' locations.
struct StandardProgram {
    GLuint id = 0;
    GLint model, normal_matrix, view_proj, joints, joint_count;
    GLint base_color, emissive, roughness, metallic, reflectance, surface, unlit, has_texture, base_texture;
    GLint camera_pos, exposure, ambient, dir_count, dir_to_light, dir_illuminance;
    GLint point_count, point_pos, point_intensity, point_inv_range_sq;

    // `dir_lights` < 0: the directional lights are counted by the shader; else there are exactly
    // that many (fast shading only).
    void build(bool skinned, bool fast, bool unlit, int dir_lights);
};

// What the whole frame's draws share.
struct PassFrame {
    Mat4 view_proj;
    Vec3 camera_pos;
    float exposure;
    Vec3 ambient;
    bool fast;  // RenderSpeedups::fast_shading
};

class StandardPass {
public:
    explicit StandardPass(float max_anisotropy);
    ~StandardPass();
    StandardPass(const StandardPass&) = delete;
    StandardPass& operator=(const StandardPass&) = delete;

    // Forgets what is bound: the pass's fixed state was set anew (back faces culled,
    // counter-clockwise front).
    void reset_bindings();
    // The frame's visible directional and point lights, up to the shader's limits.
    void gather_lights(World& world);
    const FrameLights& lights() const { return lights_; }
    // The opaque list, then the blended one with blending on and depth writes off.
    void draw(const DrawList& list, const PassFrame& frame, const Assets<Image>* images);
    void evict_removed(const Assets<Image>& store);
    size_t image_count() const { return images_.size(); }
    const GpuMesh*& bound_mesh() { return bound_mesh_; }

private:
    // The standard program, built when first used: the plain one per skinning, and the fast
    // one per skinning, lit or unlit, and number of directional lights (0 to
    // MAX_DIRECTIONAL_LIGHTS).
    static constexpr size_t PROGRAMS = 2 + 4 * (MAX_DIRECTIONAL_LIGHTS + 1);
    size_t program_index(bool skinned, bool unlit) const;
    StandardProgram& program(bool skinned, bool unlit);
    void set_frame_uniforms(const StandardProgram& p, const PassFrame& frame) const;
    void set_point_lights(const StandardProgram& p, uint32_t lights) const;
    void draw(const DrawItem& item, const std::vector<Mat4>& joint_matrices, const Assets<Image>* images);
    const GpuImage* texture_for(const StandardMaterial& m, const Assets<Image>* images);

    std::array<StandardProgram, PROGRAMS> programs_;
    bool fast_ = true;  // this frame's shading
    GLuint white_texture_ = 0;
    float max_anisotropy_ = 0.0f;
    std::unordered_map<AssetId, GpuImage> images_;

    int dir_count_ = 0;
    std::array<Vec3, MAX_DIRECTIONAL_LIGHTS> dir_to_light_{}, dir_illuminance_{};
    FrameLights lights_;
    std::array<Vec3, MAX_POINT_LIGHTS> point_intensity_{};
    std::array<float, MAX_POINT_LIGHTS> point_inv_range_sq_{};

    // State of the current pass, to skip redundant GL calls.
    const StandardProgram* bound_program_ = nullptr;
    const GpuMesh* bound_mesh_ = nullptr;
    AssetId bound_material_ = 0;
    std::array<uint32_t, PROGRAMS> bound_lights_{};  // as programs_
    int cull_state_ = -1;  // 0 off, 1 back faces culled (counter-clockwise front), 2 culled, mirrored
};

}  // namespace engine::detail
