// Finding each soldier model's bones by name, measuring it in its rest pose and standing it on
// the floor, and the heavy soldier's red band. The name key (`keep_alphanumeric` then the full
// Unicode lower-case mapping, both from ICU) and the measuring maths are pure functions beside
// `discover_bones`; any thread may call them. The system itself runs on the main thread, in
// registration order.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/app/app.hpp"
#include "engine/asset/asset.hpp"
#include "engine/render/render.hpp"
#include "engine/transform/transform.hpp"
#include "game/enemy/bone_names.hpp"
#include "game/enemy/enemy.hpp"

namespace game {

// Marks the red band that the heavy soldier wears around his body.
struct Band {};

// The model's head-to-ankle span becomes this many world units.
inline constexpr float MEASURED_SPAN = 1.55f;
// Frames between finding the bones and measuring them.
inline constexpr uint8_t MEASURE_DELAY_FRAMES = 2;

// Appends every descendant of `entity` in pre-order (a child, then its subtree, then the next
// child); `entity` itself is not appended. `children_of(e)` gives e's Children or null.
template <class ChildrenOf>
void collect_descendants(engine::Entity entity, const ChildrenOf& children_of, std::vector<engine::Entity>& out) {
    // An explicit stack instead of recursion, so a deep tree cannot exhaust the call stack.
    std::vector<engine::Entity> open;
    auto push_children = [&](engine::Entity e) {
        if (const engine::Children* c = children_of(e))
            for (auto it = c->list.rbegin(); it != c->list.rend(); ++it) open.push_back(*it);
    };
    push_children(entity);
    while (!open.empty()) {
        engine::Entity e = open.back();
        open.pop_back();
        out.push_back(e);
        push_children(e);
    }
}

// The characters of UTF-8 `text` that are letters or digits in the Unicode sense (Alphabetic,
// or a decimal digit, letter number or other number), in order and case. Ill-formed bytes are
// dropped like punctuation.
std::string keep_alphanumeric(std::string_view text);
// The full Unicode lower-case mapping of UTF-8 `text` (language-neutral).
std::string to_lower_full(std::string_view text);
// A node name's bone key: `keep_alphanumeric`, then lower-cased.
std::string bone_key(std::string_view name);
bool is_bone_name(std::string_view key);

struct Measurement {
    float height = 0.0f;  // head-to-foot span, at least 0.05
    float scale = 1.0f;   // MEASURED_SPAN / height
    float base_y = 0.0f;  // the root's new height: the foot lands on the floor
};
// From the head's and foot's world heights and the root's current height.
Measurement measure_model(float head_y, float foot_y, float root_y);
// "ENEMY measure: ..." without the newline.
std::string measure_line(const Measurement& m, float head_y, float foot_y);

// The band's local transform under a root scaled by `scale`: 1.15 world units up, unscaled.
engine::Transform band_transform(float scale);
engine::StandardMaterial band_material();
engine::Mesh band_mesh();
// Queues the band as a child of the enemy root.
void spawn_band(engine::Commands& commands, engine::Entity enemy, engine::Handle<engine::Mesh> mesh,
                engine::Handle<engine::StandardMaterial> material, float scale);

// Per frame, in every game state: finds each living soldier's bones, measures the model two
// frames later, scales and stands it on the floor, and bands the heavy.
void discover_bones(engine::Commands commands, engine::ResMut<engine::Assets<engine::Mesh>> meshes,
                    engine::ResMut<engine::Assets<engine::StandardMaterial>> materials,
                    engine::Query<engine::EntityId, engine::Write<Enemy>, engine::Write<engine::Transform>> enemies,
                    engine::Query<engine::Read<engine::Children>> children,
                    engine::Query<engine::Read<engine::Name>> names,
                    engine::Query<engine::Read<engine::Transform>, engine::Without<Enemy>> node_transforms,
                    engine::Query<engine::Read<engine::Parent>> parents);

}  // namespace game
