// GLSL 3.30 source of the standard material, shared by the static and skinned variants (the
// skinned one is compiled with SKINNED defined). Included only by the GL renderer.
//
// The lighting model, in linear colour, per fragment:
//   exposure      = 1 / (1.2 × 2^EV100)                      (EV100 = Camera3d::exposure_ev100)
//   base          = base_color (sRGB decoded) × base-colour texture (sRGB textures decoded)
//   unlit         : out = base                  (no light, no exposure, emissive ignored)
//   diffuse_color = base × (1 − metallic)
//   F0            = 0.16 × reflectance² × (1 − metallic) + base × metallic
//   α             = clamp(perceptual_roughness, 0.089, 1)²
//   for each light with direction L toward it and half vector H = normalize(L + V):
//     D   = α² / (π × ((N·H)² × (α² − 1) + 1)²)                           GGX
//     Vis = 0.5 / ((N·L) √((N·V)² (1 − α²) + α²) + (N·V) √((N·L)² (1 − α²) + α²))  Smith
//     F   = F0 + (1 − F0) × (1 − L·H)^5                                     Schlick
//     radiance += (diffuse_color / π + D × Vis × F) × E × (N·L)
//   with E = colour × illuminance (lux) for a directional light (L = −its forward), and
//   E = colour × (lumens / 4π) × w(d)² / max(d², 10⁻⁴), w(d) = clamp(1 − (d / range)⁴, 0, 1)
//   for a point light at distance d.
//   ambient       = diffuse_color × ambient colour × ambient brightness
//   out           = (radiance + ambient) × exposure + emissive
// Tone mapping is off: out is clamped to 0..1 and written sRGB-encoded (the render targets
// are plain RGBA8 holding sRGB values), alpha = base alpha.
//
// Compiled with FAST_SHADING, the same model costs less per fragment: the material's constants
// (α², 1 − α², the dielectric F0) come from the CPU, the view's half of the Smith term is
// taken once for all lights, D × Vis is one division, Schlick's fifth power is three products,
// N·H and L·H come from L·V without forming the half vector, the sRGB encoding is a polynomial
// in c^(1/4) (two square roots) within 0.06/255 of the exact curve, and what a software
// rasteriser would otherwise work out for every fragment is fixed when the program is compiled:
// the number of directional lights (DIRECTIONAL_LIGHTS: a loop over a uniform count reads its
// arrays lane by lane), whether the material is unlit (UNLIT), and the texture, which is always
// sampled (a white one stands in where the material has none).
#pragma once

namespace engine::detail {

inline constexpr int MAX_DIRECTIONAL_LIGHTS = 4;
inline constexpr int MAX_POINT_LIGHTS = 16;
inline constexpr int MAX_JOINTS = 64;

inline constexpr const char* STANDARD_VERTEX_SHADER = R"glsl(
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in vec2 a_uv;
#ifdef SKINNED
layout(location = 3) in uvec4 a_joints;
layout(location = 4) in vec4 a_weights;
uniform mat4 u_joints[MAX_JOINTS];
uniform int u_joint_count;
#endif

uniform mat4 u_model;
uniform mat3 u_normal_matrix;
uniform mat4 u_view_proj;

out vec3 v_world_pos;
out vec3 v_normal;
out vec2 v_uv;

void main() {
#ifdef SKINNED
    // Joint matrices are already in world space, so the entity's own transform is not used.
    int last = max(u_joint_count - 1, 0);
    mat4 skin = a_weights.x * u_joints[min(int(a_joints.x), last)]
              + a_weights.y * u_joints[min(int(a_joints.y), last)]
              + a_weights.z * u_joints[min(int(a_joints.z), last)]
              + a_weights.w * u_joints[min(int(a_joints.w), last)];
    vec4 world = skin * vec4(a_position, 1.0);
    v_normal = mat3(skin) * a_normal;
#else
    vec4 world = u_model * vec4(a_position, 1.0);
    v_normal = u_normal_matrix * a_normal;
#endif
    v_world_pos = world.xyz;
    v_uv = a_uv;
    gl_Position = u_view_proj * world;
}
)glsl";

