// The keys and mouse buttons the engine tracks, as plain enums with no other dependency, so
// that pure tables (a gun's key, say) can name them and build-time tools can include them.
// Any thread.
#pragma once

#include <cstdint>

namespace engine {

enum class KeyCode : uint8_t {
    W, A, S, D, ShiftLeft, Space, Digit1, Digit2, Digit3, Digit4, R, Escape,
    Count
};
enum class MouseButton : uint8_t { Left, Right, Middle, Count };

}  // namespace engine
