// The bones every soldier model must carry, as the keys its node names filter to (letters and
// digits only, lower-cased). Plain constants with no engine types, so the asset generator's
// checks include this header too. Any thread.
#pragma once

#include <array>
#include <string_view>

namespace game {

// The measuring uses "head", "legl" and "legr"; the pose drives all ten.
inline constexpr std::array<std::string_view, 10> BONE_NAMES{
    "chest", "uplegl", "uplegr", "legl", "legr", "armr", "arml", "head", "forearml", "forearmr"};

}  // namespace game