inline constexpr const char* STANDARD_FRAGMENT_SHADER = R"glsl(
in vec3 v_world_pos;
in vec3 v_normal;
in vec2 v_uv;
out vec4 o_color;

uniform vec4 u_base_color;      // linear, straight alpha
uniform vec3 u_emissive;        // linear
#ifdef FAST_SHADING
uniform vec4 u_surface;         // α², 1 − α², metallic, 0.16 × reflectance² × (1 − metallic)
#else
uniform float u_roughness;      // perceptual
uniform float u_metallic;
uniform float u_reflectance;
#endif
uniform bool u_unlit;
uniform bool u_has_texture;
uniform sampler2D u_base_texture;

uniform vec3 u_camera_pos;
uniform float u_exposure;
uniform vec3 u_ambient;         // colour × brightness
uniform int u_dir_count;
uniform vec3 u_dir_to_light[MAX_DIRECTIONAL_LIGHTS];
uniform vec3 u_dir_illuminance[MAX_DIRECTIONAL_LIGHTS];   // colour × lux
uniform int u_point_count;
uniform vec3 u_point_pos[MAX_POINT_LIGHTS];
uniform vec3 u_point_intensity[MAX_POINT_LIGHTS];         // colour × candela
uniform float u_point_inv_range_sq[MAX_POINT_LIGHTS];

const float PI = 3.14159265358979;

#ifdef FAST_SHADING
// lambda_v = sqrt(NoV² (1 − α²) + α²), the view's half of the Smith term.
vec3 light_contribution(vec3 N, vec3 V, vec3 L, float NoV, float lambda_v, vec3 diffuse_over_pi, vec3 F0,
                        vec3 E) {
    float NoL = clamp(dot(N, L), 0.0, 1.0);
    if (NoL <= 0.0) return vec3(0.0);
    // H = (L + V) / |L + V| with |L + V|² = 2 + 2 L·V.
    float LoV = dot(L, V);
    float inv_len = inversesqrt(max(2.0 + 2.0 * LoV, 1e-8));
    float NoH = clamp((NoL + NoV) * inv_len, 0.0, 1.0);
    float LoH = clamp((1.0 + LoV) * inv_len, 0.0, 1.0);
    float a2 = u_surface.x;
    float f = NoH * NoH * (a2 - 1.0) + 1.0;
    float lambda_l = sqrt(NoL * NoL * u_surface.y + a2);
    float d_vis = (0.5 / PI) * a2 / (f * f * (NoL * lambda_v + NoV * lambda_l));
    float x = 1.0 - LoH;
    float x2 = x * x;
    vec3 F = F0 + (vec3(1.0) - F0) * (x2 * x2 * x);
    return (diffuse_over_pi + d_vis * F) * (E * NoL);
}

vec3 srgb_encode(vec3 c) {
    vec3 t = sqrt(sqrt(c));
    vec3 hi = (((0.0655741752 * t - 0.293615443) * t + 1.08295693) * t + 0.211893659) * t - 0.0667896301;
    return mix(hi, c * 12.92, vec3(lessThanEqual(c, vec3(0.0031308))));
}
#else
vec3 light_contribution(vec3 N, vec3 V, vec3 L, float NoV, vec3 diffuse_color, vec3 F0, float a2, vec3 E) {
    float NoL = clamp(dot(N, L), 0.0, 1.0);
    if (NoL <= 0.0) return vec3(0.0);
    vec3 H = normalize(L + V);
    float NoH = clamp(dot(N, H), 0.0, 1.0);
    float LoH = clamp(dot(L, H), 0.0, 1.0);
    float f = NoH * NoH * (a2 - 1.0) + 1.0;
    float D = a2 / (PI * f * f);
    float vis = 0.5 / (NoL * sqrt(NoV * NoV * (1.0 - a2) + a2) + NoV * sqrt(NoL * NoL * (1.0 - a2) + a2));
    vec3 F = F0 + (vec3(1.0) - F0) * pow(1.0 - LoH, 5.0);
    return (diffuse_color / PI + D * vis * F) * E * NoL;
}

