#include "game/enemy/skeleton.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace game {

namespace {

bool is_letter_or_digit(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    switch (u_charType(c)) {
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string keep_alphanumeric(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int64_t length = int64_t(text.size());
    int64_t i = 0;
    while (i < length) {
        const int64_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);  // c < 0 for an ill-formed sequence, which is skipped
        if (c >= 0 && is_letter_or_digit(c)) out.append(text.substr(size_t(start), size_t(i - start)));
    }
    return out;
}

std::string to_lower_full(std::string_view text) {
    // ICU's string API counts in int32_t; a node name never comes near that.
    if (text.size() > size_t(INT32_MAX)) text = text.substr(0, size_t(INT32_MAX));
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string bone_key(std::string_view name) { return to_lower_full(keep_alphanumeric(name)); }

bool is_bone_name(std::string_view key) {
    for (std::string_view bone : BONE_NAMES)
        if (bone == key) return true;
    return false;
}

Measurement measure_model(float head_y, float foot_y, float root_y) {
    Measurement m;
    const float span = std::abs(head_y - foot_y);
    m.height = span >= 0.05f ? span : 0.05f;  // a NaN span fails the test and takes 0.05 too
    m.scale = MEASURED_SPAN / m.height;
    m.base_y = root_y - foot_y * m.scale;
    return m;
}

std::string measure_line(const Measurement& m, float head_y, float foot_y) {
    return fmt::format("ENEMY measure: height={:.2f} scale={:.3f} head_y={:.2f} foot_y={:.2f}", m.height, m.scale,
                       head_y, foot_y);
}

engine::Transform band_transform(float scale) {
    engine::Transform t = engine::Transform::from_xyz(0.0f, 1.15f / scale, 0.0f);
    t.scale = engine::Vec3(1.0f / scale);
    return t;
}

engine::StandardMaterial band_material() {
    engine::StandardMaterial m;
    m.base_color = engine::Color::srgb(0.67f, 0.13f, 0.13f, 1.0f);
    return m;
}

engine::Mesh band_mesh() { return engine::make_box(engine::Vec3(0.18f, 0.05f, 0.18f)); }

void spawn_band(engine::Commands& commands, engine::Entity enemy, engine::Handle<engine::Mesh> mesh,
                engine::Handle<engine::StandardMaterial> material, float scale) {
    commands.entity(enemy).with_children([&](engine::ChildBuilder& band) {
        band.spawn(engine::Mesh3d{mesh}, engine::MeshMaterial3d{material}, Band{}, band_transform(scale),
                   engine::GlobalTransform{}, engine::Visibility::Inherited, engine::InheritedVisibility{});
    });
}

namespace {

// Every named bone under the root, by key; the last node in pre-order with a key wins.
std::map<std::string, BoneRest> find_bones(
    engine::Entity root, const engine::Query<engine::Read<engine::Children>>& children,
    const engine::Query<engine::Read<engine::Name>>& names,
    const engine::Query<engine::Read<engine::Transform>, engine::Without<Enemy>>& node_transforms) {
    std::vector<engine::Entity> nodes;
    collect_descendants(
        root,
        [&](engine::Entity e) -> const engine::Children* {
            auto c = children.get(e);
            return c ? &std::get<0>(*c) : nullptr;
        },
        nodes);
    std::map<std::string, BoneRest> bones;
    for (engine::Entity node : nodes) {
        auto name = names.get(node);
        if (!name) continue;
        std::string key = bone_key(std::get<0>(*name).value);
        if (!is_bone_name(key)) continue;
        auto local = node_transforms.get(node);
        if (!local) continue;
        const engine::Transform& tf = std::get<0>(*local);
        bones[std::move(key)] = BoneRest{node, tf.rotation, tf.translation};
    }
    return bones;
}

using NodeTransforms = engine::Query<engine::Read<engine::Transform>, engine::Without<Enemy>>;

// A node's local transform in the soldier's rest pose: a found bone as it was found, any other
// node as it stands (only bones are ever posed).
engine::Transform rest_local(engine::Entity node, const std::map<std::string, BoneRest>& bones,
                             const NodeTransforms& node_transforms) {
    auto local = node_transforms.get(node);
    engine::Transform tf = local ? std::get<0>(*local) : engine::Transform{};
    for (const auto& entry : bones) {
        const BoneRest& rest = entry.second;
        if (rest.entity != node) continue;
        tf.rotation = rest.rest_rotation;
        tf.translation = rest.rest_translation;
        break;
    }
    return tf;
}

// The bone's world height with the soldier standing in its rest pose, its root at `root_y`.
// By the measuring frame the pose may already be walking, which bends the legs and bobs the
// root; measuring that would size each soldier by the step it happened to be in.
std::optional<float> rest_height(engine::Entity enemy, const engine::Transform& root, float root_y,
                                 const std::map<std::string, BoneRest>& bones, const char* name,
                                 const engine::Query<engine::Read<engine::Parent>>& parents,
                                 const NodeTransforms& node_transforms) {
    auto it = bones.find(name);
    if (it == bones.end()) return std::nullopt;
    engine::Mat4 below_root(1.0f);
    for (engine::Entity node = it->second.entity; node != enemy;) {
        auto parent = parents.get(node);
        if (!parent) return std::nullopt;  // despawned, or no longer part of this soldier
        below_root = rest_local(node, bones, node_transforms).matrix() * below_root;
        node = std::get<0>(*parent).entity;
    }
    engine::Transform standing = root;
    standing.translation.y = root_y;
    return (standing.matrix() * below_root)[3].y;
}

}  // namespace

void discover_bones(engine::Commands commands, engine::ResMut<engine::Assets<engine::Mesh>> meshes,
                    engine::ResMut<engine::Assets<engine::StandardMaterial>> materials,
                    engine::Query<engine::EntityId, engine::Write<Enemy>, engine::Write<engine::Transform>> enemies,
                    engine::Query<engine::Read<engine::Children>> children,
                    engine::Query<engine::Read<engine::Name>> names,
                    engine::Query<engine::Read<engine::Transform>, engine::Without<Enemy>> node_transforms,
                    engine::Query<engine::Read<engine::Parent>> parents) {
    for (auto [entity, enemy, root] : enemies) {
        if (enemy.dead) continue;

        if (!enemy.bones) {
            // Until the scene has been instantiated there is nothing to look at; try again next frame.
            std::map<std::string, BoneRest> found = find_bones(entity, children, names, node_transforms);
            if (found.size() > 5) {
                enemy.bones = std::move(found);
                enemy.measure_delay = MEASURE_DELAY_FRAMES;
            }
            continue;
        }

        if (enemy.measure_delay == 0) continue;
        if (--enemy.measure_delay > 0) continue;

        // Measured at rest and at the standing height, never in the walk's step or bob, so the
        // same model always comes out the same size with its ankles on the floor.
        const float standing_y = enemy.base_y;
        // Plain names for the loop's bindings: a lambda may not capture structured bindings
        // before C++20 in every compiler the project builds with (the fuzzers use clang 14).
        const engine::Entity soldier = entity;
        const engine::Transform& standing_root = root;
        const auto& bones = *enemy.bones;
        auto height_of = [&](const char* bone) {
            return rest_height(soldier, standing_root, standing_y, bones, bone, parents, node_transforms);
        };
        std::optional<float> head_y = height_of("head");
        std::optional<float> foot_y = height_of("legl");
        if (!foot_y) foot_y = height_of("legr");
        if (!head_y || !foot_y) continue;  // never measured: the bones stay, unscaled

        const Measurement m = measure_model(*head_y, *foot_y, standing_y);
        fmt::print("{}\n", measure_line(m, *head_y, *foot_y));
        std::fflush(stdout);
        root.scale = engine::Vec3(m.scale);
        root.translation.y = m.base_y;
        enemy.base_y = m.base_y;
        if (enemy.heavy)
            spawn_band(commands, entity, meshes->add(band_mesh()), materials->add(band_material()), m.scale);
    }
}

}  // namespace game
