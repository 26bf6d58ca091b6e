// The player's health: the only two routines that change GameState.hp during a match. The
// soldiers' hits go through `hurt_player` (enemy/ai) and the health kits through `heal_player`
// (pickups/); the restart (flow/) puts the start value back with the rest of GameState. Plain
// functions on the match record, no App: any thread.
#pragma once

#include <algorithm>
#include <cstdint>

#include "game/state.hpp"

namespace game {

inline constexpr int32_t MAX_HP = 100;

// Takes `damage` off the health; true when it ends the match (the health is then 0, never
// below, and `alive` false).
inline bool hurt_player(GameState& state, int32_t damage) {
    // In 64 bits, so no health value can wrap round.
    const int64_t hp = int64_t(state.hp) - damage;
    if (hp > 0) {
        state.hp = int32_t(hp);
        return false;
    }
    state.hp = 0;
    state.alive = false;
    return true;
}

// Adds `amount` (at most MAX_HP in all); false, and nothing changes, when the health is full.
inline bool heal_player(GameState& state, int32_t amount) {
    if (state.hp >= MAX_HP) return false;
    state.hp = std::min(state.hp, MAX_HP - amount) + amount;
    return true;
}

}  // namespace game