vec3 srgb_encode(vec3 c) {
    vec3 lo = c * 12.92;
    vec3 hi = 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055;
    return mix(hi, lo, vec3(lessThanEqual(c, vec3(0.0031308))));
}
#endif

// The lit colour of a fragment whose material colour is `base`.
vec3 lit(vec3 base) {
    vec3 N = normalize(v_normal);
    if (!gl_FrontFacing) N = -N;
    vec3 V = normalize(u_camera_pos - v_world_pos);
    float NoV = max(dot(N, V), 1e-4);
#ifdef FAST_SHADING
    vec3 diffuse_color = base * (1.0 - u_surface.z);
    vec3 diffuse_over_pi = diffuse_color * (1.0 / PI);
    vec3 F0 = vec3(u_surface.w) + base * u_surface.z;
    float lambda_v = sqrt(NoV * NoV * u_surface.y + u_surface.x);
#define SHADE(L, E) light_contribution(N, V, L, NoV, lambda_v, diffuse_over_pi, F0, E)
#else
    float pr = clamp(u_roughness, 0.089, 1.0);
    float a2 = pr * pr * pr * pr;
    vec3 diffuse_color = base * (1.0 - u_metallic);
    vec3 F0 = vec3(0.16 * u_reflectance * u_reflectance * (1.0 - u_metallic)) + base * u_metallic;
#define SHADE(L, E) light_contribution(N, V, L, NoV, diffuse_color, F0, a2, E)
#endif
    vec3 radiance = vec3(0.0);
#if defined(FAST_SHADING) && DIRECTIONAL_LIGHTS >= 0
    // Counted at compile time: array reads at fixed places, no loop.
#if DIRECTIONAL_LIGHTS > 0
    radiance += SHADE(u_dir_to_light[0], u_dir_illuminance[0]);
#endif
#if DIRECTIONAL_LIGHTS > 1
    radiance += SHADE(u_dir_to_light[1], u_dir_illuminance[1]);
#endif
#if DIRECTIONAL_LIGHTS > 2
    radiance += SHADE(u_dir_to_light[2], u_dir_illuminance[2]);
#endif
#if DIRECTIONAL_LIGHTS > 3
    radiance += SHADE(u_dir_to_light[3], u_dir_illuminance[3]);
#endif
#else
    for (int i = 0; i < u_dir_count; ++i) radiance += SHADE(u_dir_to_light[i], u_dir_illuminance[i]);
#endif
    for (int i = 0; i < u_point_count; ++i) {
        vec3 to_light = u_point_pos[i] - v_world_pos;
        float d2 = dot(to_light, to_light);
        float x = d2 * u_point_inv_range_sq[i];
        float window = clamp(1.0 - x * x, 0.0, 1.0);
        float falloff = window * window / max(d2, 1e-4);
        if (falloff <= 0.0) continue;
        radiance += SHADE(normalize(to_light), u_point_intensity[i] * falloff);
    }
    return (radiance + diffuse_color * u_ambient) * u_exposure + u_emissive;
}

void main() {
    vec4 base = u_base_color;
#ifdef FAST_SHADING
    base *= texture(u_base_texture, v_uv);
#ifdef UNLIT
    vec3 color = base.rgb;
#else
    vec3 color = lit(base.rgb);
#endif
#else
    if (u_has_texture) base *= texture(u_base_texture, v_uv);
    vec3 color = u_unlit ? base.rgb : lit(base.rgb);
#endif
    o_color = vec4(srgb_encode(clamp(color, 0.0, 1.0)), base.a);
}
)glsl";

}  // namespace engine::detail
