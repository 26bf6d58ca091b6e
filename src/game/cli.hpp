// Reading the command line into ShotCfg. Never fails and prints nothing: unknown words are
// skipped and unreadable numbers give the defaults. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/state.hpp"

namespace game {

// args[0] is the program's path and is never examined.
ShotCfg parse_command_line(const std::vector<std::string>& args);

// Number syntax of the options: nullopt for text that is not a number of the kind.
std::optional<uint64_t> parse_unsigned(std::string_view text, uint64_t max);
std::optional<float> parse_float(std::string_view text);

}  // namespace game
