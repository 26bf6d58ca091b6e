// The six pickups: three health kits and three ammunition boxes that turn in place and are
// collected when the player comes within reach during play.
#pragma once

#include <array>
#include <cstdint>

#include "engine/app/app.hpp"
#include "engine/render/render.hpp"
#include "engine/transform/transform.hpp"
#include "game/assets.hpp"
#include "game/level/grid.hpp"
#include "game/state.hpp"

namespace game {

enum class ItemKind : uint8_t { Health, Ammo };

struct Item {
    ItemKind kind = ItemKind::Health;
    bool taken = false;
};

struct ItemSpawn {
    float x, z;
    ItemKind kind;
};

// Queues the six pickups, in ITEM_SPAWNS order, each at find_free_spot of its row.
void spawn_items(engine::Commands& commands, engine::Assets<engine::Mesh>& meshes,
                 engine::Assets<engine::StandardMaterial>& materials, const MapGrid& grid);

void items_update(engine::Commands commands, engine::Res<engine::Time> time, engine::Res<Player> player,
                  engine::ResMut<GameState> state, engine::OptRes<Sfx> sfx,
                  engine::Query<engine::Write<Item>, engine::Write<engine::Transform>,
                                engine::Write<engine::Visibility>>
                      items);

}  // namespace game
