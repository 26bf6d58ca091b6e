/*
 * Copies two command-line choices into the game's state at run time.
 */
#include "capture/flags.hpp"

#include <algorithm>

#include "game/guns/weapons.hpp"
#include "game/screens/screens.hpp"

namespace game {

void apply_gun_flag(engine::Res<ShotCfg> cfg, engine::ResMut<WeaponState> weapon) {
    if (cfg->gun == 0) return;
    // The minimum is taken in 64 bits before narrowing, so a huge number selects the last gun and
    // cannot wrap.
    weapon->current = std::min<uint64_t>(cfg->gun, WEAPONS.size() - 1);
}

void debug_win_flag(engine::Commands commands, engine::Res<ShotCfg> cfg, engine::ResMut<GameState> state,
                    engine::OptRes<UiFont> font, engine::Local<bool> done) {
    if (*done || !cfg->win) return;
    *done = true;
    state->won = true;
    if (font) spawn_end_overlay(commands, font->font, true);
}

}  // namespace game
