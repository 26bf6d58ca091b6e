// The six pickups: three health kits and three ammunition boxes that turn in place and are
// collected when the player comes within reach during play. `spawn_items` only queues commands
// (start-up and the restart call it); `items_update` is a main-thread system.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "engine/app/app.hpp"
#include "engine/core/core.hpp"
#include "engine/render/render.hpp"
#include "engine/transform/transform.hpp"
#include "game/assets.hpp"
#include "game/level/grid.hpp"
#include "game/player/health.hpp"
#include "game/state.hpp"

namespace game {

enum class ItemKind : uint8_t { Health, Ammo };

// The table's kind texts: exactly "med" is a health kit; anything else, whatever its spelling,
// is ammunition.
constexpr ItemKind item_kind(std::string_view kind) { return kind == "med" ? ItemKind::Health : ItemKind::Ammo; }

struct Item {
    ItemKind kind = ItemKind::Health;
    bool taken = false;  // collected: hidden and still until the next restart
};

struct ItemSpawn {
    float x, z;
    std::string_view kind;
};

inline constexpr std::array<ItemSpawn, 6> ITEM_SPAWNS{{
    {40.5f, 33.5f, "med"},
    {16.5f, 25.5f, "med"},
    {85.5f, 16.5f, "med"},
    {52.5f, 25.5f, "ammo"},
    {93.5f, 30.5f, "ammo"},
    {8.5f, 60.5f, "ammo"},
}};

inline constexpr int32_t ITEM_HEAL = 40;
inline constexpr uint32_t ITEM_AMMO = 40;
// Squared horizontal reach from the player's eye to a pickup's root (about 1.049 units).
inline constexpr float ITEM_REACH_SQ = 1.1f;
inline constexpr float ITEM_TURN_SPEED = 1.2f;  // radians per second
inline constexpr float ITEM_MAX_STEP = 0.05f;   // seconds of turning per frame at most
inline constexpr float PICKUP_VOLUME = 0.7f;

// The four materials one call of `spawn_items` creates and all its pickups share.
struct ItemMaterials {
    engine::Handle<engine::StandardMaterial> white, red, olive, brass;
};

// Adds the four pickup materials to the store, in the order white, red, olive, brass.
ItemMaterials add_item_materials(engine::Assets<engine::StandardMaterial>& materials);

// Spawns the coloured boxes of one pickup of the given kind as children of `root`, each with a
// mesh of its own.
void spawn_item_model(engine::ChildBuilder& root, std::string_view kind, engine::Assets<engine::Mesh>& meshes,
                      const ItemMaterials& materials);

// Queues the six pickups, in ITEM_SPAWNS order, each at find_free_spot of its row, with four
// new materials shared by all of them.
void spawn_items(engine::Commands& commands, engine::Assets<engine::Mesh>& meshes,
                 engine::Assets<engine::StandardMaterial>& materials, const MapGrid& grid);

// Turns every untaken pickup (in every game state) and, while the game is started and the player
// alive, collects those within reach. Does nothing at all without the Sfx resource.
void items_update(engine::Commands commands, engine::Res<engine::Time> time, engine::Res<Player> player,
                  engine::ResMut<GameState> state, engine::OptRes<Sfx> sfx,
                  engine::Query<engine::Write<Item>, engine::Write<engine::Transform>,
                                engine::Write<engine::Visibility>>
                      items);

}  // namespace game
