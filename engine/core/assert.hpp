// Broken invariants: a state the program's design says cannot happen stops the program with a
// message. Kept in release builds on purpose; bad data never goes through here (see asset/).
#pragma once

#include <cstdio>
#include <cstdlib>

#define ENGINE_ASSERT(cond, msg)                                                             \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            std::fprintf(stderr, "fatal: %s (%s:%d: %s)\n", (msg), __FILE__, __LINE__, #cond); \
            std::abort();                                                                    \
        }                                                                                    \
    } while (0)

namespace engine {
[[noreturn]] void fatal(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
}
