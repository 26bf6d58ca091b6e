/*
 * Creates the pickups and runs their turning and collection. spawn_items finds each table row a
 * free spot and spawns a root entity holding the Item, with the model's boxes as children.
 * items_update then works on the roots alone: it turns them, tests their distance to the player
 * and applies the effect. A collected pickup is not despawned; its `taken` flag makes later frames
 * pass over it.
 */
#include "game/pickups/pickups.hpp"

#include <algorithm>
#include <cmath>

#include "game/fx/fx.hpp"

namespace game {

namespace {

using engine::Color;
using engine::Vec3;

// Stands in for a material handle in the constexpr models, since handles exist only once the
// materials are added at run time; `pick` translates.
enum class PartMaterial : uint8_t { White, Red, Olive, Brass };

struct ItemPart {
    Vec3 half_extents;
    // Height of the box's centre above the root. The health box spans 0.35 - 0.15 = 0.2 to 0.5,
    // and the red bars at 0.51 +/- 0.01 rest exactly on its top.
    float y;
    PartMaterial material;
};

// A white box with a flat red cross on its top.
constexpr std::array<ItemPart, 3> HEALTH_MODEL{{
    {{0.2f, 0.15f, 0.2f}, 0.35f, PartMaterial::White},
    {{0.05f, 0.01f, 0.13f}, 0.51f, PartMaterial::Red},  // bar along z
    {{0.13f, 0.01f, 0.05f}, 0.51f, PartMaterial::Red},  // bar along x
}};

// An olive box under a brass lid.
constexpr std::array<ItemPart, 2> AMMO_MODEL{{
    {{0.17f, 0.09f, 0.12f}, 0.3f, PartMaterial::Olive},
    {{0.15f, 0.02f, 0.10f}, 0.41f, PartMaterial::Brass},
}};

engine::StandardMaterial item_material(Color color, bool unlit) {
    engine::StandardMaterial m;
    m.base_color = color;
    m.unlit = unlit;
    return m;
}

engine::Handle<engine::StandardMaterial> pick(const ItemMaterials& m, PartMaterial which) {
    switch (which) {
        case PartMaterial::White: return m.white;
        case PartMaterial::Red: return m.red;
        case PartMaterial::Olive: return m.olive;
        case PartMaterial::Brass: return m.brass;
    }
    // Reached only by a value outside the enumerators. Leaving `default` out of the switch lets
    // compilers warn when a new enumerator is not handled.
    return m.white;
}

}  // namespace

ItemMaterials add_item_materials(engine::Assets<engine::StandardMaterial>& materials) {
    ItemMaterials m;
    m.white = materials.add(item_material(Color::srgb(0.85f, 0.85f, 0.85f), false));
    m.red = materials.add(item_material(Color::srgb(0.75f, 0.10f, 0.10f), true));
    m.olive = materials.add(item_material(Color::srgb(0.35f, 0.29f, 0.12f), false));
    m.brass = materials.add(item_material(Color::srgb(0.79f, 0.64f, 0.15f), true));
    return m;
}

void spawn_item_model(engine::ChildBuilder& root, std::string_view kind, engine::Assets<engine::Mesh>& meshes,
                      const ItemMaterials& materials) {
    // Generic because the two models have different lengths and so are different array types.
    auto spawn_parts = [&](const auto& parts) {
        for (const ItemPart& part : parts)
            root.spawn(engine::Mesh3d{meshes.add(engine::make_box(part.half_extents))},
                       engine::MeshMaterial3d{pick(materials, part.material)},
                       engine::Transform::from_xyz(0.0f, part.y, 0.0f), engine::Visibility::Inherited);
    };
    if (item_kind(kind) == ItemKind::Health)
        spawn_parts(HEALTH_MODEL);
    else
        spawn_parts(AMMO_MODEL);
}

void spawn_items(engine::Commands& commands, engine::Assets<engine::Mesh>& meshes,
                 engine::Assets<engine::StandardMaterial>& materials, const MapGrid& grid) {
    const ItemMaterials shared = add_item_materials(materials);
    for (const ItemSpawn& row : ITEM_SPAWNS) {
        // The result is a floor-plane vector, so spot.y is world z and goes into the third
        // coordinate below.
        const glm::vec2 spot = find_free_spot(grid, row.x, row.z);
        commands.spawn(Item{item_kind(row.kind), false}, engine::Transform::from_xyz(spot.x, 0.0f, spot.y),
                       engine::Visibility::Inherited)
            .with_children([&](engine::ChildBuilder& root) { spawn_item_model(root, row.kind, meshes, shared); });
    }
}

void items_update(engine::Commands commands, engine::Res<engine::Time> time, engine::Res<Player> player,
                  engine::ResMut<GameState> state, engine::OptRes<Sfx> sfx,
                  engine::Query<engine::Write<Item>, engine::Write<engine::Transform>,
                                engine::Write<engine::Visibility>>
                      items) {
    if (!sfx) return;
    // Caps the turn at 1.2 * 0.05 = 0.06 radians a frame, so a long stall does not make the models
    // jump round.
    const float dt = std::min(time->delta, ITEM_MAX_STEP);
    const float half = ITEM_TURN_SPEED * dt / 2.0f;
    const engine::Quat turn(std::cos(half), 0.0f, std::sin(half), 0.0f);  // w, x, y, z about +Y
    const bool collecting = state->started && state->alive;

    for (auto [item, transform, visibility] : items) {
        if (item.taken) continue;
        transform.rotation = turn * transform.rotation;
        if (!collecting) continue;

        const float dx = player->pos.x - transform.translation.x;
        const float dz = player->pos.z - transform.translation.z;
        // Height is left out, so jumping does not matter. An offset of (1.0, 0.3) gives 1.09 and
        // collects; (1.0, 0.4) gives 1.16 and does not.
        if (!(dx * dx + dz * dz < ITEM_REACH_SQ)) continue;
        if (item.kind == ItemKind::Health) {
            // At 80 health this gives min(80, 60) + 40 = 100. The change is immediate, so a second
            // kit in reach this frame sees full health and stays.
            if (!heal_player(*state, ITEM_HEAL)) continue;  // full: left for later, still turning
        } else {
            state->ammo += ITEM_AMMO;
        }
        item.taken = true;
        // The child boxes have Inherited visibility, so hiding the root hides the whole model.
        visibility = engine::Visibility::Hidden;
        play_sfx(commands, sfx->pickup, PICKUP_VOLUME);
    }
}

}  // namespace game
