// The 3D pass (see detail/pass.hpp).
#include "engine/render/detail/pass.hpp"

#include <algorithm>
#include <cstdio>
#include <numbers>

#include "engine/app/app.hpp"

namespace engine::detail {

// Draws a frame's opaque and blended items with the standard material, choosing among shader
// variants that are compiled on first use. gather_lights has to run before the items are drawn,
// because its directional count selects the fast variant. Drawing a list first gives each variant
// in use its camera and light uniforms, then sends per item only what differs from the cached
// bindings. Those caches hold only while other code leaves the GL state alone, so reset_bindings
// comes before each pass. Textures are uploaded when a material first needs them and dropped once
// their image leaves the store.
void StandardProgram::build(bool skinned, bool fast, bool unlit_variant, int dir_lights) {
    // The longest set of defines is under 160 characters besides the digits. snprintf cuts longer
    // text silently, so check this size when adding a define.
    char defines[240];
    std::snprintf(defines, sizeof defines,
                  "#define MAX_DIRECTIONAL_LIGHTS %d\n#define MAX_POINT_LIGHTS %d\n#define MAX_JOINTS %d\n%s%s%s"
                  "#define DIRECTIONAL_LIGHTS %d\n",
                  MAX_DIRECTIONAL_LIGHTS, MAX_POINT_LIGHTS, MAX_JOINTS, skinned ? "#define SKINNED\n" : "",
                  fast ? "#define FAST_SHADING\n" : "", fast && unlit_variant ? "#define UNLIT\n" : "", dir_lights);
    id = build_program(defines, STANDARD_VERTEX_SHADER, STANDARD_FRAGMENT_SHADER);
    // A name the variant does not use gives -1, which the glUniform calls ignore, so the setters
    // need not know the variant.
    auto at = [this](const char* name) { return glGetUniformLocation(id, name); };
    model = at("u_model");
    normal_matrix = at("u_normal_matrix");
    view_proj = at("u_view_proj");
    joints = at("u_joints");
    joint_count = at("u_joint_count");
    base_color = at("u_base_color");
    emissive = at("u_emissive");
    roughness = at("u_roughness");
    metallic = at("u_metallic");
    reflectance = at("u_reflectance");
    surface = at("u_surface");
    unlit = at("u_unlit");
    has_texture = at("u_has_texture");
    base_texture = at("u_base_texture");
    camera_pos = at("u_camera_pos");
    exposure = at("u_exposure");
    ambient = at("u_ambient");
    dir_count = at("u_dir_count");
    dir_to_light = at("u_dir_to_light");
    dir_illuminance = at("u_dir_illuminance");
    point_count = at("u_point_count");
    point_pos = at("u_point_pos");
    point_intensity = at("u_point_intensity");
    point_inv_range_sq = at("u_point_inv_range_sq");
    // glUniform acts on the current program. The value stays with the program, so setting the
    // texture unit once is enough.
    glUseProgram(id);
    glUniform1i(base_texture, 0);
}

StandardPass::StandardPass(float max_anisotropy) : max_anisotropy_(max_anisotropy) {
    const uint8_t white[4] = {255, 255, 255, 255};
    glGenTextures(1, &white_texture_);
    glBindTexture(GL_TEXTURE_2D, white_texture_);
    // sRGB like the textures it stands in for (white decodes to 1 all the same), so that
    // textured and plain materials share one compiled fragment program in the driver.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
}

// Needs the GL context still current. Variants that were never drawn have id 0 and are skipped.
StandardPass::~StandardPass() {
    for (auto& [id, img] : images_) release(img);
    glDeleteTextures(1, &white_texture_);
    for (const StandardProgram& p : programs_)
        if (p.id) glDeleteProgram(p.id);
}

// Issues no GL calls: it records that culling is on with counter-clockwise fronts, which the
// caller must already have set. Drawing a list ends by unbinding the vertex array without clearing
// bound_mesh_, so the next list needs this first.
void StandardPass::reset_bindings() {
    cull_state_ = 1;
    bound_program_ = nullptr;
    bound_mesh_ = nullptr;
    bound_material_ = 0;
}

// Slots 0 and 1 are the plain programs; the fast ones follow in blocks of MAX_DIRECTIONAL_LIGHTS +
// 1. With a maximum of 4, unlit, skinned and one light give 2 + 3 * 5 + 1 = 18. fast_ and
// dir_count_ must not change while a list is drawn.
size_t StandardPass::program_index(bool skinned, bool unlit) const {
    if (!fast_) return size_t(skinned);
    return 2 + (size_t(unlit) * 2 + size_t(skinned)) * (MAX_DIRECTIONAL_LIGHTS + 1) + size_t(dir_count_);
}

StandardProgram& StandardPass::program(bool skinned, bool unlit) {
    StandardProgram& p = programs_[program_index(skinned, unlit)];
    // -1 leaves the directional count to the u_dir_count uniform. Building also makes the new
    // program current.
    if (!p.id) p.build(skinned, fast_, unlit, fast_ ? dir_count_ : -1);
    return p;
}

void StandardPass::gather_lights(World& world) {
    dir_count_ = 0;
    Query<Read<DirectionalLight>, EntityId> dirs(world);
    for (auto [light, e] : dirs) {
        // Lights beyond the maximum are dropped in query order, not by brightness or distance.
        if (dir_count_ == MAX_DIRECTIONAL_LIGHTS || !is_visible(world, e)) continue;
        // The w of 0 keeps the entity's translation out of the direction.
        Vec3 forward = Vec3(global_of(world, e) * Vec4(0, 0, -1, 0));
        // An entity scaled to nothing has no direction, and normalizing it would give NaN.
        if (glm::dot(forward, forward) == 0.0f) continue;
        dir_to_light_[size_t(dir_count_)] = -glm::normalize(forward);
        dir_illuminance_[size_t(dir_count_)] = light.color.to_linear() * light.illuminance;
        ++dir_count_;
    }
    lights_.point_count = 0;
    Query<Read<PointLight>, EntityId> points(world);
    for (auto [light, e] : points) {
        if (lights_.point_count == MAX_POINT_LIGHTS || light.range <= 0.0f || !is_visible(world, e)) continue;
        size_t i = size_t(lights_.point_count++);
        lights_.point_pos[i] = Vec3(global_of(world, e)[3]);
        // Lumens to candela over the full sphere: 1,000,000 lm become about 79,577 cd.
        point_intensity_[i] = light.color.to_linear() * (light.intensity / (4.0f * std::numbers::pi_v<float>));
        // The range was checked to be positive above, so this cannot divide by zero. A range of 20
        // gives 0.0025 here and 400 below.
        point_inv_range_sq_[i] = 1.0f / (light.range * light.range);
        lights_.point_range_sq[i] = light.range * light.range;
    }
}

void StandardPass::draw(const DrawList& list, const PassFrame& frame, const Assets<Image>* images) {
    fast_ = frame.fast;
    std::array<bool, PROGRAMS> used{};
    // Uniforms belong to a program, so each variant in use needs the frame's values once. This
    // also compiles missing variants before the first draw call.
    for (const auto* items : {&list.opaque, &list.blended})
        for (const DrawItem& item : *items) {
            const bool skinned = item.joint_count > 0, unlit = item.material->unlit;
            bool& is_used = used[program_index(skinned, unlit)];
            if (!is_used) set_frame_uniforms(program(skinned, unlit), frame);
            is_used = true;
        }
    // set_frame_uniforms has just loaded all the lights into each variant in use, so the cache
    // starts out matching. It also switched programs without recording it, hence the reset of
    // bound_program_.
    bound_lights_.fill(all_lights(lights_.point_count));
    bound_program_ = nullptr;

    for (const DrawItem& item : list.opaque) draw(item, list.joint_matrices, images);
    if (!list.blended.empty()) {
        glEnable(GL_BLEND);
        // Alpha uses its own factors so that an opaque target stays opaque: 0.5 drawn over 1 gives
        // 0.5 + 1 * 0.5 = 1.
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        // Blended items are still depth tested but write no depth, so they cannot hide one
        // another; they are drawn in list order. The mask must be restored, as it also governs
        // depth clears.
        glDepthMask(GL_FALSE);
        for (const DrawItem& item : list.blended) draw(item, list.joint_matrices, images);
        glDepthMask(GL_TRUE);
        glDisable(GL_BLEND);
    }
    glBindVertexArray(0);
    // A sampler left on unit 0 would override the parameters of textures that later code binds
    // there.
    glBindSampler(0, 0);
}

void StandardPass::set_frame_uniforms(const StandardProgram& p, const PassFrame& frame) const {
    glUseProgram(p.id);
    glUniformMatrix4fv(p.view_proj, 1, GL_FALSE, &frame.view_proj[0][0]);
    glUniform3fv(p.camera_pos, 1, &frame.camera_pos[0]);
    glUniform1f(p.exposure, frame.exposure);
    glUniform3fv(p.ambient, 1, &frame.ambient[0]);
    glUniform1i(p.dir_count, dir_count_);
    if (dir_count_ > 0) {
        glUniform3fv(p.dir_to_light, dir_count_, &dir_to_light_[0][0]);
        glUniform3fv(p.dir_illuminance, dir_count_, &dir_illuminance_[0][0]);
    }
    set_point_lights(p, all_lights(lights_.point_count));
}

// The point lights in `lights`, in the frame's order (so their sum is the same as with all).
void StandardPass::set_point_lights(const StandardProgram& p, uint32_t lights) const {
    std::array<Vec3, MAX_POINT_LIGHTS> pos, intensity;
    std::array<float, MAX_POINT_LIGHTS> inv_range_sq;
    GLsizei n = 0;
    // Packs the chosen lights together: with three lights and mask 0b101, lights 0 and 2 become
    // entries 0 and 1, and the count is 2. The program must be current.
    for (int i = 0; i < lights_.point_count; ++i) {
        if (!(lights >> i & 1u)) continue;
        pos[size_t(n)] = lights_.point_pos[size_t(i)];
        intensity[size_t(n)] = point_intensity_[size_t(i)];
        inv_range_sq[size_t(n)] = point_inv_range_sq_[size_t(i)];
        ++n;
    }
    glUniform1i(p.point_count, n);
    if (n > 0) {
        glUniform3fv(p.point_pos, n, &pos[0][0]);
        glUniform3fv(p.point_intensity, n, &intensity[0][0]);
        glUniform1fv(p.point_inv_range_sq, n, inv_range_sq.data());
    }
}

void StandardPass::draw(const DrawItem& item, const std::vector<Mat4>& joint_matrices, const Assets<Image>* images) {
    const bool skinned = item.joint_count > 0;
    const StandardProgram& p = program(skinned, item.material->unlit);
    if (&p != bound_program_) {
        glUseProgram(p.id);
        bound_program_ = &p;
        // The new program may hold another material's uniforms, so the material is sent again even
        // if its id is unchanged.
        bound_material_ = 0;
    }
    // Kept per program, since light uniforms survive a switch to another program and back.
    uint32_t& bound_lights = bound_lights_[program_index(skinned, item.material->unlit)];
    if (item.lights != bound_lights) {
        set_point_lights(p, item.lights);
        bound_lights = item.lights;
    }
    if (item.material_id != bound_material_) {
        const StandardMaterial& m = *item.material;
        Vec3 base = m.base_color.to_linear();
        glUniform4f(p.base_color, base.x, base.y, base.z, m.base_color.a);
        glUniform3fv(p.emissive, 1, &m.emissive[0]);
        if (fast_) {
            // The fast shader takes terms worked out once per material. Roughness 0.5 gives a2 =
            // 0.0625; reflectance 0.5 with metallic 0 gives 0.16 * 0.25 = 0.04. The lower clamp
            // keeps a2 above zero.
            const float pr = std::clamp(m.perceptual_roughness, 0.089f, 1.0f);
            const float a2 = pr * pr * pr * pr;
            glUniform4f(p.surface, a2, 1.0f - a2, m.metallic, 0.16f * m.reflectance * m.reflectance * (1.0f - m.metallic));
        } else {
            glUniform1f(p.roughness, m.perceptual_roughness);
            glUniform1f(p.metallic, m.metallic);
            glUniform1f(p.reflectance, m.reflectance);
        }
        glUniform1i(p.unlit, m.unlit ? 1 : 0);
        // This may upload the image, which binds a texture itself, so it must come before the bind
        // below.
        const GpuImage* image = texture_for(m, images);
        glUniform1i(p.has_texture, image ? 1 : 0);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, image ? image->texture : white_texture_);
        // Sampler 0 lets the texture's own parameters apply, as for plain shading and anisotropic
        // images.
        glBindSampler(0, image && fast_ ? image->single_level_sampler : 0);
        bound_material_ = item.material_id;
    }
    // 0 is no culling, 1 normal, 2 mirrored: a negative determinant flips the winding, so
    // clockwise becomes the front.
    int cull = !item.material->cull_back_faces ? 0 : item.mirrored ? 2 : 1;
    if (cull != cull_state_) {
        if (cull == 0) glDisable(GL_CULL_FACE);
        else glEnable(GL_CULL_FACE);
        glFrontFace(cull == 2 ? GL_CW : GL_CCW);
        cull_state_ = cull;
    }
    if (skinned) {
        // The joint matrices already lead to world space, so no model matrix is sent for skinned
        // items.
        glUniformMatrix4fv(p.joints, GLsizei(item.joint_count), GL_FALSE, &joint_matrices[item.joint_offset][0][0]);
        glUniform1i(p.joint_count, GLint(item.joint_count));
    } else {
        glUniformMatrix4fv(p.model, 1, GL_FALSE, &item.model[0][0]);
        glUniformMatrix3fv(p.normal_matrix, 1, GL_FALSE, &item.normal_matrix[0][0]);
    }
    if (item.mesh != bound_mesh_) {
        glBindVertexArray(item.mesh->vao);
        bound_mesh_ = item.mesh;
    }
    auto issue = [&] {
        if (item.mesh->indexed)
            glDrawElements(GL_TRIANGLES, item.range.count, GL_UNSIGNED_INT,
                           reinterpret_cast<const void*>(item.range.offset));
        else glDrawArrays(GL_TRIANGLES, 0, item.range.count);
    };
    // Without a clip list the item is drawn once, unrestricted; an empty list draws nothing.
    if (!item.clip) {
        issue();
        return;
    }
    // The same triangles, rasterised only where they can show.
    glEnable(GL_SCISSOR_TEST);
    for (const glm::ivec4& r : *item.clip) {
        // The rectangles hold two corners while glScissor wants a size: (700, 100, 800, 500)
        // becomes 100 by 400 pixels.
        glScissor(r.x, r.y, r.z - r.x, r.w - r.y);
        issue();
    }
    glDisable(GL_SCISSOR_TEST);
}

// The material's texture, or nothing: white is used.
const GpuImage* StandardPass::texture_for(const StandardMaterial& m, const Assets<Image>* images) {
    if (!m.base_color_texture || !images) return nullptr;
    AssetId id = m.base_color_texture->id;
    const Image* img = images->get(Handle<Image>{id});
    if (!img) return nullptr;  // not loaded (yet)
    GpuImage& g = images_[id];
    uint64_t version = images->version(Handle<Image>{id});
    // The version is stored even when the upload rejects the image, so a bad one is reported once
    // and not retried until it changes.
    if (g.version != version) {
        upload(g, *img, id, max_anisotropy_);
        g.version = version;
    }
    return g.valid ? &g : nullptr;
}

void StandardPass::evict_removed(const Assets<Image>& store) {
    // The loop walks the store's list, not images_, so erasing inside it is allowed. Images that
    // were never uploaded have no entry.
    for (AssetId id : store.removed())
        if (auto it = images_.find(id); it != images_.end()) {
            release(it->second);
            images_.erase(it);
        }
}

}  // namespace engine::detail
